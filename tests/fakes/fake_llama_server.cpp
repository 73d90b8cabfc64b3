// A stand-in for llama-server, for what the real one cannot be made to show: a long load, a
// crash, silence, the three framings of a reply, a grandchild, a server that trickles or floods.
// It takes the real program's command line; the "model" file given with -m is the script (JSON):
//   {"log": "PATH",                      every request appended as one JSON line; the first line
//                                        holds the command line ("args")
//    "health_503": K,                    the first K probes of /health answer 503
//    "health_stream": {"kind": "trickle" (a 200 head, then a byte every "every_ms", 50 ms, of a
//                                        long body, until "for_ms" has passed and the connection
//                                        is dropped) | "silent" (accepted, never answered)},
//    "exit_while_loading": {"after_ms": T, "code": C},
//    "chat_deaf": true,                  a chat request is logged from its head and its body is
//                                        never read (the receive buffer is small, so that a big
//                                        body fills it); it is never answered
//    "grandchild": true,                 forks a child that sleeps until killed ("grandchild" pid
//                                        in the first log line)
//    "session_child": true,              forks a child that leaves the group and session with
//                                        setsid() and sleeps until killed ("session_child" pid)
//                                        (each request also carries "at_ms", its arrival in ms
//                                        since the start)
//    "replies": [{"system_contains": "…" or "index": N or neither (the default),
//                 "start": S (only for the server's start S, 0 for the first with this log),
//                 "content": "…" (or "body": raw text), "status": 200,
//                 "framing": "length" | "chunked" | "close",
//                 "delay_ms": T (silence before the head), "exit_code": C (exit unanswered),
//                 "stream": {"kind": "trickle" (as for /health) | "flood" (no length, spaces, the
//                            reply at the end, "bytes" in all) | "chunks" (the same in chunks of
//                            "chunk_bytes", 1,024)}}]}
// A chat request takes the first reply whose system_contains is in its system text, else the one
// with its index (0 for the first chat request), else the first default, else a 500; replies of
// another start are passed over.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

std::mutex log_mutex;
std::string log_path;
const auto started = std::chrono::steady_clock::now();

void log_line(const Json& line) {
    std::lock_guard lock(log_mutex);
    if (log_path.empty())
        return;
    std::ofstream out(log_path, std::ios::app);
    out << line.dump() << '\n';
    out.flush();
}

Json request_record(const httplib::Request& request) {
    Json headers = Json::object();
    for (const auto& [name, value] : request.headers)
        headers[name] = value;
    return {{"method", request.method},
            {"path", request.path},
            {"version", request.version},
            {"headers", headers},
            {"body", request.body},
            {"at_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count()}};
}

// How many servers wrote their first line into the log before this one.
int earlier_starts() {
    std::ifstream in(log_path);
    int starts = 0;
    for (std::string line; std::getline(in, line);) {
        const Json record = Json::parse(line, nullptr, false);
        if (record.is_object() && record.contains("args"))
            ++starts;
    }
    return starts;
}

const Json* choose_reply(const Json& replies, const std::string& system_text, int index,
                         int start) {
    auto ours = [start](const Json& reply) { return reply.value("start", start) == start; };
    for (const auto& reply : replies) {
        if (ours(reply) && reply.contains("system_contains") &&
            system_text.find(reply["system_contains"].get<std::string>()) != std::string::npos)
            return &reply;
    }
    for (const auto& reply : replies) {
        if (ours(reply) && reply.contains("index") && reply["index"].get<int>() == index)
            return &reply;
    }
    for (const auto& reply : replies) {
        if (ours(reply) && !reply.contains("system_contains") && !reply.contains("index"))
            return &reply;
    }
    return nullptr;
}

using Clock = std::chrono::steady_clock;

// A 200 head with a length never reached, then one byte at a time until `stream` says stop.
void trickle(httplib::Response& response, const Json& stream) {
    const auto every = std::chrono::milliseconds(stream.value("every_ms", 50));
    const auto until = Clock::now() + std::chrono::milliseconds(stream.value("for_ms", 60'000));
    response.set_content_provider(
        std::size_t{1} << 30, "application/json",
        [every, until](std::size_t, std::size_t, httplib::DataSink& sink) {
            // Returning false drops the connection.
            if (Clock::now() >= until || !sink.write(" ", 1))
                return false;
            std::this_thread::sleep_for(every);
            return true;
        });
}

// `text` preceded by spaces up to `bytes` in all, written in pieces of `piece` bytes: each piece
// one chunk when `chunked`, else a body that ends at the close.
void flood(httplib::Response& response, const std::string& text, const Json& stream, bool chunked) {
    const std::size_t total = std::max<std::size_t>(stream.value("bytes", 0), text.size());
    const std::size_t piece = chunked ? stream.value("chunk_bytes", 1024) : 65536;
    auto provider = [text, total, piece](std::size_t offset, httplib::DataSink& sink) {
        const std::string spaces(piece, ' ');
        const std::size_t padding = total - text.size();
        if (offset >= total) {
            sink.done();
            return true;
        }
        std::string block;
        if (offset < padding)
            block.assign(spaces, 0, std::min(piece, padding - offset));
        else
            block = text.substr(offset - padding, piece);
        return sink.write(block.data(), block.size());
    };
    if (chunked)
        response.set_chunked_content_provider("application/json", provider);
    else
        response.set_content_provider("application/json", provider);
}

std::string reply_body(const Json& reply) {
    if (reply.contains("body"))
        return reply["body"].get<std::string>();
    Json body = {
        {"choices",
         Json::array(
             {{{"index", 0},
               {"message", {{"role", "assistant"}, {"content", reply.value("content", "")}}}}})}};
    return body.dump();
}

}  // namespace

int main(int argc, char** argv) {
    std::string script_path;
    std::string host = "127.0.0.1";
    int port = 0;
    Json args = Json::array();
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
        const std::string arg = argv[i];
        if (i + 1 < argc && arg == "-m")
            script_path = argv[i + 1];
        if (i + 1 < argc && arg == "--port")
            port = std::atoi(argv[i + 1]);
        if (i + 1 < argc && arg == "--host")
            host = argv[i + 1];
    }
    // Only the first value counts: a placed model file may carry filler after its script.
    std::ifstream script_file(script_path);
    Json script;
    try {
        script_file >> script;
    } catch (const Json::exception&) {
        script = Json(Json::value_t::discarded);
    }
    if (script.is_discarded()) {
        std::cerr << "fake_llama_server: cannot read the script " << script_path << '\n';
        return 3;
    }
    log_path = script.value("log", "");

    const int start = earlier_starts();
    Json first = {{"args", args}, {"pid", ::getpid()}};
    if (script.value("grandchild", false)) {
        const pid_t child = ::fork();
        if (child == 0) {
            while (true)
                ::pause();
        }
        first["grandchild"] = child;
    }
    if (script.value("session_child", false)) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            while (true)
                ::pause();
        }
        first["session_child"] = child;
    }
    log_line(first);

    // Ends the program while it loads, unless the program ends first: its end asks the thread to
    // stop and joins it.
    std::jthread leaving;
    if (script.contains("exit_while_loading")) {
        const auto& exit = script["exit_while_loading"];
        const int after_ms = exit.value("after_ms", 0);
        const int code = exit.value("code", 1);
        leaving = std::jthread([after_ms, code](const std::stop_token& stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, std::chrono::milliseconds(after_ms), [] { return false; });
            if (!stop.stop_requested())
                ::_exit(code);
        });
    }

    std::atomic<int> health_left = script.value("health_503", 0);
    std::atomic<int> chat_index = 0;
    const Json replies = script.value("replies", Json::array());

    httplib::Server server;
    const Json health_stream = script.value("health_stream", Json::object());
    server.Get("/health", [&](const httplib::Request& request, httplib::Response& response) {
        log_line(request_record(request));
        const std::string kind = health_stream.value("kind", "");
        if (kind == "trickle") {
            trickle(response, health_stream);
            return;
        }
        if (kind == "silent") {
            // Until the process is killed.
            while (true)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (health_left.fetch_sub(1) > 0) {
            response.status = 503;
            response.set_content(R"({"error":{"code":503,"message":"Loading model"}})",
                                 "application/json");
            return;
        }
        response.set_content(R"({"status":"ok"})", "application/json");
    });
    if (script.value("chat_deaf", false)) {
        server.set_socket_options([](socket_t sock) {
            const int yes = 1;
            const int small = 4096;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            // Accepted connections take it over from the listener.
            ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        });
        server.Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response&,
                                                const httplib::ContentReader&) {
            log_line(request_record(request));
            // Until the process is killed.
            while (true)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        });
    }
    server.Post(
        "/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
            log_line(request_record(request));
            const int index = chat_index.fetch_add(1);
            std::string system_text;
            const Json body = Json::parse(request.body, nullptr, false);
            if (!body.is_discarded() && body.contains("messages") && body["messages"].is_array() &&
                !body["messages"].empty() && body["messages"][0].contains("content") &&
                body["messages"][0]["content"].is_string())
                system_text = body["messages"][0]["content"].get<std::string>();
            const Json* reply = choose_reply(replies, system_text, index, start);
            if (reply == nullptr) {
                response.status = 500;
                response.set_content(R"({"error":"no scripted reply"})", "application/json");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(reply->value("delay_ms", 0)));
            if (reply->contains("exit_code"))
                ::_exit((*reply)["exit_code"].get<int>());
            response.status = reply->value("status", 200);
            const std::string text = reply_body(*reply);
            const std::string framing = reply->value("framing", "length");
            const Json stream = reply->value("stream", Json::object());
            const std::string stream_kind = stream.value("kind", "");
            if (stream_kind == "trickle") {
                trickle(response, stream);
            } else if (stream_kind == "flood" || stream_kind == "chunks") {
                flood(response, text, stream, stream_kind == "chunks");
            } else if (framing == "chunked") {
                response.set_chunked_content_provider(
                    "application/json", [text](size_t, httplib::DataSink& sink) {
                        // Two chunks, so that the reader joins them.
                        const std::size_t half = text.size() / 2;
                        sink.write(text.data(), half);
                        sink.write(text.data() + half, text.size() - half);
                        sink.done();
                        return true;
                    });
            } else if (framing == "close") {
                response.set_content_provider("application/json",
                                              [text](size_t, httplib::DataSink& sink) {
                                                  sink.write(text.data(), text.size());
                                                  sink.done();
                                                  return true;
                                              });
            } else {
                response.set_content(text, "application/json");
            }
        });
    if (!server.listen(host.c_str(), port)) {
        std::cerr << "fake_llama_server: cannot listen on " << host << ':' << port << '\n';
        return 4;
    }
    return 0;
}
