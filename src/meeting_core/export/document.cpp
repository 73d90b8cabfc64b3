/*
 * Renders a gathered meeting as one string, choosing among four layouts by kind and format. Each
 * layout writes a title and the shared date and duration line, then walks either the minutes'
 * headings or the transcript lines. Stored text passes through to_single_line on its way out,
 * because a line break inside a title, item or name would split the entry it belongs to. The
 * minutes layouts end with a fixed closing note; the transcript layouts end with their last line.
 */
#include "meeting_core/export/document.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/civil_date.h"

namespace sorvenda::exports {
namespace {

using minutes::to_single_line;

constexpr std::string_view kClosingNote =
    "AI がまとめた内容です。大事なところは文字起こしで確かめてください";
constexpr std::string_view kUndecided = "未定";
constexpr std::string_view kNone = "なし\n";
constexpr std::string_view kBookmarkMark = "（しおり）";

// The returned view may point into `holder`, so the caller's string has to outlive every use of
// the result. Only an absent value reads as undecided; a present but empty one does not.
std::string_view or_undecided(const std::optional<std::string>& value, std::string& holder) {
    if (!value)
        return kUndecided;
    holder = to_single_line(*value);
    return holder;
}

// The binary search relies on `marked_lines` being in ascending order; unsorted positions would
// make bookmarks go missing. `position` is the index into `lines`.
bool is_marked(const ExportDocument& document, std::size_t position) {
    return std::binary_search(document.marked_lines.begin(), document.marked_lines.end(), position);
}

// Puts a backslash before each Markdown mark in the name, so a_b becomes a\_b. Going byte by byte
// is enough: the marks are ASCII, and no byte of a multi-byte UTF-8 character equals an ASCII one.
std::string escape_speaker_name(std::string_view name) {
    static constexpr std::string_view kEscaped = "*<>[\\]_`|";
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (kEscaped.find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

std::string text_minutes(const ExportDocument& document, const minutes::MinutesView& view) {
    std::string out =
        fmt::format("{}\n{}\n\n", to_single_line(document.title), meeting_meta_line(document));
    for (const auto& section : view.headings) {
        // A tasks heading supplies only its place and title; the rows come from `view.tasks`, and
        // its own `items` are not read.
        if (section.kind == minutes::HeadingKind::tasks) {
            out += fmt::format("■ {}（内容・担当・期限）\n", to_single_line(section.title));
            if (view.tasks.empty())
                out += kNone;
            for (const auto& task : view.tasks) {
                // These back the views returned by or_undecided and so must live until the format
                // call has finished.
                std::string who;
                std::string due;
                out += fmt::format("・{}（担当: {} ／ 期限: {}）\n", to_single_line(task.what),
                                   or_undecided(task.who, who), or_undecided(task.due, due));
            }
        } else {
            out += fmt::format("■ {}\n", to_single_line(section.title));
            // Both branches bring their own line end, so the single LF added below always makes
            // one blank line between sections.
            out += section.items.empty() ? std::string(kNone) : text_list(section.items);
        }
        out += '\n';
    }
    out += fmt::format("※ {}\n", kClosingNote);
    return out;
}

std::string markdown_minutes(const ExportDocument& document, const minutes::MinutesView& view) {
    std::string out =
        fmt::format("# {}\n\n{}\n\n", to_single_line(document.title), meeting_meta_line(document));
    for (const auto& section : view.headings) {
        out += fmt::format("## {}\n\n", to_single_line(section.title));
        if (section.kind == minutes::HeadingKind::tasks) {
            if (view.tasks.empty()) {
                out += kNone;
            } else {
                out += "| 内容 | 担当 | 期限 |\n| --- | --- | --- |\n";
                for (const auto& task : view.tasks) {
                    // escape_table_cell also puts the text on one line; a line break or a bare
                    // vertical line in a cell would break the row.
                    out +=
                        fmt::format("| {} | {} | {} |\n", escape_table_cell(task.what),
                                    escape_table_cell(task.who.value_or(std::string(kUndecided))),
                                    escape_table_cell(task.due.value_or(std::string(kUndecided))));
                }
            }
        } else {
            out += section.items.empty() ? std::string(kNone) : markdown_list(section.items);
        }
        out += '\n';
    }
    out += fmt::format("> {}\n", kClosingNote);
    return out;
}

std::string text_transcript(const ExportDocument& document) {
    std::string out = fmt::format("{}\n{}\n\n■ 文字起こし\n", to_single_line(document.title),
                                  meeting_meta_line(document));
    for (std::size_t i = 0; i < document.lines.size(); ++i) {
        const auto& line = document.lines[i];
        // The mark follows the time directly, and an unmarked line gets an empty view there, so
        // the spacing is the same in both cases.
        out += fmt::format(
            "[{}]{} {}: {}\n", line_time_text(line.start_ms),
            is_marked(document, i) ? kBookmarkMark : std::string_view(),
            to_single_line(minutes::speaker_display_name(line.speaker, document.speaker_names)),
            to_single_line(line.text));
    }
    return out;
}

std::string markdown_transcript(const ExportDocument& document) {
    std::string out = fmt::format("# {}\n\n{}\n\n## 文字起こし\n\n", to_single_line(document.title),
                                  meeting_meta_line(document));
    for (std::size_t i = 0; i < document.lines.size(); ++i) {
        const auto& line = document.lines[i];
        // The name stands between the bold marks, so an asterisk of its own could end the bold
        // early. It is put on one line first, then escaped.
        out += fmt::format("- {}{} **{}**: {}\n", line_time_text(line.start_ms),
                           is_marked(document, i) ? kBookmarkMark : std::string_view(),
                           escape_speaker_name(to_single_line(minutes::speaker_display_name(
                               line.speaker, document.speaker_names))),
                           to_single_line(line.text));
    }
    return out;
}

}  // namespace

// Rounds to whole minutes before splitting into hours, so 3570 seconds (59.5 minutes) gives "1 時間"
// and never "60 分". Halves round up: 89 seconds give 1 minute and 90 give 2. 3900 seconds give 65
// minutes, written "1 時間 5 分".
std::string duration_text(std::int64_t duration_seconds) {
    double rounded = std::round(static_cast<double>(duration_seconds) / 60.0);
    if (std::isnan(rounded))
        rounded = 0;
    std::int64_t minutes = static_cast<std::int64_t>(rounded);
    // Zero and negative durations end up here too and read as one minute.
    if (minutes < 2)
        minutes = 1;
    if (minutes < 60)
        return fmt::format("{} 分", minutes);
    const std::int64_t hours = minutes / 60;
    const std::int64_t rest = minutes % 60;
    if (rest == 0)
        return fmt::format("{} 時間", hours);
    return fmt::format("{} 時間 {} 分", hours, rest);
}

// Uses the offset stored in the document, not the machine's current one, so the same snapshot
// always gives the same line.
std::string meeting_meta_line(const ExportDocument& document) {
    const auto local = base::local_date_time(document.started_at, document.utc_offset);
    return fmt::format("{}年{}月{}日 {:02}:{:02} から ・ {}", local.date.year, local.date.month,
                       local.date.day, local.hour, local.minute,
                       duration_text(document.duration_seconds));
}

// Fractions of a second are dropped, not rounded: 3,661,999 ms gives 01:01:01. Two digits is only
// the minimum width, so 100 hours shows three.
std::string line_time_text(std::uint64_t start_ms) {
    const std::uint64_t seconds = start_ms / 1000;
    return fmt::format("{:02}:{:02}:{:02}", start_ms / 3'600'000, (seconds % 3600) / 60,
                       seconds % 60);
}

std::string markdown_list(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items)
        out += fmt::format("- {}\n", to_single_line(item));
    return out;
}

std::string text_list(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items)
        out += fmt::format("・{}\n", to_single_line(item));
    return out;
}

std::string escape_table_cell(std::string_view text) {
    std::string out;
    for (char c : to_single_line(text)) {
        if (c == '|')
            out += '\\';
        out += c;
    }
    return out;
}

// Each kind checks only its own content: minutes can be rendered without any transcript lines, and
// a transcript without minutes.
std::optional<std::string> render_export_document(const ExportDocument& document, ExportKind kind,
                                                  ExportFormat format) {
    if (kind == ExportKind::Minutes) {
        if (!document.minutes)
            return std::nullopt;
        return format == ExportFormat::Markdown ? markdown_minutes(document, *document.minutes)
                                                : text_minutes(document, *document.minutes);
    }
    if (document.lines.empty())
        return std::nullopt;
    return format == ExportFormat::Markdown ? markdown_transcript(document)
                                            : text_transcript(document);
}

}  // namespace sorvenda::exports
