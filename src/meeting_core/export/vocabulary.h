#pragma once
// The vocabulary of exported documents: which document, in which layout, and how its file is
// named. Plain values; the settings table stores each enumeration as its text.

#include <string>
#include <string_view>

namespace sorvenda::exports {

enum class ExportKind { Minutes, Transcript };

// Files of the two formats end in ".md" and ".txt".
enum class ExportFormat { Markdown, Text };

enum class DateFormat {
    Hyphen,    // 2026-11-14
    Compact,   // 20261114
    Japanese,  // 2026年11月14日
};

enum class TimeFormat {
    Compact,   // 1005
    Japanese,  // 10時05分
};

inline constexpr std::string_view kDefaultFileNameForm = "{日付} {時刻} {会議の名前}";

struct FileNameSettings {
    std::string form{kDefaultFileNameForm};  // the template, untrimmed as stored
    DateFormat date_format = DateFormat::Hyphen;
    TimeFormat time_format = TimeFormat::Compact;

    bool operator==(const FileNameSettings&) const = default;
};

// "minutes", "transcript".
std::string_view export_kind_text(ExportKind kind);
// "議事録", "文字起こし".
std::string_view export_kind_word(ExportKind kind);
// "md", "txt".
std::string_view export_extension(ExportFormat format);

}  // namespace sorvenda::exports
