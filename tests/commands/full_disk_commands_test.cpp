// A disk that fills up while a meeting is processed, as the page meets it through its commands:
// the job ends, and the meeting reads failed with the disk's reason even though the store could
// not take the failure, until room is made and the next tick writes it; a meeting queued behind
// it starts on that tick.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/ending.h"
#include "app/recording.h"
#include "app/small_disk.h"
#include "app/start_core.h"
#include "app/supervisor.h"
#include "commands/core_fixture_calls.h"
#include "processing/job_runner.h"
#include "processing/job_state.h"
#include "recording_files/recording_files.h"
#include "store/meetings.h"
#include "store/status_transitions.h"
#include "store/store_error.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"

namespace sorvenda::commands {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Hears one line in every voice; `before_answer` runs first (the test fills the disk there).
// With `until_cancelled` it then runs until the job is cancelled.
class OneLineTranscriber final : public ports::Transcriber {
  public:
    std::expected<std::vector<transcript::StageSegment>, ports::WorkError> transcribe(
        const std::filesystem::path&, ports::StageReporter& reporter) override {
        if (before_answer)
            std::exchange(before_answer, nullptr)();
        if (std::exchange(until_cancelled, false)) {
            running.store(true);
            while (!reporter.cancel_requested())
                reporter.wait_for_cancel(100ms);
            return std::unexpected(ports::WorkError::cancelled());
        }
        return std::vector<transcript::StageSegment>{{1000, 2000, "こんにちは"}};
    }
    std::function<void()> before_answer;
    bool until_cancelled = false;
    std::atomic<bool> running{false};
};

class OneItemMinutes final : public ports::MinutesModel {
  public:
    std::expected<minutes::MinutesContent, ports::WorkError> run_minutes_llm_job(
        std::span<const ports::SpeakerLine>, const minutes::MinutesSpec&, bool,
        ports::StageReporter&) override {
        if (before_answer)
            std::exchange(before_answer, nullptr)();
        minutes::MinutesContent content;
        content.agenda = {"進め方"};
        return content;
    }
    std::function<void()> before_answer;
};

class FullDiskCommandsTest : public testing::CommandCoreTest {
  protected:
    void SetUp() override {
        disk_.emplace(data_dir(), "24m");
        if (!disk_->mounted())
            GTEST_SKIP() << "cannot mount a small file system: " << disk_->refusal();
        start();
    }
    void start() {
        auto set = recording_ports();
        set.transcriber = transcriber_;
        set.minutes_model = minutes_;
        start_recording_core(set);
        if (HasFatalFailure())
            return;
        states_->put(core_);
        registry_->put(core_);
    }
    void TearDown() override {
        if (core_)
            core_->job_runner->stop();
        core_.reset();
        disk_.reset();
    }

    // A recorded meeting whose own voice holds a second of sound and whose remote voice is
    // empty: one line, no echo removal.
    std::int64_t recorded_meeting() {
        auto id = store::insert_recording_meeting(core_->store, "定例", clock_->now() - 3600);
        EXPECT_TRUE(id);
        EXPECT_TRUE(store::mark_recorded(core_->store, *id, 1));
        const auto folder = recording_files::meeting_folder(data_dir(), *id);
        std::filesystem::create_directories(folder);
        for (auto [voice, samples] : {std::pair{ports::Voice::Own, std::size_t{16000}},
                                      std::pair{ports::Voice::Remote, std::size_t{0}}}) {
            const auto header = recording_files::wav_header(samples * 2);
            std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
            bytes.append(samples * 2, '\0');
            sorvenda::testing::write_file_bytes(recording_files::voice_wav_path(folder, voice),
                                                bytes);
            sorvenda::testing::write_file_bytes(recording_files::timing_file_path(folder, voice),
                                                "");
        }
        return *id;
    }

    // The answer of a command on one meeting, which must resolve.
    Json answered(std::string_view command, std::int64_t id, std::string_view more = "") {
        const CallAnswer got = answer(command, fmt::format(R"({{"meetingId":{}{}}})", id, more));
        EXPECT_TRUE(got.resolved) << command << ": " << got.json_text();
        return Json::parse(got.json_text());
    }
    CallAnswer refused(std::string_view command, std::int64_t id) {
        const CallAnswer got = answer(command, fmt::format(R"({{"meetingId":{}}})", id));
        EXPECT_FALSE(got.resolved) << command << ": " << got.json_text();
        return got;
    }

    void wait_until_no_job() {
        const auto deadline =
            std::chrono::steady_clock::now() + sorvenda::testing::limits::scaled(20s);
        while (core_->processing->with([](auto& slot) { return slot.has_value(); }) ||
               !core_->job_runner->idle()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the job did not end";
            std::this_thread::sleep_for(1ms);
        }
    }

    std::optional<app::testing::SmallDisk> disk_;
    std::shared_ptr<OneLineTranscriber> transcriber_ = std::make_shared<OneLineTranscriber>();
    std::shared_ptr<OneItemMinutes> minutes_ = std::make_shared<OneItemMinutes>();
    std::shared_ptr<app::CoreRegistry> registry_ = std::make_shared<app::CoreRegistry>();
};

TEST_F(FullDiskCommandsTest, AFailureTheStoreRefusedIsShownRetriedAndWrittenOnceThereIsRoom) {
    struct Case {
        const char* name;
        bool fill_in_minutes;  // else while the voices are heard
        const char* failed_stage;
    };
    const std::vector<Case> cases = {
        {"transcription", false, "transcription"},
        // The minutes are made; the completed meeting is what the disk cannot take.
        {"minutes", true, "speaker_attribution"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t id = recorded_meeting();
        auto fill = [this] { disk_->fill(); };
        (c.fill_in_minutes ? minutes_->before_answer : transcriber_->before_answer) = fill;
        ::testing::internal::CaptureStderr();
        // One person: no voice grouping.
        EXPECT_EQ(answered("start_processing", id, R"(,"people":1)")["status"], "processing");
        wait_until_no_job();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("database or disk is full"), std::string::npos) << log;

        app::RecordingSupervisor supervisor(registry_, {});
        for (int tick = 0; tick < 2; ++tick) {
            EXPECT_EQ(answered("get_meeting", id)["status"], "failed");
            const Json list = Json::parse(answer("list_meetings").json_text());
            ASSERT_FALSE(list.empty());
            EXPECT_EQ(list[0]["id"], id);
            EXPECT_EQ(list[0]["status"], "failed");
            const Json failure = answered("processing_failure", id);
            ASSERT_TRUE(failure.is_object()) << failure.dump();
            EXPECT_EQ(failure["stage"], c.failed_stage);
            EXPECT_EQ(failure["reason"], processing::kDiskFullRetryText);
            EXPECT_EQ(refused("cancel_processing", id).json_text(),
                      R"("この会議は整形処理中でも順番待ちでもありません")");
            // Retried while the disk is still full: refused in the program's words, and it stays
            // failed.
            EXPECT_EQ(refused("retry_processing", id).json_text(),
                      Json(std::string(store::kDiskFullSaveText)).dump());
            supervisor.tick();
        }
        EXPECT_EQ(store::read_failure(core_->store, id).value(), std::nullopt);

        disk_->make_room();
        supervisor.tick();
        auto stored = store::read_failure(core_->store, id);
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ(store::processing_stage_text((*stored)->stage), c.failed_stage);
        EXPECT_EQ((*stored)->reason, processing::kDiskFullRetryText);

        EXPECT_EQ(answered("retry_processing", id)["status"], "processing");
        wait_until_no_job();
        EXPECT_EQ(answered("get_meeting", id)["status"], "completed");
    }
}

// A cancel whose taking back the disk refuses: the meeting reads as taken back at once.
TEST_F(FullDiskCommandsTest, ACancelTheStoreRefusedReadsAsTakenBackAndIsWrittenOnceThereIsRoom) {
    const std::int64_t id = recorded_meeting();
    transcriber_->before_answer = [this] { disk_->fill(); };
    transcriber_->until_cancelled = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(answered("start_processing", id, R"(,"people":1)")["status"], "processing");
    const auto deadline = std::chrono::steady_clock::now() + sorvenda::testing::limits::scaled(20s);
    while (!transcriber_->running.load()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(answered("cancel_processing", id)["status"], "recorded");
    wait_until_no_job();
    ::testing::internal::GetCapturedStderr();

    app::RecordingSupervisor supervisor(registry_, {});
    supervisor.tick();  // still full: nothing written
    EXPECT_EQ(answered("get_meeting", id)["status"], "recorded");
    EXPECT_EQ(Json::parse(answer("list_meetings").json_text())[0]["status"], "recorded");
    EXPECT_EQ(answered("processing_failure", id), nullptr);
    auto row = store::read_meeting(core_->store, id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, store::MeetingStatus::Processing);

    disk_->make_room();
    supervisor.tick();
    row = store::read_meeting(core_->store, id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, store::MeetingStatus::Recorded);
    EXPECT_EQ(answered("start_processing", id, R"(,"people":1)")["status"], "processing");
    wait_until_no_job();
    EXPECT_EQ(answered("get_meeting", id)["status"], "completed");
}

// The job ends on the full disk and cannot hand its slot to the meeting queued behind it: the
// queue is taken up once room is made, not left waiting for a job that never comes.
TEST_F(FullDiskCommandsTest, AQueueTheFullDiskKeptFromItsNextJobGoesOnOnceThereIsRoom) {
    const std::int64_t first = recorded_meeting();
    const std::int64_t second = recorded_meeting();
    std::atomic<bool> second_queued{false};
    transcriber_->before_answer = [&] {
        const auto deadline =
            std::chrono::steady_clock::now() + sorvenda::testing::limits::scaled(20s);
        while (!second_queued.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        disk_->fill();
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(answered("start_processing", first, R"(,"people":1)")["status"], "processing");
    EXPECT_EQ(answered("start_processing", second, R"(,"people":1)")["status"], "queued");
    second_queued.store(true);
    wait_until_no_job();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(fmt::format("順番待ちの会議の整形処理を始められません（会議 {}）", second)),
              std::string::npos)
        << log;

    app::RecordingSupervisor supervisor(registry_, {});
    supervisor.tick();  // still full: the queue stays as it is
    EXPECT_EQ(answered("get_meeting", first)["status"], "failed");
    EXPECT_EQ(answered("get_meeting", second)["status"], "queued");
    wait_until_no_job();

    disk_->make_room();
    supervisor.tick();
    wait_until_no_job();
    EXPECT_EQ(answered("get_meeting", first)["status"], "failed");
    EXPECT_EQ(answered("get_meeting", second)["status"], "completed");
}

// Quit with a recording and a job under way, and started again while the disk is full: the
// start's repairs are kept as every refused move is, every read shows them, and the tick after
// room is made writes them, so that the commands on those meetings agree with what is shown.
TEST_F(FullDiskCommandsTest, AStartOnAFullDiskKeepsItsRepairsUntilATickWritesThem) {
    const auto recording = store::insert_recording_meeting(core_->store, "定例", clock_->now());
    ASSERT_TRUE(recording);
    const std::int64_t processing = recorded_meeting();
    ASSERT_EQ(store::mark_processing(core_->store, processing, store::MeetingStatus::Recorded),
              true);
    // The program ends; the next one starts on the full disk.
    core_->job_runner->stop();
    core_.reset();
    states_ = std::make_shared<StateRegistry>();
    registry_ = std::make_shared<app::CoreRegistry>();
    disk_->fill();
    ::testing::internal::CaptureStderr();
    start();
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(HasFatalFailure());

    const auto row_status = [this](std::int64_t id) {
        auto row = store::read_meeting(core_->store, id);
        EXPECT_TRUE(row && *row);
        return row && *row ? (*row)->status : store::MeetingStatus::Completed;
    };
    const auto statuses = [](const Json& meetings, const char* key) {
        std::map<std::int64_t, std::string> out;
        for (const auto& item : meetings) {
            const Json& meeting = key != nullptr ? item[key] : item;
            out[meeting["id"].get<std::int64_t>()] = meeting["status"].get<std::string>();
        }
        return out;
    };
    const std::map<std::int64_t, std::string> shown = {{*recording, "recorded"},
                                                       {processing, "failed"}};
    app::RecordingSupervisor supervisor(registry_, {});
    for (int tick = 0; tick < 2; ++tick) {
        EXPECT_EQ(answered("get_meeting", *recording)["status"], "recorded");
        EXPECT_EQ(answered("get_meeting", processing)["status"], "failed");
        EXPECT_EQ(statuses(Json::parse(answer("list_meetings").json_text()), nullptr), shown);
        const CallAnswer found = answer("search_meetings", R"({"query":"定例"})");
        ASSERT_TRUE(found.resolved) << found.json_text();
        EXPECT_EQ(statuses(Json::parse(found.json_text()), "meeting"), shown);
        EXPECT_EQ(answered("processing_failure", processing)["reason"],
                  app::kInterruptedProcessingReason);
        supervisor.tick();  // still full: nothing written
    }
    EXPECT_EQ(row_status(*recording), store::MeetingStatus::Recording);
    EXPECT_EQ(row_status(processing), store::MeetingStatus::Processing);

    disk_->make_room();
    supervisor.tick();
    EXPECT_EQ(row_status(*recording), store::MeetingStatus::Recorded);
    EXPECT_EQ(row_status(processing), store::MeetingStatus::Failed);
    EXPECT_EQ(refused("cancel_processing", processing).json_text(),
              R"("この会議は整形処理中でも順番待ちでもありません")");
    EXPECT_EQ(answered("rename_meeting", *recording, R"(,"title":"週次")")["title"], "週次");
    EXPECT_TRUE(
        answer("delete_meeting", fmt::format(R"({{"meetingId":{}}})", *recording)).resolved);
    EXPECT_EQ(answered("retry_processing", processing)["status"], "processing");
    wait_until_no_job();
    EXPECT_EQ(answered("get_meeting", processing)["status"], "completed");
}

// Stopped on a full disk, quit and started again while it is still full: the meeting reads
// recorded with its files' length, and rename and delete judge it as it reads. Both write the kept
// stop first, so that they answer the disk's sentence while it is full and work once there is
// room, without a tick.
TEST_F(FullDiskCommandsTest, AStopKeptOverAQuitReadsRecordedAndRenameAndDeleteTakeItAsItReads) {
    const std::int64_t id = begin().id;
    for (std::uint64_t at : {0, 1'000'000, 2'500'000})
        capture_->chunk(ports::Voice::Own, at, 16'000);
    capture_->wait_delivered();
    disk_->fill();
    ::testing::internal::CaptureStderr();
    const auto stopped = app::finish_recording(*core_, "週次", std::nullopt);
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(stopped->duration_seconds, 3);
    EXPECT_EQ(answered("get_meeting", id)["title"], "週次");

    app::end_core(*core_);
    core_->job_runner->stop();
    core_.reset();
    states_ = std::make_shared<StateRegistry>();
    registry_ = std::make_shared<app::CoreRegistry>();
    start();
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(HasFatalFailure());

    const Json shown = answered("get_meeting", id);
    EXPECT_EQ(shown["status"], "recorded");
    EXPECT_EQ(shown["duration_seconds"], 3);
    EXPECT_EQ(shown["title"], "週次");
    const std::string full = Json(std::string(store::kDiskFullSaveText)).dump();
    EXPECT_EQ(answer("rename_meeting", fmt::format(R"({{"meetingId":{},"title":"月次"}})", id)),
              testing::rejected(full));
    EXPECT_EQ(refused("delete_meeting", id).json_text(), full);
    EXPECT_TRUE(std::filesystem::exists(recording_files::meeting_folder(data_dir(), id)));

    disk_->make_room();
    const Json renamed = answered("rename_meeting", id, R"(,"title":"月次")");
    EXPECT_EQ(renamed["title"], "月次");
    EXPECT_EQ(renamed["status"], "recorded");
    EXPECT_EQ(renamed["duration_seconds"], 3);
    auto row = store::read_meeting(core_->store, id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, store::MeetingStatus::Recorded);
    EXPECT_EQ((*row)->duration_seconds, 3);
    // The stop's title is the store's now: no file is left holding the title it replaced.
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(recording_files::meeting_folder(data_dir(), id) /
                                        recording_files::stop_title_file_name())));
    EXPECT_TRUE(answer("delete_meeting", fmt::format(R"({{"meetingId":{}}})", id)).resolved);
    EXPECT_EQ(answered("get_meeting", id), nullptr);
}

// A stop the full disk refused, written by the supervisor's tick once there is room: the title
// file it was kept in goes with it, as after a stop the store took at once.
TEST_F(FullDiskCommandsTest, AStopATickWritesLeavesNoTitleFileBehind) {
    const std::int64_t id = begin().id;
    capture_->chunk(ports::Voice::Own, 0, 16'000);
    capture_->wait_delivered();
    const auto title_file =
        recording_files::meeting_folder(data_dir(), id) / recording_files::stop_title_file_name();
    disk_->fill();
    ::testing::internal::CaptureStderr();
    const auto stopped = app::finish_recording(*core_, "週次", std::nullopt);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(recording_files::read_stop_title(title_file.parent_path()), "週次");

    disk_->make_room();
    app::RecordingSupervisor(registry_, {}).tick();
    auto row = store::read_meeting(core_->store, id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, store::MeetingStatus::Recorded);
    EXPECT_EQ((*row)->title, "週次");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(title_file)));
}

// A database that cannot grow by another page: every command that writes the store answers the
// program's full-disk sentence, not SQLite's own text.
class FullDatabaseCommandsTest : public testing::CommandCoreTest {};

TEST_F(FullDatabaseCommandsTest, EveryRefusedWriteSaysTheDiskIsFullInTheProgramsWords) {
    const auto meeting = [&](const char* status) {
        auto id = store::insert_imported_meeting(core_->store, "定例", 1'700'000'000, 60);
        EXPECT_TRUE(id);
        sql(core_->store, fmt::format("UPDATE meetings SET status = '{}', failed_stage = "
                                      "'transcription', queued_seq = 1 WHERE id = {}",
                                      status, id.value_or(0)));
        return id.value_or(0);
    };
    struct Case {
        const char* command;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"rename_meeting",
         fmt::format(R"({{"meetingId":{},"title":"週次"}})", meeting("recorded"))},
        {"delete_meeting", fmt::format(R"({{"meetingId":{}}})", meeting("recorded"))},
        {"retry_processing", fmt::format(R"({{"meetingId":{}}})", meeting("failed"))},
        {"cancel_processing", fmt::format(R"({{"meetingId":{}}})", meeting("queued"))},
        {"add_dictionary_entry", R"({"input":{"correct":"議事録","variants":["ぎじろく"]}})"},
        {"set_microphone", R"({"name":"USB マイク"})"},
        {"set_default_finish_time", R"({"time":"18:30"})"},
        {"finish_onboarding", "{}"},
    };
    // Each write grows the file past the last page it may have.
    sql(core_->store,
        "CREATE TABLE filler (b BLOB);"
        "CREATE TRIGGER grow_on_update AFTER UPDATE ON meetings"
        " BEGIN INSERT INTO filler VALUES (zeroblob(200000)); END;"
        "CREATE TRIGGER grow_on_delete AFTER DELETE ON meetings"
        " BEGIN INSERT INTO filler VALUES (zeroblob(200000)); END;"
        "CREATE TRIGGER grow_on_insert AFTER INSERT ON dictionary_entries"
        " BEGIN INSERT INTO filler VALUES (zeroblob(200000)); END;"
        "CREATE TRIGGER grow_on_setting AFTER INSERT ON settings"
        " BEGIN INSERT INTO filler VALUES (zeroblob(200000)); END;");
    auto pages = core_->store.locked([](store::Connection& c) {
        return store::from_db(c.query_one<std::int64_t>("PRAGMA page_count",
                                                        [](store::Row& r) { return r.int64(0); }));
    });
    ASSERT_TRUE(pages && *pages);
    sql(core_->store, fmt::format("PRAGMA max_page_count = {}", **pages));

    const CallAnswer full = testing::rejected(Json(std::string(store::kDiskFullSaveText)).dump());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(answer(c.command, c.payload), full);
    }
}

}  // namespace
}  // namespace sorvenda::commands
