#pragma once
// What the page asks of processing: start, retry and cancel a meeting's processing, schedule it
// at a time of day, and look at the running job. Each checks what the page gave (the number of
// people, the time of day) before the processing side is asked.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "app/core_state.h"
#include "meeting_core/meeting/schedule_label.h"
#include "processing/command_error.h"
#include "processing/status.h"
#include "store/meetings.h"

namespace sorvenda::app {

using ProcessingAnswer = std::expected<store::MeetingRecord, processing::ProcessingCommandError>;

// `people`: none keeps the meeting's choice, 0 is automatic, 1 to 16 a count; more is refused.
ProcessingAnswer start_meeting_processing(const CoreState& core, std::int64_t meeting_id,
                                          std::optional<std::uint32_t> people);
ProcessingAnswer retry_meeting_processing(const CoreState& core, std::int64_t meeting_id);
ProcessingAnswer cancel_meeting_processing(const CoreState& core, std::int64_t meeting_id);

// The number of people is checked before the time ("HH:MM").
ProcessingAnswer schedule_meeting_processing(const CoreState& core, std::int64_t meeting_id,
                                             std::string_view time,
                                             std::optional<std::uint32_t> people);
ProcessingAnswer cancel_scheduled_processing(const CoreState& core, std::int64_t meeting_id);
// The label of the time's next occurrence; stores nothing.
std::expected<meeting::ScheduleLabel, processing::ProcessingCommandError> preview_schedule(
    const CoreState& core, std::string_view time);

// The running job at the clock's now; none while nothing (or only a minutes rebuild) runs.
std::optional<processing::ProcessingStatus> processing_status_now(const CoreState& core);

}  // namespace sorvenda::app
