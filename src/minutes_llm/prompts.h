#pragma once
// The sizes, headings and prompt texts of a minutes run, and the cleaning of a proposed meeting
// title. Pure; nothing here fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_core/minutes/content.h"
#include "meeting_core/minutes/format.h"

namespace sorvenda::minutes_llm {

// How the transcript lines mark their speakers; chooses a sentence and a ToDo instruction.
enum class SpeakerMode { own_remote = 0, marks = 1, voice_groups = 2 };

struct MinutesSizeLimits {
    std::uint32_t notes_lines_per_heading = 0;
    std::uint32_t notes_chars_per_line = 0;
    std::uint32_t final_lines_per_heading = 0;
    std::uint32_t final_chars_per_line = 0;
    std::uint32_t notes_token_limit = 0;
    std::uint32_t final_token_limit = 0;

    friend bool operator==(const MinutesSizeLimits&, const MinutesSizeLimits&) = default;
};

// By the detail level; lines per heading shrink when the format has more than four headings.
MinutesSizeLimits minutes_size_limits(const minutes::MinutesSpec& spec);
// The chosen format's headings, or the four standard ones.
std::vector<minutes::FormatHeading> format_headings(const minutes::MinutesSpec& spec);

std::vector<std::string> heading_title_lines(std::span<const minutes::FormatHeading> headings);
std::vector<std::string> heading_instruction_lines(
    std::span<const minutes::FormatHeading> headings);
// Empty when no heading has an instruction.
std::string heading_instruction_block(std::span<const minutes::FormatHeading> headings);
// Characters of the heading lines joined by line feeds, plus those of the instruction block.
std::size_t heading_text_size(std::span<const minutes::FormatHeading> headings);

std::string notes_prompt(const minutes::MinutesSpec& spec, bool final_request, SpeakerMode mode);
std::string merge_prompt(const minutes::MinutesSpec& spec, bool final_request, SpeakerMode mode);

inline constexpr std::string_view kTitlePrompt =
    "あなたは会議の記録係です。次は会議の議事録です。この会議にふさわしい短い名前を 1 つだけ付けてください。名前は 20 字以内の名詞句にし、名前だけを 1 行で書く（説明・前置き・括弧・引用符は付けない）。";
inline constexpr std::uint32_t kTitleTokenLimit = 60;

// What the title request shows the model: each section of the minutes that has items, as
// "## title" and "- item" lines (ToDo items by their text alone), cut to 1,000 characters.
std::string minutes_title_text(const minutes::MinutesContent& content,
                               const minutes::MinutesSpec& spec);

// The first line of the reply without labels such as "タイトル：" and without enclosing
// brackets, at most 100 characters; none when nothing is left.
std::optional<std::string> clean_title_reply(std::string_view reply);

}  // namespace sorvenda::minutes_llm
