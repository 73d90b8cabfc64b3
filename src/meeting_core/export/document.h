#pragma once
// The four exported documents, minutes and transcript in Markdown and in text, laid out from one
// gathered snapshot of a meeting. UTF-8, every line ended by one LF; every heading and label is
// fixed Japanese text. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_core/export/vocabulary.h"
#include "meeting_core/minutes/minutes_view.h"
#include "meeting_core/transcript/line.h"
#include "meeting_core/transcript/speaker.h"

namespace sorvenda::exports {

struct ExportDocument {
    std::string title;  // as stored
    FileNameSettings file_name;
    std::vector<transcript::TranscriptLine> lines;  // texts corrected by the dictionary
    std::vector<std::size_t> marked_lines;          // ascending positions with a bookmark
    transcript::SpeakerNames speaker_names;
    std::optional<minutes::MinutesView> minutes;  // none while the meeting has none
    std::int64_t started_at = 0;                  // Unix seconds
    std::int64_t duration_seconds = 0;
    std::int32_t utc_offset = 0;  // at gathering, seconds east of UTC
};

// "2025年4月8日 10:00 から ・ 1 時間 5 分", without its line end.
std::string meeting_meta_line(const ExportDocument& document);
// "{} 分", "{} 時間" or "{} 時間 {} 分"; at least one minute.
std::string duration_text(std::int64_t duration_seconds);
// "HH:MM:SS" from the start of the meeting; hours are not wrapped.
std::string line_time_text(std::uint64_t start_ms);

// "- {}\n" and "・{}\n" per item, each on one line.
std::string markdown_list(const std::vector<std::string>& items);
std::string text_list(const std::vector<std::string>& items);
// One line, with a backslash before each vertical line.
std::string escape_table_cell(std::string_view text);

// None when there is nothing to render: no minutes, or no transcript lines.
std::optional<std::string> render_export_document(const ExportDocument& document, ExportKind kind,
                                                  ExportFormat format);

}  // namespace sorvenda::exports
