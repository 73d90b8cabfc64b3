/*
 * Turns a loosely written reply into minutes in one pass over its lines. A heading line picks the
 * current heading, and each item line after it loses its list marker and is filed under that
 * heading, with bars splitting a task into text, owner and due date. A heading line that matches
 * nothing clears the current heading, so what follows is dropped instead of landing in the section
 * before. If no heading line matched at all, the result is none, not empty minutes.
 */
#include "meeting_core/minutes/reply_reader.h"

#include <array>
#include <cctype>
#include <vector>

#include "base/unicode.h"
#include "meeting_core/transcript/speaker.h"

namespace sorvenda::minutes {
namespace {

// Compared with the whole entry once its ends are stripped, so "未定" is dropped while "会場は未定" is
// kept.
constexpr std::array<std::string_view, 7> kNoneWords{
    "なし", "無し", "特になし", "特に無し", "該当なし", "不明", "未定",
};

bool is_heading_clean_out(char32_t c) {
    return c == U'#' || c == U'*' || c == U' ' || c == U'\u3000' || c == U':' || c == U'：';
}

// The stripped text serves only for the comparison: an item such as "サーバー" loses its last mark
// here but is stored whole.
bool is_none_trim(char32_t c) {
    return c == U'。' || c == U'.' || c == U'（' || c == U'）' || c == U'(' || c == U')' ||
           c == U' ' || c == U'\u3000' || c == U'-' || c == U'ー';
}

bool is_bar(char32_t c) {
    return c == U'|' || c == U'｜';
}

// The scalar that ends at `end`, and where it starts. Only called with end > 0.
char32_t decode_before(std::string_view text, std::size_t end, std::size_t& start) {
    start = end - 1;
    // A UTF-8 sequence has at most four bytes, so the walk back over continuation bytes stops
    // there, or at the start of the text.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    std::size_t pos = start;
    char32_t c = base::decode_utf8_at(text, pos);
    if (pos != end) {
        // Not one whole sequence: the last byte stands alone.
        start = end - 1;
        pos = start;
        c = base::decode_utf8_at(text, pos);
    }
    return c;
}

// Cuts whole code points off both ends for as long as `pred` accepts them, so a three-byte mark
// such as "（" is not cut in half. The result is a view into `text`.
template <class Pred>
std::string_view strip_both_ends(std::string_view text, Pred pred) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        if (!pred(base::decode_utf8_at(text, pos)))
            break;
        begin = pos;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = 0;
        // The check on `start` keeps the end from moving in front of `begin`, where the length
        // below would wrap round.
        if (!pred(decode_before(text, end, start)) || start < begin)
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// The pieces of `text` between bar characters.
std::vector<std::string_view> split_at_bars(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t piece_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // `at` stays on the bar's first byte while decoding moves `pos` past it; a full-width bar
        // has three bytes.
        const std::size_t at = pos;
        if (is_bar(base::decode_utf8_at(text, pos))) {
            pieces.push_back(text.substr(piece_start, at - piece_start));
            piece_start = pos;
        }
    }
    // The rest after the last bar is always a piece, even an empty one, so callers may read piece
    // 0 unchecked. "a|b|" gives "a", "b" and "".
    pieces.push_back(text.substr(piece_start));
    return pieces;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool is_heading_line(std::string_view line) {
    if (starts_with(line, "#"))
        return true;
    // Five is the least that "**" on both sides with something between them needs; without the
    // count, "**" and "****" would pass as headings.
    return base::count_scalars(line) >= 5 && starts_with(line, "**") && line.ends_with("**");
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<HeadingKind> kind_from_words(std::string_view cleaned) {
    auto has = [&](std::string_view word) { return cleaned.find(word) != std::string_view::npos; };
    if (has("議題"))
        return HeadingKind::agenda;
    if (has("決まった") || has("決定"))
        return HeadingKind::decisions;
    if (lower_ascii(cleaned).find("todo") != std::string::npos || has("宿題") || has("やること") ||
        has("アクション"))
        return HeadingKind::tasks;
    if (has("次回"))
        return HeadingKind::next;
    return std::nullopt;
}

// The index of the heading a heading line names, if any.
std::optional<std::size_t> choose_heading(std::string_view line,
                                          std::span<const FormatHeading> headings) {
    const std::string cleaned = clean_heading_text(line);
    // Equality is tried over all headings first; otherwise a line that is exactly one heading's
    // title could go to a named heading whose name it merely contains.
    for (std::size_t i = 0; i < headings.size(); ++i) {
        if (clean_heading_text(heading_title(headings[i])) == cleaned)
            return i;
    }
    std::optional<std::size_t> longest;
    std::size_t longest_chars = 0;
    // Lets a title carry extra words. With the named headings "課題" and "課題の対応", the line "##
    // 課題の対応について" holds both, and the longer one, five scalars against two, is taken.
    for (std::size_t i = 0; i < headings.size(); ++i) {
        if (headings[i].kind != HeadingKind::named)
            continue;
        const std::string name = clean_heading_text(headings[i].name);
        const std::size_t chars = base::count_scalars(name);
        // Of equally long names the later one wins.
        if (cleaned.find(name) != std::string::npos && (!longest || chars >= longest_chars)) {
            longest = i;
            longest_chars = chars;
        }
    }
    if (longest)
        return longest;
    // Key words come last and count only if the format has a heading of that kind; otherwise the
    // line is an unknown heading.
    if (auto kind = kind_from_words(cleaned)) {
        for (std::size_t i = 0; i < headings.size(); ++i) {
            if (headings[i].kind == *kind)
                return i;
        }
    }
    return std::nullopt;
}

// At most one list marker off the front of a trimmed line.
std::string_view remove_list_marker(std::string_view line) {
    // The markers other than "・" include their space, so the asterisks of "**予算**" are not taken
    // for a bullet.
    for (std::string_view marker : {"- ", "* ", "・", "• ", "– ", "— "}) {
        if (starts_with(line, marker))
            return line.substr(marker.size());
    }
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    // Digits are a marker only with one of these ends behind them: "3. 予算" loses "3.", while
    // "3月の予算" stays as it is.
    if (digits > 0) {
        for (std::string_view end : {".", ")", "）", "、"}) {
            if (starts_with(line.substr(digits), end))
                return line.substr(digits + end.size());
        }
    }
    return line;
}

std::string item_text(std::string_view line) {
    std::string_view item = base::trim_unicode(remove_list_marker(line));
    while (starts_with(item, "*"))
        item.remove_prefix(1);
    while (item.ends_with("*"))
        item.remove_suffix(1);
    // Trimmed again because spaces may stand inside the asterisks: "- ** 予算 **" ends as "予算".
    return std::string(base::trim_unicode(item));
}

std::optional<TaskOwner> read_owner(std::string_view piece) {
    const std::string_view who = base::trim_unicode(piece);
    // This check comes first, so a cell such as "-" or "未定" leaves the task without an owner
    // instead of becoming an owner's name.
    if (is_none_marker(who))
        return std::nullopt;
    if (who == "自分")
        return TaskOwner::of_speaker(transcript::Speaker::own());
    if (who == "相手")
        return TaskOwner::of_speaker(transcript::Speaker::remote());
    if (auto group = parse_speaker_label(who))
        return TaskOwner::of_speaker(transcript::Speaker::group(*group));
    return TaskOwner::of_text(std::string(who));
}

void add_task(MinutesContent& content, std::string_view item) {
    // "資料を送る | 自分 | 金曜" gives text, owner and due date. Pieces after the third are ignored,
    // missing ones leave their field unset, and an empty first piece drops the entry.
    const auto pieces = split_at_bars(item);
    MinutesTask task;
    task.what = std::string(base::trim_unicode(pieces[0]));
    if (task.what.empty())
        return;
    if (pieces.size() > 1)
        task.who = read_owner(pieces[1]);
    if (pieces.size() > 2) {
        const std::string_view due = base::trim_unicode(pieces[2]);
        if (!is_none_marker(due))
            task.due = std::string(due);
    }
    content.tasks.push_back(std::move(task));
}

void add_item(MinutesContent& content, const FormatHeading& heading, const std::string& item) {
    if (heading.kind == HeadingKind::tasks) {
        add_task(content, item);
        return;
    }
    // Outside the tasks only the text before the first bar is kept, and it is tested again: "なし |
    // -" passes the caller's test as a whole but comes down to "なし" here.
    const std::string_view before_bar = base::trim_unicode(split_at_bars(item)[0]);
    if (is_none_marker(before_bar))
        return;
    std::string text(before_bar);
    switch (heading.kind) {
        case HeadingKind::agenda:
            content.agenda.push_back(std::move(text));
            break;
        case HeadingKind::decisions:
            content.decisions.push_back(std::move(text));
            break;
        case HeadingKind::next:
            content.next.push_back(std::move(text));
            break;
        case HeadingKind::named:
            // parse_minutes_reply has made one section per named heading beforehand, so a match
            // exists; of equal names the first section takes the items.
            for (auto& section : content.named) {
                if (section.name == heading.name) {
                    section.items.push_back(std::move(text));
                    break;
                }
            }
            break;
        // Tasks have returned above; the case only completes the switch.
        case HeadingKind::tasks:
            break;
    }
}

}  // namespace

std::string clean_heading_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (!is_heading_clean_out(base::decode_utf8_at(text, pos)))
            out.append(text.substr(start, pos - start));
    }
    return out;
}

bool is_none_marker(std::string_view text) {
    const std::string_view core = strip_both_ends(text, is_none_trim);
    if (core.empty())
        return true;
    for (std::string_view word : kNoneWords) {
        if (core == word)
            return true;
    }
    return false;
}

std::optional<std::uint16_t> parse_speaker_label(std::string_view text) {
    std::string_view rest = base::trim_unicode(text);
    constexpr std::string_view kLabel = "話し手";
    if (!starts_with(rest, kLabel))
        return std::nullopt;
    rest.remove_prefix(kLabel.size());
    // The letters may follow at once or after any mix of the two spaces, so "話し手B" reads like "話し手
    // B".
    while (true) {
        if (starts_with(rest, " ")) {
            rest.remove_prefix(1);
        } else if (starts_with(rest, "\u3000")) {
            rest.remove_prefix(std::string_view("\u3000").size());
        } else {
            break;
        }
    }
    // speaker_letter_index refuses anything but capital letters, and the empty text.
    return transcript::speaker_letter_index(rest);
}

std::optional<MinutesContent> parse_minutes_reply(std::string_view reply,
                                                  std::span<const FormatHeading> headings) {
    MinutesContent content;
    for (const auto& heading : headings) {
        if (heading.kind == HeadingKind::named)
            content.named.push_back(NamedSection{heading.name, {}});
    }
    // Before any heading and after an unknown one alike, items have nowhere to go.
    std::optional<std::size_t> current;
    bool recognised = false;

    std::size_t line_start = 0;
    while (line_start <= reply.size()) {
        std::size_t line_end = reply.find('\n', line_start);
        // The last line may lack a newline. `line_end` is then the size, and `line_start` moves
        // one beyond it, which ends the loop.
        if (line_end == std::string_view::npos)
            line_end = reply.size();
        std::string_view raw = reply.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        if (raw.ends_with('\r') && line_end < reply.size())
            raw.remove_suffix(1);
        const std::string_view line = base::trim_unicode(raw);
        if (line.empty())
            continue;
        if (is_heading_line(line)) {
            current = choose_heading(line, headings);
            if (current)
                recognised = true;
            continue;
        }
        const std::string item = item_text(line);
        // `current` must be known to be set before it is dereferenced below. The marker test also
        // drops rules such as "---" and "***", which strip down to nothing.
        if (is_none_marker(item) || !current)
            continue;
        add_item(content, headings[*current], item);
    }
    if (!recognised)
        return std::nullopt;
    return content;
}

}  // namespace sorvenda::minutes
