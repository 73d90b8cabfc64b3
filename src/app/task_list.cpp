#include "app/task_list.h"

#include <string_view>
#include <unordered_map>

#include "app/meeting_workers.h"
#include "app/minutes_page.h"
#include "store/meetings_json.h"
#include "store/minutes_rows.h"
#include "store/speaker_names.h"

namespace sorvenda::app {

namespace {

bool owned_by_user(const store::MeetingRecord& meeting, const minutes::MinutesTask& task) {
    return meeting.form == store::MeetingForm::Online && task.who && task.who->speaker() &&
           *task.who->speaker() == transcript::Speaker::own();
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
    if (text)
        store::append_json_string(out, *text);
    else
        out += "null";
}

void append_owner(std::string& out, const std::optional<minutes::TaskOwner>& owner) {
    if (!owner) {
        out += "null";
    } else if (const auto* speaker = owner->speaker()) {
        out += "{\"speaker\":";
        store::append_json_string(out, transcript::format_speaker(*speaker));
        out += '}';
    } else {
        out += "{\"text\":";
        store::append_json_string(out, *owner->text());
        out += '}';
    }
}

void append_entry(std::string& out, const TaskListEntry& entry) {
    out += "{\"what\":";
    store::append_json_string(out, entry.what);
    out += ",\"who\":";
    append_optional_string(out, entry.who);
    out += ",\"due\":";
    append_optional_string(out, entry.due);
    out += ",\"mine\":";
    out += entry.mine ? "true" : "false";
    out += ",\"done\":";
    out += entry.done ? "true" : "false";
    out += ",\"owner\":";
    append_owner(out, entry.owner);
    out += ",\"nth\":";
    out += std::to_string(entry.nth);
    out += '}';
}

void append_groups(std::string& out, const std::vector<MeetingTasks>& groups) {
    out += '[';
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& group = groups[g];
        if (g > 0)
            out += ',';
        out += "{\"meeting\":";
        store::append_meeting_record_json(out, group.meeting);
        out += ",\"tasks\":[";
        for (std::size_t i = 0; i < group.tasks.size(); ++i) {
            if (i > 0)
                out += ',';
            append_entry(out, group.tasks[i]);
        }
        out += "],\"speakers\":[";
        for (std::size_t i = 0; i < group.speakers.size(); ++i) {
            if (i > 0)
                out += ',';
            out += "{\"speaker\":";
            store::append_json_string(out, transcript::format_speaker(group.speakers[i].speaker));
            out += ",\"label\":";
            store::append_json_string(out, group.speakers[i].label);
            out += '}';
        }
        out += "]}";
    }
    out += ']';
}

}  // namespace

std::expected<TaskListView, store::StoreError> collect_task_list(
    const store::MeetingStore& store, const std::vector<store::MeetingRecord>& meetings) {
    TaskListView view;
    for (const auto& meeting : meetings) {
        if (meeting.status != store::MeetingStatus::Completed)
            continue;
        auto stored = store::read_minutes(store, meeting.id);
        if (!stored)
            return std::unexpected(std::move(stored.error()));
        if (!*stored || (*stored)->content.tasks.empty())
            continue;
        auto names = store::read_speaker_names(store, meeting.id);
        if (!names)
            return std::unexpected(std::move(names.error()));
        auto marked = store::read_done_tasks(store, meeting.id);
        if (!marked)
            return std::unexpected(std::move(marked.error()));
        const auto& tasks = (*stored)->content.tasks;
        const auto shown = build_minutes_view(**stored, *names);

        std::vector<TaskListEntry> entries;
        entries.reserve(tasks.size());
        // How many items with each text came before: one pass, not a rescan per item.
        std::unordered_map<std::string_view, std::uint64_t> seen;
        seen.reserve(tasks.size());
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            TaskListEntry entry;
            entry.what = shown.tasks[i].what;
            entry.who = shown.tasks[i].who;
            entry.due = shown.tasks[i].due;
            entry.owner = tasks[i].who;
            entry.done = marked->contains(tasks[i].what);
            entry.mine = owned_by_user(meeting, tasks[i]);
            entry.nth = seen[tasks[i].what]++;
            entries.push_back(std::move(entry));
        }
        auto speakers = speaker_choices(store, meeting.id, meeting.form, tasks, *names);
        if (!speakers)
            return std::unexpected(std::move(speakers.error()));

        MeetingTasks open{meeting, {}, *speakers};
        MeetingTasks done{meeting, {}, *speakers};
        for (const auto& entry : entries)
            (entry.done ? done : open).tasks.push_back(entry);
        view.all.push_back({meeting, std::move(entries), std::move(*speakers)});
        if (!open.tasks.empty())
            view.open.push_back(std::move(open));
        if (!done.tasks.empty())
            view.done.push_back(std::move(done));
    }
    return view;
}

std::expected<TaskListView, store::StoreError> gather_task_list(const CoreState& core) {
    auto meetings = store::read_meetings(core.store);
    if (!meetings)
        return std::unexpected(std::move(meetings.error()));
    for (auto& meeting : *meetings)
        meeting = attach_schedule_label(core, std::move(meeting));
    return collect_task_list(core.store, *meetings);
}

std::string task_list_json(const TaskListView& view) {
    std::string out = "{\"kind\":\"tasks\",\"all\":";
    append_groups(out, view.all);
    out += ",\"open\":";
    append_groups(out, view.open);
    out += ",\"done\":";
    append_groups(out, view.done);
    out += '}';
    return out;
}

std::expected<std::string, store::StoreError> task_list_text(const CoreState& core) {
    // Only completed meetings are listed, and none carries a schedule label: nothing in the text
    // moves with the clock.
    return core.task_list->read(core.store, [&]() -> std::expected<std::string, store::StoreError> {
        auto view = gather_task_list(core);
        if (!view)
            return std::unexpected(std::move(view.error()));
        return task_list_json(*view);
    });
}

}  // namespace sorvenda::app
