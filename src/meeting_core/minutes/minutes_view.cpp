/*
 * Turns stored minutes into display data: a view with its headings in order, and plain text for
 * speakers, task owners and tasks. The section walk pairs each heading with its items and hands
 * them to a callback, which the view builder uses to fill its heading list. Names are looked up in
 * the given speaker names at call time, so a built view keeps the old owner text after a rename
 * until it is built again.
 */
#include "meeting_core/minutes/minutes_view.h"

#include <fmt/format.h>

#include "base/unicode.h"

namespace sorvenda::minutes {

namespace {

using transcript::Speaker;
using transcript::SpeakerKind;
using transcript::SpeakerNames;

// Null means no name was given, leaving the fallback to the caller. The result points into names,
// so it must not outlive them.
const std::string* given_name(Speaker speaker, const SpeakerNames& names) {
    const std::optional<std::string>* slot = nullptr;
    switch (speaker.kind()) {
        case SpeakerKind::own:
            slot = &names.own;
            break;
        case SpeakerKind::remote:
            slot = &names.remote;
            break;
        case SpeakerKind::participant:
            slot = &names.participant;
            break;
        case SpeakerKind::group: {
            auto it = names.groups.find(speaker.group_number());
            return it == names.groups.end() ? nullptr : &it->second;
        }
    }
    return slot != nullptr && *slot ? &**slot : nullptr;
}

// Lets the lookups below return a reference even when there is nothing to show.
const std::vector<std::string> kNoItems;

// The first section with an equal name wins; a heading without a matching section gets the empty
// list.
const std::vector<std::string>& named_items(const MinutesContent& content,
                                            const std::string& name) {
    for (const auto& section : content.named) {
        if (section.name == name)
            return section.items;
    }
    return kNoItems;
}

}  // namespace

// A heading with no items is still visited. The item list is a reference into content or the
// shared empty list, so a visitor that keeps it longer than content must copy it.
void visit_minutes_sections(
    const MinutesContent& content,
    const std::function<void(HeadingKind kind, const std::string& title,
                             const std::vector<std::string>& items)>& visit) {
    for (const auto& heading : content_headings(content.custom)) {
        const std::vector<std::string>* items = &kNoItems;
        switch (heading.kind) {
            case HeadingKind::agenda:
                items = &content.agenda;
                break;
            case HeadingKind::decisions:
                items = &content.decisions;
                break;
            // Tasks are not strings, so their heading arrives with an empty list and the visitor
            // must take the tasks from content.tasks.
            case HeadingKind::tasks:
                break;
            case HeadingKind::next:
                items = &content.next;
                break;
            case HeadingKind::named:
                items = &named_items(content, heading.name);
                break;
        }
        visit(heading.kind, heading_title(heading), *items);
    }
}

MinutesView build_minutes_view(const MinutesContent& content, MinutesFormat format,
                               bool hand_edited, const SpeakerNames& names) {
    MinutesView view;
    view.format = format;
    view.hand_edited = hand_edited;
    if (content.custom) {
        view.purpose = content.custom->purpose;
        // The id is set only for a custom format without a purpose; otherwise the purpose alone
        // identifies it in the view.
        if (!content.custom->purpose)
            view.custom_id = content.custom->id;
    }
    visit_minutes_sections(content, [&](HeadingKind kind, const std::string& title,
                                        const std::vector<std::string>& items) {
        view.headings.push_back({kind, title, items});
    });
    view.agenda = content.agenda;
    view.decisions = content.decisions;
    view.next = content.next;
    view.tasks.reserve(content.tasks.size());
    for (const auto& task : content.tasks) {
        MinutesViewTask shown{task.what, std::nullopt, task.due};
        if (task.who)
            shown.who = owner_display_text(*task.who, names);
        view.tasks.push_back(std::move(shown));
    }
    return view;
}

std::string speaker_display_name(Speaker speaker, const SpeakerNames& names) {
    if (const auto* name = given_name(speaker, names))
        return *name;
    return transcript::default_speaker_label(speaker);
}

// Free text wins over a speaker. A participant gets the default label even if names.participant is
// set, unlike in speaker_display_name.
std::string owner_display_text(const TaskOwner& owner, const SpeakerNames& names) {
    if (const auto* text = owner.text())
        return *text;
    const Speaker speaker = *owner.speaker();
    if (speaker.kind() == SpeakerKind::participant)
        return transcript::default_speaker_label(speaker);
    return speaker_display_name(speaker, names);
}

// A speaker with no given name, or a participant, counts as no owner here, where
// owner_display_text would show a default label. With what "Send plan", owner "Sales" and due
// "Friday" the result is "Send plan（Sales・Friday）"; without the owner it is "Send plan（Friday）".
std::string task_as_text(const MinutesTask& task, const SpeakerNames& names) {
    std::optional<std::string> owner;
    if (task.who) {
        if (const auto* text = task.who->text()) {
            owner = *text;
        } else if (task.who->speaker()->kind() != SpeakerKind::participant) {
            if (const auto* name = given_name(*task.who->speaker(), names))
                owner = *name;
        }
    }
    // Avoids an empty pair of brackets after the text.
    if (!owner && !task.due)
        return task.what;
    std::string parts;
    if (owner)
        parts = *owner;
    if (task.due) {
        if (owner)
            parts += "・";
        parts += *task.due;
    }
    return fmt::format("{}（{}）", task.what, parts);
}

// Joins the trimmed, non-empty lines with single spaces: "a\r\n b \n\nc" becomes "a b c". Spacing
// inside a line is kept.
std::string to_single_line(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const auto piece = base::trim_unicode(text.substr(start, end - start));
        if (!piece.empty()) {
            if (!out.empty())
                out += ' ';
            out += piece;
        }
        // After the last line this is size + 1, which ends the loop. A "\r\n" pair yields an empty
        // piece between its two characters, dropped above.
        start = end + 1;
    }
    return out;
}

}  // namespace sorvenda::minutes
