/*
 * Runs transcription and voice grouping through `PathSettings` against a scripted fake program,
 * and checks the results, the arguments handed over, the process states and what is left running.
 * A test writes a sound file with a `.script` beside it. The fake acts on that script and leaves
 * files such as `.args`, `.fds` and `.pid` next to the same path, which the tests read back or
 * wait for. Its processes are found by that path in their command line, so a test that watches
 * them gives each run its own file name. Progress comes out of a run through the reporter, and
 * cancel and pause go in through it, often from another thread.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/folder_fd.h"
#include "platform/process_group.h"
#include "recognition/paths.h"
#include "recognition/sidecar_run.h"
#include "testing/limits.h"
#include "testing/proc.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

namespace sorvenda::recognition {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ports::WorkError;
using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;
using sorvenda::testing::wait_until;
using sorvenda::testing::write_file_bytes;
using transcript::StageSegment;
using transcript::VoiceSpan;

// Grandchildren whose parent has died come to the test process, where they can be looked at.
class Subreaper : public ::testing::Environment {
  public:
    // Without this, orphans would go to init or another reaper, and `waitpid` in `reap_orphans`
    // could not collect them.
    void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};
// The initializer registers the environment before `main` runs the tests. GoogleTest owns the
// object from then on, so it must not be deleted here.
const auto* const kSubreaper = ::testing::AddGlobalTestEnvironment(new Subreaper);

// Shared by all the settings built below. At 10 ms a run notices a changed pause or cancel flag
// soon, which keeps the waits in these tests short.
constexpr RunIntervals kFast{.check = 10ms};

// The two flags are atomic because a test sets them while the run reads them on its own thread.
// `reports` has no such protection, so read it only after the run has returned.
class TestReporter final : public ports::StageReporter {
  public:
    std::atomic<bool> cancel{false};
    std::atomic<bool> pause{false};
    std::vector<float> reports;  // touched by the run's thread only

    void report(float fraction) override { reports.push_back(fraction); }
    bool cancel_requested() override { return cancel; }
    bool paused() override { return pause; }
};

// The processes of the fake started for `wav`: itself and its grandchild share its command line.
std::vector<pid_t> processes_of(const fs::path& wav) {
    // The kernel separates the arguments in a command line with NUL bytes. Including the closing
    // NUL makes the match end where the argument ends, so a search for `/t/a.wav` does not find
    // `/t/a.wav2`.
    const std::string program = std::string(SORVENDA_FAKE_ASR_PATH) + '\0';
    const std::string argument = wav.string() + '\0';
    return sorvenda::testing::processes_whose_cmdline([&](std::string_view cmdline) {
        return cmdline.starts_with(program) && cmdline.find(argument) != std::string_view::npos;
    });
}

// The count must match exactly, so a process that has not started yet or has already gone makes
// this false. With a count of 0 and no processes it is true, so a caller that takes the count from
// a listing must rule out an empty one itself.
bool all_in_state(const fs::path& wav, char state, std::size_t count) {
    const auto pids = processes_of(wav);
    if (pids.size() != count)
        return false;
    for (const pid_t pid : pids) {
        if (sorvenda::testing::proc_state(pid) != state)
            return false;
    }
    return true;
}

// Grandchildren come to the test process once their parent is gone: reap those of `wav`.
void reap_orphans() {
    // `waitpid` gives 0 while children exist but none has ended, and -1 when there are none, and
    // both end the loop. It takes any ended child, also one whose exit status a run is waiting
    // for, so call it only after the run has returned.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Puts a model folder and both voice files in place, so that a run with the default settings gets
// past the check for missing parts. A test that wants a part missing overrides its variable.
class SidecarRunTest : public ::testing::Test {
  protected:
    SidecarRunTest() {
        fs::create_directories(model_);
        write_file_bytes(segmentation_, "seg");
        write_file_bytes(embedding_, "emb");
    }
    // Collects ended orphans here so that they are not carried over into the next test.
    ~SidecarRunTest() override { reap_orphans(); }

    // The script is complete before the path is returned, so a run may be started on it at once.
    fs::path wav(std::string_view name, std::string_view script) const {
        const fs::path path = dir_ / std::string(name);
        write_file_bytes(path, "RIFF");
        write_file_bytes(path.string() + ".script", script);
        return path;
    }

    // Entries in `extra` replace the defaults of the same name. Passing `SORVENDA_ASR_MODEL`, for
    // example, changes the model folder and keeps the other three values.
    PathSettings settings(std::map<std::string, std::string> extra = {}) const {
        std::map<std::string, std::string> env{{"SORVENDA_ASR_EXE", SORVENDA_FAKE_ASR_PATH},
                                               {"SORVENDA_ASR_MODEL", model_.string()},
                                               {"SORVENDA_VOICE_SEGMENTATION", segmentation_},
                                               {"SORVENDA_VOICE_EMBEDDING", embedding_}};
        for (auto& [name, value] : extra)
            env[name] = value;
        // The `data` folder is not created by the fixture. The four variables name the parts
        // directly, so nothing has to lie in their default places.
        return PathSettings(dir_.path() / "data", base::Environment::from_map(std::move(env)),
                            starter_, kFast);
    }

    std::expected<std::vector<StageSegment>, WorkError> transcribe(const fs::path& wav) {
        return settings().transcribe(wav, reporter_);
    }

    // Must stay the first member: the paths below are initialized from it, and it is destroyed
    // after them.
    TempDir dir_;
    fs::path model_ = dir_ / "model";
    std::string segmentation_ = (dir_ / "segmentation.onnx").string();
    std::string embedding_ = (dir_ / "embedding.onnx").string();
    std::shared_ptr<platform::ProcessGroupStarter> starter_ =
        std::make_shared<platform::ProcessGroupStarter>();
    TestReporter reporter_;
};

// A last line without a line feed still counts, and an empty text gives no lines at all. `getline`
// drops the line feed but would keep a carriage return.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Times are in seconds here and in milliseconds in the parsed segment, so this one is expected as
// 0 to 1500.
constexpr const char* kResultA =
    R"(print {"event":"result","segments":[{"start":0,"end":1.5,"text":"あ"}]})";
constexpr const char* kDone = R"(print {"event":"done"})";

// Each line gets its own line feed, the last one included, so every command in the script is
// terminated.
std::string script(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (const auto line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// The argument lists are compared whole and in order, so an additional option or a changed
// position fails as well.
TEST_F(SidecarRunTest, BothCommandLinesAndOnlyTheStandardStreamsReachTheProgram) {
    const auto a = wav("a.wav", script({kResultA, kDone}));
    ASSERT_TRUE(transcribe(a).has_value());
    EXPECT_EQ(lines_of(read_file_bytes(a.string() + ".args")),
              (std::vector<std::string>{a.string(), model_.string(), "--threads", "4"}));

    const auto g = wav("g.wav", script({R"(print {"event":"result","segments":[]})", kDone}));
    ASSERT_TRUE(settings().group_voices(g, 3, reporter_).has_value());
    EXPECT_EQ(lines_of(read_file_bytes(g.string() + ".args")),
              (std::vector<std::string>{"--voice-group", g.string(), segmentation_, embedding_,
                                        "--people", "3", "--threads", "4"}));
    // The same sound file again, now without a number of people. `--people` has to disappear
    // altogether, and the exact comparison also shows that `.args` was written afresh by this run.
    ASSERT_TRUE(settings().group_voices(g, std::nullopt, reporter_).has_value());
    EXPECT_EQ(lines_of(read_file_bytes(g.string() + ".args")),
              (std::vector<std::string>{"--voice-group", g.string(), segmentation_, embedding_,
                                        "--threads", "4"}));

    // A second run while the first still runs: neither gets the other's pipe.
    const auto marker = dir_ / "hold";
    // The first program waits until this file is removed, which keeps it alive for as long as the
    // second run takes.
    write_file_bytes(marker, "");
    const auto first = wav("first.wav", script({"wait-gone " + marker.string(), kResultA, kDone}));
    // Written by the other thread and read only after `join`, so it needs no lock.
    std::optional<std::expected<std::vector<StageSegment>, WorkError>> first_result;
    // A reporter of its own, because `reports` must not be touched by two runs at once.
    TestReporter first_reporter;
    std::thread first_run([&] { first_result = settings().transcribe(first, first_reporter); });
    // Once its `.fds` exists, the first program is running and its pipe is open in this process.
    // Only from then on could the second program inherit that pipe.
    ASSERT_TRUE(wait_until([&] { return fs::exists(first.string() + ".fds"); }));
    const auto second = wav("second.wav", script({kResultA, kDone}));
    ASSERT_TRUE(transcribe(second).has_value());
    fs::remove(marker);
    first_run.join();
    ASSERT_TRUE(first_result && first_result->has_value());
    for (const auto& w : {first, second}) {
        const auto fds = lines_of(read_file_bytes(w.string() + ".fds"));
        // Exactly three lines: a descriptor inherited by mistake would show up as a fourth.
        ASSERT_EQ(fds.size(), 3u) << read_file_bytes(w.string() + ".fds");
        EXPECT_EQ(fds[0], "0 /dev/null");
        EXPECT_TRUE(fds[1].starts_with("1 pipe:[")) << fds[1];
        EXPECT_EQ(fds[2], "2 /dev/null");
    }
}

// In these cases success takes a result, a `done` and exit code 0 together. When the run fails,
// the message of the last error event is shown in preference to the exit code. An error event
// followed by a complete, successful run is ignored.
TEST_F(SidecarRunTest, TheEndOfTheRunDecidesTheResult) {
    const std::string l = "文字起こしの AI モデル";
    struct Case {
        std::string name;
        std::string script;
        // An empty vector is not the same as none: it stands for a successful run that found no
        // speech.
        std::optional<std::vector<StageSegment>> segments;  // none: the error text below
        std::string error;
    };
    const std::vector<StageSegment> a{{0, 1500, "あ"}};
    // An exit code below zero is the number of the signal that ended the program. The cases with
    // -13 end by SIGPIPE: reading stops at the unacceptable line, a later write by the program
    // then kills it, and the result and `done` that arrived earlier do not save the run.
    const Case cases[] = {
        {"done and a result with code 0, an error event notwithstanding",
         script({R"(print {"event":"error","message":"x"})", kResultA, kDone}), a, ""},
        {"a result without done", script({kResultA}), std::nullopt,
         l + "が途中で終わりました（終了コード 0）"},
        {"done without a result", script({kDone}), std::nullopt,
         l + "が途中で終わりました（終了コード 0）"},
        {"a text with a byte its writer could not decode, as Python's json.dumps sends it",
         script({R"(print {"event":"result","segments":[{"start":0,"end":1.5,"text":"\udcffあ"}]})",
                 kDone}),
         std::vector<StageSegment>{{0, 1500, "\uFFFDあ"}}, ""},
        {"two results: the second counts",
         script({kResultA,
                 R"(print {"event":"result","segments":[{"start":2,"end":3,"text":"い"}]})",
                 kDone}),
         std::vector<StageSegment>{{2000, 3000, "い"}}, ""},
        {"two errors: the second is shown",
         script({R"(print {"event":"error","message":"一つ目"})",
                 R"(print {"event":"error","message":"二つ目"})", "exit 1"}),
         std::nullopt, l + "がエラーを返しました（詳細: 二つ目）"},
        {"an error wins over the exit code", script({R"(print {"event":"error","message":"m"})"}),
         std::nullopt, l + "がエラーを返しました（詳細: m）"},
        {"a result and done with another exit code", script({kResultA, kDone, "exit 3"}),
         std::nullopt, l + "が途中で終わりました（終了コード 3）"},
        {"death by a signal reads as its negative number", script({kResultA, kDone, "signal 9"}),
         std::nullopt, l + "が途中で終わりました（終了コード -9）"},
        {"a crash", script({"signal 11"}), std::nullopt,
         l + "が途中で終わりました（終了コード -11）"},
        {"only an empty result", script({R"(print {"event":"result","segments":[]})", kDone}),
         std::vector<StageSegment>{}, ""},
        {"carriage returns, bad lines and a last line without a line feed",
         script({"print {\"event\":\"loaded\"}\r", "print not json", R"(print {"event":"nope"})",
                 kResultA, R"(bytes 7b226576656e74223a22646f6e65227d)"}),
         a, ""},
        {"a line that is not UTF-8 ends the output; later writes fail",
         script({kResultA, kDone, "bytes ff0a", "sleep 300", kResultA}), std::nullopt,
         l + "が途中で終わりました（終了コード -13）"},
        // The reader keeps no more than the longest line an event can be.
        {"a line longer than any event ends the output",
         script({kResultA, kDone, "endless-line 40", "print", kResultA, kDone}), std::nullopt,
         l + "が途中で終わりました（終了コード -13）"},
        {"progress drawn with carriage returns alone is one such line",
         script({"cr-progress 700000", "print", kResultA, kDone}), std::nullopt,
         l + "が途中で終わりました（終了コード -13）"},
        {"voice spans are not a transcription",
         script({R"(print {"event":"result","segments":[{"start":0,"end":1,"group":2}]})", kDone}),
         std::nullopt, l + "が、文字起こしではない結果を返しました"},
    };
    // The files are numbered because the case names are sentences, and so that no case finds files
    // left by another.
    int n = 0;
    for (const auto& c : cases) {
        const auto w = wav("case" + std::to_string(n++) + ".wav", c.script);
        const auto result = transcribe(w);
        if (c.segments) {
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().debug();
            EXPECT_EQ(*result, *c.segments) << c.name;
        } else {
            ASSERT_FALSE(result.has_value()) << c.name;
            // The whole error is compared, so its wording for the user is part of what is checked.
            EXPECT_EQ(result.error(), WorkError::failed(c.error)) << c.name;
        }
    }
}

// Five progress lines give three reports. 1 of 4 is 0.25, 9 of 4 is cut to 1 and -1 of 4 is raised
// to 0, while totals of 0 and -2 give no fraction and are not reported. The text of 20000
// characters must come back uncut.
TEST_F(SidecarRunTest, ProgressIsReportedAsAClampedFractionAndLongLinesArriveWhole) {
    const std::string long_text(20000, 'x');
    const auto w =
        wav("p.wav", script({R"(print {"event":"progress","done_seconds":1,"total_seconds":4})",
                             R"(print {"event":"progress","done_seconds":1,"total_seconds":0})",
                             R"(print {"event":"progress","done_seconds":1,"total_seconds":-2})",
                             R"(print {"event":"progress","done_seconds":9,"total_seconds":4})",
                             R"(print {"event":"progress","done_seconds":-1,"total_seconds":4})",
                             R"(print {"event":"result","segments":[{"start":0,"end":1,"text":")" +
                                 long_text + R"("}]})",
                             kDone}));
    const auto result = transcribe(w);
    ASSERT_TRUE(result.has_value()) << result.error().debug();
    EXPECT_EQ(reporter_.reports, (std::vector<float>{0.25f, 1.0f, 0.0f}));
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].text, long_text);
}

// The group number 7 is handed through as it is, and the second from 0 to 1 becomes 0 to 1000
// milliseconds.
TEST_F(SidecarRunTest, VoiceGroupingTakesSpansAndAnEmptyTranscription) {
    const auto spans = wav(
        "s.wav",
        script({R"(print {"event":"result","segments":[{"start":0,"end":1,"group":7}]})", kDone}));
    EXPECT_EQ(settings().group_voices(spans, std::nullopt, reporter_),
              (std::vector<VoiceSpan>{{0, 1000, 7}}));
    // An empty list has no entry that could be of the wrong kind, so voice grouping accepts it
    // just as transcription does.
    const auto empty = wav("e.wav", script({R"(print {"event":"result","segments":[]})", kDone}));
    EXPECT_EQ(settings().group_voices(empty, std::nullopt, reporter_), std::vector<VoiceSpan>{});
    // Segments with text are refused here, the counterpart of the spans that `transcribe` refuses.
    const auto text = wav("t.wav", script({kResultA, kDone}));
    EXPECT_EQ(settings().group_voices(text, 2, reporter_),
              std::unexpected(WorkError::failed(
                  "話し手の区別の AI モデルが、声の区間ではない結果を返しました")));
}

// The data folder reached through its descriptor is named by the folder's own path, which the user
// can find, not by the descriptor's.
TEST_F(SidecarRunTest, MissingPartsOfAHeldDataFolderAreNamedByTheFoldersPath) {
    const fs::path data = dir_ / "held";
    fs::create_directories(data);
    auto folder = base::open_folder_path(data);
    ASSERT_TRUE(folder);
    // The held path leads through the open descriptor, so `folder` has to stay alive for as long
    // as `held` is used.
    auto held = base::held_folder_path(folder->get());
    ASSERT_TRUE(held);
    // With an empty environment no variable names the parts, so they are looked for in their
    // default places below the data folder.
    PathSettings in_held(*held, base::Environment::from_map({}), starter_, kFast);
    // Canonical, because the temporary folder may itself be reached through a symbolic link, while
    // the message names the real location.
    const auto named = default_transcriber_paths(fs::canonical(data));
    EXPECT_EQ(in_held.transcribe(wav("h.wav", script({kResultA, kDone})), reporter_),
              std::unexpected(WorkError::failed(
                  "文字起こしの AI モデルが、このパソコンにまだありません（探した場所: " +
                  named.program.string() + " と " + named.model_folder.string() +
                  "）。設定の「AI モデル」からダウンロードできます")));
}

// The parts in their default places below a data folder reached through its descriptor: the
// program is started, and handed its voice and models, by the folder's own path, which a wrapper
// running as another user or in a sandbox can open too; "/proc/<pid>/fd/<n>" serves only this
// process and its children.
TEST_F(SidecarRunTest, PartsOfAHeldDataFolderAreHandedOnByTheFoldersRealPath) {
    const fs::path data = dir_ / "held";
    const fs::path parts = data / "ai" / "transcriber";
    fs::create_directories(parts / "sorvenda-asr");
    // `copy_file` also copies the permissions, so the copy keeps its execute bit and can be
    // started.
    fs::copy_file(SORVENDA_FAKE_ASR_PATH, parts / "sorvenda-asr" / "sorvenda-asr");
    fs::create_directories(parts / "model");
    write_file_bytes(parts / "model" / "model.bin", "m");
    fs::create_directories(parts / "voice");
    write_file_bytes(parts / "voice" / "segmentation.onnx", "seg");
    write_file_bytes(parts / "voice" / "embedding.onnx", "emb");
    const std::string voice_script =
        script({R"(print {"event":"result","segments":[{"start":0,"end":1,"group":0}]})", kDone});
    // Written directly instead of with `wav`, which would place the files outside the data folder.
    write_file_bytes(data / "v.wav", "RIFF");
    write_file_bytes(data / "v.wav.script", voice_script);
    write_file_bytes(data / "t.wav", "RIFF");
    write_file_bytes(data / "t.wav.script", script({kResultA, kDone}));

    auto folder = base::open_folder_path(data);
    ASSERT_TRUE(folder);
    auto held = base::held_folder_path(folder->get());
    ASSERT_TRUE(held);
    PathSettings in_held(*held, base::Environment::from_map({}), starter_, kFast);
    const fs::path real = fs::canonical(data);
    const fs::path real_parts = real / "ai" / "transcriber";

    // The sound files are given by the held path too, yet the argument lists below expect their
    // real paths.
    ASSERT_TRUE(in_held.transcribe(*held / "t.wav", reporter_).has_value());
    ASSERT_TRUE(in_held.group_voices(*held / "v.wav", 2, reporter_).has_value());
    struct Run {
        fs::path wav;
        std::vector<std::string> args;
    };
    for (const Run& run :
         {Run{real / "t.wav",
              {(real / "t.wav").string(), (real_parts / "model").string(), "--threads", "4"}},
          Run{real / "v.wav",
              {"--voice-group", (real / "v.wav").string(),
               (real_parts / "voice" / "segmentation.onnx").string(),
               (real_parts / "voice" / "embedding.onnx").string(), "--people", "2", "--threads",
               "4"}}}) {
        SCOPED_TRACE(run.wav.string());
        // The fake records the path it was started by, followed by a line feed.
        const auto program = read_file_bytes(run.wav.string() + ".program");
        EXPECT_EQ(program, (real_parts / "sorvenda-asr" / "sorvenda-asr").string() + "\n");
        const auto args = lines_of(read_file_bytes(run.wav.string() + ".args"));
        EXPECT_EQ(args, run.args);
        for (const auto& arg : args)
            EXPECT_EQ(arg.find("/proc/"), std::string::npos) << arg;
    }
}

TEST_F(SidecarRunTest, MissingPartsAreReportedBeforeAnythingStartsAndAFailedStartGivesItsCause) {
    const auto w = wav("m.wav", script({kResultA, kDone}));
    const auto missing_model = (dir_ / "no-model").string();
    // The message lists all the places that were searched, so it names the program although only
    // the model folder is missing.
    EXPECT_EQ(settings({{"SORVENDA_ASR_MODEL", missing_model}}).transcribe(w, reporter_),
              std::unexpected(WorkError::failed(
                  "文字起こしの AI モデルが、このパソコンにまだありません（探した場所: " +
                  std::string(SORVENDA_FAKE_ASR_PATH) + " と " + missing_model +
                  "）。設定の「AI モデル」からダウンロードできます")));
    const auto missing_embedding = (dir_ / "no-embedding.onnx").string();
    EXPECT_EQ(settings({{"SORVENDA_VOICE_EMBEDDING", missing_embedding}})
                  .group_voices(w, std::nullopt, reporter_),
              std::unexpected(WorkError::failed(
                  "話し手の区別の AI モデルが、このパソコンにまだありません（探した場所: " +
                  std::string(SORVENDA_FAKE_ASR_PATH) + "、" + segmentation_ + "、" +
                  missing_embedding + "）。設定の「AI モデル」からダウンロードできます")));
    // A started fake would have left this file, as neither of the two calls above may do.
    EXPECT_FALSE(fs::exists(w.string() + ".args")) << "nothing was started";

    // Root may read any file, but executes none without an execute bit.
    const auto plain = dir_ / "plain";
    write_file_bytes(plain, "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    // The file exists, so the check for missing parts lets it pass. Only the start itself fails,
    // with EACCES, which is 13, and the system's text for it becomes the detail of the message.
    EXPECT_EQ(
        settings({{"SORVENDA_ASR_EXE", plain.string()}}).transcribe(w, reporter_),
        std::unexpected(WorkError::failed(
            "文字起こしの AI モデルを起動できません（詳細: Permission denied (os error 13)）")));
}

// Runs `transcribe` on its own thread, as the processing thread would.
class BackgroundRun {
  public:
    // The thread captures `this`, so the object must stay where it was built. The settings and the
    // path are moved into the thread, but the reporter is only referred to and has to outlive the
    // run.
    BackgroundRun(PathSettings settings, fs::path wav, TestReporter& reporter)
        : thread_(
              [this, settings = std::move(settings), wav = std::move(wav), &reporter]() mutable {
                  // Stored before `finished_` is set, so whoever sees `finished()` true can rely
                  // on the result being there.
                  result_ = settings.transcribe(wav, reporter);
                  finished_ = true;
              }) {}
    // Covers a test that returns early from a failed assertion: destroying a thread that is still
    // joinable would terminate the whole test program.
    ~BackgroundRun() {
        if (thread_.joinable())
            thread_.join();
    }
    // Waits for the run to end. Call it once only, since joining a second time throws.
    std::expected<std::vector<StageSegment>, WorkError> result() {
        thread_.join();
        return *result_;
    }
    bool finished() const { return finished_; }

  private:
    std::optional<std::expected<std::vector<StageSegment>, WorkError>> result_;
    std::atomic<bool> finished_{false};
    // Must stay the last member: the thread starts during construction and writes to the two
    // members above, which have to exist by then.
    std::thread thread_;
};

TEST_F(SidecarRunTest, PauseStopsTheProgramAndItsDescendantsAlsoWhenTheRunStartsPaused) {
    const auto w =
        wav("pause.wav", script({R"(print {"event":"loaded"})", "grandchild 30000",
                                 "session-child 30000", "sleep 30000", kResultA, kDone}));
    // Set before the run exists, so that its very first check already finds the pause.
    reporter_.pause = true;
    BackgroundRun run(settings(), w, reporter_);
    // Stopped at the first check, before or after it started the others; the one that left the
    // group with setsid() too.
    ASSERT_TRUE(wait_until([&] {
        // How many processes have started by now is open, so only their state is asked for. The
        // check for an empty list is needed because `all_in_state` is true for a count of 0.
        const auto pids = processes_of(w);
        return !pids.empty() && all_in_state(w, 'T', pids.size());
    }));
    reporter_.pause = false;
    // The three are the program, its grandchild and the session child. Waiting for all of them in
    // sleep also shows that the script went on after the pause.
    ASSERT_TRUE(wait_until([&] { return all_in_state(w, 'S', 3); }));
    reporter_.pause = true;
    EXPECT_TRUE(wait_until([&] { return all_in_state(w, 'T', 3); }));
    reporter_.pause = false;
    EXPECT_TRUE(wait_until([&] { return all_in_state(w, 'S', 3); }));

    // Cancel while suspended kills them all.
    reporter_.pause = true;
    ASSERT_TRUE(wait_until([&] { return all_in_state(w, 'T', 3); }));
    // The pause flag stays set, so the cancel has to work without the processes being resumed
    // first.
    reporter_.cancel = true;
    EXPECT_EQ(run.result(), std::unexpected(WorkError::cancelled()));
    EXPECT_TRUE(wait_until([&] {
        reap_orphans();
        return processes_of(w).empty();
    }));
}

TEST_F(SidecarRunTest, CancelEndsARunWhoseGrandchildHoldsTheOutputOpen) {
    // The program is done and gone, but its grandchild keeps the output from ending.
    const auto w = wav("grand.wav", script({kResultA, kDone, "grandchild 30000", "exit 0"}));
    BackgroundRun run(settings(), w, reporter_);
    ASSERT_TRUE(wait_until([&] { return fs::exists(w.string() + ".grandchild"); }));
    // The file holds the process id, which tells the grandchild from the program in the wait
    // below, as both share one command line.
    const pid_t grandchild = std::stoi(read_file_bytes(w.string() + ".grandchild"));
    // The program's own end may take a while under a sanitizer's exit checks.
    EXPECT_TRUE(wait_until([&] { return processes_of(w) == std::vector<pid_t>{grandchild}; }))
        << processes_of(w).size();
    reporter_.cancel = true;
    // A result, `done` and exit code 0 had all come in, but the cancel still decides because the
    // output had not ended.
    EXPECT_EQ(run.result(), std::unexpected(WorkError::cancelled()));
    EXPECT_TRUE(wait_until([&] {
        reap_orphans();
        return processes_of(w).empty();
    }));
}

TEST_F(SidecarRunTest, CancelEndsAProgramThatClosedItsOutputButRunsOn) {
    const auto w = wav("stuck.wav", script({kResultA, kDone, "close-stdout", "sleep 30000"}));
    BackgroundRun run(settings(), w, reporter_);
    ASSERT_TRUE(wait_until([&] { return fs::exists(w.string() + ".pid"); }));
    std::this_thread::sleep_for(100ms);  // well past the end of its output
    // The run must neither end nor kill the program merely because its output has closed.
    EXPECT_EQ(processes_of(w).size(), 1u);
    reporter_.cancel = true;
    EXPECT_EQ(run.result(), std::unexpected(WorkError::cancelled()));
    // Checked at once and without waiting: there are no grandchildren here, and the run may not
    // return before its own program is gone.
    EXPECT_TRUE(processes_of(w).empty());
}

// The session child has left the program's process group, so a signal to the group alone would not
// reach it.
TEST_F(SidecarRunTest, NothingTheProgramStartedOutlivesTheRun) {
    struct Case {
        const char* name;
        bool cancel;
    };
    for (const Case c : {Case{"done", false}, Case{"cancelled", true}}) {
        SCOPED_TRACE(c.name);
        // Without cancel, the run ends once the program has ended and nothing holds its output.
        const auto w = wav(std::string(c.name) + ".wav",
                           c.cancel ? script({"grandchild 30000", "session-child 30000",
                                              "sleep 30000", kResultA, kDone})
                                    : script({kResultA, kDone, "session-child 30000", "exit 0"}));
        BackgroundRun run(settings(), w, reporter_);
        // Makes sure that the descendant exists before the cancel. An earlier cancel could end the
        // program before it had started anything, and the test would show nothing.
        ASSERT_TRUE(wait_until([&] { return fs::exists(w.string() + ".session-child"); }));
        reporter_.cancel = c.cancel;
        const auto result = run.result();
        EXPECT_EQ(result.has_value(), !c.cancel);
        EXPECT_TRUE(wait_until([&] {
            reap_orphans();
            return processes_of(w).empty();
        })) << processes_of(w).size();
        // The reporter is shared by both cases, so a cancel must not be left set for a later run.
        reporter_.cancel = false;
    }
}

// `stoi` throws on an empty or missing number, so wait for the file before calling this.
pid_t pid_in(const fs::path& file) {
    return std::stoi(read_file_bytes(file.string()));
}

TEST_F(SidecarRunTest, CancelAndTheRunsEndAnswerWhateverTheProgramDoesToItsKeeper) {
    const std::string l = "文字起こしの AI モデル";
    struct Case {
        const char* name;
        const char* keeper_command;
        bool cancel;
        // None accepts any error, for the case in which two outcomes are possible.
        std::optional<WorkError> result;
    };
    // The code -9 is expected even where the script ends with `exit 0`, because with the keeper
    // stopped or killed that exit code does not reach the run.
    const Case cases[] = {
        {"stopped keeper, cancel", "stop-keeper", true, WorkError::cancelled()},
        // The end of a program whose keeper was stopped cannot be known.
        {"stopped keeper, the program ends", "stop-keeper", false,
         WorkError::failed(l + "が途中で終わりました（終了コード -9）")},
        {"killed keeper, cancel", "kill-keeper", true, std::nullopt},
        {"killed keeper, the run ends by itself", "kill-keeper", false,
         WorkError::failed(l + "が途中で終わりました（終了コード -9）")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The grandchild that left the group with setsid() holds the output open.
        const auto w = wav(
            std::string(c.keeper_command) + (c.cancel ? "-cancel" : "") + ".wav",
            script({R"(print {"event":"loaded"})", "setsid-grandchild 30000", "grandchild 30000",
                    kResultA, kDone, c.keeper_command, c.cancel ? "sleep 30000" : "exit 0"}));
        // Reset before the run starts, or it would see the cancel of the previous case.
        reporter_.cancel = false;
        BackgroundRun run(settings(), w, reporter_);
        ASSERT_TRUE(wait_until([&] { return fs::exists(w.string() + ".keeper"); }));
        const pid_t keeper = pid_in(w.string() + ".keeper");
        reporter_.cancel = c.cancel;
        // Polls instead of calling `result()`, which would block forever on a run that hangs and
        // so hide which case failed.
        const bool answered = wait_until([&] { return run.finished(); });
        if (!answered) {
            // Let a run that hangs on its keeper end, so that the failure is reported.
            ::kill(keeper, SIGCONT);
            ::kill(pid_in(w.string() + ".setsid-grandchild"), SIGKILL);
            reporter_.cancel = true;
        }
        const auto result = run.result();
        EXPECT_TRUE(answered);
        // A killed keeper may take the program with it before the cancel is seen.
        if (c.result)
            EXPECT_EQ(result, std::unexpected(*c.result));
        else
            EXPECT_FALSE(result.has_value());
        EXPECT_TRUE(wait_until([&] { return processes_of(w).empty(); })) << processes_of(w).size();
        // Asked before `reap_orphans`, which could collect a keeper that the run had left unwaited
        // and so hide it.
        EXPECT_EQ(sorvenda::testing::proc_state(keeper), '?');
        reap_orphans();
    }
}

// Tests the reader by itself, with a plain pipe in place of a program's output.
TEST(SidecarReader, StopsWhenTheReceiverIsGoneEvenWhileTheOutputStaysOpen) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Held open to the end of the test, so the reader never gets an end of file that would stop it
    // anyway.
    base::UniqueFd write_end(fds[1]);
    auto channel = make_line_channel();
    // In an optional, so that the receiver can be destroyed in the middle of the test while the
    // reader still runs.
    std::optional<LineReceiver> receiver(std::move(channel.receiver));
    std::thread reader(sidecar_stdout_reader_main, std::move(channel.sender),
                       base::UniqueFd(fds[0]));
    // One complete line and the start of another. The first arrives as "a" without its carriage
    // return, and the unfinished "b" must not be delivered, so the second `receive` times out.
    ASSERT_EQ(::write(write_end.get(), "a\r\nb", 4), 4);
    std::string line;
    ASSERT_EQ(receiver->receive(sorvenda::testing::limits::scaled(5s), line),
              LineReceiver::Received::line);
    EXPECT_EQ(line, "a");
    EXPECT_EQ(receiver->receive(20ms, line), LineReceiver::Received::timed_out);
    // From here on the pipe is silent, so the reader has to notice the missing receiver without
    // any new input to wake it.
    receiver.reset();
    reader.join();  // returns although the write end is still open
}

}  // namespace
}  // namespace sorvenda::recognition
