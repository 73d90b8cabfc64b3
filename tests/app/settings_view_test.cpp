/*
 * Checks what the settings page is given and what happens when it opens something outside the app.
 * The fixture writes raw strings into a real test database, read_settings_view turns them into a
 * view with defaults for unusable values, and serialize_settings_view fixes the JSON. The next
 * finish time depends on the core's clock, so the tests set that clock and build expected moments
 * with local_time. The remaining tests cover onboarding, legal page names and open_externally,
 * which either records a target in a file named by an environment variable or hands it to a
 * launcher.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core_state.h"
#include "app/settings_view.h"
#include "base/civil_date.h"
#include "platform/launcher.h"
#include "ports/launcher.h"
#include "settable_clock.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/test_store.h"
#include "testing/temp_dir.h"

namespace sorvenda::app {
namespace {

using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;
namespace keys = store::setting_keys;

using testing::kJst;
using FakeClock = testing::SettableClock;

// Turns a local wall-clock time into Unix seconds: the days since 1970 and the time of day are
// added as if they were UTC, then the offset is taken off. 10:00 in Japan, with an offset of
// 32,400, becomes 01:00 UTC on the same date.
std::int64_t local_time(std::int64_t year, int month, int day, int hour, int minute, int second,
                        std::int32_t offset) {
    return base::days_from_civil({year, month, day}) * 86'400 + hour * 3'600 + minute * 60 +
           second - offset;
}

using store::testing::open_test_store;

// Sets the clock and leaves the other ports as they are by default, so a test using these ports
// must not reach code that needs another one.
ports::ServicePorts ports_with(std::shared_ptr<ports::Clock> clock) {
    ports::ServicePorts ports;
    ports.clock = std::move(clock);
    return ports;
}

// Holds a core over a database in a temporary folder, with the clock standing at 10:00 in Japan on
// 14 November 2026. The default finish time of 22:00 therefore still lies ahead on the same day.
class SettingsViewTest : public ::testing::Test {
  protected:
    SettingsViewTest()
        : clock_(std::make_shared<FakeClock>()),
          core_(dir_.path(), open_test_store(dir_ / "sorvenda.sqlite3"), ports_with(clock_)) {
        clock_->now_s = local_time(2026, 11, 14, 10, 0, 0, kJst);
    }
    // Writes the raw text straight to the store, without the page's own checks, so tests can store
    // values the page would not offer. ASSERT_TRUE leaves only this helper: after a failed write
    // the calling test is marked failed but goes on.
    void put(std::string_view key, std::string_view value) {
        auto written = store::write_setting(core_.store, key, value);
        ASSERT_TRUE(written) << written.error().message();
    }
    // The lambda stands in for the system's start-at-login state. If the read fails, the failure
    // is recorded and an empty view is returned, so callers can look at its fields without
    // dereferencing an error.
    SettingsView view(bool registered = false) {
        auto v = read_settings_view(
            core_, [&]() -> std::expected<bool, std::string> { return registered; });
        EXPECT_TRUE(v) << v.error().message();
        return v ? *v : SettingsView{};
    }

    // The order of these members matters: they are built in the order declared, and core_ is built
    // from both dir_ and clock_. They are destroyed in reverse, so the core goes before the folder
    // that holds its database.
    TempDir dir_;
    std::shared_ptr<FakeClock> clock_;
    CoreState core_;
};

TEST_F(SettingsViewTest, ANewDatabaseShowsEveryDefault) {
    // The text is compared whole, which fixes key order and shows unset values such as the folder
    // and the microphone as null. The moment in "at" is computed from the same date as the clock,
    // since 22:00 has not passed at 10:00.
    EXPECT_EQ(serialize_settings_view(view(true)),
              R"({"default_finish_time":"22:00",)"
              R"("default_finish_start":{"at":)" +
                  std::to_string(local_time(2026, 11, 14, 22, 0, 0, kJst)) +
                  R"(,"time":"22:00","day":"today","date":"11月14日"},)"
                  R"("launch_at_startup":true,)"
                  R"("export":{"format":"markdown","auto_save":false,"folder":null},)"
                  R"("file_name":{"form":"{日付} {時刻} {会議の名前}","date_format":"hyphen",)"
                  R"("time_format":"compact"},)"
                  R"("audio_retention":"never","microphone":null,"meeting_prompt":true})");
}

TEST_F(SettingsViewTest, StoredSettingsAreShownAsThePageNeedsThem) {
    put(keys::kDefaultFinishTime, "07:05");
    put(keys::kExportFormat, "text");
    put(keys::kFileNameDateFormat, "japanese");
    put(keys::kAudioRetention, "days90");
    // The spaces around the name are part of what was stored and must come back unchanged, in the
    // view and in the JSON, so that the name still matches the one it was chosen by.
    put(keys::kMicrophone, "  USB マイク ");
    put(keys::kMeetingPrompt, "off");
    const SettingsView v = view();
    EXPECT_EQ(v.default_finish_time, "07:05");
    EXPECT_EQ(v.export_settings.format, store::ExportFormat::Text);
    EXPECT_EQ(v.file_name.date_format, store::DateFormat::Japanese);
    EXPECT_EQ(v.audio_retention, AudioRetention::Days90);
    EXPECT_EQ(v.microphone, "  USB マイク ");
    EXPECT_FALSE(v.meeting_prompt);
    const auto json = nlohmann::ordered_json::parse(serialize_settings_view(v));
    EXPECT_EQ(json["audio_retention"], "days90");
    EXPECT_EQ(json["microphone"], "  USB マイク ");

    // These writes replace the values stored above under the same keys. U+3000 is the full-width
    // space, so a name made only of it counts as no microphone. "OFF" is not the exact word "off"
    // and "7:5" lacks its leading zeros, so both fall back to their defaults.
    put(keys::kMicrophone, "\u3000\u3000");
    put(keys::kMeetingPrompt, "OFF");
    put(keys::kDefaultFinishTime, "7:5");
    EXPECT_EQ(view().microphone, std::nullopt);
    EXPECT_TRUE(view().meeting_prompt);
    EXPECT_EQ(view().default_finish_time, "22:00");
}

TEST(NextTimeOfDay, AMomentEqualToNowHasPassed) {
    const std::uint16_t seven_five = 7 * 60 + 5;
    struct Case {
        std::int64_t now;
        std::int64_t at;
        meeting::ScheduleDay day;
    };
    // The first two rows are one second apart: at 07:04:59 the moment is today, at 07:05:00 it is
    // already tomorrow's. In the 1969 row the local time is 57,600 seconds before 1970. Dividing
    // by 86,400 must round down to day -1; rounding toward zero would give day 0, find the same
    // moment, and wrongly call it today.
    const Case cases[] = {
        {local_time(2026, 3, 5, 7, 4, 59, kJst), local_time(2026, 3, 5, 7, 5, 0, kJst),
         meeting::ScheduleDay::Today},
        {local_time(2026, 3, 5, 7, 5, 0, kJst), local_time(2026, 3, 6, 7, 5, 0, kJst),
         meeting::ScheduleDay::Tomorrow},
        {local_time(2026, 3, 5, 23, 59, 59, kJst), local_time(2026, 3, 6, 7, 5, 0, kJst),
         meeting::ScheduleDay::Tomorrow},
        // Local midnight comes from the shifted time: 00:30 in Japan is still the day before in
        // UTC.
        {local_time(2026, 3, 5, 0, 30, 0, kJst), local_time(2026, 3, 5, 7, 5, 0, kJst),
         meeting::ScheduleDay::Today},
        // Before 1970 the day still starts at local midnight.
        {local_time(1969, 12, 31, 8, 0, 0, kJst), local_time(1970, 1, 1, 7, 5, 0, kJst),
         meeting::ScheduleDay::Tomorrow},
    };
    for (const auto& c : cases) {
        const auto label = next_time_of_day_label(seven_five, c.now, kJst);
        EXPECT_EQ(label.at, c.at) << c.now;
        EXPECT_EQ(label.time, "07:05");
        EXPECT_EQ(label.day, c.day) << c.now;
    }
    // With no offset and a clock at 0, midnight is equal to now, so the next one is a full day
    // later.
    EXPECT_EQ(next_time_of_day_label(0, 0, 0).at, 86'400);
    EXPECT_EQ(time_of_day_text(1439), "23:59");
    EXPECT_EQ(time_of_day_text(0), "00:00");
}

TEST_F(SettingsViewTest, AnUnreadableStartAtLoginStateIsLoggedAndReadsAsOff) {
    ::testing::internal::CaptureStderr();
    // An unreadable registration does not fail the view; it costs one log line and shows the
    // switch as off.
    auto v = read_settings_view(
        core_, []() -> std::expected<bool, std::string> { return std::unexpected("壊れた登録"); });
    // The capture has to end before the first ASSERT, because an early return would leave stderr
    // redirected for later tests.
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->launch_at_startup);
    EXPECT_EQ(logged, "自動起動の登録の状態を読めません: 壊れた登録\n");
}

TEST_F(SettingsViewTest, AFailingSettingsReadFailsTheView) {
    // Dropping the table through the core's own locked connection makes the next settings read
    // fail inside SQLite. The callback below answers successfully, so the error can only come from
    // the store.
    auto r = core_.store.locked([](store::Connection& c) {
        return store::from_db(c.execute_batch("DROP TABLE settings"));
    });
    ASSERT_TRUE(r);
    auto v = read_settings_view(core_, []() -> std::expected<bool, std::string> { return true; });
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "会議の保存先を扱えません: no such table: settings");
}

TEST(OnboardingState, Json) {
    EXPECT_EQ(serialize_onboarding_state({}), R"({"done":false})");
    EXPECT_EQ(serialize_onboarding_state({true}), R"({"done":true})");
}

TEST(LegalDocuments, NamesAndAddresses) {
    EXPECT_EQ(visit_legal_document("tokushoho"), LegalDocument::Tokushoho);
    EXPECT_EQ(visit_legal_document("terms"), LegalDocument::Terms);
    EXPECT_EQ(visit_legal_document("privacy"), LegalDocument::Privacy);
    // Names are matched by exact case, and the refusal quotes the rejected name and lists the
    // accepted ones.
    EXPECT_EQ(visit_legal_document("Terms").error(),
              "unknown variant `Terms`, expected one of `tokushoho`, `terms`, `privacy`");
    EXPECT_EQ(legal_document_address(LegalDocument::Tokushoho),
              std::string(kLegalPagesBaseAddress) + "/commercial_disclosure.html");
    EXPECT_EQ(legal_document_address(LegalDocument::Terms),
              std::string(kLegalPagesBaseAddress) + "/terms-of-service.html");
    EXPECT_EQ(legal_document_address(LegalDocument::Privacy),
              std::string(kLegalPagesBaseAddress) + "/privacy-policy.html");
}

// Records what it was asked to open and answers as told.
class FakeLauncher final : public ports::Launcher {
  public:
    // Notes the target before answering, so a refused open still shows up in the list.
    std::expected<void, ports::LaunchError> open(std::string_view target) override {
        opened.emplace_back(target);
        return answer;
    }
    std::vector<std::string> opened;
    // A default-built answer is success; a test has to assign an error to make the launcher fail.
    std::expected<void, ports::LaunchError> answer;
};

TEST(OpenExternally, TheTestHookRecordsEachTargetAndOpensNothing) {
    TempDir dir;
    const auto file = dir / "opened.txt";
    const auto env = base::Environment::from_map({{"SORVENDA_OPEN_SETTINGS_FILE", file.string()}});
    FakeLauncher launcher;
    // Opening twice shows that the hook adds a line to the file and keeps the earlier one.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(open_externally(ports::kSoundSettingsTarget, kSoundSettingsOpenFailureText, env,
                                    launcher));
    }
    EXPECT_EQ(read_file_bytes(file), "ms-settings:sound\nms-settings:sound\n");
    EXPECT_TRUE(launcher.opened.empty());
}

TEST(OpenExternally, AnEmptyHookUsesTheLauncher) {
    const auto env = base::Environment::from_map({{"SORVENDA_OPEN_SETTINGS_FILE", ""}});
    FakeLauncher launcher;
    const std::string page = legal_document_address(LegalDocument::Terms);
    EXPECT_TRUE(open_externally(page, kLegalDocumentOpenFailureText, env, launcher));
    // The launcher must have been asked once, with the full page address unchanged.
    EXPECT_EQ(launcher.opened, std::vector<std::string>{page});
}

TEST(OpenExternally, AHookFileThatCannotBeWrittenIsReported) {
    TempDir dir;
    const auto env = base::Environment::from_map(
        {{"SORVENDA_OPEN_SETTINGS_FILE", (dir / "missing" / "opened.txt").string()}});
    FakeLauncher launcher;
    // The hook file's parent folder does not exist and is not made, so opening the file fails with
    // error 2. The message is about recording the request, not the support page sentence passed
    // in, and the launcher is not used as a fallback.
    EXPECT_EQ(
        open_externally(kSupportPageAddress, kSupportPageOpenFailureText, env, launcher)
            .error()
            .message(),
        "開くよう頼んだことを記録できませんでした（詳細: No such file or directory (os error 2)）");
    EXPECT_TRUE(launcher.opened.empty());
}

TEST(OpenExternally, ALauncherFailureGivesTheCallersSentenceWithTheCause) {
    TempDir empty;
    // The real launcher searches a PATH whose one folder is empty, so its program cannot be found.
    // It has an environment of its own; the one passed to open_externally is empty, which keeps
    // the recording hook out of this test.
    platform::DesktopLauncher launcher(
        base::Environment::from_map({{"PATH", empty.path().string()}}));
    EXPECT_EQ(
        open_externally(ports::kStorageSettingsTarget, kStorageSettingsOpenFailureText,
                        base::Environment::from_map({}), launcher)
            .error()
            .message(),
        "デスクトップのストレージの設定を開けませんでした。アプリの一覧から「ディスク使用量アナライザー」を開いてください（詳細: baobab を起動できません: No such file or directory (os error 2)）");
}

}  // namespace
}  // namespace sorvenda::app
