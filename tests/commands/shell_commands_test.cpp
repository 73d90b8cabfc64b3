/*
 * Sends the shell-related commands (windows, start at login, recording, meeting prompt) through
 * dispatch_command against a fake shell, then checks both the answer and what the shell was asked
 * to do. A test sets the fake's switches, makes the call through app_answer, which attaches the
 * shared FakeAppHandle and waits, and reads the fake's counters once the answer is in. Calls made
 * through answer go without that handle. Expected answers are written out as JSON text, so a
 * rejected message appears with its quotes. The last test uses no fixture and checks
 * HeadlessAppHandle directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/meeting_detector.h"
#include "app/windows.h"
#include "base/civil_date.h"
#include "commands/app_handle.h"
#include "commands/core_fixture_calls.h"
#include "mic_users/meeting_prompt.h"
#include "store/settings.h"

namespace sorvenda::commands {
namespace {

using testing::rejected;
using testing::resolved;

// Only hiding is counted, because the tests ask whether the bar was taken down; show succeeds and
// leaves no trace.
class CountingPromptWindow final : public app::MeetingPromptWindow {
  public:
    std::expected<void, std::string> show() override { return {}; }
    std::expected<void, std::string> hide() override {
        ++hides;
        return {};
    }
    // Atomic because dispatch_command is handed tasks_, so the call may come from another thread
    // than the test that reads the count.
    std::atomic<int> hides{0};
};

// The shell as the commands see it, with every call counted and each failure switchable.
class FakeAppHandle final : public AppHandle {
  public:
    // query_error wins over registered, so a test can make the state unreadable while the flag
    // still holds a value.
    std::expected<bool, std::string> launch_at_startup_registered() override {
        if (query_error)
            return std::unexpected(*query_error);
        return registered;
    }
    // The request is counted before the failure switch is looked at: a refused change shows in
    // change_requests while registered keeps its old value.
    std::expected<void, std::string> set_launch_at_startup_registered(bool value) override {
        ++change_requests;
        if (change_error)
            return std::unexpected(*change_error);
        registered = value;
        return {};
    }
    void expand_window() override { ++expands; }
    // The address of the surfaces is noted before the failure switch is read, so a failing call
    // also counts and also leaves its pointer behind.
    std::expected<void, std::string> show_mini_window(app::MiniWindowState& surfaces) override {
        ++minis;
        mini_surfaces = &surfaces;
        if (mini_error)
            return std::unexpected(*mini_error);
        return {};
    }
    void refresh_recording_indicators() override { ++refreshes; }
    app::MeetingPromptWindow& meeting_prompt_window() override { return prompt; }

    bool registered = false;
    // For these three, empty means success and a text makes the matching method fail with it until
    // it is reset. They are plain values, so set them before the call is dispatched, not while it
    // runs.
    std::optional<std::string> query_error;
    std::optional<std::string> change_error;
    std::optional<std::string> mini_error;
    std::atomic<int> change_requests{0};
    std::atomic<int> expands{0};
    std::atomic<int> minis{0};
    // Not owning, and null until show_mini_window is first called; it is kept only to be compared
    // with the registered state.
    std::atomic<app::MiniWindowState*> mini_surfaces{nullptr};
    std::atomic<int> refreshes{0};
    CountingPromptWindow prompt;
};

// Builds the whole rejection as a JSON string, quotes included. The detail goes in as it stands,
// so a caller must escape quotes within it, as in \"yes\".
std::string args_error(std::string_view key, std::string_view command, std::string_view detail) {
    return fmt::format(R"("invalid args `{}` for command `{}`: {}")", key, command, detail);
}

class ShellCommandsTest : public testing::CommandCoreTest {
  protected:
    // The handle has to be set before dispatch, because the inner call is moved away there; the
    // outer object stays behind to receive the answer. If none arrives, the expectation fails and
    // an empty CallAnswer is returned, so the test goes on to its own comparison.
    CallAnswer app_answer(std::string_view command, std::string_view payload = "{}") {
        auto call = testing::make_call(command, payload);
        call.call.app = app_;
        EXPECT_TRUE(dispatch_command(CommandHost{states_, tasks_}, std::move(call.call)))
            << command;
        auto got = call.wait();
        EXPECT_TRUE(got) << command << " was not answered";
        return got.value_or(CallAnswer{});
    }
    // Reads the store directly, so a test sees what was persisted and not what a command says
    // about it. A failed read also gives an empty result, but only after it has failed the
    // expectation.
    std::optional<std::string> setting(std::string_view key) {
        auto value = store::read_setting(core_->store, key);
        EXPECT_TRUE(value) << value.error().message();
        return value ? *value : std::nullopt;
    }
    // Title and start time are copied from the stored row, so comparing with this text shows that
    // answer and store agree on them. Id, status and duration come from the test.
    std::string record_json(std::int64_t id, std::string_view status, std::int64_t duration) {
        const auto row = stored(id);
        return fmt::format(R"({{"id":{},"title":"{}","started_at":{},"duration_seconds":{},)"
                           R"("status":"{}","form":"online","scheduled":null}})",
                           id, row.title, row.started_at, duration, status);
    }
    // at() throws when there is no id, so a caller should first assert that the call resolved.
    std::int64_t started_id(const CallAnswer& answer) {
        return nlohmann::json::parse(answer.json_text()).at("id").get<std::int64_t>();
    }

    // gtest builds a new fixture for each test, so the counters and switches start fresh every
    // time.
    std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
};

TEST_F(ShellCommandsTest, CommandsNeedingTheShellRefuseACallWithoutIt) {
    EXPECT_EQ(answer("expand_window"),
              rejected(R"("state not managed for field `app` on command `expand_window`. )"
                       R"(You must register the state before using this command")"));
}

TEST_F(ShellCommandsTest, SettingsViewWithNothingStoredAndTheShellsStartAtLogin) {
    // 2026-11-14 03:00 local time (UTC+9): 22:00 falls today.
    const std::int64_t day = base::days_from_civil({2026, 11, 14}) * 86'400;
    // In UTC seconds this is day + 10,800 - 32,400 = day - 21,600, which is 18:00 UTC on the 13th.
    // The day must therefore be worked out in local time for 22:00 to count as today.
    clock_->now_seconds = day + 3 * 3600 - 32'400;
    app_->registered = true;
    // Only the launch flag varies, so both answers must agree in all other fields. The finish time
    // is 22:00 local turned back to UTC: day + 79,200 - 32,400 = day + 46,800. Doubled braces are
    // fmt escapes, so the file name form comes out with single ones.
    const auto expected = [&](bool launch) {
        return resolved(fmt::format(
            R"({{"default_finish_time":"22:00",)"
            R"("default_finish_start":{{"at":{},"time":"22:00","day":"today","date":"11月14日"}},)"
            R"("launch_at_startup":{},)"
            R"("export":{{"format":"markdown","auto_save":false,"folder":null}},)"
            R"("file_name":{{"form":"{{日付}} {{時刻}} {{会議の名前}}","date_format":"hyphen",)"
            R"("time_format":"compact"}},)"
            R"("audio_retention":"never","microphone":null,"meeting_prompt":true}})",
            day + 22 * 3600 - 32'400, launch));
    };
    EXPECT_EQ(app_answer("get_settings"), expected(true));
    // A start-at-login state the shell cannot read shows as false; the view is still answered.
    app_->query_error = "読めません";
    // registered is still true here, so the false can only come from the failed query.
    EXPECT_EQ(app_answer("get_settings"), expected(false));
}

TEST_F(ShellCommandsTest, StartAtLoginChangesOnlyWhatDiffers) {
    struct Case {
        const char* name;
        std::optional<bool> registered;  // none: the query fails
        bool enabled;
        int change_requests;
    };
    // A change is requested when the wanted state differs from the current one, and also when the
    // current one cannot be read, since then nothing shows that the request is needless.
    const Case cases[] = {
        {"already on", true, true, 0},
        {"already off", false, false, 0},
        {"turn on", false, true, 1},
        {"turn off", true, false, 1},
        {"unknown, on", std::nullopt, true, 1},
        {"unknown, off", std::nullopt, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Where the query is to fail, the flag is set opposite to the wanted value: with enabled
        // true it becomes false. The command does not get to see it, because query_error takes
        // precedence.
        app_->registered = c.registered.value_or(!c.enabled);
        app_->query_error =
            c.registered ? std::nullopt : std::optional<std::string>("問い合わせに失敗しました");
        // All the cases share one fake, so the count has to go back to zero before each.
        app_->change_requests = 0;
        EXPECT_EQ(app_answer("set_launch_at_startup",
                             c.enabled ? R"({"enabled":true})" : R"({"enabled":false})"),
                  resolved("null"));
        EXPECT_EQ(app_->change_requests, c.change_requests);
    }
}

TEST_F(ShellCommandsTest, StartAtLoginFailureCarriesThePluginsText) {
    app_->change_error = "書き込めません";
    EXPECT_EQ(app_answer("set_launch_at_startup", R"({"enabled":true})"),
              rejected(R"("パソコンの起動時の設定を変えられません（詳細: 書き込めません）")"));
    EXPECT_EQ(app_answer("set_launch_at_startup", R"({"enabled":"yes"})"),
              rejected(args_error("enabled", "set_launch_at_startup",
                                  R"(invalid type: string \"yes\", expected a boolean)")));
    // The one request is from the first call. The string "yes" is turned away while the arguments
    // are read, before the shell is asked.
    EXPECT_EQ(app_->change_requests, 1);
}

// The shell's expand_window returns nothing, so the command has no failure to pass on.
TEST_F(ShellCommandsTest, ExpandWindowAlwaysAnswersNull) {
    EXPECT_EQ(app_answer("expand_window"), resolved("null"));
    EXPECT_EQ(app_->expands, 1);
}

TEST_F(ShellCommandsTest, MiniWindowOnlyWhileRecording) {
    EXPECT_EQ(app_answer("show_mini_window"),
              rejected(R"("録音していないので、ミニ表示にできません")"));
    // Zero shows that the refusal comes before the shell is touched.
    EXPECT_EQ(app_->minis, 0);

    begin();
    EXPECT_EQ(app_answer("show_mini_window"), resolved("null"));
    // The registered "surfaces" state is the one the window is placed with.
    EXPECT_EQ(app_->mini_surfaces.load(), states_->get<app::MiniWindowState>().get());
    // This text reaches the page unchanged, unlike a start-at-login failure, which is wrapped in a
    // sentence of the command's own.
    app_->mini_error = "ミニ表示を作れません: 画面がありません";
    EXPECT_EQ(app_answer("show_mini_window"),
              rejected(R"("ミニ表示を作れません: 画面がありません")"));
    // Two, because the fake counts the failing call as well; the refused one before begin() did
    // not reach it.
    EXPECT_EQ(app_->minis, 2);
}

TEST_F(ShellCommandsTest, StartAndStopARecordingRefreshingTheIndicatorsEachTime) {
    const auto started = app_answer("start_recording");
    // Stops here on a rejection, since started_id below would throw on an answer without an id.
    ASSERT_TRUE(started.resolved) << started.json_text();
    const std::int64_t id = started_id(started);
    EXPECT_EQ(started, resolved(record_json(id, "recording", 0)));
    EXPECT_EQ(app_->refreshes, 1);
    ASSERT_TRUE(slot());

    EXPECT_EQ(app_answer("start_recording"), rejected(R"("すでに録音しています")"));
    // A refused start refreshes the indicators too, so the count follows the calls and not the
    // successful ones.
    EXPECT_EQ(app_->refreshes, 2);

    // Read before the stop, so that the stored title can be compared with it afterwards.
    const std::string automatic = stored(id).title;
    // A null title keeps the automatic one. No audio was captured, so the duration is 0.
    EXPECT_EQ(app_answer("stop_recording", R"({"title":null})"),
              resolved(record_json(id, "recorded", 0)));
    EXPECT_EQ(stored(id).title, automatic);
    EXPECT_EQ(app_->refreshes, 3);
    EXPECT_FALSE(slot());
    // The page asked for the stop: the notice carries no text and the counter stays.
    EXPECT_EQ(answer("take_stopped"), resolved(fmt::format(R"({{"meeting":{},"notice":null}})",
                                                           record_json(id, "recorded", 0))));
    EXPECT_EQ(core_->finished_recordings.load(), 0u);

    EXPECT_EQ(app_answer("stop_recording"), rejected(R"("録音していません")"));
    // The refused stop is the fourth start or stop call and brings the fourth refresh.
    EXPECT_EQ(app_->refreshes, 4);
}

TEST_F(ShellCommandsTest, StopTitleGoesThroughTheTitleRule) {
    struct Case {
        const char* name;
        std::string payload;
        std::optional<std::string> title;  // none: the automatic title
    };
    const std::string long_title(150, 'a');
    // The blank title holds a full-width space as well as an ordinary one, so trimming has to know
    // both. Of the 150 letters in the long title, 100 are kept.
    const Case cases[] = {
        {"trimmed", R"({"title":"  週次定例 "})", "週次定例"},
        {"blank", R"({"title":"　 "})", std::nullopt},
        {"long", fmt::format(R"({{"title":"{}"}})", long_title), long_title.substr(0, 100)},
        {"absent", "{}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a recording of its own, since the stop ends it. The returned record
        // holds the automatic title that the blank and absent cases fall back to.
        const auto record = begin();
        const auto stopped = app_answer("stop_recording", c.payload);
        EXPECT_TRUE(stopped.resolved) << stopped.json_text();
        EXPECT_EQ(stored(record.id).title, c.title.value_or(record.title));
    }
    // No recording is running by now, yet the answer is about the argument: it is checked before
    // the recording state.
    EXPECT_EQ(app_answer("stop_recording", R"({"title":5})"),
              rejected(args_error("title", "stop_recording",
                                  "invalid type: integer `5`, expected a string")));
}

TEST_F(ShellCommandsTest, DismissTakesThePromptDownAndHidesTheBar) {
    // Puts a prompt up by writing the shared state directly, so nothing has to be detected first.
    // The state object is created here before its fields are set.
    core_->meeting_prompt->with([](auto& slot) {
        slot = std::make_shared<mic_users::MeetingPromptState>();
        slot->current = mic_users::MeetingPromptKind::Started;
        slot->shown_at = 1'750'000'000;
    });
    EXPECT_EQ(app_answer("dismiss_meeting_prompt"), resolved("null"));
    // Null here shows that the prompt itself is gone, and not only that the window was hidden.
    EXPECT_EQ(answer("meeting_prompt"), resolved("null"));
    EXPECT_EQ(app_->prompt.hides, 1);
}

TEST_F(ShellCommandsTest, TurningThePromptOffHidesTheBarTurningItOnDoesNot) {
    EXPECT_EQ(app_answer("set_meeting_prompt", R"({"enabled":true})"), resolved("null"));
    // The payload carries a boolean, but the store keeps the words on and off.
    EXPECT_EQ(setting("meeting_prompt"), "on");
    EXPECT_EQ(app_->prompt.hides, 0);
    EXPECT_EQ(app_answer("set_meeting_prompt", R"({"enabled":false})"), resolved("null"));
    EXPECT_EQ(setting("meeting_prompt"), "off");
    EXPECT_EQ(app_->prompt.hides, 1);
    EXPECT_EQ(app_answer("set_meeting_prompt", "{}"),
              rejected(args_error("enabled", "set_meeting_prompt",
                                  "command set_meeting_prompt missing required key enabled")));
}

TEST_F(ShellCommandsTest, PromptSettingStoreFailureLeavesTheBarAlone) {
    // Without its table the setting cannot be written. The bar must then stay, so hiding has to
    // come after a successful write. Only the opening of the message is compared; what follows the
    // colon is left open.
    sql(core_->store, "DROP TABLE settings;");
    const auto got = app_answer("set_meeting_prompt", R"({"enabled":false})");
    EXPECT_FALSE(got.resolved);
    EXPECT_TRUE(got.json_text().starts_with(R"("会議の保存先を扱えません: )")) << got.json_text();
    EXPECT_EQ(app_->prompt.hides, 0);
}

TEST(HeadlessAppHandleTest, KeepsStartAtLoginInMemoryAndHasNoWindows) {
    HeadlessAppHandle app;
    // Comparing the expected with a bool also fails when it holds an error, so success and value
    // are checked together.
    EXPECT_EQ(app.launch_at_startup_registered(), false);
    ASSERT_TRUE(app.set_launch_at_startup_registered(true));
    EXPECT_EQ(app.launch_at_startup_registered(), true);
    app::MiniWindowState surfaces;
    // With no windows to act on, showing and hiding still report success, so commands that use
    // them can be answered without a display.
    EXPECT_TRUE(app.show_mini_window(surfaces));
    EXPECT_TRUE(app.meeting_prompt_window().hide());
}

}  // namespace
}  // namespace sorvenda::commands
