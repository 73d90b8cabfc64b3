/*
 * Checks and converts what the page sent, then passes the request to the processing side with a
 * context built for that call. A value that fails its check returns at once, so neither the queue
 * nor the schedule is touched. The status and the preview change nothing and need just the clock,
 * plus the processing slot for the status.
 */
#include "app/processing_requests.h"

#include "app/processing_context.h"
#include "processing/cancel.h"
#include "processing/queue.h"
#include "processing/schedule.h"
#include "store/settings.h"
#include "store/status_transitions.h"

namespace sorvenda::app {
namespace {

using processing::PeopleChoice;
using processing::ProcessingCommandError;
using Kind = ProcessingCommandError::Kind;

// Keeps three cases apart: no value leaves the meeting's stored choice alone, while zero actively
// sets it to automatic.
std::expected<PeopleChoice, ProcessingCommandError> people_choice(
    std::optional<std::uint32_t> people) {
    if (!people)
        return PeopleChoice::unchanged();
    if (*people == 0)
        return PeopleChoice::automatic();
    // Must come before the narrowing below: 300 cast to eight bits would become 44 and could no
    // longer be recognised as the number that was sent.
    if (*people > store::kMaxVoicePeople)
        return std::unexpected(ProcessingCommandError::of(Kind::PeopleOutOfRange));
    return PeopleChoice::count(static_cast<std::uint8_t>(*people));
}

// Gives the time as one minute number for the schedule calls; whatever the parser refuses becomes
// the same malformed-time error.
std::expected<int, ProcessingCommandError> minute_of_day(std::string_view time) {
    const auto minute = store::parse_time_of_day(time);
    if (!minute)
        return std::unexpected(ProcessingCommandError::of(Kind::TimeOfDayMalformed));
    return *minute;
}

}  // namespace

ProcessingAnswer start_meeting_processing(const CoreState& core, std::int64_t meeting_id,
                                          std::optional<std::uint32_t> people) {
    auto choice = people_choice(people);
    if (!choice)
        return std::unexpected(std::move(choice.error()));
    return processing::enqueue_processing(processing_context(core), meeting_id,
                                          processing::start_request(*choice));
}

// A retry carries no number of people, so there is nothing to check before it is queued.
ProcessingAnswer retry_meeting_processing(const CoreState& core, std::int64_t meeting_id) {
    return processing::enqueue_processing(processing_context(core), meeting_id,
                                          processing::retry_request());
}

ProcessingAnswer cancel_meeting_processing(const CoreState& core, std::int64_t meeting_id) {
    return processing::cancel_meeting_processing(processing_context(core), meeting_id);
}

ProcessingAnswer schedule_meeting_processing(const CoreState& core, std::int64_t meeting_id,
                                             std::string_view time,
                                             std::optional<std::uint32_t> people) {
    auto choice = people_choice(people);
    if (!choice)
        return std::unexpected(std::move(choice.error()));
    // Reached once the people choice has passed: 300 people with a malformed time answers
    // PeopleOutOfRange, not TimeOfDayMalformed.
    auto minute = minute_of_day(time);
    if (!minute)
        return std::unexpected(std::move(minute.error()));
    return processing::schedule_meeting_processing(processing_context(core), meeting_id, *minute,
                                                   *choice);
}

ProcessingAnswer cancel_scheduled_processing(const CoreState& core, std::int64_t meeting_id) {
    return processing::cancel_scheduled_processing(processing_context(core), meeting_id);
}

std::expected<meeting::ScheduleLabel, ProcessingCommandError> preview_schedule(
    const CoreState& core, std::string_view time) {
    auto minute = minute_of_day(time);
    if (!minute)
        return std::unexpected(std::move(minute.error()));
    // Takes the clock alone instead of a processing context, as no meeting is involved.
    return processing::preview_schedule(*minute, *core.ports.clock);
}

std::optional<processing::ProcessingStatus> processing_status_now(const CoreState& core) {
    // Read before the slot's lock is taken.
    const std::int64_t now = core.ports.clock->now();
    return processing::processing_status(*core.processing, now);
}

}  // namespace sorvenda::app
