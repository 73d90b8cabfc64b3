#include "commands/processing_commands.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "app/processing_context.h"
#include "meeting_core/meeting/schedule_label_json.h"
#include "processing/cancel.h"
#include "processing/queue.h"
#include "processing/schedule.h"
#include "processing/status.h"
#include "store/meetings_json.h"
#include "store/settings.h"
#include "store/status_transitions.h"

namespace sorvenda::commands {

namespace {

using Json = nlohmann::ordered_json;

std::expected<processing::PeopleChoice, std::string> people_choice(OptionalCount people) {
    if (!people.value)
        return processing::PeopleChoice::unchanged();
    if (*people.value == 0)
        return processing::PeopleChoice::automatic();
    if (*people.value > store::kMaxVoicePeople) {
        return std::unexpected(
            fmt::format("人数は 1 人から {} 人の間で選んでください", store::kMaxVoicePeople));
    }
    return processing::PeopleChoice::count(static_cast<std::uint8_t>(*people.value));
}

CommandResult meeting_or_refusal(
    std::expected<store::MeetingRecord, processing::ProcessingCommandError> result) {
    if (!result)
        return std::unexpected(result.error().message());
    return store::serialize_meeting_record(*result);
}

}  // namespace

CommandResult start_processing(const app::CoreState& core, std::int64_t meeting_id,
                               OptionalCount people) {
    auto choice = people_choice(people);
    if (!choice)
        return std::unexpected(choice.error());
    return meeting_or_refusal(processing::enqueue_processing(
        app::processing_context(core), meeting_id, processing::start_request(*choice)));
}

CommandResult retry_processing(const app::CoreState& core, std::int64_t meeting_id) {
    return meeting_or_refusal(processing::enqueue_processing(
        app::processing_context(core), meeting_id, processing::retry_request()));
}

CommandResult cancel_processing(const app::CoreState& core, std::int64_t meeting_id) {
    return meeting_or_refusal(
        processing::cancel_meeting_processing(app::processing_context(core), meeting_id));
}

CommandResult processing_status(const app::CoreState& core) {
    const std::int64_t now = core.ports.clock->now();
    auto status = processing::processing_status(*core.processing, now);
    if (!status)
        return Json(nullptr);
    return processing::serialize_processing_status(*status);
}

CommandResult processing_failure(const app::CoreState& core, std::int64_t meeting_id) {
    auto failure =
        processing::processing_failure_record(core.store, meeting_id, core.unwritten_moves.get());
    if (!failure)
        return std::unexpected(failure.error().message());
    if (!*failure)
        return Json(nullptr);
    return processing::serialize_processing_failure(**failure);
}

CommandResult preview_schedule(const app::CoreState& core, std::string time) {
    const auto minute = store::parse_time_of_day(time);
    if (!minute)
        return std::unexpected(std::string(processing::kTimeOfDayRefusalText));
    return meeting::serialize_schedule_label(
        processing::preview_schedule(*minute, *core.ports.clock));
}

CommandResult schedule_processing(const app::CoreState& core, std::int64_t meeting_id,
                                  std::string time, OptionalCount people) {
    auto choice = people_choice(people);
    if (!choice)
        return std::unexpected(choice.error());
    const auto minute = store::parse_time_of_day(time);
    if (!minute)
        return std::unexpected(std::string(processing::kTimeOfDayRefusalText));
    return meeting_or_refusal(processing::schedule_meeting_processing(
        app::processing_context(core), meeting_id, *minute, *choice));
}

CommandResult cancel_schedule(const app::CoreState& core, std::int64_t meeting_id) {
    return meeting_or_refusal(
        processing::cancel_scheduled_processing(app::processing_context(core), meeting_id));
}

}  // namespace sorvenda::commands
