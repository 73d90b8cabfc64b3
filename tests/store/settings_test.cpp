/*
 * Checks settings in two layers: rows written and read through a store, and the functions that
 * turn a stored text into a usable value. The first layer yields an optional text, empty when the
 * key has no row, and the second accepts that optional and supplies the default. The SettingsTest
 * cases therefore need a database, while the SettingValues cases pass texts straight to the
 * conversions.
 */
#include <gtest/gtest.h>

#include "store/settings.h"
#include "store_fixture.h"

namespace sorvenda::store {
namespace {

using testing::StoreTest;

class SettingsTest : public StoreTest {};
namespace keys = setting_keys;

// Removes the outer layer of the result, so that nullopt means "no row". A store error also comes
// back as nullopt, but it has failed the test by then.
std::optional<std::string> read(const MeetingStore& store, std::string_view key) {
    auto value = read_setting(store, key);
    EXPECT_TRUE(value) << value.error().message();
    return value ? *value : std::nullopt;
}

TEST_F(SettingsTest, NewDatabaseReadsEveryDefault) {
    EXPECT_EQ(count("settings"), 0);
    // 1320 is 22:00 in minutes after midnight (22 * 60).
    EXPECT_EQ(default_finish_time_from_setting(read(store_, keys::kDefaultFinishTime)), 1320);
    EXPECT_EQ(microphone_from_setting(read(store_, keys::kMicrophone)), std::nullopt);
    EXPECT_TRUE(meeting_prompt_from_setting(read(store_, keys::kMeetingPrompt)));
    EXPECT_FALSE(onboarding_done_from_setting(read(store_, keys::kOnboardingDone)));
    EXPECT_FALSE(auto_save_enabled_from_setting(read(store_, keys::kAutoSaveEnabled)));
    EXPECT_EQ(auto_save_folder_from_setting(read(store_, keys::kAutoSaveFolder)), std::nullopt);
    EXPECT_EQ(file_name_form_from_setting(read(store_, keys::kFileNameForm)),
              "{日付} {時刻} {会議の名前}");
    // For these keys only the missing row is checked, without a conversion.
    for (auto key : {keys::kAudioRetention, keys::kExportFormat, keys::kFileNameDateFormat,
                     keys::kFileNameTimeFormat}) {
        EXPECT_EQ(read(store_, key), std::nullopt) << key;
    }
}

TEST_F(SettingsTest, WritingTwiceKeepsOneRowWithTheSecondValue) {
    ASSERT_TRUE(write_setting(store_, keys::kMicrophone, "USB マイク"));
    ASSERT_TRUE(write_setting(store_, keys::kMicrophone, "内蔵マイク"));
    EXPECT_EQ(count("settings"), 1);
    EXPECT_EQ(read(store_, keys::kMicrophone), "内蔵マイク");
    // An empty text is a value of its own: the row stays and reads as "", not as nullopt.
    ASSERT_TRUE(write_setting(store_, keys::kMicrophone, ""));
    EXPECT_EQ(read(store_, keys::kMicrophone), "");
}

TEST_F(SettingsTest, KeysAndValuesAreParametersNotSql) {
    // Spliced into a statement, this text would close the literal and drop the table; the read
    // below succeeds only if the table is still there.
    const std::string odd = "x'); DROP TABLE settings; --";
    ASSERT_TRUE(write_setting(store_, odd, odd));
    EXPECT_EQ(read(store_, odd), odd);
}

TEST_F(SettingsTest, SettingErrorsAreStoreErrors) {
    sql("DROP TABLE settings");
    // Calls read_setting directly, since the read() helper would fail the test on the expected
    // error.
    auto r = read_setting(store_, keys::kMicrophone);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "会議の保存先を扱えません: no such table: settings");
    EXPECT_FALSE(write_setting(store_, keys::kMicrophone, "x"));
}

TEST(SettingValues, DefaultFinishTime) {
    // Minutes are hours * 60 + minutes, so 09:05 gives 545. Both parts need two ASCII digits in
    // range with nothing around them; other texts give 1320, the same number that a real "22:00"
    // gives.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"09:05", 545},  {"00:00", 0},    {"23:59", 1439},     {"22:00", 1320}, {"7:30", 1320},
        {"24:00", 1320}, {"12:60", 1320}, {"12:5a", 1320},     {"", 1320},      {"09:30:00", 1320},
        {"09-30", 1320}, {" 9:30", 1320}, {"０９:３０", 1320},
    };
    for (const auto& [text, minutes] : cases) {
        EXPECT_EQ(default_finish_time_from_setting(std::string(text)), minutes) << text;
    }
    EXPECT_EQ(parse_time_of_day("07:05"), 425);
    // The parser reports a bad time as nullopt; the fallback to 1320 belongs to the setting
    // function.
    EXPECT_EQ(parse_time_of_day("24:00"), std::nullopt);
}

TEST(SettingValues, FlagsCompareExactly) {
    using Value = std::optional<std::string>;
    // The prompt is on by default, so only the exact text "off" turns it off. The two flags below
    // are off by default and need exactly "1".
    EXPECT_TRUE(meeting_prompt_from_setting(Value("OFF")));
    EXPECT_TRUE(meeting_prompt_from_setting(Value("on")));
    EXPECT_TRUE(meeting_prompt_from_setting(Value(" off")));
    EXPECT_FALSE(meeting_prompt_from_setting(Value("off")));

    EXPECT_FALSE(auto_save_enabled_from_setting(Value("true")));
    EXPECT_FALSE(auto_save_enabled_from_setting(Value("0")));
    EXPECT_TRUE(auto_save_enabled_from_setting(Value("1")));

    for (const char* text : {"true", "01", " 1", "0"})
        EXPECT_FALSE(onboarding_done_from_setting(Value(text))) << text;
    EXPECT_TRUE(onboarding_done_from_setting(Value("1")));
}

TEST(SettingValues, TextsWithBlankFallbacks) {
    using Value = std::optional<std::string>;
    EXPECT_EQ(microphone_from_setting(Value("   ")), std::nullopt);
    // U+3000, the full-width space, counts as blank too.
    EXPECT_EQ(microphone_from_setting(Value("\u3000")), std::nullopt);
    EXPECT_EQ(microphone_from_setting(Value("")), std::nullopt);
    EXPECT_EQ(microphone_from_setting(Value(" マイク ")), " マイク ");  // as stored

    EXPECT_EQ(auto_save_folder_from_setting(Value("")), std::nullopt);
    EXPECT_EQ(auto_save_folder_from_setting(Value("/home/u/議事録")), "/home/u/議事録");

    EXPECT_EQ(file_name_form_from_setting(Value(" \t")), "{日付} {時刻} {会議の名前}");
    EXPECT_EQ(file_name_form_from_setting(Value("{会議の名前}")), "{会議の名前}");
}

}  // namespace
}  // namespace sorvenda::store
