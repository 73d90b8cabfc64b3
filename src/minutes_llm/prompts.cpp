#include "minutes_llm/prompts.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"
#include "meeting_core/minutes/minutes_view.h"

namespace sorvenda::minutes_llm {
namespace {

using minutes::FormatHeading;
using minutes::HeadingKind;

std::string_view speaker_sentence(SpeakerMode mode) {
    switch (mode) {
        case SpeakerMode::own_remote:
            return "各行の先頭は話し手で、自分か相手です";
        case SpeakerMode::marks:
            return "各行の先頭は話し手の印で、声は区別していません";
        case SpeakerMode::voice_groups:
            return "各行の先頭は話し手の印で、声の違いで分けています（同じ人が別の印になることがあります）";
    }
    // Reached only by a value outside the three enumerators; the prompt then simply has an empty
    // sentence.
    return {};
}

// All three variants ask for the same three columns and the same words for an unknown person or
// date, and differ only in how a person may be named. A change to the line's shape belongs in all
// three.
std::string_view todo_instruction(SpeakerMode mode) {
    switch (mode) {
        case SpeakerMode::own_remote:
            return "ToDo の各行は「やること | 誰が | いつまでに」の形で書く。誰が、は「自分」か「相手」のどちらかで、分からなければ「不明」とする（名前は付けない）。いつまでに、は話に出た言い方のままで、分からなければ「未定」とする。";
        case SpeakerMode::marks:
            return "ToDo の各行は「やること | 誰が | いつまでに」の形で書く。誰が、は話に出た名前で書き、分からなければ「不明」とする。いつまでに、は話に出た言い方のままで、分からなければ「未定」とする。";
        case SpeakerMode::voice_groups:
            return "ToDo の各行は「やること | 誰が | いつまでに」の形で書く。誰が、は文字起こしの各行の先頭にある話し手の印（「話し手 A」など）のうち、その人のものをそのまま書き、分からなければ「不明」とする（名前は付けない）。いつまでに、は話に出た言い方のままで、分からなければ「未定」とする。";
    }
    return {};
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

// The pieces both prompts share: heading lines, the ToDo line, the numbers and the block.
struct PromptParts {
    std::string headings;
    std::string todo;
    std::uint32_t lines = 0;
    std::uint32_t chars = 0;
    // Begins with its own line feed, or is empty; the templates therefore put nothing between it
    // and the sentence before.
    std::string block;
};

// final_request alone picks the limits, whichever prompt is being built, so a notes prompt can
// also be given the final sizes.
PromptParts prompt_parts(const minutes::MinutesSpec& spec, bool final_request, SpeakerMode mode) {
    const auto headings = format_headings(spec);
    const auto limits = minutes_size_limits(spec);
    PromptParts parts;
    parts.headings = join(heading_title_lines(headings), "\n");
    const bool has_tasks = std::any_of(headings.begin(), headings.end(),
                                       [](const auto& h) { return h.kind == HeadingKind::tasks; });
    if (has_tasks)
        parts.todo = fmt::format("{}\n", todo_instruction(mode));
    parts.lines = final_request ? limits.final_lines_per_heading : limits.notes_lines_per_heading;
    parts.chars = final_request ? limits.final_chars_per_line : limits.notes_chars_per_line;
    parts.block = heading_instruction_block(headings);
    return parts;
}

constexpr std::array<std::string_view, 5> kTitleLabels{"会議の名前", "会議名", "タイトル", "題名",
                                                       "名前"};
constexpr std::array<std::string_view, 2> kColons{":", "："};
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kBrackets{{
    {"「", "」"},
    {"『", "』"},
    {"\"", "\""},
    {"'", "'"},
    {"“", "”"},
    {"‘", "’"},
    {"（", "）"},
    {"(", ")"},
    {"【", "】"},
    {"**", "**"},
}};

// Removes a label only when a colon follows it directly, so a real title that merely begins with
// such a word, like "会議名の決定", stays whole. One label goes per call; clean_title_reply repeats the
// call.
std::string_view remove_label(std::string_view text) {
    for (std::string_view label : kTitleLabels) {
        if (!text.starts_with(label))
            continue;
        const std::string_view after = text.substr(label.size());
        for (std::string_view colon : kColons) {
            if (after.starts_with(colon))
                return base::trim_unicode(after.substr(colon.size()));
        }
    }
    return text;
}

// Removes one enclosing pair per call. The result is a view into `text`, so the caller's string
// must outlive it.
std::string_view remove_brackets(std::string_view text) {
    for (const auto& [open, close] : kBrackets) {
        // The length test matters for pairs whose two ends are equal: a lone `"` both starts and
        // ends with the mark, and without the test the inner length would wrap below zero.
        if (text.size() < open.size() + close.size() || !text.starts_with(open) ||
            !text.ends_with(close))
            continue;
        const std::string_view inner =
            text.substr(open.size(), text.size() - open.size() - close.size());
        // A mark left inside means that the outer two may not belong together: "「A」と「B」" has
        // "A」と「B" inside and is kept as it is.
        if (inner.find(open) != std::string_view::npos ||
            inner.find(close) != std::string_view::npos)
            continue;
        return base::trim_unicode(inner);
    }
    return text;
}

}  // namespace

MinutesSizeLimits minutes_size_limits(const minutes::MinutesSpec& spec) {
    MinutesSizeLimits limits;
    switch (spec.detail) {
        case minutes::MinutesFormat::standard:
            // The values follow the field order of MinutesSizeLimits: lines and characters for
            // notes, lines and characters for the final text, then the two token limits.
            limits = {5, 40, 8, 50, 400, 1500};
            break;
        case minutes::MinutesFormat::concise:
            limits = {3, 40, 4, 50, 400, 700};
            break;
        case minutes::MinutesFormat::detailed:
            limits = {8, 60, 14, 80, 700, 2500};
            break;
    }
    const std::size_t n = format_headings(spec).size();
    // Keeps the total near that of four headings. With six headings the standard 8 final lines
    // become 8 * 4 / 6 = 5, so 30 lines in all instead of 32. The condition also keeps an empty
    // heading list from dividing by zero.
    if (n > 4) {
        auto shrink = [n](std::uint32_t v) {
            // At least two lines remain: the concise 3 with seven headings would give 12 / 7 = 1
            // and is raised to 2. The min below keeps that floor from raising a limit that was
            // smaller.
            const std::uint64_t scaled = std::max<std::uint64_t>(2, std::uint64_t{v} * 4 / n);
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, scaled));
        };
        limits.notes_lines_per_heading = shrink(limits.notes_lines_per_heading);
        limits.final_lines_per_heading = shrink(limits.final_lines_per_heading);
    }
    return limits;
}

// A chosen format wins even when its heading list is empty. The result is a copy, independent of
// `spec`.
std::vector<FormatHeading> format_headings(const minutes::MinutesSpec& spec) {
    return spec.chosen ? spec.chosen->headings : minutes::standard_headings();
}

std::vector<std::string> heading_title_lines(std::span<const FormatHeading> headings) {
    std::vector<std::string> lines;
    for (const auto& heading : headings)
        lines.push_back(fmt::format("## {}", minutes::heading_title(heading)));
    return lines;
}

std::vector<std::string> heading_instruction_lines(std::span<const FormatHeading> headings) {
    std::vector<std::string> lines;
    for (const auto& heading : headings) {
        if (!heading.instruction.empty())
            lines.push_back(
                fmt::format("- {}: {}", minutes::heading_title(heading), heading.instruction));
    }
    return lines;
}

std::string heading_instruction_block(std::span<const FormatHeading> headings) {
    const auto lines = heading_instruction_lines(headings);
    if (lines.empty())
        return {};
    return fmt::format("\n見出しごとの指示（その見出しの項目だけに当てはめる）:\n{}",
                       join(lines, "\n"));
}

// Counts characters, not bytes, since a Japanese character takes several bytes in UTF-8. The
// introductory line of the instruction block is counted too.
std::size_t heading_text_size(std::span<const FormatHeading> headings) {
    return base::count_scalars(join(heading_title_lines(headings), "\n")) +
           base::count_scalars(heading_instruction_block(headings));
}

std::string notes_prompt(const minutes::MinutesSpec& spec, bool final_request, SpeakerMode mode) {
    const auto p = prompt_parts(spec, final_request, mode);
    return fmt::format(
        "あなたは会議の記録係です。次は会議の文字起こしの一部です（誤字や言い間違いを含みます。{}）。書かれていないことは足さず、次の見出しで短い箇条書きのメモにしてください。該当が無い見出しは「- なし」と書く。\n{}\n{}各見出しは最大 {} 行、1 行は {} 字以内にする。{}",
        speaker_sentence(mode), p.headings, p.todo, p.lines, p.chars, p.block);
}

std::string merge_prompt(const minutes::MinutesSpec& spec, bool final_request, SpeakerMode mode) {
    const auto p = prompt_parts(spec, final_request, mode);
    return fmt::format(
        "あなたは会議の記録係です。次は 1 つの会議を区切って作ったメモです。重複をまとめ、時系列を保って、次の見出しの議事録に仕上げてください。メモに無いことは足さない。\n{}\n{}各見出しは最大 {} 行、1 行は {} 字以内にする。{}",
        p.headings, p.todo, p.lines, p.chars, p.block);
}

std::string minutes_title_text(const minutes::MinutesContent& content,
                               const minutes::MinutesSpec& spec) {
    // attach_chosen_format works on this copy, which leaves the caller's content as it was.
    minutes::MinutesContent copy = content;
    minutes::attach_chosen_format(copy, spec);
    const auto view = minutes::build_minutes_view(copy, spec.detail, false, {});
    std::vector<std::string> sections;
    for (const auto& section : view.headings) {
        std::vector<std::string> items;
        if (section.kind == HeadingKind::tasks) {
            for (const auto& task : view.tasks)
                items.push_back(fmt::format("- {}", task.what));
        } else {
            for (const auto& item : section.items)
                items.push_back(fmt::format("- {}", item));
        }
        if (items.empty())
            continue;
        sections.push_back(fmt::format("## {}\n{}", section.title, join(items, "\n")));
    }
    return std::string(base::cut_to_chars(join(sections, "\n"), 1000));
}

std::optional<std::string> clean_title_reply(std::string_view reply) {
    std::string_view text = base::trim_unicode(reply);
    // The trim before this drops leading blank lines, so this takes the first line with text.
    // Without a line feed, find gives npos and the whole text stays.
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r'))
        text.remove_suffix(1);
    text = base::trim_unicode(text);
    // Labels and brackets can be nested in either order, so both are removed until nothing
    // changes. "**タイトル：「予算会議」**" loses the asterisks in the first pass, the label and 「」 in the
    // second, and the third finds "予算会議" unchanged. Each pass that changes the text shortens it,
    // so the loop ends.
    while (true) {
        const std::string_view before = text;
        text = base::trim_unicode(remove_brackets(remove_label(text)));
        if (text == before)
            break;
    }
    // Cut after the cleaning, so that labels and brackets do not use up the 100 characters.
    const std::string_view title = base::cut_to_chars(text, 100);
    if (title.empty())
        return std::nullopt;
    return std::string(title);
}

}  // namespace sorvenda::minutes_llm
