#pragma once
// Hand edits of stored minutes and changes of one ToDo item. Both operations are pure: the store
// runs them inside its transaction on the body it has just read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meeting_core/minutes/content.h"

namespace sorvenda::minutes {

// One ToDo row of an edit.
struct TaskEdit {
    // Position in the stored ToDo list that the row was edited from; none for a new row.
    std::optional<std::size_t> origin;
    std::string what;
    std::optional<TaskOwner> who;
    std::optional<std::string> due;

    friend bool operator==(const TaskEdit&, const TaskEdit&) = default;
};

// The whole edited body as the page sends it.
struct MinutesEdit {
    std::vector<std::string> agenda;
    std::vector<std::string> decisions;
    std::vector<std::string> next;
    std::vector<NamedSection> named;
    std::vector<TaskEdit> tasks;

    friend bool operator==(const MinutesEdit&, const MinutesEdit&) = default;
};

// A ToDo text edited from a stored item: the stored `what` and the new one.
struct ChangedTaskText {
    std::string stored_what;
    std::string new_what;

    friend bool operator==(const ChangedTaskText&, const ChangedTaskText&) = default;
};

struct AppliedMinutesEdit {
    MinutesContent content;
    // Rows with an origin whose trimmed text differs from the stored item's, in row order.
    std::vector<ChangedTaskText> changed;
    // The stored `what` of rows with an origin whose trimmed text is the same, in row order.
    std::vector<std::string> kept;
};

// None when a row's origin is at or beyond the number of stored ToDo items or two rows name the
// same origin (the edit was made from other minutes). Otherwise texts are trimmed of Unicode
// white space and empty items dropped, empty owner names and due texts become none, named
// sections follow the stored sections and the format's named headings, and the title and format
// of the stored minutes are kept.
std::optional<AppliedMinutesEdit> apply_minutes_edit(const MinutesContent& stored,
                                                     const MinutesEdit& edit);

// Names a ToDo item as the ToDo list showed it. Comparisons are byte-exact.
struct TaskTarget {
    std::string what;
    std::uint64_t nth = 0;  // how many items with the same `what` come before it
    std::optional<TaskOwner> owner;
    std::optional<std::string> due;

    friend bool operator==(const TaskTarget&, const TaskTarget&) = default;
};

struct TaskChange {
    std::string what;
    std::optional<TaskOwner> who;
    std::optional<std::string> due;

    friend bool operator==(const TaskChange&, const TaskChange&) = default;
};

// The edit of the whole minutes that replaces the target by `change`, or deletes it when there is
// no change; every other item is carried with its own position as origin. None when the nth item
// with the target's text does not exist or has another owner or due (the search does not go on).
std::optional<MinutesEdit> apply_task_change(const MinutesContent& stored, const TaskTarget& target,
                                             const std::optional<TaskChange>& change);

}  // namespace sorvenda::minutes
