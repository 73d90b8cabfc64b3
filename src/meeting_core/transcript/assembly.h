#pragma once
// Transcript assembly: the recognised segments of one or two voices, with the voice groups found
// for them, become one time-ordered list of lines with speakers. Pure; the caller reads the caches
// and the timing files and hands in the capture clock of each voice.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "meeting_core/transcript/line.h"
#include "meeting_core/transcript/stage.h"

namespace sorvenda::transcript {

// The capture clock (microseconds) at which sample position `p_us` of one voice was recorded, or
// none when the voice has no timing to answer with.
using CaptureClockAt = std::function<std::optional<std::uint64_t>(std::uint64_t p_us)>;

// The group a segment belongs to: the group with the largest total overlap (ties to the smaller
// number); with no overlap at all, the group of the span nearest to the segment's midpoint.
// None when there are no spans.
std::optional<std::uint32_t> group_of_line(const StageSegment& segment,
                                           std::span<const VoiceSpan> spans);

// Whether group speakers are used: at least two distinct group numbers among the segments.
bool distinct_groups(std::span<const std::optional<std::uint32_t>> groups);

// Appends a line with trimmed text and end at least start; white space only drops the segment.
void push_line(std::vector<TranscriptLine>& lines, Speaker speaker, std::uint64_t start_ms,
               std::uint64_t end_ms, std::string_view text);

// Group speakers renumbered in order of first appearance along `lines`.
void renumber_groups(std::vector<TranscriptLine>& lines);

// An imported file's single voice: participant or group speakers, sorted by start, then end.
// `groups` has one entry per segment.
std::vector<TranscriptLine> lines_from_one_voice(
    std::span<const StageSegment> segments, std::span<const std::optional<std::uint32_t>> groups);

// A recorded meeting: own lines as recognised, remote lines moved onto the own voice's time line
// through both capture clocks (clamped at 0). `remote_groups` has one entry per remote segment,
// found on the remote voice's own times.
std::vector<TranscriptLine> lines_from_two_voices(
    std::span<const StageSegment> own, std::span<const StageSegment> remote,
    std::span<const std::optional<std::uint32_t>> remote_groups, const CaptureClockAt& own_clock,
    const CaptureClockAt& remote_clock);

}  // namespace sorvenda::transcript
