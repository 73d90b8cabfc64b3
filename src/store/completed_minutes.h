#pragma once
// The minutes of every completed meeting at once, with what a list across meetings shows beside
// them: read with one statement a table for all meetings, not a statement or two per meeting.

#include <expected>
#include <string>
#include <vector>

#include "meeting_core/transcript/speaker.h"
#include "store/meetings.h"
#include "store/minutes_rows.h"
#include "store/store.h"
#include "store/store_error.h"

namespace sorvenda::store {

struct CompletedMinutes {
    MeetingRecord meeting;
    StoredMinutes minutes;
    std::vector<std::string> done;              // the done marks' texts, in byte order
    transcript::SpeakerNames names;             // as read_speaker_names gives them
    std::vector<transcript::Speaker> speakers;  // as read_speakers gives them, sorted

    friend bool operator==(const CompletedMinutes&, const CompletedMinutes&) = default;
};

// Every completed meeting that has minutes, in the order of read_meetings, read in one transaction;
// the bodies are parsed after the lock is released. Fails as read_meetings would, then as
// read_minutes would for the meetings in that order.
std::expected<std::vector<CompletedMinutes>, StoreError> read_completed_minutes(
    const MeetingStore& store);

}  // namespace sorvenda::store
