/*
 * Collects what the minutes view of one meeting needs and writes it as one JSON text.
 * build_minutes_page reads the rebuild state first, then the store, and derives from these the
 * edit context and the flags for editing and rebuilding. minutes_page_text then writes the
 * finished page without touching the store or any lock, through helpers that append to one shared
 * string. The rebuild state comes from two separately locked values, the processing slot and the
 * last rebuild failure.
 */
#include "app/minutes_page.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/line_changes.h"
#include "base/float_text.h"
#include "base/json_text.h"
#include "base/json_write.h"
#include "base/strict_json.h"
#include "meeting_core/minutes/minutes_json.h"
#include "processing/job.h"
#include "store/custom_formats.h"
#include "store/speaker_names.h"

namespace sorvenda::app {

namespace {

using Json = nlohmann::ordered_json;
using transcript::Speaker;

// Builds a JSON value, as there is just one small status per page. custom_name is left out when
// the rebuild has none, while the appended parts of the page write null for a missing value.
Json rebuild_status_to_json(const RebuildStatus& status) {
    Json out = Json::object();
    if (const auto* running = std::get_if<RebuildRunning>(&status)) {
        out["state"] = "running";
        out["format"] = minutes::minutes_format_name(running->format);
        if (running->custom_name)
            out["custom_name"] = *running->custom_name;
        out["progress"] = base::f32_for_json(running->progress);
    } else {
        out["state"] = "failed";
        out["reason"] = std::get<RebuildFailed>(status).reason;
    }
    return out;
}

// The page is written as text: minutes stored from outside may hold any number of items, and a
// JSON value of each item built and torn down again kept the window's thread for seconds.

void append_strings(std::string& out, const std::vector<std::string>& items) {
    base::append_json_array(out, items, base::append_json_string);
}

// Here the owner is already display text; append_task keeps the distinction between a speaker and
// a typed name.
void append_view_task(std::string& out, const minutes::MinutesViewTask& task) {
    out += "{\"what\":";
    base::append_json_string(out, task.what);
    out += ",\"who\":";
    base::append_json_optional_string(out, task.who);
    out += ",\"due\":";
    base::append_json_optional_string(out, task.due);
    out += '}';
}

void append_section(std::string& out, const minutes::MinutesSection& section) {
    out += "{\"kind\":";
    base::append_json_string(out, minutes::heading_kind_name(section.kind));
    out += ",\"title\":";
    base::append_json_string(out, section.title);
    out += ",\"items\":";
    append_strings(out, section.items);
    out += '}';
}

// The key literals carry their own commas and braces, so a new field needs its leading comma here.
// A missing custom_id or purpose is written as null, which keeps the set of keys the same for
// every view.
void append_view(std::string& out, const minutes::MinutesView& view) {
    out += "{\"format\":";
    base::append_json_string(out, minutes::minutes_format_name(view.format));
    out += ",\"custom_id\":";
    if (view.custom_id)
        base::append_json_integer(out, *view.custom_id);
    else
        out += "null";
    out += ",\"purpose\":";
    if (view.purpose)
        base::append_json_string(out, minutes::purpose_format_name(*view.purpose));
    else
        out += "null";
    out += ",\"headings\":";
    base::append_json_array(out, view.headings, append_section);
    out += ",\"agenda\":";
    append_strings(out, view.agenda);
    out += ",\"decisions\":";
    append_strings(out, view.decisions);
    out += ",\"tasks\":";
    base::append_json_array(out, view.tasks, append_view_task);
    out += ",\"next\":";
    append_strings(out, view.next);
    out += ",\"hand_edited\":";
    out += view.hand_edited ? "true" : "false";
    out += '}';
}

// As the stored body writes the item: the owner as {"speaker": key} or {"text": name}.
void append_task(std::string& out, const minutes::MinutesTask& task) {
    out += "{\"what\":";
    base::append_json_string(out, task.what);
    out += ",\"who\":";
    if (!task.who) {
        out += "null";
    } else if (const auto* speaker = task.who->speaker()) {
        out += "{\"speaker\":";
        base::append_json_string(out, transcript::format_speaker(*speaker));
        out += '}';
    } else {
        out += "{\"text\":";
        // Reached only for an owner that is not a speaker; the dereference relies on such an owner
        // having a text.
        base::append_json_string(out, *task.who->text());
        out += '}';
    }
    out += ",\"due\":";
    base::append_json_optional_string(out, task.due);
    out += '}';
}

// Carries the items in their stored form, not the display form of append_view, so that an owner
// who is a speaker stays a speaker key.
void append_edit_context(std::string& out, const MinutesEditContext& edit) {
    out += "{\"tasks\":";
    base::append_json_array(out, edit.tasks, append_task);
    out += ",\"speakers\":";
    base::append_json_array(
        out, edit.speakers, [](std::string& text, const transcript::SpeakerChoice& choice) {
            text += base::dump_json_compact(transcript::serialize_speaker_label(choice));
        });
    out += ",\"revision\":";
    base::append_json_integer(out, edit.revision);
    out += '}';
}

}  // namespace

minutes::MinutesView build_minutes_view(const store::StoredMinutes& stored,
                                        const transcript::SpeakerNames& names) {
    return minutes::build_minutes_view(stored.content, stored.format, stored.hand_edited, names);
}

std::expected<std::vector<transcript::SpeakerChoice>, store::StoreError> speaker_choices(
    const store::MeetingStore& store, std::int64_t meeting_id, store::MeetingForm form,
    const std::vector<minutes::MinutesTask>& tasks, const transcript::SpeakerNames& names) {
    auto speakers = store::read_speakers(store, meeting_id);
    if (!speakers)
        return std::unexpected(std::move(speakers.error()));
    return speaker_choices(std::move(*speakers), form, tasks, names);
}

// Builds the list of owners to choose from: the transcript's speakers, the fixed sides of an
// online meeting and the owners already in the tasks. For an online meeting whose transcript has
// only remote and whose one task belongs to own, the list grows to remote, own, remote, own;
// sorting and removing duplicates leaves own, remote.
std::vector<transcript::SpeakerChoice> speaker_choices(
    std::vector<transcript::Speaker> transcript_speakers, store::MeetingForm form,
    const std::vector<minutes::MinutesTask>& tasks, const transcript::SpeakerNames& names) {
    std::vector<Speaker> offered = std::move(transcript_speakers);
    if (form == store::MeetingForm::Online) {
        offered.push_back(Speaker::own());
        // A group among the transcript's speakers stands in for the general remote side. The test
        // runs before the task owners are added, so a group known only from a task does not keep
        // remote off the list.
        const bool any_group =
            std::any_of(offered.begin(), offered.end(), [](Speaker s) { return s.is_group(); });
        if (!any_group)
            offered.push_back(Speaker::remote());
    }
    // Keeps a task's present owner selectable even when the transcript no longer has a line by
    // that speaker.
    for (const auto& task : tasks) {
        if (task.who && task.who->speaker())
            offered.push_back(*task.who->speaker());
    }
    // Speaker's ordering is the kind order own, remote, participant, group, then group number.
    std::sort(offered.begin(), offered.end());
    // std::unique drops only neighbouring equals, so it depends on the sort above.
    offered.erase(std::unique(offered.begin(), offered.end()), offered.end());
    std::vector<transcript::SpeakerChoice> choices;
    choices.reserve(offered.size());
    for (const Speaker speaker : offered)
        choices.push_back({speaker, minutes::speaker_display_name(speaker, names)});
    return choices;
}

// Answers with the running rebuild, the last failure, or nothing. The slot's lock is held to the
// end, because job and spec refer into the slot and the failure must be read against the same
// state. The failure's lock is therefore taken second; code that needs both must keep this order.
std::optional<RebuildStatus> rebuild_status(const CoreState& core, std::int64_t meeting_id) {
    auto slot = core.processing->lock();
    if (*slot && (*slot)->meeting_id == meeting_id) {
        const auto& job = (*slot)->job;
        // The slot can be taken for this meeting without a job yet, or by a job that is no
        // rebuild. Both give no status, and an earlier failure is not shown meanwhile.
        if (!job || !job->kind.rebuild)
            return std::nullopt;
        const auto& spec = *job->kind.rebuild;
        RebuildRunning running;
        running.format = spec.detail;
        if (spec.chosen)
            running.custom_name = spec.chosen->name;
        running.progress = processing::minutes_progress(*job);
        return running;
    }
    auto failure = core.rebuild_failure->lock();
    // The failure record names its meeting, so a failure of another meeting's rebuild is not shown
    // here.
    if (*failure && (*failure)->meeting_id == meeting_id)
        return RebuildFailed{(*failure)->reason};
    return std::nullopt;
}

std::expected<MinutesPage, store::StoreError> build_minutes_page(const CoreState& core,
                                                                 std::int64_t meeting_id) {
    // The rebuild's state before the minutes: a rebuild that ends between the two reads then
    // still shows as running, instead of as ended beside the minutes it replaced.
    MinutesPage page;
    page.rebuild = rebuild_status(core, meeting_id);
    auto stored = store::read_minutes(core.store, meeting_id);
    if (!stored)
        return std::unexpected(std::move(stored.error()));
    auto names = store::read_speaker_names(core.store, meeting_id);
    if (!names)
        return std::unexpected(std::move(names.error()));
    auto meeting = store::read_meeting(core.store, meeting_id);
    if (!meeting)
        return std::unexpected(std::move(meeting.error()));
    // A missing meeting is not an error here: the page is still built, with can_edit and
    // can_rebuild false and no edit context.
    const bool exists = meeting->has_value();
    const bool completed = exists && (*meeting)->status == store::MeetingStatus::Completed;

    // The edit context depends on the minutes existing, not on the meeting's status. A meeting
    // that has minutes but is not Completed gets the context while can_edit stays false.
    if (exists && *stored) {
        auto speakers = speaker_choices(core.store, meeting_id, (*meeting)->form,
                                        (*stored)->content.tasks, *names);
        if (!speakers)
            return std::unexpected(std::move(speakers.error()));
        // Tasks and revision come from the same read of the minutes, so the revision matches the
        // items shown. It is the value save_minutes_edit expects back; taking it from a later read
        // could let an edit overwrite items the user never saw.
        page.edit =
            MinutesEditContext{(*stored)->content.tasks, std::move(*speakers), (*stored)->revision};
    }
    page.can_edit = completed && stored->has_value();
    // Without minutes there is nothing to count changes against, so the count is not read and
    // page.minutes stays empty.
    if (*stored) {
        auto edited = count_lines_changed_since_minutes(core, meeting_id, true);
        if (!edited)
            return std::unexpected(std::move(edited.error()));
        page.edited_count = *edited;
        page.minutes = build_minutes_view(**stored, *names);
    }
    auto formats = store::read_custom_formats(core.store);
    if (!formats)
        return std::unexpected(std::move(formats.error()));
    page.custom_formats = std::move(*formats);
    // A completed meeting without minutes can be rebuilt but not edited. Neither flag looks at a
    // running job; save_minutes_edit and change_minutes_task refuse that case themselves with
    // Busy.
    page.can_rebuild = completed;
    return page;
}

// Writes every top-level key whatever the page holds, with null for missing minutes, rebuild or
// edit context, so a reader can tell "none" from an unknown key. Text values must go through the
// base helpers, which quote and escape them; only fixed literals are appended directly.
std::string minutes_page_text(const MinutesPage& page) {
    std::string out = "{\"minutes\":";
    if (page.minutes)
        append_view(out, *page.minutes);
    else
        out += "null";
    out += ",\"note\":";
    base::append_json_string(out, kMinutesNote);
    out += ",\"edited_count\":";
    base::append_json_integer(out, page.edited_count);
    out += ",\"rebuild\":";
    out += page.rebuild ? base::dump_json_compact(rebuild_status_to_json(*page.rebuild)) : "null";
    out += ",\"can_rebuild\":";
    out += page.can_rebuild ? "true" : "false";
    out += ",\"custom_formats\":";
    // The custom formats go through JSON values, as custom_format_to_json returns one for each.
    out += base::dump_json_compact(
        base::json_array(page.custom_formats, minutes::custom_format_to_json));
    out += ",\"can_edit\":";
    out += page.can_edit ? "true" : "false";
    out += ",\"edit\":";
    if (page.edit)
        append_edit_context(out, *page.edit);
    else
        out += "null";
    out += '}';
    return out;
}

}  // namespace sorvenda::app
