/*
 * Checks how the core answers whether a recording is running, and which of the default service
 * ports work, refuse or wait for AI parts on disk. The first question is put through a registry,
 * before and after a core is registered and its recording slot filled. The port tests build a
 * fresh set over a temporary data folder, some with the programs and models named in environment
 * variables. A gate that is closed gives the fixed text about missing parts; one that is open lets
 * the job start, and the error then comes from the program that ran.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "app/core_registry.h"
#include "app/default_ports.h"
#include "core_fixture.h"
#include "ports/readiness_gates.h"

namespace sorvenda::app {
namespace {

// ActiveRecording is only declared here; the answer depends on the slot's occupation alone, so a
// stand-in pointer that is never dereferenced is enough to occupy it.
std::shared_ptr<app::ActiveRecording> stand_in_recording() {
    // The aliasing constructor shares ownership of the int while pointing elsewhere. The last copy
    // therefore deletes the int, and the incomplete type needs no destructor.
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<app::ActiveRecording>(
        owner, reinterpret_cast<app::ActiveRecording*>(owner.get()));
}

class CoreStateTest : public testing::CoreTest {
  protected:
    // A program and a model named in the environment, and the error the gate then answers with.
    struct GateCase {
        std::string program;
        std::string model;
        std::string text;
    };

    // For each case, the error `run` gets from the service ports made with the case's program
    // and model in `program_var` and `model_var`.
    template <class Run>
    void expect_gate_errors(const char* program_var, const char* model_var,
                            const std::vector<GateCase>& cases, Run run) {
        // Both variables are set before the ports are made and stay set while the case runs, so it
        // does not matter at which of the two moments they are read. The last argument 1
        // overwrites the value of the previous case.
        for (const auto& c : cases) {
            ::setenv(program_var, c.program.c_str(), 1);
            ::setenv(model_var, c.model.c_str(), 1);
            const auto set = make_service_ports(data_dir(), nullptr, nullptr);
            // The whole error is compared, kind and text, so a gate that opens and a gate that
            // stays closed cannot be confused.
            EXPECT_EQ(run(set), ports::WorkError::failed(c.text)) << c.program << " " << c.model;
        }
        ::unsetenv(program_var);
        ::unsetenv(model_var);
    }
};

TEST_F(CoreStateTest, RecordingInProgressFollowsTheSlotOnceTheCoreIsRegistered) {
    auto registry = std::make_shared<CoreRegistry>();
    // The function is made while the registry is empty and kept. It has to look up the core on
    // each call, or it would go on answering false after the registration below.
    auto in_progress = recording_in_progress(registry);
    EXPECT_FALSE(in_progress());

    auto core = start();
    registry->put(core);
    EXPECT_FALSE(in_progress());
    core->recording->with([](auto& slot) { slot = stand_in_recording(); });
    EXPECT_TRUE(in_progress());
    // A function made now gives the same answer as the one made before the core existed.
    EXPECT_TRUE(ports::recording_in_progress_once(recording_in_progress(registry)));
    core->recording->with([](auto& slot) { slot.reset(); });
    EXPECT_FALSE(in_progress());
    // An empty function means nobody can tell, and that counts as no recording.
    EXPECT_FALSE(ports::recording_in_progress_once({}));
}

// Never asks for a cancel or a pause, so a job ends by its own result.
class NullReporter final : public ports::StageReporter {
  public:
    void report(float) override {}
    bool cancel_requested() override { return false; }
    bool paused() override { return false; }
};

class CountingNotifier final : public ports::Notifier {
  public:
    int shown = 0;
    void notify(std::string_view, std::string_view) override { ++shown; }
};

// Ignores its input and answers with one agenda item, which shows that the call reached this
// object and not a built-in model.
class ChattyModel final : public ports::MinutesModel {
  public:
    std::expected<minutes::MinutesContent, ports::WorkError> run_minutes_llm_job(
        std::span<const ports::SpeakerLine>, const minutes::MinutesSpec&, bool,
        ports::StageReporter&) override {
        minutes::MinutesContent content;
        content.agenda.push_back("予算");
        return content;
    }
};

TEST_F(CoreStateTest, DefaultPortsRefuseTheHotKeyAndGateOnlyTheRecognitionPorts) {
    auto notifier = std::make_shared<CountingNotifier>();
    auto model = std::make_shared<ChattyModel>();
    const auto set = make_service_ports(data_dir(), notifier, model);
    NullReporter reporter;

    EXPECT_EQ(set.bookmark_shortcut->register_shortcut().error(), ports::WorkError::not_ready());
    // Nothing was registered, and unregistering is still allowed.
    set.bookmark_shortcut->unregister_shortcut();
    // No gate: the given model answers although no AI part is on disk.
    auto content = set.minutes_model->run_minutes_llm_job({}, {}, false, reporter);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->agenda, std::vector<std::string>{"予算"});
    set.notifier->notify("タイトル", "本文");
    EXPECT_EQ(notifier->shown, 1);

    // Taken before the port is asked, so the port's real clock can be equal or later but not
    // earlier.
    const auto before = std::time(nullptr);
    EXPECT_GE(set.clock->now(), before);
    EXPECT_TRUE(set.disk_space->free_bytes(dir_.path()));
    // The file does not exist either, but the gate answers first and its text is the one that
    // comes back.
    EXPECT_EQ(set.transcriber->transcribe("x.wav", reporter).error(),
              ports::WorkError::failed(std::string(ports::kAiPartsMissingText)));

    // A copy shares every port.
    const ports::ServicePorts copy = set;
    // Comparing the pointers shows that the copy holds the same objects, not new ones of the same
    // kind.
    EXPECT_EQ(copy.echo_remover, set.echo_remover);
    EXPECT_EQ(copy.minutes_model, set.minutes_model);
}

// The recognition gate opens once the program is an executable file and the model folder holds
// its model; the run behind it is real.
TEST_F(CoreStateTest, TheRecognitionGateOpensWhenTheProgramAndModelFolderAreThere) {
    namespace fs = std::filesystem;
    fs::create_directories(data_dir());
    // An ordinary file without permission to run, for the case where the program exists but cannot
    // be executed.
    const auto plain = data_dir() / "plain";
    sorvenda::testing::write_file_bytes(plain, "");
    // This file makes the data folder itself pass as a model folder; empty-model has none and does
    // not.
    sorvenda::testing::write_file_bytes(data_dir() / "model.bin", "");
    fs::create_directories(data_dir() / "empty-model");
    const std::string missing(ports::kAiPartsMissingText);
    NullReporter reporter;
    // /bin/true ends at once with code 0, so the first case fails with the message about an early
    // end, which proves that the program was really started. The others fail one condition each: a
    // program that is not executable, a model folder that is absent, one that is empty, and a
    // directory in the program's place. A directory usually has its execute bits set, so testing
    // permissions alone would let /bin through.
    expect_gate_errors(
        "SORVENDA_ASR_EXE", "SORVENDA_ASR_MODEL",
        {
            {"/bin/true", data_dir().string(),
             "文字起こしの AI モデルが途中で終わりました（終了コード 0）"},
            {plain.string(), data_dir().string(), missing},
            {"/bin/true", (data_dir() / "no-model").string(), missing},
            {"/bin/true", (data_dir() / "empty-model").string(), missing},
            {"/bin", data_dir().string(), missing},
        },
        [&](const auto& set) { return set.transcriber->transcribe("x.wav", reporter).error(); });
}

// The minutes gate opens once the server program and the model are regular files; the job behind
// it is real.
TEST_F(CoreStateTest, TheMinutesGateOpensWhenTheServerAndModelAreThere) {
    namespace fs = std::filesystem;
    fs::create_directories(data_dir());
    // Here the variable names the model file itself, not a folder as for recognition. Being there
    // is enough for the gate, so the file may be empty.
    const auto model = data_dir() / "model.gguf";
    sorvenda::testing::write_file_bytes(model, "");
    const std::string missing(ports::kAiPartsMissingText);
    NullReporter reporter;
    const std::vector<ports::SpeakerLine> lines = {{"予算の話", transcript::Speaker::own()}};
    // As above, the exit code of /bin/true marks the open gate; the other two cases take away the
    // model and then the program.
    expect_gate_errors(
        "SORVENDA_LLAMA_EXE", "SORVENDA_LLAMA_MODEL",
        {
            {"/bin/true", model.string(), "議事録の AI モデルが途中で終わりました（終了コード 0）"},
            {"/bin/true", (data_dir() / "no-model.gguf").string(), missing},
            {"/bin", model.string(), missing},
        },
        [&](const auto& set) {
            return set.minutes_model->run_minutes_llm_job(lines, {}, true, reporter).error();
        });
}

TEST_F(CoreStateTest, TheEchoRemoverPortCleansARecording) {
    namespace fs = std::filesystem;
    const auto set = make_service_ports(data_dir(), nullptr, nullptr);
    fs::create_directories(data_dir());
    // The header is given the size of the sound data in bytes, 6,400, and has to match the zeros
    // appended after it.
    const auto header = recording_files::wav_header(3200 * 2);
    const std::string wav =
        std::string(reinterpret_cast<const char*>(header.data()), header.size()) +
        std::string(3200 * 2, '\0');
    sorvenda::testing::write_file_bytes(data_dir() / "own.wav", wav);
    sorvenda::testing::write_file_bytes(data_dir() / "remote.wav", wav);
    NullReporter reporter;
    // Both timing lists are empty, and the removal still has to succeed.
    auto done = set.echo_remover->remove_echo(data_dir() / "own.wav", data_dir() / "remote.wav", {},
                                              {}, data_dir() / "clean.wav", reporter);
    ASSERT_TRUE(done) << done.error().debug();
    // The cleaned file keeps the length of the input, so positions in the recording stay valid.
    EXPECT_EQ(fs::file_size(data_dir() / "clean.wav"), wav.size());
}

}  // namespace
}  // namespace sorvenda::app
