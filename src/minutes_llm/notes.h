#pragma once
// Minutes of a transcript of any length, in the manner of map and reduce: the transcript is cut
// into chunks, each chunk becomes notes, notes are merged in rounds until they fit one prompt,
// and one last request writes the minutes, which the reply reader turns into content. Requests
// go strictly one after another through the ChatClient.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_core/minutes/content.h"
#include "meeting_core/minutes/format.h"
#include "minutes_llm/chat.h"
#include "minutes_llm/prompts.h"
#include "ports/minutes_model.h"
#include "ports/work_error.h"

namespace sorvenda::minutes_llm {

inline constexpr std::size_t kChunkBase = 3500;
inline constexpr std::size_t kMergeBase = 6000;

// The base less the extra prompt room the run's headings take over the standard four.
std::size_t chunk_budget(std::size_t base, const minutes::MinutesSpec& spec);

// Decided once for the whole transcript.
SpeakerMode speaker_mode(std::span<const ports::SpeakerLine> lines);

// "label: text" per line, one chunk of consecutive lines per budget; a line is never split.
std::vector<std::string> cut_transcript_into_chunks(std::span<const ports::SpeakerLine> lines,
                                                    std::size_t budget);

// Consecutive notes whose counted size fits the budget; a longer note stands alone.
std::vector<std::vector<std::string>> group_notes_for_merge(std::span<const std::string> notes,
                                                            std::size_t budget);

// More than any token of a model's vocabulary holds, on average over a whole reply. A note or a
// merge reply of more characters than its token limit allows so is refused as unreadable
// (llm_reply_unreadable) before it is used.
inline constexpr std::size_t kMaxCharsPerToken = 16;

// The reply read under `headings`, or Failed naming the format and the reply's first characters.
// A reply longer than `token_limit` tokens could make (more characters than kMaxCharsPerToken per
// token, or more items under one heading than tokens) came from a server that ignored the limit,
// and is refused the same way.
std::expected<minutes::MinutesContent, ports::WorkError> parse_final_minutes(
    std::span<const minutes::FormatHeading> headings, std::string_view format_label,
    std::string_view reply, std::uint32_t token_limit);

std::expected<minutes::MinutesContent, ports::WorkError> summarise_transcript(
    ChatClient& chat, std::span<const ports::SpeakerLine> lines, const minutes::MinutesSpec& spec,
    ProgressSink& progress);

// None when the minutes have nothing to name the meeting by (then nothing is asked), or when the
// reply cleans to nothing.
std::expected<std::optional<std::string>, ports::WorkError> request_meeting_title(
    ChatClient& chat, const minutes::MinutesContent& content, const minutes::MinutesSpec& spec);

// The job proper once the server is ready: the minutes, then the title when `want_title` is set.
// A failed title request leaves the minutes untitled; a cancelled one cancels the job.
std::expected<minutes::MinutesContent, ports::WorkError> run_minutes_job(
    ChatClient& chat, std::span<const ports::SpeakerLine> lines, const minutes::MinutesSpec& spec,
    bool want_title, ProgressSink& progress);

}  // namespace sorvenda::minutes_llm
