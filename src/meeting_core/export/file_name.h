#pragma once
// Names of exported files: the user's template filled with the meeting's date, time and title,
// characters that file systems or other desktops refuse replaced by look-alikes, white space
// tidied, and the name cut so that every file the program writes for it fits a Linux file name.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/civil_date.h"
#include "meeting_core/export/vocabulary.h"

namespace sorvenda::exports {

// A Linux file name holds at most 255 bytes. The longest name written for a document is its
// temporary form "." + name + ".part100", of a target numbered " (n)" for a file already there;
// the name before the suffix keeps room for all of that with n up to 99,999.
inline constexpr std::size_t kFileNameMaxBytes = 255;
inline constexpr std::size_t kNameBudgetBytes =
    kFileNameMaxBytes - std::string_view(" 文字起こし.txt").size() -
    std::string_view("..part100").size() - std::string_view(" (99999)").size();

// The reserved characters " * / : < > ? \ | as full-width look-alikes; control characters as
// spaces; everything else unchanged.
std::string sanitise_file_name(std::string_view text);

// The characters from the start while the UTF-16 length stays below 230.
std::string shorten_file_name(std::string_view text);

// The file name without a folder; never empty. `start` is the meeting's local start.
std::string export_file_name(const FileNameSettings& settings, const base::LocalDateTime& start,
                             std::string_view title, ExportKind kind, ExportFormat format);

}  // namespace sorvenda::exports
