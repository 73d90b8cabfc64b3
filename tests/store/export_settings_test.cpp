/*
 * Checks how export and file name settings are read from the settings table and turned into JSON.
 * Reading is lenient about values and strict about the database: an absent or unrecognised value
 * falls back to its default, while a failing query ends the read with an error. The JSON tests
 * need no store, since they pass the settings structs straight to the serializers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "store/export_settings.h"
#include "store/file_name_settings.h"
#include "store/settings.h"
#include "store/settings_json.h"
#include "store/store_fixture.h"

namespace sorvenda::store {
namespace {

using store::testing::StoreTest;
namespace keys = store::setting_keys;

class ExportSettingsTest : public StoreTest {
  protected:
    // A fatal assertion leaves only this helper, so the test itself carries on after a failed
    // write, already marked as failed.
    void put(std::string_view key, std::string_view value) {
        auto written = store::write_setting(store_, key, value);
        ASSERT_TRUE(written) << written.error().message();
    }
};

TEST_F(ExportSettingsTest, NewDatabaseReadsTheDefaults) {
    auto exp = read_export_settings(store_);
    ASSERT_TRUE(exp) << exp.error().message();
    EXPECT_EQ(*exp, (ExportSettings{ExportFormat::Markdown, false, std::nullopt}));

    auto names = read_file_name_settings(store_);
    ASSERT_TRUE(names) << names.error().message();
    EXPECT_EQ(*names, (FileNameSettings{"{日付} {時刻} {会議の名前}", DateFormat::Hyphen,
                                        TimeFormat::Compact}));
}

TEST_F(ExportSettingsTest, StoredValuesAreReadExactly) {
    put(keys::kExportFormat, "text");
    put(keys::kAutoSaveEnabled, "1");
    put(keys::kAutoSaveFolder, "/home/u/議事録");
    put(keys::kFileNameForm, " {会議の名前}_{日付} ");
    put(keys::kFileNameDateFormat, "japanese");
    put(keys::kFileNameTimeFormat, "japanese");
    EXPECT_EQ(read_export_settings(store_),
              (ExportSettings{ExportFormat::Text, true, "/home/u/議事録"}));
    // The template is used untrimmed, as stored.
    EXPECT_EQ(
        read_file_name_settings(store_),
        (FileNameSettings{" {会議の名前}_{日付} ", DateFormat::Japanese, TimeFormat::Japanese}));
    put(keys::kFileNameDateFormat, "compact");
    // The settings are read anew on each call, so the changed date format shows at once.
    EXPECT_EQ(read_file_name_settings(store_)->date_format, DateFormat::Compact);
}

TEST_F(ExportSettingsTest, UnrecognisedValuesReadAsDefaults) {
    // Each value is a near miss. "Text" and "Japanese" differ from the known names by case, the
    // flag is on for "1" but not for "true", and an empty folder reads as none. The template is
    // blank even though it contains U+3000, the full-width space, and "hyphen" is a date format
    // but not a time format.
    put(keys::kExportFormat, "Text");
    put(keys::kAutoSaveEnabled, "true");
    put(keys::kAutoSaveFolder, "");
    put(keys::kFileNameForm, " \t\u3000 ");
    put(keys::kFileNameDateFormat, "Japanese");
    put(keys::kFileNameTimeFormat, "hyphen");
    EXPECT_EQ(read_export_settings(store_), ExportSettings{});
    EXPECT_EQ(read_file_name_settings(store_), FileNameSettings{});
    // Names are not trimmed before matching, so one trailing space is enough to bring back the
    // default.
    put(keys::kFileNameDateFormat, "compact ");
    EXPECT_EQ(read_file_name_settings(store_)->date_format, DateFormat::Hyphen);
}

TEST_F(ExportSettingsTest, ADatabaseErrorEndsTheRead) {
    // With the table gone the query itself fails. Answering with defaults here would hide a
    // damaged database behind settings that look normal.
    sql("DROP TABLE settings");
    auto exp = read_export_settings(store_);
    ASSERT_FALSE(exp);
    EXPECT_EQ(exp.error().message(), "会議の保存先を扱えません: no such table: settings");
    auto names = read_file_name_settings(store_);
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error().message(), "会議の保存先を扱えません: no such table: settings");
}

TEST(SettingsJson, KeysInOrderWithRawUtf8) {
    // The expected key order is not alphabetical, so the serializer has to keep insertion order,
    // which the default nlohmann::json object does not. A folder that is not set is written as
    // null rather than left out.
    EXPECT_EQ(base::dump_json_compact(serialize_export_settings({})),
              R"({"format":"markdown","auto_save":false,"folder":null})");
    EXPECT_EQ(base::dump_json_compact(
                  serialize_export_settings({ExportFormat::Text, true, "/home/u/議事録"})),
              R"({"format":"text","auto_save":true,"folder":"/home/u/議事録"})");
    EXPECT_EQ(
        base::dump_json_compact(serialize_file_name_settings({})),
        R"({"form":"{日付} {時刻} {会議の名前}","date_format":"hyphen","time_format":"compact"})");
    EXPECT_EQ(base::dump_json_compact(serialize_file_name_settings(
                  {"a\"b", DateFormat::Japanese, TimeFormat::Japanese})),
              R"({"form":"a\"b","date_format":"japanese","time_format":"japanese"})");
    EXPECT_EQ(serialize_file_name_settings(
                  {"x", DateFormat::Compact, TimeFormat::Compact})["date_format"],
              "compact");
}

}  // namespace
}  // namespace sorvenda::store
