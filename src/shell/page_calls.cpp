/*
 * Answers a message from a page, either at once or through a command that may finish on another
 * thread. answer_page_message checks the window, runs window operations on the spot, and for a
 * command stores the reply under a number in PendingReplies and gives the dispatcher a resolver
 * that holds just that number and a weak reference to the state. Answers come back through
 * post_to_main; the first one for a number sends the reply and erases it, so later ones find
 * nothing and are dropped.
 */
#include "shell/page_calls.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "commands/dispatch.h"
#include "commands/page_call.h"
#include "shell/application_state.h"
#include "shell/main_thread.h"

namespace sorvenda::shell {
namespace {

constexpr std::string_view kNoAnswer = "応答がありません";

// Held by the resolver's delivery function: when the function goes without having answered (a
// command that dropped its call), the page is still answered.
struct ReplyTicket {
    ReplyTicket(std::weak_ptr<Application::State> owner, std::uint64_t reply_id)
        : state(std::move(owner)), id(reply_id) {}
    // A copy would send its own "no answer" when destroyed, possibly before the command is done.
    ReplyTicket(const ReplyTicket&) = delete;
    ReplyTicket& operator=(const ReplyTicket&) = delete;
    // Runs after an answered call too. That second delivery is dropped because the number is gone,
    // provided post_to_main keeps the order in which tasks were posted.
    ~ReplyTicket() { deliver(state, id, rejected_reply_text(kNoAnswer)); }

    static void deliver(std::weak_ptr<Application::State> state, std::uint64_t id,
                        std::string reply_json) {
        post_to_main([state = std::move(state), id, reply_json = std::move(reply_json)] {
            // Locked only in the posted task, so the delivering thread does not end up with the
            // last reference to the state.
            if (auto alive = state.lock())
                alive->replies.answer(id, reply_json);
        });
    }
    static void deliver(std::weak_ptr<Application::State> state, std::uint64_t id,
                        commands::CallAnswer answer) {
        post_to_main([state = std::move(state), id, answer = std::move(answer)]() mutable {
            if (auto alive = state.lock())
                alive->replies.answer(id, answer.resolved, std::move(answer.text));
        });
    }

    std::weak_ptr<Application::State> state;
    std::uint64_t id;
};

}  // namespace

std::uint64_t PendingReplies::keep(PageReply reply, std::string label, std::string command,
                                   std::uint64_t held) {
    const auto id = next_++;
    replies_.emplace(id, Waiting{std::move(reply), std::move(label), std::move(command), held});
    return id;
}

void PendingReplies::answer(std::uint64_t id, const std::string& reply_json) {
    auto it = replies_.find(id);
    if (it == replies_.end())
        return;
    it->second.reply.send(reply_json);
    replies_.erase(it);
}

void PendingReplies::answer(std::uint64_t id, bool resolved,
                            std::shared_ptr<const std::string> json) {
    auto it = replies_.find(id);
    if (it == replies_.end())
        return;
    // kept_ is asked only for a call that still waits; otherwise it would record a number for a
    // reply the page never got.
    Waiting& waiting = it->second;
    waiting.reply.send(
        kept_.reply(waiting.label, waiting.command, waiting.held, resolved, std::move(json)));
    replies_.erase(it);
}

void PendingReplies::answer_all_unanswered() {
    for (auto& [id, waiting] : replies_)
        waiting.reply.send(rejected_reply_text(kNoAnswer));
    replies_.clear();
}

void answer_page_message(Application::State& state, const std::string& label, BridgeMessage message,
                         PageReply reply) {
    if (std::find(state.capability.windows.begin(), state.capability.windows.end(), label) ==
        state.capability.windows.end()) {
        reply.send(rejected_reply_text("この画面からは呼べません"));
        return;
    }
    if (message.kind == BridgeMessage::Kind::Window) {
        const auto key = operation_key(message.operation);
        if (!context::may_call_shell_operation(state.capability, label, key, true)) {
            reply.send(rejected_reply_text(fmt::format("{} は許されていません", key)));
            return;
        }
        auto done = state.windows->operate(label, message.operation);
        reply.send(done ? resolved_reply("null") : rejected_reply_text(done.error().message()));
        return;
    }
    // Window operations, handled above, are still carried out while closing; only commands are
    // refused.
    if (state.closing) {
        reply.send(rejected_reply_text(kNoAnswer));
        return;
    }
    const auto id = state.replies.keep(std::move(reply), label, message.command, message.kept);
    // This local reference keeps the ticket alive to the end of the function, so the not-found
    // text below goes out before the ticket's "no answer", even if the dispatcher drops the call
    // at once.
    auto ticket = std::make_shared<ReplyTicket>(state.weak_from_this(), id);
    commands::CallResolver resolver([ticket](commands::CallAnswer answer) {
        ReplyTicket::deliver(ticket->state, ticket->id, std::move(answer));
    });
    // Copied because the call is moved away before the not-found text needs the name.
    const std::string command = message.command;
    commands::PageCall call{message.command, commands::Payload::from_json_text(message.args_json),
                            state.handle, std::move(resolver)};
    if (!commands::dispatch_command(state.host, std::move(call)))
        state.replies.answer(id, rejected_reply_text(commands::command_not_found_text(command)));
}

}  // namespace sorvenda::shell
