#pragma once
// Starting a meeting's processing now, or queueing it behind the running job.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <vector>

#include "processing/command_error.h"
#include "processing/job.h"
#include "store/meetings.h"

namespace sorvenda::processing {

// What a start asks of the meeting's stored number of people for voice grouping.
struct PeopleChoice {
    bool keep = true;
    std::optional<std::uint8_t> people;  // when not kept: none is automatic

    static PeopleChoice unchanged() { return {}; }
    static PeopleChoice automatic() { return {false, std::nullopt}; }
    static PeopleChoice count(std::uint8_t n) { return {false, n}; }
};

struct EnqueueRequest {
    std::vector<store::MeetingStatus> allowed;
    bool must_be_due = false;
    std::int64_t now = 0;  // Unix seconds; only with must_be_due
    PeopleChoice people;
    ProcessingCommandError::Kind refusal = ProcessingCommandError::Kind::NotStartable;
};

// The meeting as read, with its status replaced by queued or processing. Holds the processing
// slot's lock from the read to the end of the job's start.
std::expected<store::MeetingRecord, ProcessingCommandError> enqueue_processing(
    const ProcessingContext& context, std::int64_t meeting_id, const EnqueueRequest& request);

// The two commands' requests.
EnqueueRequest start_request(PeopleChoice people);
EnqueueRequest retry_request();

}  // namespace sorvenda::processing
