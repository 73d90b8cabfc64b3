#include "app/task_list.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>

#include "app/minutes_page.h"
#include "meeting_core/minutes/minutes_view.h"
#include "store/completed_minutes.h"
#include "store/kept.h"
#include "store/meetings_json.h"

namespace sorvenda::app {

namespace {

bool owned_by_user(store::MeetingForm form, const minutes::MinutesTask& task) {
    return form == store::MeetingForm::Online && task.who && task.who->speaker() &&
           *task.who->speaker() == transcript::Speaker::own();
}

// Up to this many items the earlier ones are compared directly; a map only pays beyond.
constexpr std::size_t kCountedByScan = 16;

// For each item of the minutes in order: whether it is done, whether it is the user's, and how
// many items before it have the same text.
template <class Visit>
void visit_items(const store::CompletedTasks& listed, Visit&& visit) {
    const auto& tasks = *listed.tasks;
    std::unordered_map<std::string_view, std::uint64_t> seen;
    if (tasks.size() > kCountedByScan)
        seen.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& task = tasks[i];
        std::uint64_t nth = 0;
        if (tasks.size() > kCountedByScan) {
            nth = seen[task.what]++;
        } else {
            for (std::size_t j = 0; j < i; ++j)
                nth += tasks[j].what == task.what ? 1 : 0;
        }
        visit(task, std::ranges::binary_search(listed.done, task.what),
              owned_by_user(listed.meeting.form, task), nth);
    }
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

// An item up to the value of "who".
void append_entry_head(std::string& out, std::string_view what) {
    out += "{\"what\":";
    store::append_json_string(out, what);
    out += ",\"who\":";
}

// An item after the value of "who".
void append_entry_tail(std::string& out, const std::optional<std::string>& due, bool mine,
                       bool done, const std::optional<minutes::TaskOwner>& owner,
                       std::uint64_t nth) {
    out += ",\"due\":";
    append_optional_string(out, due);
    out += ",\"mine\":";
    out += mine ? "true" : "false";
    out += ",\"done\":";
    out += done ? "true" : "false";
    out += ",\"owner\":";
    append_owner(out, owner);
    out += ",\"nth\":";
    store::append_json_integer(out, static_cast<std::int64_t>(nth));
    out += '}';
}

void append_entry(std::string& out, const TaskListEntry& entry) {
    append_entry_head(out, entry.what);
    append_optional_string(out, entry.who);
    append_entry_tail(out, entry.due, entry.mine, entry.done, entry.owner, entry.nth);
}

void append_speakers(std::string& out, const std::vector<transcript::SpeakerChoice>& speakers) {
    store::append_json_array(
        out, speakers, [](std::string& text, const transcript::SpeakerChoice& choice) {
            text += "{\"speaker\":";
            store::append_json_string(text, transcript::format_speaker(choice.speaker));
            text += ",\"label\":";
            store::append_json_string(text, choice.label);
            text += '}';
        });
}

// One group of a list from its written parts; `tasks` holds the items joined by commas.
void append_group(std::string& out, bool first, std::string_view meeting, std::string_view tasks,
                  std::string_view speakers) {
    if (!first)
        out += ',';
    out += "{\"meeting\":";
    out += meeting;
    out += ",\"tasks\":[";
    out += tasks;
    out += "],\"speakers\":";
    out += speakers;
    out += '}';
}

void append_groups(std::string& out, const std::vector<MeetingTasks>& groups) {
    out += '[';
    std::string meeting;
    std::string tasks;
    std::string speakers;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& group = groups[g];
        meeting.clear();
        store::append_meeting_record_json(meeting, group.meeting);
        tasks.clear();
        for (std::size_t i = 0; i < group.tasks.size(); ++i) {
            if (i > 0)
                tasks += ',';
            append_entry(tasks, group.tasks[i]);
        }
        speakers.clear();
        append_speakers(speakers, group.speakers);
        append_group(out, g == 0, meeting, tasks, speakers);
    }
    out += ']';
}

std::vector<transcript::SpeakerChoice> choices_of(const store::CompletedTasks& listed) {
    return speaker_choices(*listed.speakers, listed.meeting.form, *listed.tasks, listed.names);
}

// The list of every item is written first, straight into the answer; the open and done lists
// then copy their meetings, items and speakers from it, so that each item is written once.
class ListWriter {
  public:
    ListWriter(std::size_t meetings, std::size_t items) {
        groups_.reserve(meetings);
        items_.reserve(items);
        // About what a meeting and an item take in the list of every item, which is about half of
        // the answer; room not written to costs no memory.
        out_.reserve(2 * (meetings * 320 + items * 200) + 64);
        out_ = "{\"kind\":\"tasks\",\"all\":[";
    }

    void add(const store::CompletedTasks& listed) {
        Group group;
        group.first_item = items_.size();
        if (!groups_.empty())
            out_ += ',';
        group.start = out_.size();
        out_ += "{\"meeting\":";
        group.meeting.start = out_.size();
        store::append_meeting_record_json(out_, listed.meeting);
        group.meeting.end = out_.size();
        out_ += ",\"tasks\":[";
        visit_items(listed,
                    [&](const minutes::MinutesTask& task, bool done, bool mine, std::uint64_t nth) {
                        if (items_.size() > group.first_item)
                            out_ += ',';
                        Item item;
                        item.text.start = out_.size();
                        item.done = done;
                        append_entry_head(out_, task.what);
                        if (!task.who)
                            out_ += "null";
                        else if (const auto* text = task.who->text())
                            store::append_json_string(out_, *text);
                        else
                            store::append_json_string(
                                out_, minutes::owner_display_text(*task.who, listed.names));
                        append_entry_tail(out_, task.due, mine, done, task.who, nth);
                        item.text.end = out_.size();
                        group.done_count += done ? 1 : 0;
                        items_.push_back(item);
                    });
        group.end_item = items_.size();
        out_ += "],\"speakers\":";
        group.speakers.start = out_.size();
        append_speakers(out_, choices_of(listed));
        group.speakers.end = out_.size();
        out_ += '}';
        group.end = out_.size();
        groups_.push_back(group);
    }

    std::string finish() {
        out_ += "],\"open\":[";
        add_list(false);
        out_ += "],\"done\":[";
        add_list(true);
        out_ += "]}";
        return std::move(out_);
    }

  private:
    struct Range {
        std::size_t start = 0;
        std::size_t end = 0;
    };
    struct Item {
        Range text;
        bool done = false;
    };
    struct Group {
        std::size_t start = 0;
        std::size_t end = 0;
        Range meeting;
        Range speakers;
        std::size_t first_item = 0;
        std::size_t end_item = 0;
        std::size_t done_count = 0;
    };

    void copy(const Range& range) { out_.append(out_, range.start, range.end - range.start); }

    // Every meeting's items whose done mark is `done`, copied from the list of every item.
    void add_list(bool done) {
        bool first = true;
        for (const Group& group : groups_) {
            const std::size_t items = group.end_item - group.first_item;
            const std::size_t count = done ? group.done_count : items - group.done_count;
            if (count == 0)
                continue;
            if (!first)
                out_ += ',';
            first = false;
            if (count == items) {
                copy({group.start, group.end});
                continue;
            }
            out_ += "{\"meeting\":";
            copy(group.meeting);
            out_ += ",\"tasks\":[";
            bool first_item = true;
            for (std::size_t i = group.first_item; i < group.end_item; ++i) {
                if (items_[i].done != done)
                    continue;
                if (!first_item)
                    out_ += ',';
                first_item = false;
                copy(items_[i].text);
            }
            out_ += "],\"speakers\":";
            copy(group.speakers);
            out_ += '}';
        }
    }

    std::string out_;
    std::vector<Group> groups_;
    std::vector<Item> items_;
};

}  // namespace

std::expected<TaskListView, store::StoreError> gather_task_list(const CoreState& core) {
    TaskListView view;
    // A reader of its own, which keeps nothing from earlier reads.
    store::CompletedTasksReader reader;
    auto read = reader.read(core.store, [&](std::span<const store::CompletedTasks> listed) {
        for (const auto& meeting : listed) {
            const auto& tasks = *meeting.tasks;
            if (tasks.empty())
                continue;
            std::vector<TaskListEntry> entries;
            entries.reserve(tasks.size());
            visit_items(meeting, [&](const minutes::MinutesTask& task, bool done, bool mine,
                                     std::uint64_t nth) {
                TaskListEntry entry;
                entry.what = task.what;
                if (task.who)
                    entry.who = minutes::owner_display_text(*task.who, meeting.names);
                entry.due = task.due;
                entry.owner = task.who;
                entry.done = done;
                entry.mine = mine;
                entry.nth = nth;
                entries.push_back(std::move(entry));
            });
            auto speakers = choices_of(meeting);
            MeetingTasks open{meeting.meeting, {}, speakers};
            MeetingTasks done{meeting.meeting, {}, speakers};
            for (const auto& entry : entries)
                (entry.done ? done : open).tasks.push_back(entry);
            view.all.push_back({meeting.meeting, std::move(entries), std::move(speakers)});
            if (!open.tasks.empty())
                view.open.push_back(std::move(open));
            if (!done.tasks.empty())
                view.done.push_back(std::move(done));
        }
    });
    if (!read)
        return std::unexpected(std::move(read.error()));
    return view;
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

namespace {

// The ToDo list's text as last written for the page, and what it is written from.
struct TaskListKeeping {
    store::KeptValue<std::string> text{{store::Table::meetings, store::Table::minutes,
                                        store::Table::done, store::Table::speaker_names,
                                        store::Table::transcript_lines}};
    store::CompletedTasksReader sources;
};

}  // namespace

std::expected<std::shared_ptr<const std::string>, store::StoreError> task_list_text(
    const CoreState& core) {
    // Only completed meetings are listed, and none carries a schedule label: nothing in the text
    // moves with the clock.
    auto& kept = core.store.kept<TaskListKeeping>();
    return kept.text.read(core.store, [&]() -> std::expected<std::string, store::StoreError> {
        std::string text;
        auto read =
            kept.sources.read(core.store, [&](std::span<const store::CompletedTasks> listed) {
                std::size_t meetings = 0;
                std::size_t items = 0;
                for (const auto& meeting : listed) {
                    meetings += meeting.tasks->empty() ? 0 : 1;
                    items += meeting.tasks->size();
                }
                ListWriter writer(meetings, items);
                for (const auto& meeting : listed) {
                    if (!meeting.tasks->empty())
                        writer.add(meeting);
                }
                text = writer.finish();
            });
        if (!read)
            return std::unexpected(std::move(read.error()));
        return text;
    });
}

}  // namespace sorvenda::app
