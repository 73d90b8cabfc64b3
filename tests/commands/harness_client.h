#pragma once
// Calls to a harness started as a child process, over its loopback server.

#include <httplib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/harness_process.h"

namespace sorvenda::testing {

// A client of the server whose port the harness's first line names; null, with a test failure,
// when that line does not come.
inline std::unique_ptr<httplib::Client> connect_to_harness(HarnessProcess& harness) {
    const auto line = harness.first_line();
    const std::string prefix = "listening on 127.0.0.1:";
    if (!line || !line->starts_with(prefix)) {
        ADD_FAILURE() << "the harness printed no listening line: " << line.value_or("(nothing)");
        return nullptr;
    }
    auto client =
        std::make_unique<httplib::Client>("127.0.0.1", std::stoi(line->substr(prefix.size())));
    client->set_read_timeout(20, 0);
    return client;
}

struct HarnessReply {
    int status = 0;  // -1: no answer came
    std::string body;
};

// One call as the page makes it, with the token.
inline HarnessReply invoke_harness(httplib::Client& client, const std::string& command,
                                   const std::string& args) {
    httplib::Headers headers{{"Authorization", std::string("Bearer ") + kToken}};
    auto res = client.Post(("/invoke/" + command).c_str(), headers, args, "application/json");
    if (!res)
        return HarnessReply{-1, httplib::to_string(res.error())};
    return HarnessReply{res->status, res->body};
}

// The result of a call that must answer 200; null JSON when the call got no answer.
inline nlohmann::ordered_json resolved_call(httplib::Client& client, const std::string& command,
                                            const std::string& args) {
    const HarnessReply reply = invoke_harness(client, command, args);
    EXPECT_NE(reply.status, -1) << command << ": " << reply.body;
    if (reply.status == -1)
        return nlohmann::ordered_json();
    EXPECT_EQ(reply.status, 200) << command << ": " << reply.body;
    return nlohmann::ordered_json::parse(reply.body, nullptr, false);
}

}  // namespace sorvenda::testing
