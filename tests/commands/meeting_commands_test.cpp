/*
 * Checks the exact JSON text with which the meeting commands answer. The fixture puts a store in a
 * temporary folder, gives the core a clock the tests can set, and registers that core so that
 * commands can find it. A test fills the database through store functions or plain SQL, sends a
 * command through the dispatcher, waits, and compares the whole answer, so key order and escaping
 * count too. Further tests change the data or the clock between two reads of the list, or look at
 * whether an answer comes before or after dispatch returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/core_state.h"
#include "app/meeting_workers.h"
#include "base/civil_date.h"
#include "base/strict_json.h"
#include "commands/call_helpers.h"
#include "commands/dispatch.h"
#include "commands/states.h"
#include "commands/task_pool.h"
#include "meeting_core/meeting/meeting_title.h"
#include "recording_files/recording_files.h"
#include "store/meetings.h"
#include "store/meetings_json.h"
#include "store/processing_stage.h"
#include "store/status_transitions.h"
#include "store/store.h"
#include "store/test_store.h"
#include "testing/temp_dir.h"

namespace sorvenda::commands {
namespace {

using testing::make_call;
using testing::rejected;
using testing::resolved;

// Nine hours in seconds (9 * 3'600), fixed here so that titles and day boundaries do not depend on
// the time zone of the machine running the tests.
constexpr std::int32_t kJst = 32'400;

// The time stands still until a test sets it, so labels that depend on the current day are
// repeatable. The value is atomic because the test thread may set it while command threads read
// it.
class FakeClock final : public ports::Clock {
  public:
    std::int64_t now() override { return now_s.load(); }
    std::int32_t utc_offset() override { return kJst; }
    std::atomic<std::int64_t> now_s{0};
};

// Takes Japanese local time and gives UTC seconds. For 2026-03-06 00:00 the day count gives
// midnight UTC of the 6th, and taking off 32'400 leaves 15:00 UTC on the 5th; a local day
// therefore begins within the UTC day before.
std::int64_t jst(std::int64_t year, int month, int day, int hour, int minute) {
    return base::days_from_civil({year, month, day}) * 86'400 + hour * 3'600 + minute * 60 - kJst;
}

using store::testing::open_test_store;

class MeetingCommandsTest : public ::testing::Test {
  protected:
    // The clock starts at noon on 5 March 2026 local time, the "today" that the expected schedule
    // labels are written against. The fixture keeps its own pointer to the clock, so a test can
    // still move it after the core has taken the ports.
    MeetingCommandsTest() {
        clock_->now_s = jst(2026, 3, 5, 12, 0);
        ports::ServicePorts ports;
        ports.clock = clock_;
        core_ = std::make_shared<app::CoreState>(
            dir_.path(), open_test_store(dir_ / "sorvenda.sqlite3"), std::move(ports));
        // Commands get the core from this registry and not from the fixture. Without this step
        // they would be rejected with the "state not managed" text that the CommandStates test
        // expects.
        states_->put(core_);
    }

    // Each host shares the fixture's one registry and one task pool, so calls made through
    // separate hosts still see the same core.
    CommandHost host() const { return CommandHost{states_, tasks_}; }

    // Dispatches and waits for the answer.
    CallAnswer answer(std::string_view command, std::string_view payload = "{}") {
        // The call itself is moved into the dispatcher, while the rest of this object stays here
        // to wait for the answer. An unanswered call is recorded as a failure and gives a default
        // answer, so the test goes on to its own comparison.
        auto call = make_call(command, payload);
        EXPECT_TRUE(dispatch_command(host(), std::move(call.call))) << command;
        auto got = call.wait();
        EXPECT_TRUE(got) << command << " was not answered";
        return got.value_or(CallAnswer{});
    }

    // Runs on the store's own connection, under its lock. The ASSERT leaves only this helper:
    // after a failed batch the test body goes on, with the failure recorded.
    void sql(const std::string& batch) {
        auto r = core_->store.locked(
            [&](store::Connection& c) { return store::from_db(c.execute_batch(batch)); });
        ASSERT_TRUE(r) << r.error().message();
    }

    // Inserts the meeting as an imported file of 60 seconds, then writes the status straight into
    // the row. This passes by the status transitions, so a test can start from states such as
    // "recording" or "queued" with no work behind them. The status goes into the SQL unescaped and
    // must not contain a quote.
    std::int64_t add_meeting(std::string_view status, std::int64_t started_at) {
        auto id = store::insert_imported_meeting(
            core_->store, meeting::default_meeting_title(started_at, kJst), started_at, 60);
        EXPECT_TRUE(id);
        sql(fmt::format("UPDATE meetings SET status = '{}' WHERE id = {}", status, *id));
        return *id;
    }

    // Members are destroyed in reverse order, so the fixture lets go of the task pool and the
    // registry before the core, and the folder goes last, after the database inside it. Keep dir_
    // first.
    sorvenda::testing::TempDir dir_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::shared_ptr<app::CoreState> core_;
    std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
    std::shared_ptr<TaskPool> tasks_ = std::make_shared<TaskPool>();
};

TEST_F(MeetingCommandsTest, ListsNoMeetingsAsAnEmptyList) {
    EXPECT_EQ(answer("list_meetings"), resolved("[]"));
}

TEST_F(MeetingCommandsTest, ListsNewestFirstHigherIdFirstWithScheduleLabels) {
    // The first two meetings share one start time, so only the id can order them. The third has
    // the highest id but starts 60 seconds earlier and must come last, which shows that the start
    // time is compared before the id.
    const auto started = jst(2026, 3, 4, 9, 7);
    const auto first = add_meeting("recorded", started);
    const auto second = add_meeting("scheduled", started);
    // Ten hours after the fixture's noon and on the same local day, which is why the label
    // expected below says "today".
    const auto at = jst(2026, 3, 5, 22, 0);
    sql(fmt::format("UPDATE meetings SET scheduled_at = {} WHERE id = {}", at, second));
    const auto older = add_meeting("completed", started - 60);

    // Builds the expected text by hand, in the key order of the answer. Doubled braces are fmt's
    // escape for a single one, and `scheduled` is put in raw, so it takes either an object or
    // null.
    const auto record = [&](std::int64_t id, std::int64_t start, std::string_view status,
                            std::string_view scheduled) {
        return fmt::format(
            R"({{"id":{},"title":"{}","started_at":{},"duration_seconds":60,"status":"{}",)"
            R"("form":"file","scheduled":{}}})",
            id, meeting::default_meeting_title(start, kJst), start, status, scheduled);
    };
    const auto label =
        fmt::format(R"({{"at":{},"time":"22:00","day":"today","date":"3月5日"}})", at);
    EXPECT_EQ(answer("list_meetings"),
              resolved("[" + record(second, started, "scheduled", label) + "," +
                       record(first, started, "recorded", "null") + "," +
                       record(older, started - 60, "completed", "null") + "]"));
}

// The list is written as text while the rows are read; it must stay byte for byte the JSON value
// built from the records, on titles that need escapes and on ill-formed UTF-8 too.
TEST_F(MeetingCommandsTest, ListTextEqualsTheBuiltJsonValue) {
    // The broken titles each fail as UTF-8 in another way: bytes that can never occur, a
    // three-byte character cut after two, an encoded surrogate, a longer form than needed, and a
    // value just past U+10FFFF. The title with a NUL passes its length, 3 + 1 + 6 = 10, because
    // the plain literal would end at the NUL.
    const std::string titles[] = {
        "3月4日 09:07 の会議",
        "plain",
        R"(quote " and \ backslash)",
        "tab\tline\nfeed\x01\x1f\x7f",
        std::string("nul\0inside", 10),
        "\xff\xfe broken",
        "cut \xe4\xbc",
        "\xed\xa0\x80 surrogate",
        "\xc0\xaf overlong",
        "\xf4\x90\x80\x80 beyond",
        "emoji 🎙️ and 𠮷",
        "",
    };
    // Each title starts an hour after the one before, so the loop leaves `started` one hour past
    // the last. Taking 3'600 off again gives the meeting added after the loop the same start as
    // the last title.
    std::int64_t started = jst(2026, 3, 1, 8, 0);
    for (const auto& title : titles) {
        auto id = store::insert_imported_meeting(core_->store, title, started, 61);
        ASSERT_TRUE(id);
        started += 3'600;
    }
    // Same start second (id order decides), a recording, and scheduled times today, tomorrow and
    // later.
    add_meeting("recording", started - 3'600);
    // Ids count up from 1 in the new table, so the ids written out here and below mean the second
    // to fifth titles. With the clock at noon on the 5th, 23:59 is the last minute of today and
    // 00:00 on the 6th the first of tomorrow, the two sides of the day boundary.
    sql(fmt::format("UPDATE meetings SET status = 'scheduled', scheduled_at = {} WHERE id = 2",
                    jst(2026, 3, 5, 23, 59)));
    sql(fmt::format("UPDATE meetings SET status = 'scheduled', scheduled_at = {} WHERE id = 3",
                    jst(2026, 3, 6, 0, 0)));
    sql(fmt::format("UPDATE meetings SET status = 'scheduled', scheduled_at = {} WHERE id = 4",
                    jst(2025, 12, 31, 7, 5)));
    // Gives one row a form and a status that the inserts above do not produce, so those values are
    // compared as well.
    sql("UPDATE meetings SET form = 'online', status = 'failed' WHERE id = 5");

    auto records = store::read_meetings(core_->store);
    ASSERT_TRUE(records);
    // The ordered type keeps keys in the order they were added. The plain json type sorts them by
    // name, and the comparison of bytes below would then fail on order alone.
    nlohmann::ordered_json built = nlohmann::ordered_json::array();
    for (auto& record : *records)
        built.push_back(
            store::serialize_meeting_record(app::attach_schedule_label(*core_, std::move(record))));
    EXPECT_EQ(answer("list_meetings"), (CallAnswer{true, base::dump_json_compact(built)}));
}

// The list's text is kept between reads, so every kind of change must show in the next read: a
// change by another thread, by a command, by another connection to the file, and a schedule label
// that the clock moves without any change of the database.
TEST_F(MeetingCommandsTest, ListFollowsEveryChangeSinceTheLastRead) {
    const auto started = jst(2026, 3, 4, 9, 7);
    const auto first = add_meeting("recorded", started);
    const auto second = add_meeting("completed", started + 60);
    // Joins before returning, so the change is complete when the next read starts, though it was
    // made on a thread other than the reading one.
    const auto on_other_thread = [](std::function<void()> work) { std::thread(work).join(); };
    // Reads the records and builds the list anew at each call, so it shows the present database
    // and clock and can serve as the reference for the text the command keeps.
    const auto built = [&] {
        auto records = store::read_meetings(core_->store);
        EXPECT_TRUE(records);
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (auto& record : records.value_or(std::vector<store::MeetingRecord>{}))
            list.push_back(store::serialize_meeting_record(
                app::attach_schedule_label(*core_, std::move(record))));
        return CallAnswer{true, base::dump_json_compact(list)};
    };
    // The entries run in order and build on each other: the first meeting goes from recorded
    // through scheduled and processing to failed, and the second is renamed before it is deleted.
    // Moving an entry can break the status that a later one starts from.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"scheduled by another thread",
         [&] {
             // 22:00 on 6 March is the next day while the clock stands at noon on the 5th. The
             // following entry sets the clock to 00:30 on the 6th, so the label's day changes
             // though no row does.
             on_other_thread([&] {
                 EXPECT_TRUE(store::mark_scheduled(core_->store, first, jst(2026, 3, 6, 22, 0))
                                 .value_or(false));
             });
         }},
        {"the clock passes midnight", [&] { clock_->now_s = jst(2026, 3, 6, 0, 30); }},
        {"processing on the processing thread",
         [&] {
             // The status passed along is the one that the first entry left the meeting in.
             on_other_thread([&] {
                 EXPECT_TRUE(
                     store::mark_processing(core_->store, first, store::MeetingStatus::Scheduled)
                         .value_or(false));
             });
         }},
        {"failed on the processing thread",
         [&] {
             on_other_thread([&] {
                 EXPECT_TRUE(store::mark_failed(core_->store, first,
                                                store::ProcessingStage::Transcription,
                                                "止まりました")
                                 .value_or(false));
             });
         }},
        {"renamed",
         [&] {
             EXPECT_TRUE(answer("rename_meeting",
                                fmt::format(R"({{"meetingId":{},"title":"定例"}})", second))
                             .resolved);
         }},
        {"imported",
         [&] {
             EXPECT_TRUE(
                 store::insert_imported_meeting(core_->store, "取り込み", started - 60, 90));
         }},
        {"deleted",
         [&] {
             EXPECT_EQ(answer("delete_meeting", fmt::format(R"({{"meetingId":{}}})", second)),
                       resolved("null"));
         }},
        {"written by another connection",
         [&] {
             // Opens the same file a second time, so this write does not pass through core_->store
             // and the store's own calls cannot have noted it.
             auto other = store::open_connection((dir_ / "sorvenda.sqlite3").string());
             ASSERT_TRUE(other);
             ASSERT_TRUE(other->execute_batch("UPDATE meetings SET duration_seconds = 7200"));
         }},
    };
    EXPECT_EQ(answer("list_meetings"), built());
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Reading right before the change makes sure a list text has been kept that the change can
        // make out of date.
        const auto before = answer("list_meetings");
        change();
        const auto after = answer("list_meetings");
        // Without this check a change that altered nothing would pass the comparison below, even
        // if the kept text were never renewed.
        EXPECT_NE(after, before);
        EXPECT_EQ(after, built());
    }
}

// For this command an unknown id is a normal answer, null, while an id of the wrong type is
// rejected: the string "1" is not turned into a number. The rejection is itself a JSON string,
// hence the escaped quotes inside it.
TEST_F(MeetingCommandsTest, GetsOneMeetingOrNull) {
    const auto id = add_meeting("recorded", jst(2026, 3, 4, 9, 7));
    EXPECT_EQ(answer("get_meeting", fmt::format(R"({{"meetingId":{}}})", id)),
              resolved(fmt::format(R"({{"id":{},"title":"3月4日 09:07 の会議","started_at":{},)"
                                   R"("duration_seconds":60,"status":"recorded","form":"file",)"
                                   R"("scheduled":null}})",
                                   id, jst(2026, 3, 4, 9, 7))));
    EXPECT_EQ(answer("get_meeting", R"({"meetingId":999})"), resolved("null"));
    EXPECT_EQ(answer("get_meeting", R"({"meetingId":"1"})"),
              rejected(R"("invalid args `meetingId` for command `get_meeting`: invalid type: )"
                       R"(string \"1\", expected i64")"));
}

TEST_F(MeetingCommandsTest, NamesAndRenamesAMeeting) {
    const auto id = add_meeting("completed", jst(2026, 3, 4, 9, 7));
    const auto payload = fmt::format(R"({{"meetingId":{}}})", id);
    EXPECT_EQ(
        answer("meeting_name", payload),
        resolved(R"({"title":"3月4日 09:07 の会議","provisional_title":"3月4日 09:07 の会議",)"
                 R"("is_provisional":true})"));

    // The new title has an ideographic space in front and an ordinary one behind; both are trimmed
    // before it is stored.
    const auto renamed =
        answer("rename_meeting", fmt::format(R"({{"meetingId":{},"title":"　週次定例 "}})", id));
    EXPECT_EQ(renamed, resolved(fmt::format(
                           R"({{"id":{},"title":"週次定例","started_at":{},"duration_seconds":60,)"
                           R"("status":"completed","form":"file","scheduled":null}})",
                           id, jst(2026, 3, 4, 9, 7))));
    // The provisional title still comes from the start time after the rename, so only `title` and
    // the flag differ from the first answer.
    EXPECT_EQ(answer("meeting_name", payload),
              resolved(R"({"title":"週次定例","provisional_title":"3月4日 09:07 の会議",)"
                       R"("is_provisional":false})"));
}

TEST_F(MeetingCommandsTest, PassesTheOwnersErrorTextsOnUnchanged) {
    const auto recording = add_meeting("recording", jst(2026, 3, 4, 9, 7));
    const auto queued = add_meeting("queued", jst(2026, 3, 4, 10, 0));
    // Error texts arrive as JSON strings, so the quotes belong to the expected text.
    const std::string not_found = R"("会議が見つかりません。すでに消えています")";

    EXPECT_EQ(answer("meeting_name", R"({"meetingId":999})"), rejected(not_found));
    EXPECT_EQ(answer("rename_meeting", R"({"meetingId":999,"title":"x"})"), rejected(not_found));
    EXPECT_EQ(answer("deletion_preview", R"({"meetingId":999})"), rejected(not_found));
    EXPECT_EQ(answer("delete_meeting", R"({"meetingId":999})"), rejected(not_found));
    EXPECT_EQ(answer("rename_meeting", fmt::format(R"({{"meetingId":{},"title":"x"}})", recording)),
              rejected(R"("録音中の会議の名前は、録音中の画面の入力欄で変えてください")"));
    EXPECT_EQ(answer("delete_meeting", fmt::format(R"({{"meetingId":{}}})", queued)),
              rejected(R"("整形処理か議事録の作り直しの最中の会議は消せません。終わるか、)"
                       R"(整形処理を取り消してからにしてください")"));
    EXPECT_EQ(answer("get_meeting", fmt::format(R"({{"meetingId":{}}})", queued)).resolved, true);
}

TEST_F(MeetingCommandsTest, PreviewsAndDeletes) {
    const auto id = add_meeting("completed", jst(2026, 3, 4, 9, 7));
    const auto paths = recording_files::recording_file_paths(core_->data_dir, id);
    std::filesystem::create_directories(paths.own_voice.parent_path());
    // Both voice files exist but hold just 44 zero bytes, and the preview still expects
    // `audio_remains` to be false: the presence of a file is not enough.
    sorvenda::testing::write_file_bytes(paths.own_voice, std::string(44, '\0'));
    sorvenda::testing::write_file_bytes(paths.remote_voice, std::string(44, '\0'));
    const auto payload = fmt::format(R"({{"meetingId":{}}})", id);

    EXPECT_EQ(answer("deletion_preview", payload),
              resolved(R"({"has_minutes":false,"audio_remains":false})"));
    EXPECT_EQ(answer("delete_meeting", payload), resolved("null"));
    // Deleting removes the folder that held the recording as well as the row, so nothing of the
    // meeting stays on disk there.
    EXPECT_FALSE(std::filesystem::exists(paths.own_voice.parent_path()));
    EXPECT_EQ(answer("get_meeting", payload), resolved("null"));
}

TEST_F(MeetingCommandsTest, StoreFailureRejectsWithTheStoreMessage) {
    // Makes the next read fail inside SQLite. The answer is the store's own sentence followed by
    // SQLite's message.
    sql("DROP TABLE meetings");
    EXPECT_EQ(answer("list_meetings"),
              rejected(R"("会議の保存先を扱えません: no such table: meetings")"));
}

TEST_F(MeetingCommandsTest, TaskCommandReturnsBeforeItsAnswer) {
    const auto id = add_meeting("completed", jst(2026, 3, 4, 9, 7));
    auto call = make_call("delete_meeting", fmt::format(R"({{"meetingId":{}}})", id));
    {
        // The deletion waits for the processing slot, held here.
        auto held = core_->processing->lock();
        // Dispatch has to return while the slot is held by this very thread. If the deletion ran
        // inside dispatch, the test would stop here, since the lock is released only at the end of
        // the block.
        EXPECT_TRUE(dispatch_command(host(), std::move(call.call)));
        EXPECT_FALSE(call.wait(std::chrono::milliseconds(100)));
        // Another task is not held up by the waiting one.
        EXPECT_EQ(answer("meeting_name", fmt::format(R"({{"meetingId":{}}})", id)).resolved, true);
    }
    // The slot was released when the block ended, so the deletion can now finish and give its
    // answer.
    EXPECT_EQ(call.wait(), resolved("null"));
}

TEST_F(MeetingCommandsTest, MainCommandAnswersBeforeDispatchReturns) {
    auto call = make_call("get_meeting", R"({"meetingId":1})");
    ASSERT_TRUE(dispatch_command(host(), std::move(call.call)));
    // A wait of zero gives the answer only if it is already there, so this fails if the command is
    // handed to another thread.
    EXPECT_EQ(call.wait(std::chrono::milliseconds(0)), resolved("null"));
}

TEST(CommandStates, MissingStateRejectsBeforeArgumentsAreRead) {
    CommandHost host{std::make_shared<StateRegistry>(), std::make_shared<TaskPool>()};
    // One command that answers during dispatch and one that runs as a task, so both ways are
    // covered. The payload lacks `meetingId`; being told about the state and not about the
    // argument shows which check comes first.
    for (const char* command : {"get_meeting", "delete_meeting"}) {
        auto call = make_call(command, "{}");
        ASSERT_TRUE(dispatch_command(host, std::move(call.call)));
        EXPECT_EQ(call.wait(),
                  rejected(fmt::format(R"("state not managed for field `core` on command `{}`. )"
                                       R"(You must register the state before using this command")",
                                       command)));
    }
}

}  // namespace
}  // namespace sorvenda::commands
