/*
 * Sends page commands by name through the fixture's `answer()` and compares the reply, resolved or
 * rejected, with the expected JSON text. Commands that change a setting are also checked in the
 * store itself, through helpers that read and write settings directly and so bypass the commands.
 * The commands that open something are pointed at a file by an environment variable, and the tests
 * read that file to see what was handed on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/settings_view.h"
#include "commands/core_fixture_calls.h"
#include "store/settings.h"
#include "testing/temp_dir.h"

namespace sorvenda::commands {
namespace {

using testing::rejected;
using testing::resolved;

class CoreCommandsTest : public testing::CommandCoreTest {
  protected:
    // A failed read is recorded as a non-fatal failure and gives nullopt, so the caller's
    // comparison with a text fails as well instead of dereferencing an error.
    std::optional<std::string> setting(std::string_view key) {
        auto value = store::read_setting(core_->store, key);
        EXPECT_TRUE(value) << value.error().message();
        return value ? *value : std::nullopt;
    }
    // ASSERT_TRUE returns from this helper only; the calling test goes on after a failed write.
    void put_setting(std::string_view key, std::string_view value) {
        auto written = store::write_setting(core_->store, key, value);
        ASSERT_TRUE(written) << written.error().message();
    }
};

TEST_F(CoreCommandsTest, OnboardingIsDoneOnlyAfterFinishing) {
    EXPECT_EQ(answer("get_onboarding"), resolved(R"({"done":false})"));
    // Only the stored text "1" counts as done, so "true" in the same key still reads as not done.
    put_setting("onboarding_done", "true");
    EXPECT_EQ(answer("get_onboarding"), resolved(R"({"done":false})"));
    EXPECT_EQ(answer("finish_onboarding"), resolved("null"));
    EXPECT_EQ(setting("onboarding_done"), "1");
    EXPECT_EQ(answer("get_onboarding"), resolved(R"({"done":true})"));
}

TEST_F(CoreCommandsTest, OnboardingStoreFailureIsTheStoreMessage) {
    // Without its table the setting can't be read. Only the start of the message is compared; the
    // raw string begins with a quote because the answer is a JSON string.
    sql(core_->store, "DROP TABLE settings;");
    const auto got = answer("get_onboarding");
    EXPECT_FALSE(got.resolved);
    EXPECT_TRUE(got.json_text().starts_with(R"("会議の保存先を扱えません: )")) << got.json_text();
}

TEST_F(CoreCommandsTest, DefaultFinishTimeAcceptsOnlyHoursAndMinutes) {
    EXPECT_EQ(answer("set_default_finish_time", R"({"time":"09:30"})"), resolved("null"));
    EXPECT_EQ(setting("default_finish_time"), "09:30");
    // One flaw each: a missing digit, a space on either side, an hour or minute just out of range,
    // full-width digits, nothing at all, added seconds, and a letter.
    for (const char* time :
         {"9:30", "09:30 ", " 09:30", "24:00", "23:60", "０９:３０", "", "09:30:00", "0a:30"}) {
        const std::string payload = nlohmann::ordered_json{{"time", time}}.dump();
        EXPECT_EQ(answer("set_default_finish_time", payload),
                  rejected(R"("時刻は「22:00」の形で入れてください")"))
            << time;
    }
    // None of the refused times replaced the one stored at the start.
    EXPECT_EQ(setting("default_finish_time"), "09:30");
    // A number fails while the arguments are decoded, so the message names the argument and
    // command instead of the time format.
    EXPECT_EQ(answer("set_default_finish_time", R"({"time":930})"),
              rejected(R"("invalid args `time` for command `set_default_finish_time`: )"
                       R"(invalid type: integer `930`, expected a string")"));
}

TEST_F(CoreCommandsTest, MicrophoneIsStoredTrimmedAndBlankOrNullAsDefault) {
    struct Case {
        const char* payload;
        const char* stored;
    };
    // U+3000 is the full-width space: it is trimmed like the tab and ASCII spaces, while the space
    // inside the name stays.
    for (const Case& c :
         {Case{R"({"name":"\u3000 USB マイク \t"})", "USB マイク"}, Case{R"({"name":null})", ""},
          Case{R"({})", ""}, Case{R"({"name":"  "})", ""}}) {
        // Starting from a non-empty value shows that the command really wrote the empty text,
        // rather than leaving the key untouched.
        put_setting("microphone", "before");
        EXPECT_EQ(answer("set_microphone", c.payload), resolved("null")) << c.payload;
        EXPECT_EQ(setting("microphone"), c.stored) << c.payload;
    }
    EXPECT_EQ(answer("set_microphone", R"({"name":true})"),
              rejected(R"("invalid args `name` for command `set_microphone`: )"
                       R"(invalid type: boolean `true`, expected a string")"));
}

TEST_F(CoreCommandsTest, AudioRetentionPreviewAndSet) {
    EXPECT_EQ(answer("audio_retention_preview", R"({"retention":"never"})"), resolved("0"));
    EXPECT_EQ(answer("set_audio_retention", R"({"retention":"days30"})"), resolved("0"));
    EXPECT_EQ(setting("audio_retention"), "days30");
    // Variant names are matched case-sensitively.
    EXPECT_EQ(answer("set_audio_retention", R"({"retention":"Days90"})"),
              rejected(R"("invalid args `retention` for command `set_audio_retention`: )"
                       R"(unknown variant `Days90`, expected one of `never`, `days30`, )"
                       R"(`days90`, `year`")"));
    // Here a missing key is an error, whereas `set_microphone` takes it like null.
    EXPECT_EQ(answer("audio_retention_preview", R"({})"),
              rejected(R"("invalid args `retention` for command `audio_retention_preview`: )"
                       R"(command audio_retention_preview missing required key retention")"));
    EXPECT_EQ(setting("audio_retention"), "days30");
}

class OpenCommandsTest : public CoreCommandsTest {
  protected:
    // The variable belongs to the whole process, so TearDown unsets it to keep later tests from
    // writing to this hook.
    void SetUp() override {
        CoreCommandsTest::SetUp();
        ::setenv(std::string(app::kOpenSettingsFileVariable).c_str(), hook_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv(std::string(app::kOpenSettingsFileVariable).c_str()); }

    std::string opened() { return sorvenda::testing::read_file_bytes(hook_); }

    // Must stay declared before `hook_`, whose initializer uses this directory's path; members are
    // initialized in declaration order.
    sorvenda::testing::TempDir hook_dir_;
    std::filesystem::path hook_ = hook_dir_.path() / "opened.txt";
};

// The six calls add one line each to the same file, so the final comparison checks their order and
// number too.
TEST_F(OpenCommandsTest, EachCommandHandsOnItsAddress) {
    EXPECT_EQ(answer("open_legal_document", R"({"document":"tokushoho"})"), resolved("null"));
    // A document may also come as an object with the variant as its key and null as the value.
    EXPECT_EQ(answer("open_legal_document", R"({"document":{"terms":null}})"), resolved("null"));
    EXPECT_EQ(answer("open_legal_document", R"({"document":"privacy"})"), resolved("null"));
    EXPECT_EQ(answer("open_support_page"), resolved("null"));
    EXPECT_EQ(answer("open_sound_settings"), resolved("null"));
    EXPECT_EQ(answer("open_storage_settings"), resolved("null"));
    EXPECT_EQ(opened(),
              "https://sorvenda.jp/commercial_disclosure.html\n"
              "https://sorvenda.jp/terms-of-service.html\n"
              "https://sorvenda.jp/privacy-policy.html\n"
              "https://ko-fi.com/sorvenda\n"
              "ms-settings:sound\n"
              "ms-settings:storagesense\n");
}

TEST_F(OpenCommandsTest, UnknownDocumentOpensNothing) {
    EXPECT_EQ(answer("open_legal_document", R"({"document":"Terms"})"),
              rejected(R"("invalid args `document` for command `open_legal_document`: )"
                       R"(unknown variant `Terms`, expected one of `tokushoho`, `terms`, )"
                       R"(`privacy`")"));
    // The file doesn't exist until something is opened, so its absence shows that the refused call
    // handed nothing on.
    EXPECT_FALSE(std::filesystem::exists(hook_));
}

}  // namespace
}  // namespace sorvenda::commands
