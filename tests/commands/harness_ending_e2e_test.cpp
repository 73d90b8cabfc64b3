// Cancel and quit answer whatever an outside program does: a real recording on the test
// PulseAudio server, processed by the harness with the fake speech-recognition program and the
// fake language-model server misbehaving, then cancelled, and again ended with SIGTERM.

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/harness_journey.h"
#include "testing/limits.h"
#include "testing/proc.h"
#include "testing/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using sorvenda::testing::proc_state;
using sorvenda::testing::wait_until;
using sorvenda::testing::write_file_bytes;

// The limits a user is promised; generous for a loaded machine, and still far below a hang. A
// cancel that waited out a silent probe (3 s) would miss its limit.
constexpr auto kCancelLimit = 2s;
constexpr auto kQuitLimit = 20s;
constexpr auto kLeftoverLimit = 20s;

// How the outside program misbehaves once the meeting's processing has reached it.
struct Misbehaviour {
    const char* name;
    // The recognizer's script for both voices, or none for its short successful run.
    std::optional<std::string> recognizer_script;
    // The language-model server's script beyond its log, or none when no server is reached.
    std::optional<Json> server_script;
    // The request the server has logged once it misbehaves.
    const char* server_path;
    // Only the own voice follows the recognizer's script; the other side's has its short run.
    bool own_voice_only = false;
};

const char* const kLoaded = "print {\"event\":\"loaded\"}\n";

// One segment of 12 MB of text: the minutes request that carries it is far larger than what the
// sockets take while nobody reads.
std::string one_huge_segment() {
    std::string text;
    for (int i = 0; i < 4'000'000; ++i)
        text += "あ";
    const Json result = {{"event", "result"},
                         {"segments", Json::array({{{"start", 0}, {"end", 1}, {"text", text}}})}};
    return "print " + result.dump() + "\nprint {\"event\":\"done\"}\n";
}

std::vector<Misbehaviour> misbehaviours() {
    const Json trickle = {{"kind", "trickle"}, {"every_ms", 50}, {"for_ms", 120000}};
    return {
        {"the language-model server does not read the request", one_huge_segment(),
         Json{{"chat_deaf", true}}, "/v1/chat/completions", true},
        {"the language-model reply trickles", std::nullopt,
         Json{{"replies", Json::array({{{"content", "x"}, {"stream", trickle}}})}},
         "/v1/chat/completions"},
        {"/health trickles", std::nullopt, Json{{"health_stream", trickle}}, "/health"},
        {"/health never answers", std::nullopt, Json{{"health_stream", {{"kind", "silent"}}}},
         "/health"},
        {"the recognizer stops its keeper", "setsid-grandchild 120000\nstop-keeper\nsleep 120000\n",
         std::nullopt, nullptr},
        {"the recognizer kills its keeper, a setsid() grandchild holding its output",
         "setsid-grandchild 120000\nkill-keeper\nsleep 120000\n", std::nullopt, nullptr},
    };
}

// Every live process whose environment carries a run mark of the harness `pid`: what its
// outside programs started, wherever it was reparented. Zombies have ended.
std::vector<pid_t> kept_processes_of(pid_t harness) {
    const std::string mark = fmt::format("SORVENDA_KEPT_RUN={}-", harness);
    std::vector<pid_t> found;
    for (const pid_t pid : sorvenda::testing::processes_whose("environ", [&](std::string_view env) {
             return ('\0' + std::string(env)).find('\0' + mark) != std::string::npos;
         })) {
        const char state = proc_state(pid);
        if (state != 'Z' && state != '?')
            found.push_back(pid);
    }
    return found;
}

class EndingE2eTest : public sorvenda::testing::HarnessJourneyTest {
  protected:
    void start_harness(const Misbehaviour& m) {
        Json script = m.server_script.value_or(Json::object());
        script["log"] = server_log_.string();
        fs::remove(server_log_);
        HarnessJourneyTest::start_harness(script);
    }

    std::int64_t record() { return HarnessJourneyTest::record("終わり方の確認"); }

    std::optional<std::string> status(std::int64_t id) {
        return cell(fmt::format("SELECT status FROM meetings WHERE id = {}", id));
    }

    // Starts processing the meeting and waits until the outside program misbehaves.
    ::testing::AssertionResult process_until_misbehaving(std::int64_t id, const Misbehaviour& m) {
        const fs::path folder = data_dir_ / "meetings" / std::to_string(id);
        if (m.recognizer_script) {
            for (const char* voice : {"own_voice.wav", "remote_voice.wav"}) {
                if (m.own_voice_only && std::string_view(voice) != "own_voice.wav")
                    continue;
                write_file_bytes(folder / (std::string(voice) + ".script"),
                                 std::string(kLoaded) + *m.recognizer_script);
            }
        }
        resolved("start_processing", fmt::format(R"({{"meetingId":{},"people":2}})", id));
        const auto misbehaving = [&] {
            if (m.server_path != nullptr) {
                std::ifstream log(server_log_);
                for (std::string line; std::getline(log, line);) {
                    if (Json::parse(line, nullptr, false).value("path", "") == m.server_path)
                        return true;
                }
                return false;
            }
            std::error_code ec;
            for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
                if (entry.path().extension() == ".keeper")
                    return true;
            }
            // The keeper's loss may end the run, and remove the work folder with the marker in
            // it, before the marker is seen.
            return status(id) == "failed";
        };
        if (!wait_until(misbehaving, sorvenda::testing::limits::processing_wait()))
            return ::testing::AssertionFailure() << "the outside program was not reached";
        // Well into the misbehaviour: a trickle has begun, a stopped keeper has been looked at.
        std::this_thread::sleep_for(500ms);
        return ::testing::AssertionSuccess();
    }

    fs::path server_log_ = dir_ / "server.log";
};

TEST_F(EndingE2eTest, CancelAndSigtermAnswerWhateverTheOutsideProgramDoes) {
    for (const Misbehaviour& m : misbehaviours()) {
        SCOPED_TRACE(m.name);
        start_harness(m);
        if (HasFatalFailure())
            return;
        const pid_t harness = harness_->pid();

        // A cancel: the meeting leaves processing within the limit, nothing of the run stays.
        const auto cancelled = record();
        ASSERT_GT(cancelled, 0);
        ASSERT_TRUE(process_until_misbehaving(cancelled, m));
        const auto cancel_sent = std::chrono::steady_clock::now();
        httplib::Headers headers{
            {"Authorization", std::string("Bearer ") + sorvenda::testing::kToken}};
        // A run whose program took itself down with its keeper may have failed already.
        (void)client_->Post("/invoke/cancel_processing", headers,
                            fmt::format(R"({{"meetingId":{}}})", cancelled), "application/json");
        const bool cancel_answered =
            wait_until([&] { return status(cancelled) != "processing"; }, kCancelLimit * 10);
        const auto cancel_took = std::chrono::steady_clock::now() - cancel_sent;
        EXPECT_TRUE(cancel_answered);
        EXPECT_LE(cancel_took, kCancelLimit)
            << std::chrono::duration_cast<std::chrono::milliseconds>(cancel_took).count() << " ms";
        EXPECT_TRUE(wait_until([&] { return kept_processes_of(harness).empty(); }, kLeftoverLimit))
            << kept_processes_of(harness).size() << " processes of the cancelled run are left";

        // SIGTERM during the next run: exit 0 within the limit, as the tray's quit.
        const auto ended = record();
        ASSERT_GT(ended, 0);
        ASSERT_TRUE(process_until_misbehaving(ended, m));
        const auto signalled = std::chrono::steady_clock::now();
        EXPECT_EQ(harness_->stop(), std::optional<int>(0));
        const auto quit_took = std::chrono::steady_clock::now() - signalled;
        EXPECT_LE(quit_took, kQuitLimit)
            << std::chrono::duration_cast<std::chrono::milliseconds>(quit_took).count() << " ms";
        EXPECT_TRUE(wait_until([&] { return kept_processes_of(harness).empty(); }, kLeftoverLimit))
            << kept_processes_of(harness).size() << " processes of the ended run are left";
        client_.reset();
        harness_.reset();
    }
}

}  // namespace
