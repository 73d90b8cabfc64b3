#pragma once
// The minutes body: the lists under the standard headings, the sections of named headings, the
// format the minutes were written in and the title the model proposed. Stored as compact JSON in
// the body column of the meeting's minutes row; every writer replaces the body whole.
//
// The record enforces no limits, no uniqueness and no non-empty rule: the operations that change
// it check their inputs. Lists keep their order; nothing sorts them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "meeting_core/minutes/format.h"
#include "meeting_core/minutes/read_error.h"
#include "meeting_core/transcript/speaker.h"

namespace sorvenda::minutes {

// Who does a ToDo item: one of the meeting's speakers (shown by its display name, follows speaker
// merges) or a name as written.
class TaskOwner {
  public:
    static TaskOwner of_speaker(transcript::Speaker speaker) { return TaskOwner(speaker); }
    static TaskOwner of_text(std::string name) { return TaskOwner(std::move(name)); }

    // Null when the owner is of the other variant.
    const transcript::Speaker* speaker() const { return std::get_if<transcript::Speaker>(&v_); }
    const std::string* text() const { return std::get_if<std::string>(&v_); }

    // Byte-exact for texts; kind and group number for speakers.
    friend bool operator==(const TaskOwner&, const TaskOwner&) = default;

  private:
    explicit TaskOwner(transcript::Speaker speaker) : v_(speaker) {}
    explicit TaskOwner(std::string name) : v_(std::move(name)) {}

    std::variant<transcript::Speaker, std::string> v_;
};

struct MinutesTask {
    std::string what;  // also the key of the item's done mark
    std::optional<TaskOwner> who;
    std::optional<std::string> due;  // as written

    friend bool operator==(const MinutesTask&, const MinutesTask&) = default;
};

// Items under a named heading; belongs to the format's named heading of byte-equal name (the
// first section counts when several share a name).
struct NamedSection {
    std::string name;
    std::vector<std::string> items;

    friend bool operator==(const NamedSection&, const NamedSection&) = default;
};

struct MinutesContent {
    std::vector<std::string> agenda;
    std::vector<std::string> decisions;
    std::vector<MinutesTask> tasks;
    std::vector<std::string> next;
    std::vector<NamedSection> named;
    std::optional<ChosenFormat> custom;  // none for the standard format
    // Only carries the model's proposal to the minutes stage, which takes it out before storing.
    std::optional<std::string> meeting_title;

    friend bool operator==(const MinutesContent&, const MinutesContent&) = default;
};

// Compact JSON, keys "agenda", "decisions", "tasks", "next", then "named" only when not empty,
// "custom" and "meeting_title" only when present; non-ASCII written raw. Cannot fail.
std::string serialize_minutes_content(const MinutesContent& content);

// Strict: one JSON object (keys in any order, unknown keys skipped, repeated keys refused) or an
// array of four to seven values in field order. No partial record is ever returned; a speaker key
// that is not one refuses the whole body.
std::expected<MinutesContent, RecordReadError> deserialize_minutes_content(std::string_view text);
// The tasks of deserialize_minutes_content(text), or its failure; the other texts are checked as it
// checks them, but not kept.
std::expected<std::vector<MinutesTask>, RecordReadError> deserialize_minutes_tasks(
    std::string_view text);

// An owner from JSON text: an object with exactly one key, "speaker" (a speaker key) or "text".
std::expected<TaskOwner, RecordReadError> deserialize_task_owner(std::string_view text);

// The moved line positions of a speaker merge, e.g. "[-1,20]"; "[]" when empty.
std::string positions_json(std::span<const std::int64_t> positions);

// Sets `custom` to a copy of the MinutesSpec's chosen format, or to none, replacing what was there.
void attach_chosen_format(MinutesContent& content, const MinutesSpec& spec);

}  // namespace sorvenda::minutes
