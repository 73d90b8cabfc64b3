// The minutes job against the fake llama-server, started as a real child in its own group.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/folder_fd.h"
#include "minutes_llm/prompts.h"
#include "minutes_llm/server_job.h"
#include "platform/process_group.h"
#include "testing/limits.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace sorvenda::minutes_llm {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using ports::SpeakerLine;
using ports::WorkError;
using transcript::Speaker;

constexpr std::string_view kMinutesReply =
    "## 議題\n- 予算\n## 決まったこと\n- 採用する\n## ToDo\n- 見積もりを送る | 自分 | 金曜\n## 次回\n- なし";

class TestReporter final : public ports::StageReporter {
  public:
    std::atomic<bool> cancel = false;
    std::atomic<bool> pause = false;
    // Cancels once the final minutes have been reported, so that the title request sees it.
    bool cancel_after_minutes = false;
    std::vector<float> reports;
    // When the final minutes came: a cancel's speed is measured from there, not from the
    // server's start, which a loaded machine makes slow.
    std::chrono::steady_clock::time_point minutes_reported_at{};

    void report(float fraction) override {
        if (fraction == 1.0f && minutes_reported_at == std::chrono::steady_clock::time_point{})
            minutes_reported_at = std::chrono::steady_clock::now();
        reports.push_back(fraction);
    }
    bool cancel_requested() override {
        return cancel || (cancel_after_minutes && !reports.empty() && reports.back() == 1.0f);
    }
    bool paused() override { return pause; }
    void wait_for_cancel(std::chrono::milliseconds at_most) override {
        std::unique_lock lock(mutex_);
        cancel_changed_.wait_for(lock, at_most, [this] { return cancel.load(); });
    }

    // A cancel that wakes the job's waits, as the processing job's own request does.
    void request_cancel() {
        {
            std::scoped_lock lock(mutex_);
            cancel = true;
        }
        cancel_changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cancel_changed_;
};

class CountingStarter final : public ports::ChildStarter {
  public:
    int starts = 0;
    std::atomic<pid_t> last_pid = 0;
    std::filesystem::path last_program;
    std::expected<std::unique_ptr<ports::ChildProcess>, base::IoError> start(
        const ports::ChildCommand& command, ports::ChildOutput output) override {
        ++starts;
        last_program = command.program;
        auto child = inner_.start(command, output);
        if (child)
            last_pid = (*child)->pid();
        return child;
    }

  private:
    platform::ProcessGroupStarter inner_;
};

bool process_exists(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

class ServerJobTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Orphaned grandchildren come to this process, so that their end can be seen.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    // Writes the script the fake reads as its model file.
    void write_script(Json script) {
        script["log"] = log_path().string();
        testing::write_file_bytes(script_path(), script.dump());
    }
    std::filesystem::path script_path() const { return dir_ / "model.gguf"; }
    std::filesystem::path log_path() const { return dir_ / "requests.log"; }

    std::vector<Json> log() const {
        std::vector<Json> records;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);)
            records.push_back(Json::parse(line));
        return records;
    }
    std::vector<Json> requests(std::string_view path) const {
        std::vector<Json> out;
        for (const auto& record : log()) {
            if (record.contains("path") && record["path"] == path)
                out.push_back(record);
        }
        return out;
    }
    pid_t server_pid() const { return log().at(0)["pid"].get<pid_t>(); }

    recognition::PathSettings settings() const {
        return recognition::PathSettings(
            dir_ / "data", base::Environment::from_map({{"SORVENDA_LLAMA_EXE", SORVENDA_FAKE_LLAMA},
                                                        {"SORVENDA_LLAMA_MODEL", script_path()}}));
    }

    std::expected<minutes::MinutesContent, WorkError> run(TestReporter& reporter,
                                                          bool want_title = true,
                                                          const ServerTimings& timings = {}) {
        return run_minutes_llm_job(settings(), starter_, lines_, {}, want_title, reporter, timings);
    }

    // Nothing of the server is left: its leader is reaped and no process of its group lives.
    void expect_server_gone() {
        const auto records = log();
        ASSERT_FALSE(records.empty());
        const pid_t pid = records[0]["pid"].get<pid_t>();
        EXPECT_FALSE(process_exists(pid));
        // What the server started, in its group or out of it, is gone with it.
        for (const char* name : {"grandchild", "session_child"}) {
            if (records[0].contains(name)) {
                const pid_t descendant = records[0][name].get<pid_t>();
                const auto gone = [&] {
                    const char state = testing::proc_state(descendant);
                    return state == '?' || state == 'Z';
                };
                EXPECT_TRUE(testing::wait_until(gone, sorvenda::testing::limits::slow_wait()))
                    << name << " " << testing::proc_state(descendant);
            }
        }
        // Zombies that came to this process are still in the group.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        EXPECT_EQ(::kill(-pid, 0), -1);
    }

    testing::TempDir dir_;
    CountingStarter starter_;
    std::vector<SpeakerLine> lines_ = {{"予算の話をしましょう", Speaker::own()},
                                       {"はい", Speaker::remote()}};
};

TEST_F(ServerJobTest, PathsComeFromTheEnvironmentOrTheDataFolder) {
    const std::filesystem::path data = "/data";
    EXPECT_EQ(llm_default_paths(data),
              (LlmPaths{"/data/ai/minutes/llama/llama-server", "/data/ai/minutes/model.gguf"}));
    EXPECT_EQ(llm_paths({data, base::Environment::from_map({{"SORVENDA_LLAMA_EXE", ""}})}),
              llm_default_paths(data));
    EXPECT_EQ(llm_paths({data, base::Environment::from_map({{"SORVENDA_LLAMA_EXE", " x "},
                                                            {"SORVENDA_LLAMA_MODEL", "m"}})}),
              (LlmPaths{" x ", "m"}));
    EXPECT_EQ(llm_server_arguments("/m.gguf", 4321),
              (std::vector<std::string>{"-m",
                                        "/m.gguf",
                                        "-t",
                                        "4",
                                        "--threads-batch",
                                        "4",
                                        "-c",
                                        "8192",
                                        "--port",
                                        "4321",
                                        "--host",
                                        "127.0.0.1",
                                        "-np",
                                        "1",
                                        "--no-webui",
                                        "--jinja",
                                        "--reasoning",
                                        "off",
                                        "--chat-template-kwargs",
                                        R"({"enable_thinking":false})"}));
}

TEST_F(ServerJobTest, MissingPartsFailBeforeAnythingStarts) {
    TestReporter reporter;
    const auto folder = dir_ / "folder";
    std::filesystem::create_directories(folder);
    testing::write_file_bytes(dir_ / "present", "x");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {folder.string(), (dir_ / "present").string()},
        {(dir_ / "present").string(), (dir_ / "missing.gguf").string()},
    };
    for (const auto& [program, model] : cases) {
        recognition::PathSettings paths(
            dir_.path(), base::Environment::from_map(
                             {{"SORVENDA_LLAMA_EXE", program}, {"SORVENDA_LLAMA_MODEL", model}}));
        auto result = run_minutes_llm_job(paths, starter_, lines_, {}, true, reporter);
        EXPECT_EQ(
            result.error(),
            WorkError::failed(fmt::format(
                "議事録の AI モデルが、このパソコンにまだありません（探した場所: {} と {}）。設定の「AI モデル」からダウンロードできます",
                program, model)));
    }
    EXPECT_EQ(starter_.starts, 0);
}

TEST_F(ServerJobTest, WholeJobGivesMinutesAndTitleInEveryFraming) {
    for (std::string framing : {"length", "chunked", "close"}) {
        write_script({{"health_503", 2},
                      {"replies",
                       {{{"system_contains", "短い名前"},
                         {"content", "タイトル：「予算の打ち合わせ」"},
                         {"framing", framing}},
                        {{"content", kMinutesReply}, {"framing", framing}}}}});
        std::filesystem::remove(log_path());
        TestReporter reporter;
        auto content = run(reporter);
        ASSERT_TRUE(content.has_value()) << framing << ": " << content.error().debug();
        EXPECT_EQ(content->agenda, std::vector<std::string>{"予算"});
        EXPECT_EQ(content->decisions, std::vector<std::string>{"採用する"});
        ASSERT_EQ(content->tasks.size(), 1u);
        EXPECT_EQ(content->tasks[0],
                  (minutes::MinutesTask{"見積もりを送る",
                                        minutes::TaskOwner::of_speaker(Speaker::own()), "金曜"}));
        EXPECT_EQ(content->meeting_title, "予算の打ち合わせ");
        EXPECT_EQ(reporter.reports, (std::vector<float>{0.0f, 1.0f}));
        expect_server_gone();
    }
    const auto records = log();
    // The command line as the real server takes it, with the port it was given.
    const auto args = records[0]["args"].get<std::vector<std::string>>();
    ASSERT_EQ(args.size(), 20u);
    EXPECT_EQ(args, llm_server_arguments(script_path(),
                                         static_cast<std::uint16_t>(std::stoi(args.at(9)))));
    // Probes until the third answers 200, then the minutes and the title.
    EXPECT_EQ(requests("/health").size(), 3u);
    const auto chats = requests("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0]["method"], "POST");
    EXPECT_EQ(chats[0]["headers"]["Content-Type"], "application/json");
    EXPECT_EQ(chats[0]["headers"]["Host"], "127.0.0.1:" + args.at(9));
    EXPECT_EQ(chats[0]["body"], chat_request_body(notes_prompt({}, true, SpeakerMode::own_remote),
                                                  "自分: 予算の話をしましょう\n相手: はい", 1500));
    EXPECT_EQ(Json::parse(chats[1]["body"].get<std::string>())["max_tokens"], 60);
    EXPECT_EQ(requests("/health")[0]["headers"]["Content-Length"], "0");
}

// The parts in their default places below a data folder reached through its descriptor: the
// server is started by the folder's own path and given its model so, which a wrapper running as
// another user or in a sandbox can open too.
TEST_F(ServerJobTest, PartsOfAHeldDataFolderAreHandedOnByTheFoldersRealPath) {
    const auto data = dir_ / "held";
    const auto parts = data / "ai" / "minutes";
    std::filesystem::create_directories(parts / "llama");
    std::filesystem::copy_file(SORVENDA_FAKE_LLAMA, parts / "llama" / "llama-server");
    write_script({{"replies", {{{"content", kMinutesReply}}}}});
    std::filesystem::rename(script_path(), parts / "model.gguf");
    auto folder = base::open_folder_path(data);
    ASSERT_TRUE(folder);
    auto held = base::held_folder_path(folder->get());
    ASSERT_TRUE(held);

    TestReporter reporter;
    const recognition::PathSettings in_held(*held, base::Environment::from_map({}));
    auto content = run_minutes_llm_job(in_held, starter_, lines_, {}, false, reporter);
    ASSERT_TRUE(content.has_value()) << content.error().debug();
    const auto real = std::filesystem::canonical(data) / "ai" / "minutes";
    EXPECT_EQ(starter_.last_program, real / "llama" / "llama-server");
    const auto args = log().at(0)["args"].get<std::vector<std::string>>();
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[1], (real / "model.gguf").string());
    for (const auto& arg : args)
        EXPECT_EQ(arg.find("/proc/"), std::string::npos) << arg;
    expect_server_gone();
}

TEST_F(ServerJobTest, HealthIsReprobedAboutEveryHalfSecond) {
    write_script({{"health_503", 3}, {"replies", {{{"content", kMinutesReply}}}}});
    TestReporter reporter;
    ASSERT_TRUE(run(reporter, false));
    const auto probes = requests("/health");
    ASSERT_EQ(probes.size(), 4u);
    for (std::size_t i = 1; i < probes.size(); ++i) {
        const auto gap = probes[i]["at_ms"].get<long>() - probes[i - 1]["at_ms"].get<long>();
        EXPECT_GE(gap, 480) << i;
        EXPECT_LT(gap, 1500) << i;
    }
    expect_server_gone();
}

TEST_F(ServerJobTest, AnExitWhileLoadingIsReportedWithItsCode) {
    write_script({{"health_503", 1000},
                  {"grandchild", true},
                  {"exit_while_loading", {{"after_ms", 300}, {"code", 7}}}});
    TestReporter reporter;
    const auto start = std::chrono::steady_clock::now();
    auto result = run(reporter);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.error(),
              WorkError::failed("議事録の AI モデルが途中で終わりました（終了コード 7）"));
    // Seen while the load is still waited for, not when the start time-out ends it.
    EXPECT_LT(took, ServerTimings{}.start_timeout / 2);
    expect_server_gone();
}

TEST_F(ServerJobTest, CancelDuringTheWaitKillsTheServer) {
    write_script({{"health_503", 1000}, {"grandchild", true}, {"session_child", true}});
    TestReporter reporter;
    std::thread canceller([&] {
        // Within the server's second of 503 answers, once it has started and named its children.
        sorvenda::testing::wait_until([&] {
            const auto records = log();
            return !records.empty() && records[0].contains("session_child");
        });
        reporter.cancel = true;
    });
    auto result = run(reporter);
    canceller.join();
    EXPECT_EQ(result.error(), WorkError::cancelled());
    expect_server_gone();
}

// The readiness wait polls at its pass, running or paused, but a cancel wakes it at once.
TEST_F(ServerJobTest, ACancelEndsTheReadinessWaitWithoutWaitingOutThePass) {
    write_script({{"health_503", 1000}});
    ServerTimings timings;
    timings.pass = 60s;
    for (const bool paused : {false, true}) {
        starter_.last_pid = 0;
        TestReporter reporter;
        reporter.pause = paused;
        std::thread canceller([&] {
            // Into the wait: with the server stopped, or past the first probe, which comes at once.
            sorvenda::testing::wait_until([&] {
                const pid_t server = starter_.last_pid;
                return server != 0 && (!paused || testing::proc_state(server) == 'T');
            });
            if (!paused)
                std::this_thread::sleep_for(300ms);
            reporter.request_cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        auto result = run(reporter, true, timings);
        const auto took = std::chrono::steady_clock::now() - start;
        canceller.join();
        EXPECT_EQ(result.error(), WorkError::cancelled()) << paused;
        EXPECT_LT(took, timings.pass / 2) << paused;
        EXPECT_FALSE(process_exists(starter_.last_pid)) << paused;
    }
}

TEST_F(ServerJobTest, APauseSuspendsTheServerAndStopsTheCountedWait) {
    write_script({{"health_503", 100000}});
    TestReporter reporter;
    ServerTimings timings;
    timings.start_timeout = 4000ms;
    std::atomic<char> state_while_paused = '?';
    std::size_t probes_before = 0;
    std::size_t probes_after = 0;
    std::chrono::steady_clock::time_point paused_at;
    std::chrono::steady_clock::time_point resumed_at;
    const auto start = std::chrono::steady_clock::now();
    std::thread pauser([&] {
        // The pause must fall into the counted wait: on a loaded machine the server may take
        // a second or more to start.
        sorvenda::testing::wait_until([&] { return !log().empty(); });
        paused_at = std::chrono::steady_clock::now();
        reporter.pause = true;
        const pid_t server = server_pid();
        sorvenda::testing::wait_until([&] { return sorvenda::testing::proc_state(server) == 'T'; });
        state_while_paused = sorvenda::testing::proc_state(server);
        probes_before = requests("/health").size();
        // Past the end of the whole start time-out: a wait that counted the pause would end
        // before the resume.
        std::this_thread::sleep_until(start + timings.start_timeout + 100ms);
        probes_after = requests("/health").size();
        resumed_at = std::chrono::steady_clock::now();
        reporter.pause = false;
    });
    auto result = run(reporter, true, timings);
    const auto ended = std::chrono::steady_clock::now();
    pauser.join();
    EXPECT_EQ(result.error(),
              WorkError::failed("議事録の AI モデルが、時間内に起動しませんでした"));
    EXPECT_EQ(state_while_paused, 'T');
    EXPECT_EQ(probes_after, probes_before);
    // What was left of the time-out when the pause came is still left after the resume.
    const auto left_at_pause = timings.start_timeout - (paused_at - start);
    ASSERT_GT(left_at_pause, 300ms);
    EXPECT_GE(ended - resumed_at, left_at_pause - 250ms);
    expect_server_gone();
}

TEST_F(ServerJobTest, TitleFailureKeepsTheMinutesAndTitleCancelCancels) {
    write_script({{"replies",
                   {{{"system_contains", "短い名前"}, {"status", 500}, {"content", "x"}},
                    {{"content", kMinutesReply}}}}});
    TestReporter reporter;
    auto untitled = run(reporter);
    ASSERT_TRUE(untitled.has_value()) << untitled.error().debug();
    EXPECT_EQ(untitled->agenda, std::vector<std::string>{"予算"});
    EXPECT_EQ(untitled->meeting_title, std::nullopt);
    expect_server_gone();

    write_script({{"replies",
                   {{{"system_contains", "短い名前"}, {"delay_ms", 60'000}, {"content", "題"}},
                    {{"content", kMinutesReply}}}}});
    std::filesystem::remove(log_path());
    TestReporter cancelling;
    cancelling.cancel_after_minutes = true;
    EXPECT_EQ(run(cancelling).error(), WorkError::cancelled());
    // The title's answer would take a minute; the cancel ends the wait long before.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelling.minutes_reported_at, 20s);
    expect_server_gone();
}

TEST_F(ServerJobTest, AnExitWhileAnsweringEndsTheJob) {
    write_script(
        {{"grandchild", true}, {"session_child", true}, {"replies", {{{"exit_code", 3}}}}});
    TestReporter reporter;
    auto result = run(reporter);
    ASSERT_FALSE(result.has_value());
    // The closed connection is seen before the exit.
    EXPECT_EQ(result.error(),
              WorkError::failed(
                  "議事録の AI モデルの返事を読めません（詳細: HTTP の返事が途中で切れました）"));
    expect_server_gone();
}

TEST_F(ServerJobTest, SilenceWhileAnsweringIsWatchedForCancel) {
    write_script({{"replies", {{{"delay_ms", 60'000}, {"content", kMinutesReply}}}}});
    TestReporter reporter;
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
        while (requests("/v1/chat/completions").empty())
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(200ms);
        cancelled_at = std::chrono::steady_clock::now();
        reporter.cancel = true;
    });
    auto result = run(reporter);
    canceller.join();
    EXPECT_EQ(result.error(), WorkError::cancelled());
    // The answer would take a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 20s);
    expect_server_gone();
}

// Servers that keep sending, or accept and never answer, each while the job waits for `awaited`:
// the readiness wait or a chat request. Each stream goes on well past any limit the job keeps.
struct MisbehavingServer {
    const char* name;
    Json script;
    std::string_view awaited;
};

std::vector<MisbehavingServer> misbehaving_servers() {
    const Json trickle = {{"kind", "trickle"}, {"for_ms", 120'000}};
    return {
        {"answer trickling after its head",
         {{"replies", {{{"content", kMinutesReply}, {"stream", trickle}}}}},
         "/v1/chat/completions"},
        {"trickling /health", {{"health_stream", trickle}}, "/health"},
        {"/health accepted and never answered",
         {{"health_stream", {{"kind", "silent"}}}},
         "/health"},
    };
}

// A server that keeps sending, or accepts and never answers, is still watched: a cancel ends
// the job at once, in the readiness wait and in a chat request alike.
TEST_F(ServerJobTest, ACancelIsAnsweredWhateverTheServerSends) {
    // A probe's budget far past the bound below: a cancel that waited one out would miss it.
    ServerTimings timings;
    timings.health_read_budget = 60s;
    for (const auto& c : misbehaving_servers()) {
        write_script(c.script);
        std::filesystem::remove(log_path());
        TestReporter reporter;
        std::chrono::steady_clock::time_point cancelled_at;
        std::thread canceller([&] {
            sorvenda::testing::wait_until([&] { return !requests(c.awaited).empty(); });
            std::this_thread::sleep_for(300ms);
            cancelled_at = std::chrono::steady_clock::now();
            reporter.request_cancel();
        });
        auto result = run(reporter, true, timings);
        const auto ended = std::chrono::steady_clock::now();
        canceller.join();
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), WorkError::cancelled()) << c.name;
        EXPECT_LT(ended - cancelled_at, 20s) << c.name;
        expect_server_gone();
    }
}

// The start limit and the read budgets are spent by a server that trickles or stays silent,
// as they are by one that says nothing.
TEST_F(ServerJobTest, TricklesAndSilenceEndWithinTheLimits) {
    ServerTimings timings;
    timings.start_timeout = 1500ms;
    timings.health_read_budget = 1000ms;
    timings.chat_read_budget = 1000ms;
    const std::string late_answer = "議事録の AI の返事が、時間内に届きませんでした";
    const std::string late_start = "議事録の AI モデルが、時間内に起動しませんでした";
    for (const auto& c : misbehaving_servers()) {
        // A server that never becomes ready fails the start; one that does, the answer.
        const std::string& expected = c.awaited == "/health" ? late_start : late_answer;
        write_script(c.script);
        std::filesystem::remove(log_path());
        TestReporter reporter;
        const auto start = std::chrono::steady_clock::now();
        auto result = run(reporter, false, timings);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), WorkError::failed(expected)) << c.name;
        // A limit counted by the clock: well before a limit counted in probes would end.
        EXPECT_LT(took, 8s) << c.name;
        expect_server_gone();
    }
}

// An answer is held only up to a size no minutes reply comes near, however it is framed; below
// it, a long answer of many small chunks or without a length is read whole.
TEST_F(ServerJobTest, AnAnswerPastTheSizeLimitFailsAndOneBelowItIsRead) {
    const std::string too_large =
        "議事録の AI モデルの返事を読めません（詳細: HTTP の返事が大きすぎます）";
    struct Case {
        const char* kind;
        std::size_t bytes;
        bool read;
    };
    const std::vector<Case> cases = {
        {"flood", 16 * kMaxReplyBytes, false},
        {"chunks", 2 * kMaxReplyBytes, false},
        {"flood", kMaxReplyBytes / 2, true},
        {"chunks", kMaxReplyBytes / 2, true},
    };
    for (const auto& c : cases) {
        const std::string name = fmt::format("{} of {} bytes", c.kind, c.bytes);
        write_script(
            {{"replies",
              {{{"content", kMinutesReply}, {"stream", {{"kind", c.kind}, {"bytes", c.bytes}}}}}}});
        TestReporter reporter;
        auto result = run(reporter, false);
        if (c.read) {
            ASSERT_TRUE(result.has_value()) << name << ": " << result.error().debug();
            EXPECT_EQ(result->agenda, std::vector<std::string>{"予算"}) << name;
        } else {
            EXPECT_FALSE(result.has_value()) << name;
            if (!result) {
                EXPECT_EQ(result.error(), WorkError::failed(too_large)) << name;
            }
        }
        expect_server_gone();
    }
}

// A server that ignores max_tokens answers a note or a merge with up to the reply cap: such a
// reply ends the job as unreadable, and nothing later is asked.
TEST_F(ServerJobTest, ARunawayNoteOrMergeReplyEndsTheJobAsUnreadable) {
    const std::string runaway(1'000'000, 'x');
    const std::string note(2000, 'n');
    const std::string unreadable =
        "議事録の AI モデルの返事を読めません（詳細: 返事が、400 トークンで書ける長さを超えています）";
    struct Case {
        const char* name;
        std::string note;
        std::string merge;
        std::size_t chats;  // the runaway reply is the last
    };
    // Four chunks; notes of 2,000 characters pair for a merge.
    const std::vector<Case> cases = {
        {"note", runaway, note, 1},
        {"merge", note, runaway, 4 + 1},
    };
    lines_.assign(4, {std::string(3000, 'a'), Speaker::own()});
    for (const auto& c : cases) {
        // The final request's prompt asks for 8 lines a heading, the others for 5.
        write_script({{"replies",
                       {{{"system_contains", "最大 8 行"}, {"content", kMinutesReply}},
                        {{"system_contains", "文字起こしの一部"}, {"content", c.note}},
                        {{"system_contains", "区切って作ったメモ"}, {"content", c.merge}}}}});
        std::filesystem::remove(log_path());
        TestReporter reporter;
        auto result = run(reporter, false);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), WorkError::failed(unreadable)) << c.name;
        EXPECT_EQ(requests("/v1/chat/completions").size(), c.chats) << c.name;
        expect_server_gone();
    }
}

// The request of a transcript far larger than any meeting's is long in the making; a cancel
// meanwhile is answered without waiting for its end, and nothing of it is sent.
TEST_F(ServerJobTest, ACancelWhileALargeRequestIsBuiltIsAnsweredAtOnce) {
    write_script({{"replies", {{{"content", kMinutesReply}}}}});
    // Control characters take the JSON writer longest: each becomes six bytes.
    lines_ = {{std::string(std::size_t{24} << 20, '\x01'), Speaker::own()}};
    TestReporter reporter;
    std::atomic<bool> done = false;
    std::expected<minutes::MinutesContent, WorkError> result;
    std::thread job([&] {
        result = run(reporter, false);
        done = true;
    });
    const bool ready = testing::wait_until([&] { return !requests("/health").empty(); },
                                           sorvenda::testing::limits::slow_wait());
    reporter.request_cancel();
    // Far more than a cancel takes, far less than the building of the request.
    const bool answered =
        testing::wait_until([&] { return done.load(); }, sorvenda::testing::limits::scaled(2s));
    job.join();
    ASSERT_TRUE(ready);
    EXPECT_TRUE(answered);
    EXPECT_EQ(result.error(), WorkError::cancelled());
    EXPECT_TRUE(requests("/v1/chat/completions").empty());
    expect_server_gone();
}

}  // namespace
}  // namespace sorvenda::minutes_llm
