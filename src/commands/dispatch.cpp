/*
 * Maps each command name to its runner and to the place where it runs, and starts the runner for
 * an incoming page call. Commands marked Task are moved to the pool together with their call; the
 * others start on the calling thread, and those marked MainThenTask are bound to functions that
 * return the rest of their work as a closure. The table is constant and has static lifetime, so
 * pointers to its rows can be kept by the lookup map and by queued tasks. A call handed to the
 * pool stays reachable from here until the pool has accepted it, so a refusal can still be
 * answered.
 */
#include "commands/dispatch.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "commands/ai_parts_commands.h"
#include "commands/core_commands.h"
#include "commands/dictionary_commands.h"
#include "commands/export_commands.h"
#include "commands/export_settings_commands.h"
#include "commands/meeting_commands.h"
#include "commands/minutes_commands.h"
#include "commands/processing_commands.h"
#include "commands/recording_commands.h"
#include "commands/runner.h"
#include "commands/search_commands.h"
#include "commands/shell_commands.h"
#include "commands/transcript_commands.h"
#include "commands/update_commands.h"

namespace sorvenda::commands {
namespace {

// The one place where a command is wired: its runner is `invoke<function, "key", …>` with the
// argument keys in the order they are read; the function's parameter types give the states and
// the argument kinds.
constexpr std::array<CommandEntry, 88> kCommands{{
    {"list_meetings", RunPlace::Main, invoke<list_meetings>},
    {"get_meeting", RunPlace::Main, invoke<get_meeting, "meetingId">},
    {"meeting_name", RunPlace::Task, invoke<meeting_name, "meetingId">},
    {"rename_meeting", RunPlace::Task, invoke<rename_meeting, "meetingId", "title">},
    {"deletion_preview", RunPlace::Main, invoke<deletion_preview, "meetingId">},
    {"delete_meeting", RunPlace::Task, invoke<delete_meeting, "meetingId">},
    {"get_ai_parts", RunPlace::Main, invoke<get_ai_parts>},
    {"start_ai_parts", RunPlace::Task, invoke<start_ai_parts>},
    {"pause_ai_parts", RunPlace::Main, invoke<pause_ai_parts>},
    {"get_system_check", RunPlace::Main, invoke<get_system_check>},
    {"check_ai_parts_update", RunPlace::Task, invoke<check_ai_parts_update>},
    {"app_update_status", RunPlace::Main, invoke<app_update_status>},
    {"check_app_update", RunPlace::Task, invoke<check_app_update>},
    {"install_app_update", RunPlace::Task, invoke<install_app_update>},
    {"get_onboarding", RunPlace::Main, invoke<get_onboarding>},
    {"finish_onboarding", RunPlace::Main, invoke<finish_onboarding>},
    {"get_settings", RunPlace::Main, invoke<get_settings>},
    {"set_launch_at_startup", RunPlace::Main, invoke<set_launch_at_startup, "enabled">},
    {"audio_retention_preview", RunPlace::Main, invoke<audio_retention_preview, "retention">},
    {"set_audio_retention", RunPlace::Task, invoke<set_audio_retention, "retention">},
    {"set_default_finish_time", RunPlace::Main, invoke<set_default_finish_time, "time">},
    {"set_microphone", RunPlace::Main, invoke<set_microphone, "name">},
    {"open_legal_document", RunPlace::Main, invoke<open_legal_document, "document">},
    {"open_support_page", RunPlace::Main, invoke<open_support_page>},
    {"open_sound_settings", RunPlace::Main, invoke<open_sound_settings>},
    {"open_storage_settings", RunPlace::Main, invoke<open_storage_settings>},
    {"expand_window", RunPlace::Main, invoke<expand_window>},
    {"show_mini_window", RunPlace::Task, invoke<show_mini_window>},
    {"start_recording", RunPlace::Task, invoke<start_recording>},
    {"stop_recording", RunPlace::Task, invoke<stop_recording, "title">},
    {"recording_status", RunPlace::Task, invoke<recording_status>},
    {"take_stopped", RunPlace::Main, invoke<take_stopped>},
    {"set_recording_title", RunPlace::Task, invoke<set_recording_title, "title">},
    {"add_bookmark", RunPlace::Task, invoke<add_bookmark>},
    {"list_microphones", RunPlace::Task, invoke<list_microphones>},
    {"pick_recording_file", RunPlace::Task, invoke<pick_recording_file>},
    {"import_recording_file", RunPlace::Task, invoke<import_recording_file>},
    {"playback_start", RunPlace::Main, invoke<playback_start, "meetingId", "ownMs">},
    {"meeting_prompt", RunPlace::Main, invoke<meeting_prompt>},
    {"dismiss_meeting_prompt", RunPlace::Main, invoke<dismiss_meeting_prompt>},
    {"set_meeting_prompt", RunPlace::Main, invoke<set_meeting_prompt, "enabled">},
    {"start_processing", RunPlace::Task, invoke<start_processing, "meetingId", "people">},
    {"retry_processing", RunPlace::Task, invoke<retry_processing, "meetingId">},
    {"cancel_processing", RunPlace::Task, invoke<cancel_processing, "meetingId">},
    {"processing_status", RunPlace::Main, invoke<processing_status>},
    {"processing_failure", RunPlace::Main, invoke<processing_failure, "meetingId">},
    {"preview_schedule", RunPlace::Main, invoke<preview_schedule, "time">},
    {"schedule_processing", RunPlace::Main,
     invoke<schedule_processing, "meetingId", "time", "people">},
    {"cancel_schedule", RunPlace::Main, invoke<cancel_schedule, "meetingId">},
    {"get_transcript", RunPlace::Main, invoke<get_transcript, "meetingId">},
    {"edit_transcript_line", RunPlace::Main,
     invoke<edit_transcript_line, "meetingId", "position", "text">},
    {"restore_transcript_line", RunPlace::Main,
     invoke<restore_transcript_line, "meetingId", "position">},
    {"set_speaker_name", RunPlace::Main, invoke<set_speaker_name, "meetingId", "speaker", "name">},
    {"merge_speakers", RunPlace::Main, invoke<merge_speakers, "meetingId", "from", "into">},
    {"unmerge_speakers", RunPlace::Main, invoke<unmerge_speakers, "meetingId">},
    {"get_minutes", RunPlace::Main, invoke<get_minutes, "meetingId">},
    {"rebuild_minutes", RunPlace::Main, invoke<rebuild_minutes, "meetingId", "format">},
    {"rebuild_minutes_custom", RunPlace::Main,
     invoke<rebuild_minutes_custom, "meetingId", "formatId", "detail">},
    {"rebuild_minutes_purpose", RunPlace::Main,
     invoke<rebuild_minutes_purpose, "meetingId", "purpose", "detail">},
    {"edit_minutes", RunPlace::Main, invoke<edit_minutes, "meetingId", "edit", "revision">},
    {"keep_minutes_as_is", RunPlace::Main, invoke<keep_minutes_as_is, "meetingId">},
    {"list_custom_formats", RunPlace::Main, invoke<list_custom_formats>},
    {"save_custom_format", RunPlace::Main, invoke<save_custom_format, "input">},
    {"delete_custom_format", RunPlace::Main, invoke<delete_custom_format, "id">},
    {"task_list", RunPlace::Task, invoke<task_list>},
    {"set_task_done", RunPlace::Main, invoke<set_task_done, "meetingId", "what", "done">},
    {"edit_task", RunPlace::Main, invoke<edit_task, "meetingId", "target", "change">},
    {"delete_task", RunPlace::Main, invoke<delete_task, "meetingId", "target">},
    {"get_export_state", RunPlace::Main, invoke<get_export_state, "meetingId">},
    {"copy_export", RunPlace::Task, invoke<copy_export, "meetingId", "kind">},
    {"save_export_as", RunPlace::Task, invoke<save_export_as, "meetingId", "kind">},
    {"retry_auto_save", RunPlace::Task, invoke<retry_auto_save, "meetingId">},
    {"set_export_format", RunPlace::Main, invoke<set_export_format, "format">},
    {"set_auto_save", RunPlace::Main, invoke<set_auto_save, "enabled">},
    {"choose_auto_save_folder", RunPlace::Task, invoke<choose_auto_save_folder>},
    {"set_file_name_form", RunPlace::Main, invoke<set_file_name_form, "form">},
    {"set_file_name_date_format", RunPlace::Main, invoke<set_file_name_date_format, "format">},
    {"set_file_name_time_format", RunPlace::Main, invoke<set_file_name_time_format, "format">},
    {"get_file_name_sample", RunPlace::Main, invoke<get_file_name_sample>},
    {"search_meetings", RunPlace::Task, invoke<search_meetings, "query">},
    {"list_dictionary", RunPlace::Main, invoke<list_dictionary>},
    {"add_dictionary_entry", RunPlace::MainThenTask, invoke<begin_add_dictionary_entry, "input">},
    {"edit_dictionary_entry", RunPlace::MainThenTask,
     invoke<begin_edit_dictionary_entry, "id", "input">},
    {"set_dictionary_entry_enabled", RunPlace::MainThenTask,
     invoke<begin_set_dictionary_entry_enabled, "id", "enabled">},
    {"delete_dictionary_entry", RunPlace::Main, invoke<delete_dictionary_entry, "id">},
    {"delete_dictionary_entries", RunPlace::Main, invoke<delete_dictionary_entries, "ids">},
    {"correction_pair", RunPlace::Main, invoke<correction_pair, "before", "after">},
    {"register_dictionary_pair", RunPlace::MainThenTask,
     invoke<begin_register_dictionary_pair, "meetingId", "before", "after">},
}};

// Looks a name up in a map from command name to table row, which is built on the first call. The
// language guarantees that a static local is initialised once even if several threads arrive
// together, and the map is only read after that. Its keys are views of the names in the table and
// its values point at the table's rows; both stay valid because the table is never moved or
// destroyed while the program runs commands. The match is exact, including case.
const CommandEntry* find_command(std::string_view name) {
    static const std::unordered_map<std::string_view, const CommandEntry*> by_name = [] {
        std::unordered_map<std::string_view, const CommandEntry*> map;
        // emplace keeps the first row for a name, so a second row with the same name would never
        // be reached. Names in the table must therefore be unique.
        for (const auto& entry : kCommands)
            map.emplace(entry.name, &entry);
        return map;
    }();
    auto it = by_name.find(name);
    // Null stands for an unknown name; dispatch_command turns it into false.
    return it == by_name.end() ? nullptr : it->second;
}

}  // namespace

// The span views the static table itself, so callers may keep it, and its order is the order of
// the rows above.
std::span<const CommandEntry> command_table() {
    return kCommands;
}

// Returns true once the call has been run here or passed to submit_answering, which also covers a
// call the pool refused. False means that no runner was started and nothing here has answered the
// call. For example, "list_meetings" runs before this returns, while "search_meetings" is queued
// and may finish later.
bool dispatch_command(const CommandHost& host, PageCall call) {
    const CommandEntry* entry = find_command(call.command);
    // A row without a runner is treated like an unknown name. The table's size is written by hand,
    // so a size larger than the number of rows would leave blank rows at the end, and this check
    // keeps them from being called.
    if (entry == nullptr || entry->runner == nullptr)
        return false;
    // Main and MainThenTask both start here, on the caller's thread. The runner is given the pool
    // as well, which it needs to hand on the later part of a MainThenTask command. A new place
    // added to RunPlace would also take this branch unless it is handled before it.
    if (entry->runs != RunPlace::Task) {
        entry->runner(entry->name, call, *host.states, *host.tasks);
        return true;
    }
    // The task outlives this function, so it captures nothing that belongs to the stack frame: the
    // row is static and the states holder is copied. The pool is captured as a plain pointer, so a
    // queued task does not keep it alive; the pool must exist for as long as its tasks run. The
    // call is moved away here and must not be read afterwards, which is why the name comes from
    // the row.
    submit_answering(*host.tasks, std::move(call),
                     [entry, states = host.states, tasks = host.tasks.get()](PageCall& later) {
                         entry->runner(entry->name, later, *states, *tasks);
                     });
    return true;
}

// Queues the body with its call and makes sure that a refusal by the pool is dealt with too. The
// body receives the call by reference and is responsible for answering it. What happens on refusal
// is the caller's choice through the last parameter.
void submit_answering(TaskPool& tasks, PageCall call, std::move_only_function<void(PageCall&)> body,
                      WhenRefused refused) {
    // Shared so that a call the pool refuses, and its body, are still here to answer it.
    struct Held {
        PageCall call;
        std::move_only_function<void(PageCall&)> body;
    };
    // Both are moved into the shared holder before submitting. If the closure owned them alone, a
    // refused submit could destroy the call along with the closure, and the page would get no
    // reply.
    auto held = std::make_shared<Held>(std::move(call), std::move(body));
    // The closure takes a second reference to the holder. After an accepted submit this function
    // drops its own on return, and the call and body live on until the pool lets go of the task.
    auto submitted = tasks.submit([held] { held->body(held->call); });
    // Once accepted, the task may already be running on another thread, so the holder must not be
    // touched here any more.
    if (submitted)
        return;
    // RunHere does the work on the submitting thread, which is blocked until the body returns;
    // otherwise the page's call is rejected with the pool's error message. The body runs once in
    // the first case and not at all in the second.
    if (refused == WhenRefused::RunHere)
        held->body(held->call);
    else
        held->call.resolver.reject(submitted.error().message());
}

// The text for a name that has no row: "foo" gives "Command foo not found". The name is inserted
// as it was received.
std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

}  // namespace sorvenda::commands
