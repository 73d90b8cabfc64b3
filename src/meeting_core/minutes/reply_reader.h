#pragma once
// Reading the language model's final answer into minutes. Models write loose Markdown: heading
// marks or bold lines, titles with extra words, several bullet styles, table bars and entries
// that only say there is nothing; the reader tolerates all of these and drops what it cannot
// place. Pure; never fails.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "meeting_core/minutes/content.h"
#include "meeting_core/minutes/format.h"

namespace sorvenda::minutes {

// The minutes under `headings` (the run's format), or none when no line of the reply names one
// of them. `meeting_title` and `custom` stay empty; named sections come one per named heading, in
// format order, also when nothing was written under them.
std::optional<MinutesContent> parse_minutes_reply(std::string_view reply,
                                                  std::span<const FormatHeading> headings);

// Every "#", "*", space, ideographic space, ":" and "：" removed, wherever it stands. Also how two
// headings of a custom format are found to mean the same.
std::string clean_heading_text(std::string_view text);

// An entry that only says there is nothing ("なし", "（特になし）", "未定。", "-", an empty text).
bool is_none_marker(std::string_view text);

// The voice group of a speaker mark such as "話し手 B" or "話し手　AA": capital letters only,
// nothing after them.
std::optional<std::uint16_t> parse_speaker_label(std::string_view text);

}  // namespace sorvenda::minutes
