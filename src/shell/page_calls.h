#pragma once
// The page's calls: a window operation answered at once, or a command handed to the dispatcher
// whose answer comes back to the main thread, keyed by a number, so that the resolver (which may
// end on any thread) holds only the number. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "shell/application.h"
#include "shell/page_bridge.h"
#include "shell/web_window.h"

namespace sorvenda::shell {

// The page calls waiting for their command's answer.
class PendingReplies {
  public:
    // `label`, `command` and `held` (the reply the page keeps for the command) let a long reply
    // that the page already holds go as "=" (KeptReplies).
    std::uint64_t keep(PageReply reply, std::string label = {}, std::string command = {},
                       std::uint64_t held = 0);
    // Sends the reply to the call `id`, when it still waits.
    void answer(std::uint64_t id, const std::string& reply_json);
    // Sends the command's answer (resolved with the value's JSON text, or rejected with the error
    // as a JSON string) to the call `id`, when it still waits.
    void answer(std::uint64_t id, bool resolved, std::shared_ptr<const std::string> json);
    // Answers every waiting call as having no answer.
    void answer_all_unanswered();

  private:
    struct Waiting {
        PageReply reply;
        std::string label;
        std::string command;  // empty: the reply goes as it is
        std::uint64_t held = 0;
    };
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, Waiting> replies_;
    KeptReplies kept_;
};

// Answers one message from the page of the window `label`: only the windows the context names may
// call anything, and only the window operations their capability allows. A command's answer that
// comes after the application has gone is dropped.
void answer_page_message(Application::State& state, const std::string& label, BridgeMessage message,
                         PageReply reply);

}  // namespace sorvenda::shell
