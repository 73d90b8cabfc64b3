#pragma once
// The dispatcher of page calls and the one table of all commands: each name, where it runs, and
// its runner (none while the command is not wired yet; such a name answers like an unknown one).
//
// The dispatcher keeps no state of its own: the shell gives it the registry of shared states and
// the pool on which task commands run.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/page_call.h"
#include "commands/states.h"
#include "commands/task_pool.h"

namespace sorvenda::commands {

enum class RunPlace {
    Main,  // on the calling (main) thread, answered before dispatch_command returns
    Task,  // on the task pool; dispatch_command returns at once
    // Begun on the calling (main) thread, in the page's order, and finished on the task pool,
    // which answers (on the calling thread when the pool can take no task); for a write whose
    // answer counts over the whole store.
    MainThenTask,
};

// `tasks` takes the rest of a command begun on the main thread.
using Runner = void (*)(std::string_view command, PageCall& call, const StateRegistry& states,
                        TaskPool& tasks);

struct CommandEntry {
    std::string_view name;
    RunPlace runs = RunPlace::Main;
    Runner runner = nullptr;  // null: not wired yet
};

// All 88 commands, in the page's order.
std::span<const CommandEntry> command_table();

struct CommandHost {
    std::shared_ptr<const StateRegistry> states;
    std::shared_ptr<TaskPool> tasks;
};

// Called on the shell's main thread once per page call. True when the name is a wired command:
// the call has been answered (main) or handed to a task that answers it. False for any other
// name (matched byte for byte): the call is dropped unanswered and the shell rejects it with
// command_not_found_text.
bool dispatch_command(const CommandHost& host, PageCall call);

// What a call gets when the pool cannot take its task.
enum class WhenRefused {
    Reject,   // the pool's text
    RunHere,  // its body, on the calling thread: the rest of a command whose write is done
};

// Runs `body` with the call as a task of `tasks`; a task the pool refuses is answered as
// `refused` says.
void submit_answering(TaskPool& tasks, PageCall call, std::move_only_function<void(PageCall&)> body,
                      WhenRefused refused = WhenRefused::Reject);

// "Command {} not found", the name as the page wrote it.
std::string command_not_found_text(std::string_view name);

}  // namespace sorvenda::commands
