#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/bookmarks.h"
#include "app/recording.h"
#include "commands/core_fixture_calls.h"
#include "mic_users/meeting_prompt.h"

namespace sorvenda::commands {
namespace {

using testing::rejected;
using testing::resolved;

class RecordingCommandsTest : public testing::CommandCoreTest {};

TEST_F(RecordingCommandsTest, NothingRecordingAnswersNullOrTheRefusals) {
    EXPECT_EQ(answer("recording_status"), resolved("null"));
    EXPECT_EQ(answer("take_stopped"), resolved("null"));
    EXPECT_EQ(answer("add_bookmark"), rejected(R"("録音していないので、しおりは付けられません")"));
    EXPECT_EQ(answer("set_recording_title", R"({"title":"定例"})"),
              rejected(R"("録音していません")"));
    // A null title is turned down while the arguments are read, so the answer names the argument
    // and not the missing recording, as the line above does.
    EXPECT_EQ(answer("set_recording_title", R"({"title":null})"),
              rejected(R"("invalid args `title` for command `set_recording_title`: )"
                       R"(invalid type: null, expected a string")"));
}

TEST_F(RecordingCommandsTest, StatusTitleBookmarksAndTheStoppedNoticeOfOneRecording) {
    const auto record = begin();
    // The clock has not moved since begin(), so this equals the start time in the answers below.
    const std::int64_t started = clock_->now_seconds.load();
    EXPECT_EQ(answer("add_bookmark"), resolved(R"({"at_ms":0,"count":1})"));
    // Five seconds on the clock become 5000 ms in the bookmark. The second request at the same
    // instant adds nothing: it answers with the same position and the count stays 2.
    clock_->now_seconds += 5;
    EXPECT_EQ(answer("add_bookmark"), resolved(R"({"at_ms":5000,"count":2})"));
    EXPECT_EQ(answer("add_bookmark"), resolved(R"({"at_ms":5000,"count":2})"));
    EXPECT_EQ(answer("set_recording_title", R"({"title":"  週次定例  "})"), resolved("null"));

    EXPECT_EQ(answer("recording_status"),
              resolved(fmt::format(
                  R"({{"meeting_id":{},"title":"週次定例","title_is_provisional":false,)"
                  R"("started_at":{},"elapsed_seconds":5,"stopping":false,)"
                  R"("own_voice_level":0.0,"remote_voice_level":0.0,"error":null,)"
                  R"("own_voice_health":"waiting","remote_voice_health":"waiting",)"
                  R"("device_notices":[],"low_disk_minutes":null,"bookmark_count":2,)"
                  R"("last_bookmark_ms":5000,"bookmark_key_notice":null,"bookmark_refusal":null}})",
                  record.id, started)));

    // No audio was captured, so the duration read from the files is 0.
    auto stopped = app::finish_recording(*core_, std::nullopt, std::nullopt);
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(answer("recording_status"), resolved("null"));
    // The notice of a stopped recording is handed out once. This call takes it, and the next one
    // finds null.
    EXPECT_EQ(answer("take_stopped"),
              resolved(fmt::format(R"({{"meeting":{{"id":{},"title":"週次定例","started_at":{},)"
                                   R"("duration_seconds":0,"status":"recorded","form":"online",)"
                                   R"("scheduled":null}},"notice":null}})",
                                   record.id, started)));
    EXPECT_EQ(answer("take_stopped"), resolved("null"));
}

TEST_F(RecordingCommandsTest, FullBookmarkListAnswersNullAndTheStatusCarriesTheRefusal) {
    begin();
    for (int i = 0; i < 200; ++i) {
        // Each bookmark needs its own second, because a repeated position is not counted again and
        // the list would never reach its limit of 200.
        clock_->now_seconds += 1;
        ASSERT_TRUE(app::add_bookmark_now(*core_)) << i;
    }
    clock_->now_seconds += 1;
    // A full list is not a rejection: the command resolves with null and the reason is found in
    // the recording status. The check below relies on `bookmark_refusal` being the last key there.
    EXPECT_EQ(answer("add_bookmark"), resolved("null"));
    const auto status = answer("recording_status");
    EXPECT_TRUE(status.json_text().ends_with(
        R"("bookmark_refusal":"しおりは 1 つの会議に 200 個までです。これ以上は付けられません。"})"))
        << status.json_text();
}

TEST_F(RecordingCommandsTest, StoppingRecordingRefusesBookmarks) {
    begin();
    capture_->hold_stop();
    // Finishing blocks while the capture is held, so it needs its own thread. Waiting for the stop
    // to begin makes sure the bookmark request meets a recording that is stopping, not one still
    // running.
    std::thread stop([&] { (void)app::finish_recording(*core_, std::nullopt, std::nullopt); });
    capture_->wait_stop_begun();
    EXPECT_EQ(answer("add_bookmark"),
              rejected(R"("録音を止めているので、しおりは付けられません")"));
    // The release must come before the join, or the join would wait for a stop that cannot end.
    capture_->release_stop();
    stop.join();
}

TEST_F(RecordingCommandsTest, PickClosedWithoutChoiceThenImportHasNothing) {
    // The dialog closes without a file, so nothing is remembered and the import that follows has
    // nothing to read.
    EXPECT_EQ(answer("pick_recording_file"), resolved("null"));
    EXPECT_EQ(answer("import_recording_file"),
              rejected(R"("読み込むファイルが選ばれていません。もう一度「録音ファイルの読み込み」)"
                       R"(を押して、ファイルを選んでください。")"));
}

TEST_F(RecordingCommandsTest, PickAnswersTheFileNameAndRefusesWhileRecording) {
    // The answer carries the file name without its folder. The choice stays set for the second
    // call, so what differs there is the running recording.
    dialogs_->audio_choice = data_dir() / "会議 3月.wav";
    EXPECT_EQ(answer("pick_recording_file"), resolved(R"("会議 3月.wav")"));
    begin();
    EXPECT_EQ(answer("pick_recording_file"),
              rejected(R"("録音中は録音ファイルを読み込めません。録音を止めてから、)"
                       R"(もう一度読み込んでください。")"));
}

TEST_F(RecordingCommandsTest, PlaybackWithoutTimingFilesKeepsThePosition) {
    // With no timing files for this meeting, the position is used unchanged for both voices: 1500
    // in, 1500 and 1500 out. A negative position does not get that far, as the argument must be
    // unsigned.
    EXPECT_EQ(answer("playback_start", R"({"meetingId":42,"ownMs":1500})"),
              resolved(R"({"own_ms":1500,"remote_ms":1500})"));
    EXPECT_EQ(answer("playback_start", R"({"meetingId":42,"ownMs":-1})"),
              rejected(R"("invalid args `ownMs` for command `playback_start`: )"
                       R"(invalid value: integer `-1`, expected u64")"));
}

TEST_F(RecordingCommandsTest, MeetingPromptAnswersTheQuestionUp) {
    EXPECT_EQ(answer("meeting_prompt"), resolved("null"));
    // Puts a question into the shared slot directly, without the detection that would normally
    // raise one.
    core_->meeting_prompt->with([](auto& slot) {
        slot = std::make_shared<mic_users::MeetingPromptState>();
        slot->current = mic_users::MeetingPromptKind::Ended;
    });
    EXPECT_EQ(answer("meeting_prompt"), resolved(R"("ended")"));
}

TEST_F(RecordingCommandsTest, MicrophonesAreAList) {
#if defined(__SANITIZE_THREAD__)
    // libpulse's own threads are not instrumented, so ThreadSanitizer reports its locks as races.
    GTEST_SKIP() << "the real PulseAudio client under ThreadSanitizer";
#endif
    // The devices depend on the machine, so only the shape is checked; an empty list passes too.
    const auto got = answer("list_microphones");
    EXPECT_TRUE(got.resolved);
    EXPECT_TRUE(got.json_text().starts_with("[") && got.json_text().ends_with("]"))
        << got.json_text();
}

}  // namespace
}  // namespace sorvenda::commands
