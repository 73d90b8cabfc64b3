#include "app/task_list.h"

#include <nlohmann/json.hpp>

#include "app/meeting_workers.h"
#include "app/minutes_page.h"
#include "meeting_core/minutes/minutes_json.h"
#include "store/meetings_json.h"
#include "store/minutes_rows.h"
#include "store/speaker_names.h"

namespace sorvenda::app {

namespace {

using Json = nlohmann::ordered_json;

bool owned_by_user(const store::MeetingRecord& meeting, const minutes::MinutesTask& task) {
    return meeting.form == store::MeetingForm::Online && task.who && task.who->speaker() &&
           *task.who->speaker() == transcript::Speaker::own();
}

Json entry_to_json(const TaskListEntry& entry) {
    Json out = Json::object();
    out["what"] = entry.what;
    out["who"] = entry.who ? Json(*entry.who) : Json(nullptr);
    out["due"] = entry.due ? Json(*entry.due) : Json(nullptr);
    out["mine"] = entry.mine;
    out["done"] = entry.done;
    out["owner"] = entry.owner ? minutes::serialize_task_owner(*entry.owner) : Json(nullptr);
    out["nth"] = entry.nth;
    return out;
}

Json groups_to_json(const std::vector<MeetingTasks>& groups) {
    Json out = Json::array();
    for (const auto& group : groups) {
        Json g = Json::object();
        g["meeting"] = store::serialize_meeting_record(group.meeting);
        Json tasks = Json::array();
        for (const auto& entry : group.tasks)
            tasks.push_back(entry_to_json(entry));
        g["tasks"] = std::move(tasks);
        Json speakers = Json::array();
        for (const auto& choice : group.speakers)
            speakers.push_back(transcript::serialize_speaker_label(choice));
        g["speakers"] = std::move(speakers);
        out.push_back(std::move(g));
    }
    return out;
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
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            TaskListEntry entry;
            entry.what = shown.tasks[i].what;
            entry.who = shown.tasks[i].who;
            entry.due = shown.tasks[i].due;
            entry.owner = tasks[i].who;
            entry.done = marked->contains(tasks[i].what);
            entry.mine = owned_by_user(meeting, tasks[i]);
            for (std::size_t j = 0; j < i; ++j)
                entry.nth += tasks[j].what == tasks[i].what ? 1 : 0;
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

Json serialize_task_list(const TaskListView& view) {
    Json out = Json::object();
    out["kind"] = "tasks";
    out["all"] = groups_to_json(view.all);
    out["open"] = groups_to_json(view.open);
    out["done"] = groups_to_json(view.done);
    return out;
}

}  // namespace sorvenda::app
