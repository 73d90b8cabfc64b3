// The minutes job against the real llama-server and a tiny random-weight model, both made by
// scripts/build-llama-server, whose folder SORVENDA_TEST_LLAMA_DIR names (make test sets it).
// Users run the real server: one that refuses our command line fails these tests.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/unicode.h"
#include "minutes_llm/notes.h"
#include "minutes_llm/server_job.h"
#include "platform/process_group.h"
#include "testing/limits.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"

namespace sorvenda::minutes_llm {
namespace {

using namespace std::chrono_literals;
using ports::SpeakerLine;
using ports::WorkError;
using transcript::Speaker;

class TestReporter final : public ports::StageReporter {
  public:
    bool cancel_from_start = false;
    // Cancels once the first request is under way: progress 0 is reported right before it.
    bool cancel_while_answering = false;
    std::vector<float> reports;

    void report(float fraction) override { reports.push_back(fraction); }
    bool cancel_requested() override {
        return cancel_from_start || (cancel_while_answering && !reports.empty());
    }
    bool paused() override { return false; }
};

// Every process whose command line names `needle`.
std::vector<pid_t> processes_naming(const std::string& needle) {
    return sorvenda::testing::processes_whose_cmdline(
        [&](std::string_view cmdline) { return cmdline.find(needle) != std::string_view::npos; });
}

class RealServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* dir = std::getenv("SORVENDA_TEST_LLAMA_DIR");
        if (dir == nullptr || *dir == '\0')
            GTEST_SKIP() << "SORVENDA_TEST_LLAMA_DIR is not set (scripts/build-llama-server)";
        llama_ = dir;
        ASSERT_TRUE(std::filesystem::is_regular_file(llama_ / "bin" / "llama-server"));
        program_ = llama_ / "bin" / "llama-server";
        // A path of this test alone, so that its server can be told from any other.
        model_ = dir_ / "model.gguf";
        std::filesystem::create_symlink(llama_ / "tiny.gguf", model_);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    void TearDown() override {
        if (model_.empty())
            return;
        EXPECT_TRUE(processes_naming(model_.string()).empty());
        // Nothing came back to this process either: no child, no orphaned grandchild.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }

    std::expected<minutes::MinutesContent, WorkError> run(TestReporter& reporter) {
        const recognition::PathSettings settings(
            dir_.path(), base::Environment::from_map({{"SORVENDA_LLAMA_EXE", program_.string()},
                                                      {"SORVENDA_LLAMA_MODEL", model_.string()}}));
        return run_minutes_llm_job(settings, starter_, lines_, {}, true, reporter);
    }

    testing::TempDir dir_;
    std::filesystem::path llama_;
    std::filesystem::path program_;
    std::filesystem::path model_;
    platform::ProcessGroupStarter starter_;
    std::vector<SpeakerLine> lines_ = {{"来週までに見積もりを送ります", Speaker::own()},
                                       {"よろしくお願いします", Speaker::remote()}};
};

TEST_F(RealServerTest, ItTakesOurCommandLineAndOurClientReadsItsReplies) {
    // The whole job: the real server loads, answers /health, and answers the minutes request
    // with junk, which ends as the reader says for what the reply holds.
    TestReporter reporter;
    auto result = run(reporter);
    // Progress 1 comes with a reply; an empty one is a failed request.
    std::vector<float> progress = {0.0f, 1.0f};
    if (result) {
        // Junk that happens to hold a heading line the reader knows.
        EXPECT_EQ(result->custom, std::nullopt);
    } else {
        const std::string text = result.error().failed_text();
        const bool unreadable = text.starts_with(
            "議事録の AI の返事を、議題・決まったこと・ToDo・次回の形で読み込めませんでした。もう一度試してください（詳細: 返事の先頭: ");
        const bool empty = text == "議事録の AI が、何も返しませんでした。もう一度試してください";
        EXPECT_TRUE(unreadable || empty) << result.error().debug();
        if (unreadable) {
            EXPECT_TRUE(text.ends_with("）"));
        } else {
            progress = {0.0f};
        }
    }
    EXPECT_EQ(reporter.reports, progress);
}

TEST_F(RealServerTest, ARequestOfOurClientGetsTheRealReply) {
    // The job's own pieces by hand, to see the reply the reader is given.
    class Quiet final : public RequestWatch {
      public:
        std::expected<bool, WorkError> watch() override { return false; }
    } watch;
    auto port = free_loopback_port();
    ASSERT_TRUE(port.has_value());
    auto child = starter_.start({program_, llm_server_arguments(model_, *port)},
                                ports::ChildOutput::null_device);
    ASSERT_TRUE(child.has_value());
    bool ready = false;
    const auto until = std::chrono::steady_clock::now() + sorvenda::testing::limits::slow_wait();
    while (!ready && std::chrono::steady_clock::now() < until) {
        auto health = http_request(*port, "GET", "/health", std::nullopt, 3s, watch);
        ready = health && health->status == 200;
        if (!ready)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ready);
    auto reply = request_chat_completion(*port, notes_prompt({}, true, SpeakerMode::own_remote),
                                         "自分: 見積もりを送ります", 64, watch);
    (*child)->close_group();
    (void)(*child)->wait_for_exit(sorvenda::testing::limits::wait());
    child->reset();
    if (!reply) {
        // A reply of only white space or none at all is the one failure a sound reply can give.
        EXPECT_EQ(
            reply.error(),
            WorkError::failed("議事録の AI が、何も返しませんでした。もう一度試してください"));
        return;
    }
    EXPECT_FALSE(reply->empty());
    auto minutes = parse_final_minutes(minutes::standard_headings(),
                                       "議題・決まったこと・ToDo・次回の形", *reply, 64);
    if (!minutes) {
        EXPECT_EQ(
            minutes.error().failed_text(),
            fmt::format(
                "議事録の AI の返事を、議題・決まったこと・ToDo・次回の形で読み込めませんでした。もう一度試してください（詳細: 返事の先頭: {}）",
                base::cut_to_chars(*reply, 60)));
    }
}

TEST_F(RealServerTest, ACancelWhileItLoadsLeavesNoServer) {
    TestReporter reporter;
    reporter.cancel_from_start = true;
    EXPECT_EQ(run(reporter).error(), WorkError::cancelled());
}

TEST_F(RealServerTest, ACancelWhileItAnswersLeavesNoServer) {
    // A model that answers up to its token limit keeps the server busy past one read time-out.
    std::filesystem::remove(model_);
    std::filesystem::create_symlink(llama_ / "tiny-endless.gguf", model_);
    TestReporter reporter;
    reporter.cancel_while_answering = true;
    EXPECT_EQ(run(reporter).error(), WorkError::cancelled());
    EXPECT_EQ(reporter.reports, std::vector<float>{0.0f});
}

}  // namespace
}  // namespace sorvenda::minutes_llm
