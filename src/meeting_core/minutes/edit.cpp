#include "meeting_core/minutes/edit.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/unicode.h"

namespace sorvenda::minutes {
namespace {

std::string trimmed(std::string_view text) {
    return std::string(base::trim_unicode(text));
}

std::vector<std::string> cleaned_items(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        std::string text = trimmed(item);
        if (!text.empty())
            out.push_back(std::move(text));
    }
    return out;
}

// A speaker owner passes unchanged; a written name is trimmed, and one of white space alone
// becomes no owner.
std::optional<TaskOwner> cleaned_owner(const std::optional<TaskOwner>& owner) {
    if (!owner || owner->speaker())
        return owner;
    std::string name = trimmed(*owner->text());
    if (name.empty())
        return std::nullopt;
    return TaskOwner::of_text(std::move(name));
}

std::optional<std::string> cleaned_due(const std::optional<std::string>& due) {
    if (!due)
        return std::nullopt;
    std::string text = trimmed(*due);
    if (text.empty())
        return std::nullopt;
    return text;
}

// The pointer goes into `sections`, so it holds only until that vector grows.
const NamedSection* first_section_named(const std::vector<NamedSection>& sections,
                                        std::string_view name) {
    auto it = std::find_if(sections.begin(), sections.end(),
                           [&](const NamedSection& s) { return s.name == name; });
    return it == sections.end() ? nullptr : &*it;
}

// Stored sections keep their place and name, taking the edit's items where it has the name; a
// named heading of the format that had no section gets one only when the edit gives it items.
// Sections of the edit that fit neither are dropped. Only the first stored section of a name is
// the one shown and edited: a later one of the same name keeps its own items rather than being
// overwritten with a copy.
std::vector<NamedSection> edited_sections(const MinutesContent& stored, const MinutesEdit& edit) {
    std::vector<NamedSection> sections;
    for (const auto& section : stored.named) {
        // Looks in the list being built, so a repeat is noticed once its first namesake has been
        // pushed. Stored A[x], A[y] with an edit A[z] gives A[z], A[y].
        const bool first_of_name = first_section_named(sections, section.name) == nullptr;
        const NamedSection* edited =
            first_of_name ? first_section_named(edit.named, section.name) : nullptr;
        sections.push_back({section.name, edited ? cleaned_items(edited->items) : section.items});
    }
    for (const auto& heading : content_headings(stored.custom)) {
        // Checking `sections` again also keeps two headings of one name from adding two sections.
        if (heading.kind != HeadingKind::named || first_section_named(sections, heading.name))
            continue;
        const NamedSection* edited = first_section_named(edit.named, heading.name);
        if (!edited)
            continue;
        auto items = cleaned_items(edited->items);
        if (!items.empty())
            sections.push_back({heading.name, std::move(items)});
    }
    return sections;
}

}  // namespace

std::optional<AppliedMinutesEdit> apply_minutes_edit(const MinutesContent& stored,
                                                     const MinutesEdit& edit) {
    // Origins are checked for the whole edit before anything is built; rows with blank text count
    // too, although they are dropped later.
    std::vector<bool> origin_named(stored.tasks.size(), false);
    for (const auto& row : edit.tasks) {
        if (!row.origin)
            continue;
        if (*row.origin >= stored.tasks.size() || origin_named[*row.origin])
            return std::nullopt;
        origin_named[*row.origin] = true;
    }

    AppliedMinutesEdit out;
    for (const auto& row : edit.tasks) {
        std::string what = trimmed(row.what);
        if (what.empty())
            continue;
        if (row.origin) {
            const std::string& stored_what = stored.tasks[*row.origin].what;
            // The trimmed text meets the stored one as it is: a stored " a" sent back untouched
            // becomes "a" and is listed as changed. This has to come before `what` is moved into
            // the new task.
            if (what == stored_what)
                out.kept.push_back(stored_what);
            else
                out.changed.push_back({stored_what, what});
        }
        out.content.tasks.push_back(
            {std::move(what), cleaned_owner(row.who), cleaned_due(row.due)});
    }
    out.content.agenda = cleaned_items(edit.agenda);
    out.content.decisions = cleaned_items(edit.decisions);
    out.content.next = cleaned_items(edit.next);
    out.content.named = edited_sections(stored, edit);
    out.content.custom = stored.custom;
    out.content.meeting_title = stored.meeting_title;
    return out;
}

std::optional<MinutesEdit> apply_task_change(const MinutesContent& stored, const TaskTarget& target,
                                             const std::optional<TaskChange>& change) {
    std::optional<std::size_t> candidate;
    // Counts earlier items of the same text. For a, b, a with nth 1, the first a raises it to 1
    // and the item at position 2 is taken.
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < stored.tasks.size(); ++i) {
        if (stored.tasks[i].what != target.what)
            continue;
        if (before == target.nth) {
            candidate = i;
            break;
        }
        ++before;
    }
    if (!candidate)
        return std::nullopt;
    const MinutesTask& found = stored.tasks[*candidate];
    if (found.who != target.owner || found.due != target.due)
        return std::nullopt;

    // Filled by position: agenda, decisions and next have the same type, so swapping them would
    // still compile.
    MinutesEdit edit{stored.agenda, stored.decisions, stored.next, stored.named, {}};
    edit.tasks.reserve(stored.tasks.size());
    for (std::size_t i = 0; i < stored.tasks.size(); ++i) {
        const MinutesTask& task = stored.tasks[i];
        if (i != *candidate)
            edit.tasks.push_back({i, task.what, task.who, task.due});
        else if (change)
            edit.tasks.push_back({i, change->what, change->who, change->due});
    }
    return edit;
}

}  // namespace sorvenda::minutes
