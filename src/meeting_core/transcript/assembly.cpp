/*
 * Builds a time-ordered transcript from recognised segments. The two lines_from_ functions share
 * one path: they decide from all the group numbers whether groups are told apart, push a line per
 * segment that has text, sort stably, then renumber the groups. Renumbering has to follow the
 * sort, because the new numbers depend on the final line order. The two-voice path first shifts
 * remote times by the difference between the capture clocks. The group numbers come in as input,
 * one per segment, in the form that group_of_line returns.
 */
#include "meeting_core/transcript/assembly.h"

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>

#include "base/unicode.h"

namespace sorvenda::transcript {

namespace {

constexpr std::uint32_t kMaxGroupNumber = std::numeric_limits<std::uint16_t>::max();

// Clamps instead of letting the cast wrap: 70000 becomes 65535, where a bare cast would give 4464
// and land on an unrelated group.
Speaker group_speaker(std::uint32_t number) {
    return Speaker::group(static_cast<std::uint16_t>(std::min(number, kMaxGroupNumber)));
}

// Ranges that only touch share nothing. A span of 1000 to 3000 against a segment of 2500 to 4000
// gives 500. The comparison comes before the subtraction, since unsigned values would wrap when
// the two are disjoint.
std::uint64_t overlap_ms(const VoiceSpan& span, std::uint64_t s, std::uint64_t e) {
    const std::uint64_t lo = std::max(span.start_ms, s);
    const std::uint64_t hi = std::min(span.end_ms, e);
    return hi > lo ? hi - lo : 0;
}

// Both ends count as inside the span, so a midpoint exactly on an edge has distance 0.
std::uint64_t distance_ms(const VoiceSpan& span, std::uint64_t mid) {
    if (mid < span.start_ms)
        return span.start_ms - mid;
    if (mid > span.end_ms)
        return mid - span.end_ms;
    return 0;
}

// Own lines before remote and group lines, participants last.
int voice_rank(Speaker speaker) {
    switch (speaker.kind()) {
        case SpeakerKind::own:
            return 0;
        case SpeakerKind::remote:
        case SpeakerKind::group:
            return 1;
        case SpeakerKind::participant:
            return 2;
    }
    // Reached only for a kind outside the enumerators.
    return 2;
}

// Moves one remote time onto the own time line; both clocks must answer or the time stays.
std::uint64_t moved_ms(std::uint64_t ms, const CaptureClockAt& own_clock,
                       const CaptureClockAt& remote_clock) {
    const std::uint64_t p_us = ms * 1000;
    // An empty std::function throws when called, so each clock is tested first. An empty clock and
    // one that has no answer are treated alike.
    const auto remote_at = remote_clock ? remote_clock(p_us) : std::nullopt;
    const auto own_at = own_clock ? own_clock(p_us) : std::nullopt;
    if (!remote_at || !own_at)
        return p_us / 1000;
    // The clocks' difference, signed; modular subtraction keeps it exact for any realistic clock.
    const auto delta = static_cast<std::int64_t>(*remote_at - *own_at);
    // Suppose that at one sample position the remote clock reads 5250000 and the own clock
    // 5000000: the remote voice was recorded 250 ms later, so a remote time of 1000 ms moves to
    // 1250 ms.
    if (delta >= 0) {
        std::uint64_t moved = 0;
        // A sum past 64 bits saturates at the largest millisecond value whose microseconds still
        // fit.
        if (__builtin_add_overflow(p_us, static_cast<std::uint64_t>(delta), &moved))
            return std::numeric_limits<std::uint64_t>::max() / 1000;
        return moved / 1000;
    }
    // Negated as unsigned, because negating the smallest signed value would be undefined. With 300
    // ms to go back, 1000 ms becomes 700 and 200 ms becomes 0.
    const std::uint64_t back = std::uint64_t{0} - static_cast<std::uint64_t>(delta);
    return p_us <= back ? 0 : (p_us - back) / 1000;
}

}  // namespace

std::optional<std::uint32_t> group_of_line(const StageSegment& segment,
                                           std::span<const VoiceSpan> spans) {
    if (spans.empty())
        return std::nullopt;
    const std::uint64_t s = segment.start_ms;
    const std::uint64_t e = segment.end_ms;
    std::map<std::uint32_t, std::uint64_t> totals;  // ordered by group number
    // Overlaps add up per group, so two spans of 400 ms beat another group's single 700 ms. Groups
    // with no overlap get an entry too, which keeps the map non-empty for the begin() calls below.
    for (const VoiceSpan& span : spans)
        totals[span.grp] += overlap_ms(span, s, e);
    std::uint32_t best_group = totals.begin()->first;
    std::uint64_t best_total = totals.begin()->second;
    for (const auto& [group, total] : totals) {
        // The map runs in ascending group order, so the strict comparison leaves a tie with the
        // smaller number.
        if (total > best_total) {
            best_group = group;
            best_total = total;
        }
    }
    if (best_total > 0)
        return best_group;

    // The midpoint without forming s + e, which could overflow. The last term restores what
    // halving two odd values loses: 3 and 5 give 1 + 2 + 1 = 4.
    const std::uint64_t mid = s / 2 + e / 2 + (s % 2 + e % 2) / 2;
    const VoiceSpan* nearest = &spans.front();
    // Equal distances go to the span that starts earlier, then to the smaller group, so the result
    // does not depend on the order of the spans.
    auto key = [mid](const VoiceSpan& span) {
        return std::tuple(distance_ms(span, mid), span.start_ms, span.grp);
    };
    for (const VoiceSpan& span : spans.subspan(1)) {
        if (key(span) < key(*nearest))
            nearest = &span;
    }
    return nearest->grp;
}

// Segments without a group are ignored: 2, none, 2 is false, while 2, none, 5 is true.
bool distinct_groups(std::span<const std::optional<std::uint32_t>> groups) {
    std::optional<std::uint32_t> first;
    for (const auto& group : groups) {
        if (!group)
            continue;
        if (!first)
            first = *group;
        else if (*group != *first)
            return true;
    }
    return false;
}

void push_line(std::vector<TranscriptLine>& lines, Speaker speaker, std::uint64_t start_ms,
               std::uint64_t end_ms, std::string_view text) {
    const std::string_view trimmed = base::trim_unicode(text);
    if (trimmed.empty())
        return;
    // The trimmed view points into the caller's text, so the line takes its own copy.
    lines.push_back(TranscriptLine{.start_ms = start_ms,
                                   .end_ms = std::max(start_ms, end_ms),
                                   .speaker = speaker,
                                   .text = std::string(trimmed),
                                   .original_text = std::nullopt});
}

void renumber_groups(std::vector<TranscriptLine>& lines) {
    std::map<std::uint16_t, std::uint32_t> index_of;
    for (TranscriptLine& line : lines) {
        if (!line.speaker.is_group())
            continue;
        // The size is read before the insertion, so the first group seen gets 0. Groups 7, 2, 7
        // along the lines become 0, 1, 0.
        const auto [it, inserted] = index_of.try_emplace(
            line.speaker.group_number(), static_cast<std::uint32_t>(index_of.size()));
        line.speaker = group_speaker(it->second);
    }
}

std::vector<TranscriptLine> lines_from_one_voice(
    std::span<const StageSegment> segments, std::span<const std::optional<std::uint32_t>> groups) {
    // Decided over all segments, before any blank one is dropped.
    const bool use_groups = distinct_groups(groups);
    std::vector<TranscriptLine> lines;
    lines.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto group = i < groups.size() ? groups[i] : std::nullopt;
        // Where groups are in use, a segment without one still falls back to the general speaker.
        const Speaker speaker =
            use_groups && group ? group_speaker(*group) : Speaker::participant();
        push_line(lines, speaker, segments[i].start_ms, segments[i].end_ms, segments[i].text);
    }
    // Lines with equal start and end keep the order of their segments.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
        return std::tie(a.start_ms, a.end_ms) < std::tie(b.start_ms, b.end_ms);
    });
    renumber_groups(lines);
    return lines;
}

std::vector<TranscriptLine> lines_from_two_voices(
    std::span<const StageSegment> own, std::span<const StageSegment> remote,
    std::span<const std::optional<std::uint32_t>> remote_groups, const CaptureClockAt& own_clock,
    const CaptureClockAt& remote_clock) {
    const bool use_groups = distinct_groups(remote_groups);
    std::vector<TranscriptLine> lines;
    lines.reserve(own.size() + remote.size());
    for (const StageSegment& segment : own)
        push_line(lines, Speaker::own(), segment.start_ms, segment.end_ms, segment.text);
    for (std::size_t i = 0; i < remote.size(); ++i) {
        const StageSegment& segment = remote[i];
        // Start and end are looked up separately, since the clock difference may vary along the
        // recording. Should the moved end fall before the moved start, push_line raises it to the
        // start.
        const std::uint64_t start = moved_ms(segment.start_ms, own_clock, remote_clock);
        const std::uint64_t end = moved_ms(segment.end_ms, own_clock, remote_clock);
        const auto group = i < remote_groups.size() ? remote_groups[i] : std::nullopt;
        const Speaker speaker = use_groups && group ? group_speaker(*group) : Speaker::remote();
        push_line(lines, speaker, start, end, segment.text);
    }
    // The voice ranks before the end time: an own line of 1000 to 4000 precedes a remote one of
    // 1000 to 2000.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
        return std::tuple(a.start_ms, voice_rank(a.speaker), a.end_ms) <
               std::tuple(b.start_ms, voice_rank(b.speaker), b.end_ms);
    });
    renumber_groups(lines);
    return lines;
}

}  // namespace sorvenda::transcript
