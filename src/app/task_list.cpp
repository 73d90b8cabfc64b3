#include "app/task_list.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "app/line_workers.h"
#include "app/minutes_page.h"
#include "base/json_text.h"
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

void append_owner(std::string& out, const std::optional<minutes::TaskOwner>& owner) {
    if (!owner) {
        out += "null";
    } else if (const auto* speaker = owner->speaker()) {
        out += "{\"speaker\":";
        base::append_json_string(out, transcript::format_speaker(*speaker));
        out += '}';
    } else {
        out += "{\"text\":";
        base::append_json_string(out, *owner->text());
        out += '}';
    }
}

// An item up to the value of "who".
void append_entry_head(std::string& out, std::string_view what) {
    out += "{\"what\":";
    base::append_json_string(out, what);
    out += ",\"who\":";
}

// An item after the value of "who".
void append_entry_tail(std::string& out, const std::optional<std::string>& due, bool mine,
                       bool done, const std::optional<minutes::TaskOwner>& owner,
                       std::uint64_t nth) {
    out += ",\"due\":";
    base::append_json_optional_string(out, due);
    out += ",\"mine\":";
    out += mine ? "true" : "false";
    out += ",\"done\":";
    out += done ? "true" : "false";
    out += ",\"owner\":";
    append_owner(out, owner);
    out += ",\"nth\":";
    base::append_json_integer(out, static_cast<std::int64_t>(nth));
    out += '}';
}

void append_entry(std::string& out, const TaskListEntry& entry) {
    append_entry_head(out, entry.what);
    base::append_json_optional_string(out, entry.who);
    append_entry_tail(out, entry.due, entry.mine, entry.done, entry.owner, entry.nth);
}

void append_speakers(std::string& out, const std::vector<transcript::SpeakerChoice>& speakers) {
    base::append_json_array(
        out, speakers, [](std::string& text, const transcript::SpeakerChoice& choice) {
            text += "{\"speaker\":";
            base::append_json_string(text, transcript::format_speaker(choice.speaker));
            text += ",\"label\":";
            base::append_json_string(text, choice.label);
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

// One meeting's group of the list of every item as written, with where its meeting, items and
// speakers lie in it: the open and done lists copy them from it, so that each item is written
// once, and a group is written again only once its meeting's rows changed.
struct WrittenGroup {
    struct Range {
        std::size_t start = 0;
        std::size_t end = 0;
    };
    struct Item {
        Range text;
        bool done = false;
    };
    std::string text;  // {"meeting":…,"tasks":[…],"speakers":…}
    Range meeting;
    Range speakers;
    std::vector<Item> items;
    std::size_t done_count = 0;
};

WrittenGroup write_group(const store::CompletedTasks& listed) {
    WrittenGroup group;
    std::string& out = group.text;
    out.reserve(320 + listed.tasks->size() * 200);
    out += "{\"meeting\":";
    group.meeting.start = out.size();
    store::append_meeting_record_json(out, listed.meeting);
    group.meeting.end = out.size();
    out += ",\"tasks\":[";
    group.items.reserve(listed.tasks->size());
    visit_items(
        listed, [&](const minutes::MinutesTask& task, bool done, bool mine, std::uint64_t nth) {
            if (!group.items.empty())
                out += ',';
            WrittenGroup::Item item;
            item.text.start = out.size();
            item.done = done;
            append_entry_head(out, task.what);
            if (!task.who)
                out += "null";
            else if (const auto* text = task.who->text())
                base::append_json_string(out, *text);
            else
                base::append_json_string(out, minutes::owner_display_text(*task.who, listed.names));
            append_entry_tail(out, task.due, mine, done, task.who, nth);
            item.text.end = out.size();
            group.done_count += done ? 1 : 0;
            group.items.push_back(item);
        });
    out += "],\"speakers\":";
    group.speakers.start = out.size();
    append_speakers(out, choices_of(listed));
    group.speakers.end = out.size();
    out += '}';
    out.shrink_to_fit();
    return group;
}

using Groups = std::vector<std::shared_ptr<const WrittenGroup>>;

// Meetings written as one piece of work; below this many in all the calling thread writes alone.
constexpr std::size_t kGroupsAPiece = 512;

// Each meeting's group, null when it lists nothing; where the meetings are many, as at the first
// list after a start, also on the search's count of threads beside the calling one, as many of
// them as the system starts.
Groups write_groups(std::span<const store::CompletedTasks> listed) {
    Groups out(listed.size());
    std::atomic<std::size_t> next{0};
    const auto write = [&] {
        for (std::size_t first = next.fetch_add(kGroupsAPiece); first < listed.size();
             first = next.fetch_add(kGroupsAPiece)) {
            for (std::size_t i = first; i < std::min(listed.size(), first + kGroupsAPiece); ++i) {
                if (!listed[i].tasks->empty())
                    out[i] = std::make_shared<const WrittenGroup>(write_group(listed[i]));
            }
        }
    };
    {
        std::vector<std::jthread> others;
        const std::size_t threads = listed.size() < 2 * kGroupsAPiece ? 0 : line_search_threads();
        try {
            while (others.size() < threads)
                others.emplace_back(write);
        } catch (const std::system_error&) {
            // Fewer threads write it.
        }
        write();
    }
    return out;
}

// The groups' items whose done mark is `done`, copied from the groups as written.
void append_list(std::string& out, const Groups& groups, bool done) {
    const auto copy = [&out](const WrittenGroup& group, const WrittenGroup::Range& range) {
        out.append(group.text, range.start, range.end - range.start);
    };
    bool first = true;
    for (const auto& kept : groups) {
        const WrittenGroup& group = *kept;
        const std::size_t items = group.items.size();
        const std::size_t count = done ? group.done_count : items - group.done_count;
        if (count == 0)
            continue;
        if (!first)
            out += ',';
        first = false;
        if (count == items) {
            out += group.text;
            continue;
        }
        out += "{\"meeting\":";
        copy(group, group.meeting);
        out += ",\"tasks\":[";
        bool first_item = true;
        for (const auto& item : group.items) {
            if (item.done != done)
                continue;
            if (!first_item)
                out += ',';
            first_item = false;
            copy(group, item.text);
        }
        out += "],\"speakers\":";
        copy(group, group.speakers);
        out += '}';
    }
}

std::string assemble_list(const Groups& groups) {
    std::size_t size = 64;
    for (const auto& group : groups)
        size += 2 * group->text.size() + 2;
    std::string out;
    out.reserve(size);
    out = "{\"kind\":\"tasks\",\"all\":[";
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0)
            out += ',';
        out += groups[g]->text;
    }
    out += "],\"open\":[";
    append_list(out, groups, false);
    out += "],\"done\":[";
    append_list(out, groups, true);
    out += "]}";
    return out;
}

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

// The ToDo list's text as last written for the page, each meeting's group of it, and what it is
// written from; every part of a group is one meeting's rows.
struct TaskListKeeping {
    std::mutex mutex;  // held while the text is written; taken before the sources' lock
    // By meeting: its group, or null when it lists nothing.
    store::KeptByMeeting<std::shared_ptr<const WrittenGroup>> groups{
        {store::Table::meetings, store::Table::minutes, store::Table::done,
         store::Table::speaker_names, store::Table::transcript_lines}};
    std::shared_ptr<const std::string> text;  // kept with the groups
    store::CompletedTasksReader sources;
};

}  // namespace

std::expected<std::shared_ptr<const std::string>, store::StoreError> task_list_text(
    const CoreState& core) {
    // Only completed meetings are listed, and none carries a schedule label: nothing in the text
    // moves with the clock.
    auto& kept = core.store.kept<TaskListKeeping>();
    std::scoped_lock lock(kept.mutex);
    // A marker that cannot be read only means nothing is kept: the reads answer.
    auto changes = kept.groups.update(core.store);
    if (changes && changes->unchanged && kept.text)
        return kept.text;
    kept.text.reset();
    auto& groups = kept.groups.values();
    const auto add = [&](std::span<const store::CompletedTasks> listed) {
        auto written = write_groups(listed);
        for (std::size_t i = 0; i < listed.size(); ++i)
            groups[listed[i].meeting.id] = std::move(written[i]);
    };
    std::expected<void, store::StoreError> read;
    std::vector<std::int64_t> order;
    if (changes && changes->meetings) {
        // The list's order and statuses from the store; only the meetings whose rows changed, or
        // that nothing is kept of, are read and written anew.
        auto list = store::read_meeting_list(core.store);
        if (!list) {
            read = std::unexpected(std::move(list.error()));
        } else {
            std::vector<std::int64_t> stale;
            for (const auto& meeting : **list) {
                if (meeting.status != store::MeetingStatus::Completed)
                    continue;
                order.push_back(meeting.id);
                if (!groups.contains(meeting.id))
                    stale.push_back(meeting.id);
            }
            read = kept.sources.read_only(core.store, stale, add);
            // Those left out list nothing until their rows change.
            for (const std::int64_t id : stale)
                groups.try_emplace(id, nullptr);
        }
    } else {
        read = kept.sources.read(core.store, [&](std::span<const store::CompletedTasks> listed) {
            for (const auto& meeting : listed)
                order.push_back(meeting.meeting.id);
            add(listed);
        });
    }
    if (!read) {
        kept.groups.forget();
        return std::unexpected(std::move(read.error()));
    }
    Groups ordered;
    ordered.reserve(order.size());
    for (const std::int64_t id : order) {
        if (const auto found = groups.find(id); found != groups.end() && found->second)
            ordered.push_back(found->second);
    }
    auto shared = std::make_shared<const std::string>(assemble_list(ordered));
    if (changes) {
        kept.groups.keep(*changes);
        kept.text = shared;
    } else {
        kept.groups.forget();
    }
    return shared;
}

}  // namespace sorvenda::app
