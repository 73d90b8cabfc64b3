#pragma once
// The ToDo list across meetings: the ToDo items of every completed meeting's minutes, grouped by
// meeting (newest first), with each item's done mark, whether it is the user's own, and what
// identifies it again for a change. Built from the store; its text is kept while the rows it is
// written from stand still.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core_state.h"
#include "meeting_core/minutes/content.h"
#include "meeting_core/transcript/speaker.h"
#include "store/meetings.h"
#include "store/store_error.h"

namespace sorvenda::app {

struct TaskListEntry {
    std::string what;
    std::optional<std::string> who;  // the owner as the minutes view shows it
    std::optional<std::string> due;
    bool mine = false;
    bool done = false;
    std::optional<minutes::TaskOwner> owner;  // as stored
    std::uint64_t nth = 0;  // items before it in the same minutes with the same text

    friend bool operator==(const TaskListEntry&, const TaskListEntry&) = default;
};

struct MeetingTasks {
    store::MeetingRecord meeting;
    std::vector<TaskListEntry> tasks;
    std::vector<transcript::SpeakerChoice> speakers;

    friend bool operator==(const MeetingTasks&, const MeetingTasks&) = default;
};

struct TaskListView {
    std::vector<MeetingTasks> all;
    std::vector<MeetingTasks> open;
    std::vector<MeetingTasks> done;

    friend bool operator==(const TaskListView&, const TaskListView&) = default;
};

// Every completed meeting with ToDo items in its minutes, newest first. Any store failure ends it:
// no partial list.
std::expected<TaskListView, store::StoreError> gather_task_list(const CoreState& core);

// The compact JSON text {"kind": "tasks", "all", "open", "done"}, written without building a JSON
// value: the list spans every meeting.
std::string task_list_json(const TaskListView& view);

// task_list_json of gather_task_list, written straight from the store's rows (no view is built),
// kept by the store and written again only after the rows it is written from changed; shared as
// it is kept.
std::expected<std::shared_ptr<const std::string>, store::StoreError> task_list_text(
    const CoreState& core);

}  // namespace sorvenda::app
