#pragma once
// The ToDo items of every completed meeting at once, with what a list across meetings shows beside
// them: read with one statement a table for all meetings, not a statement or two per meeting.

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "meeting_core/minutes/content.h"
#include "meeting_core/transcript/speaker.h"
#include "store/changes.h"
#include "store/kept.h"
#include "store/meetings.h"
#include "store/store.h"
#include "store/store_error.h"

namespace sorvenda::store {

// A completed meeting that has minutes; the items and speakers point into what the reader keeps.
struct CompletedTasks {
    MeetingRecord meeting;
    const std::vector<minutes::MinutesTask>* tasks = nullptr;  // the minutes' items, in order
    std::vector<std::string> done;   // the done marks' texts, in byte order
    transcript::SpeakerNames names;  // as read_speaker_names gives them
    const std::vector<transcript::Speaker>* speakers = nullptr;  // as read_speakers gives them
};

// Reads every completed meeting's items and keeps what it parsed and gathered: each meeting's
// items and speakers, read again only for the meetings whose minutes or lines this store wrote
// since (all of them after another connection's commit); the meeting list, the marks and the
// names are read every time. Kept as store/kept.h keeps. A read of a few meetings is one
// transaction; a read of every meeting (the first, as after a start) reads the list, the minutes
// and the lines beside the store's connection, several parts at once and the tables by ranges,
// so that no lock is held for the store's size. Thread-safe; its lock is a leaf that is held
// around store operations (the store lock stays innermost).
class CompletedTasksReader {
  public:
    using Use = std::function<void(std::span<const CompletedTasks> listed)>;

    // Calls `use` with every completed meeting that has minutes, in the order of read_meetings;
    // what it points to lasts until `use` returns. Fails as read_meetings would, then as
    // read_minutes would for the meetings in that order, and `use` is not called.
    std::expected<void, StoreError> read(const MeetingStore& store, const Use& use);
    // The same for the meetings of `ids` alone, in that order, each read anew in one transaction
    // (those not completed, without minutes or gone are left out): for a list whose other
    // meetings stand still. What is kept for `read` is neither used nor changed.
    std::expected<void, StoreError> read_only(const MeetingStore& store,
                                              std::span<const std::int64_t> ids, const Use& use);

  private:
    // A meeting's items, or why its minutes' row does not read.
    struct Items {
        std::vector<minutes::MinutesTask> tasks;
        std::optional<StoreError> failure;
    };

    std::mutex mutex_;
    KeptByMeeting<Items> items_{{Table::minutes}};
    KeptByMeeting<std::vector<transcript::Speaker>> speakers_{{Table::transcript_lines}};
};

}  // namespace sorvenda::store
