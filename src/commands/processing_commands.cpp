/*
 * Turns the core's answers about processing a meeting into command results: a value becomes JSON,
 * a failure its message text. The commands that start, retry, cancel or schedule processing share
 * one conversion, since each gets back a ProcessingAnswer holding a meeting record; the status,
 * failure and preview commands serialise their own types. Nothing is kept here between calls: the
 * state is reached through the core passed in.
 */
#include "commands/processing_commands.h"

#include <nlohmann/json.hpp>

#include "app/processing_requests.h"
#include "meeting_core/meeting/schedule_label_json.h"
#include "processing/cancel.h"
#include "store/meetings_json.h"

namespace sorvenda::commands {

namespace {

using Json = nlohmann::ordered_json;

// The error branch has to come first, as `*result` may be read only when the answer holds a
// record.
CommandResult meeting_or_refusal(const app::ProcessingAnswer& result) {
    if (!result)
        return std::unexpected(result.error().message());
    return store::serialize_meeting_record(*result);
}

}  // namespace

CommandResult start_processing(const app::CoreState& core, std::int64_t meeting_id,
                               OptionalCount people) {
    return meeting_or_refusal(app::start_meeting_processing(core, meeting_id, people.value));
}

CommandResult retry_processing(const app::CoreState& core, std::int64_t meeting_id) {
    return meeting_or_refusal(app::retry_meeting_processing(core, meeting_id));
}

CommandResult cancel_processing(const app::CoreState& core, std::int64_t meeting_id) {
    return meeting_or_refusal(app::cancel_meeting_processing(core, meeting_id));
}

// This command has no rejection of its own: an absent status is a normal answer and resolves with
// null.
CommandResult processing_status(const app::CoreState& core) {
    auto status = app::processing_status_now(core);
    if (!status)
        return Json(nullptr);
    return processing::serialize_processing_status(*status);
}

CommandResult processing_failure(const app::CoreState& core, std::int64_t meeting_id) {
    auto failure =
        processing::processing_failure_record(core.store, meeting_id, core.unwritten_moves.get());
    // Two layers are opened in turn: a failed read rejects the call, while a read that finds no
    // failure record resolves with null.
    if (!failure)
        return std::unexpected(failure.error().message());
    // Guards the double dereference below. Only an existing record gets its recording_kept, which
    // must be set before the record is serialised.
    if (!*failure)
        return Json(nullptr);
    (*failure)->recording_kept =
        processing::meeting_recording_kept(core.data_dir, core.data_dir_named, meeting_id);
    return processing::serialize_processing_failure(**failure);
}

CommandResult preview_schedule(const app::CoreState& core, std::string time) {
    auto label = app::preview_schedule(core, time);
    if (!label)
        return std::unexpected(label.error().message());
    return meeting::serialize_schedule_label(*label);
}

CommandResult schedule_processing(const app::CoreState& core, std::int64_t meeting_id,
                                  std::string time, OptionalCount people) {
    return meeting_or_refusal(
        app::schedule_meeting_processing(core, meeting_id, time, people.value));
}

CommandResult cancel_schedule(const app::CoreState& core, std::int64_t meeting_id) {
    return meeting_or_refusal(app::cancel_scheduled_processing(core, meeting_id));
}

}  // namespace sorvenda::commands
