#pragma once
// The minutes laid out for reading: one section per heading of the minutes' format, the ToDo items
// with their owners' display names, and the text forms that the export and the search reuse.
// Everything here is pure.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting_core/minutes/content.h"
#include "meeting_core/minutes/format.h"
#include "meeting_core/transcript/speaker.h"

namespace sorvenda::minutes {

struct MinutesSection {
    HeadingKind kind = HeadingKind::agenda;
    std::string title;
    std::vector<std::string> items;  // always empty for the ToDo heading

    friend bool operator==(const MinutesSection&, const MinutesSection&) = default;
};

// A ToDo item as shown; done marks belong to the ToDo list, not here.
struct MinutesViewTask {
    std::string what;
    std::optional<std::string> who;  // the owner's display text
    std::optional<std::string> due;

    friend bool operator==(const MinutesViewTask&, const MinutesViewTask&) = default;
};

struct MinutesView {
    MinutesFormat format = MinutesFormat::standard;
    std::optional<std::int64_t> custom_id;  // only for a custom format
    std::optional<PurposeFormat> purpose;   // only for a purpose format
    std::vector<MinutesSection> headings;
    std::vector<std::string> agenda;
    std::vector<std::string> decisions;
    std::vector<MinutesViewTask> tasks;
    std::vector<std::string> next;
    bool hand_edited = false;

    friend bool operator==(const MinutesView&, const MinutesView&) = default;
};

// Each section of the minutes' format in order, as build_minutes_view lays them out: its kind,
// its title and its items (none for the ToDo heading), without copying them.
void visit_minutes_sections(
    const MinutesContent& content,
    const std::function<void(HeadingKind kind, const std::string& title,
                             const std::vector<std::string>& items)>& visit);

// Sections follow the minutes' own format (the standard four without one); a named heading shows
// the first named section of byte-equal name, and sections that match no heading are not shown.
MinutesView build_minutes_view(const MinutesContent& content, MinutesFormat format,
                               bool hand_edited, const transcript::SpeakerNames& names);

// The name the user gave the speaker, else its default label.
std::string speaker_display_name(transcript::Speaker speaker,
                                 const transcript::SpeakerNames& names);

// How a ToDo owner is shown in the minutes: a text as written; a speaker by its given name or
// label, except that the participant always shows its label.
std::string owner_display_text(const TaskOwner& owner, const transcript::SpeakerNames& names);

// One line for searching: "what（owner・due）" with only the parts there are. Only a name the
// user gave counts as an owner here; a speaker without one adds nothing.
std::string task_as_text(const MinutesTask& task, const transcript::SpeakerNames& names);

// The text's lines (split at CR and LF), each trimmed of Unicode white space, blank ones dropped,
// joined with one space.
std::string to_single_line(std::string_view text);

}  // namespace sorvenda::minutes
