#pragma once
// What the user changes in a completed meeting's minutes: the whole body by hand, one ToDo item
// from the ToDo list, and keeping the minutes as they are after transcript edits.
//
// Hand edits and ToDo changes hold the processing slot's lock from the busy check until the
// store's write has returned (slot first, then store), so that no job of the meeting starts in
// between; the page is built after the lock is released.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "app/core_state.h"
#include "app/minutes_error.h"
#include "app/minutes_page.h"
#include "meeting_core/minutes/content.h"
#include "meeting_core/minutes/edit.h"

namespace sorvenda::app {

// The first length violation: items over 2000 characters (agenda, decisions, next, every named
// section, then the ToDo rows), owner names over 30. Rows with an empty text are skipped but
// keep their number.
std::expected<void, MinutesError> validate_minutes_edit(const minutes::MinutesEdit& edit);

// One ToDo item's text and owner; `task_number` names it in the message.
std::expected<void, MinutesError> validate_task_fields(std::string_view what,
                                                       const std::optional<minutes::TaskOwner>& who,
                                                       std::optional<std::size_t> task_number);

// Writes the edit only while the stored revision is `expected_revision`.
std::expected<MinutesPage, MinutesError> save_minutes_edit(const CoreState& core,
                                                           std::int64_t meeting_id,
                                                           const minutes::MinutesEdit& edit,
                                                           std::int64_t expected_revision);

// Accepts the current corrected text of every line that differs from what the minutes were made
// from; the minutes, their revision and done marks stay as they are.
std::expected<MinutesPage, MinutesError> acknowledge_transcript_edits(const CoreState& core,
                                                                      std::int64_t meeting_id);

// Replaces the target by the change, or deletes it without one; refused while a job of this
// meeting runs.
std::expected<void, MinutesError> change_minutes_task(
    const CoreState& core, std::int64_t meeting_id, const minutes::TaskTarget& target,
    const std::optional<minutes::TaskChange>& change);

// Sets or clears the done mark of the item with exactly that text, at the clock's now;
// DoneTaskGone when the minutes hold none. Neither the meeting's status nor a running job is
// looked at.
std::expected<void, MinutesError> mark_task_done(const CoreState& core, std::int64_t meeting_id,
                                                 std::string_view what, bool done);

// change_minutes_task with the change's text trimmed.
std::expected<void, MinutesError> edit_minutes_task(const CoreState& core, std::int64_t meeting_id,
                                                    const minutes::TaskTarget& target,
                                                    minutes::TaskChange change);

}  // namespace sorvenda::app
