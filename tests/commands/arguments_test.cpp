/*
 * Checks how one argument of a command is read out of a call's payload, and the exact wording when
 * it is refused. Nearly every check builds a Payload from JSON text, reads a single key through
 * read_argument or a reader made for one type, and compares the value or the whole rejection. Two
 * tables run through parameterized tests, fed by small builders that make the expected sentence
 * and the payloads on or just beyond a limit. Separate tests cover accepted values, absent and
 * null ones, the quoting of long input and the largest payloads.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/arguments.h"
#include "commands/dictionary_commands.h"
#include "commands/page_call.h"
#include "meeting_core/minutes/format.h"

namespace sorvenda::commands {
namespace {

// The rejection text of reading one argument, or "(ok)".
template <class T>
std::function<std::string(const Payload&)> reader(std::string command, std::string key) {
    // Hides the type `T` behind one function signature, so rows that read integers, texts,
    // enumerations and records fit in the same table. `command` and `key` are captured by copy
    // because the function outlives this call. The value itself is dropped: a row that is wrongly
    // accepted shows up as "(ok)" where a rejection was expected.
    return [command, key](const Payload& payload) {
        auto value = read_argument<T>(command, key, payload);
        return value ? std::string("(ok)") : value.error();
    };
}

// One row of a refusal table. The payload is kept as text because several rows depend on how it is
// spelled, such as a key given twice, `3.0` against `3`, or input that is not JSON at all. In the
// parameterized table `what` also becomes the test's name, so it has to be unique there.
struct RejectCase {
    std::string what;
    std::function<std::string(const Payload&)> read;
    std::string payload;  // JSON text
    std::string rejection;
};

class ArgumentRejection : public ::testing::TestWithParam<RejectCase> {};

TEST_P(ArgumentRejection, RejectsWithTheExactText) {
    const auto& c = GetParam();
    // Compares the full sentence, so any change of wording, quoting or type name fails the row.
    EXPECT_EQ(c.read(Payload::from_json_text(c.payload)), c.rejection) << c.what;
}

// Takes the key first and the command second, the other way round from reader. args("title",
// "rename_meeting", "d") gives "invalid args `title` for command `rename_meeting`: d".
std::string args(std::string_view key, std::string_view command, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

// {"meetingId":1,"pad":"xxx…"} of exactly `size` bytes.
std::string padded_payload(std::size_t size) {
    std::string text = R"({"meetingId":1,"pad":")";
    // The 2 leaves room for the closing quote and brace. The opening part has 22 characters, so a
    // size of 100 gets 76 times `x` and ends at 22 + 76 + 2 = 100. Sizes below 24 would wrap the
    // unsigned subtraction around.
    text.append(size - text.size() - 2, 'x');
    return text + "\"}";
}

// {"meetingId":1,"k1":0,…} with `keys` keys in all.
std::string payload_with_keys(std::size_t keys) {
    std::string text = R"({"meetingId":1)";
    // Starts at 1 because meetingId is already one of the keys: 3 keys are meetingId, k1 and k2.
    for (std::size_t i = 1; i < keys; ++i)
        text += ",\"k" + std::to_string(i) + "\":0";
    return text + "}";
}

// {"meetingId":1,"x":[[…]]}: the arrays bring the nesting to `depth`.
std::string nested_payload(std::size_t depth) {
    // The outer object is the first level, so only `depth` - 1 arrays are opened: a depth of 3
    // gives `"x":[[]]`. The depth has to be at least 2, as with 1 there would be no value behind
    // `"x":`.
    return R"({"meetingId":1,"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
           "}";
}

// {"meetingId":1,"x":[…]} with `values` values in all, counting containers: empty and spaced
// containers, and strings that hold what separates values.
std::string payload_with_values(std::size_t values) {
    struct Item {
        std::string_view text;
        // What the text adds to the total, the container itself included.
        std::size_t values;
    };
    // The last two count 3 each: an array, a number and an inner array, then an array, a string
    // and an object. The strings hold commas, brackets and an escaped quote, so a count that looks
    // at separators without regard to strings comes out wrong. The first entry has to stay a
    // single value, as it fills the gaps below.
    static constexpr Item kItems[] = {
        {"[]", 1}, {"{ }", 1}, {R"("a,[b]:{\",")", 1}, {"[ 0 , [ ] ]", 3}, {R"(["]",{}])", 3}};
    std::string text = R"({"meetingId":1,"x":[)";
    // The outer object, the number 1 and the array `x` are there before the first item, so
    // `values` has to be at least 3.
    std::size_t count = 3;
    for (std::size_t i = 0; count < values; ++i) {
        const Item& item = kItems[i % std::size(kItems)];
        // An item that would overshoot is replaced by the one-value `[]`, so the total lands
        // exactly on `values`. For 7 the count goes 3, 4, 5, 6 with the first three items; the
        // next would make 9, so `[]` is taken and the count ends at 7.
        const Item& fitting = count + item.values <= values ? item : kItems[0];
        text += (i > 0 ? "," : "") + std::string(fitting.text);
        count += fitting.values;
    }
    return text + "]}";
}

// Each row pairs a reader with a payload it must refuse. Integers outside the 64-bit ranges, such
// as 18446744073709551616, must be quoted digit by digit and called integers, while `1e20` stays a
// floating point. Names are matched by case, for keys and for enumeration values alike. Faults of
// the whole payload, such as broken JSON or too many keys, are reported under whichever key was
// asked for. The rows built from a limit plus one hold the first refused size; the limits
// themselves are read in APayloadAtEachLimitIsRead.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, ArgumentRejection,
    ::testing::Values(
        // integer
        RejectCase{
            "integer missing", reader<std::int64_t>("get_meeting", "meetingId"), "{}",
            args("meetingId", "get_meeting", "command get_meeting missing required key meetingId")},
        RejectCase{
            "integer key in another case", reader<std::int64_t>("get_meeting", "meetingId"),
            R"({"meetingid":1})",
            args("meetingId", "get_meeting", "command get_meeting missing required key meetingId")},
        RejectCase{"integer as digits", reader<std::int64_t>("get_meeting", "meetingId"),
                   R"({"meetingId":"12"})",
                   args("meetingId", "get_meeting", R"(invalid type: string "12", expected i64)")},
        RejectCase{
            "integer with fraction", reader<std::int64_t>("get_meeting", "meetingId"),
            R"({"meetingId":3.0})",
            args("meetingId", "get_meeting", "invalid type: floating point `3.0`, expected i64")},
        RejectCase{"integer null", reader<std::int64_t>("get_meeting", "meetingId"),
                   R"({"meetingId":null})",
                   args("meetingId", "get_meeting", "invalid type: null, expected i64")},
        RejectCase{"integer above i64", reader<std::int64_t>("get_meeting", "meetingId"),
                   R"({"meetingId":9223372036854775808})",
                   args("meetingId", "get_meeting",
                        "invalid value: integer `9223372036854775808`, expected i64")},
        RejectCase{"integer beyond both 64-bit ranges",
                   reader<std::int64_t>("get_meeting", "meetingId"),
                   R"({"meetingId":18446744073709551616})",
                   args("meetingId", "get_meeting",
                        "invalid value: integer `18446744073709551616`, expected i64")},
        RejectCase{"integer below i64", reader<std::int64_t>("get_meeting", "meetingId"),
                   R"({"meetingId":-9223372036854775809})",
                   args("meetingId", "get_meeting",
                        "invalid value: integer `-9223372036854775809`, expected i64")},
        RejectCase{
            "integer with exponent stays a float", reader<std::int64_t>("get_meeting", "meetingId"),
            R"({"meetingId":1e20})",
            args("meetingId", "get_meeting", "invalid type: floating point `1e+20`, expected i64")},
        RejectCase{"list element beyond the 64-bit ranges",
                   reader<std::vector<std::int64_t>>("delete_dictionary_entries", "ids"),
                   R"({"ids":[1,-100000000000000000000]})",
                   args("ids", "delete_dictionary_entries",
                        "invalid value: integer `-100000000000000000000`, expected i64")},
        RejectCase{"text given an integer beyond the 64-bit ranges",
                   reader<std::string>("rename_meeting", "title"),
                   R"({"title":100000000000000000000})",
                   args("title", "rename_meeting",
                        "invalid type: integer `100000000000000000000`, expected a string")},
        // unsigned integer
        RejectCase{"unsigned beyond u64", reader<std::uint64_t>("edit_transcript_line", "position"),
                   R"({"position":18446744073709551616})",
                   args("position", "edit_transcript_line",
                        "invalid value: integer `18446744073709551616`, expected u64")},
        RejectCase{"count beyond the 64-bit ranges",
                   reader<OptionalCount>("start_processing", "people"),
                   R"({"people":-18446744073709551616})",
                   args("people", "start_processing",
                        "invalid value: integer `-18446744073709551616`, expected u32")},
        RejectCase{
            "unsigned negative", reader<std::uint64_t>("edit_transcript_line", "position"),
            R"({"position":-1})",
            args("position", "edit_transcript_line", "invalid value: integer `-1`, expected u64")},
        RejectCase{
            "unsigned missing", reader<std::uint64_t>("playback_start", "ownMs"),
            R"({"meetingId":1})",
            args("ownMs", "playback_start", "command playback_start missing required key ownMs")},
        RejectCase{"unsigned as boolean",
                   reader<std::uint64_t>("restore_transcript_line", "position"),
                   R"({"position":true})",
                   args("position", "restore_transcript_line",
                        "invalid type: boolean `true`, expected u64")},
        // optional count
        RejectCase{"count above u32", reader<OptionalCount>("start_processing", "people"),
                   R"({"people":4294967296})",
                   args("people", "start_processing",
                        "invalid value: integer `4294967296`, expected u32")},
        RejectCase{"count negative", reader<OptionalCount>("start_processing", "people"),
                   R"({"people":-3})",
                   args("people", "start_processing", "invalid value: integer `-3`, expected u32")},
        RejectCase{
            "count as text", reader<OptionalCount>("schedule_processing", "people"),
            R"({"people":"4"})",
            args("people", "schedule_processing", R"(invalid type: string "4", expected u32)")},
        // boolean
        RejectCase{
            "boolean missing", reader<bool>("set_auto_save", "enabled"), "{}",
            args("enabled", "set_auto_save", "command set_auto_save missing required key enabled")},
        RejectCase{
            "boolean as number", reader<bool>("set_auto_save", "enabled"), R"({"enabled":1})",
            args("enabled", "set_auto_save", "invalid type: integer `1`, expected a boolean")},
        // text
        RejectCase{
            "text missing", reader<std::string>("rename_meeting", "title"), R"({"meetingId":1})",
            args("title", "rename_meeting", "command rename_meeting missing required key title")},
        RejectCase{"text null", reader<std::string>("rename_meeting", "title"), R"({"title":null})",
                   args("title", "rename_meeting", "invalid type: null, expected a string")},
        // optional text
        RejectCase{"optional text as number",
                   reader<std::optional<std::string>>("stop_recording", "title"), R"({"title":5})",
                   args("title", "stop_recording", "invalid type: integer `5`, expected a string")},
        // list of integers
        RejectCase{"list missing",
                   reader<std::vector<std::int64_t>>("delete_dictionary_entries", "ids"), "{}",
                   args("ids", "delete_dictionary_entries",
                        "command delete_dictionary_entries missing required key ids")},
        RejectCase{"list element with fraction",
                   reader<std::vector<std::int64_t>>("delete_dictionary_entries", "ids"),
                   R"({"ids":[1,2.5]})",
                   args("ids", "delete_dictionary_entries",
                        "invalid type: floating point `2.5`, expected i64")},
        RejectCase{
            "list as object", reader<std::vector<std::int64_t>>("delete_dictionary_entries", "ids"),
            R"({"ids":{}})",
            args("ids", "delete_dictionary_entries", "invalid type: map, expected a sequence")},
        // speaker key
        RejectCase{
            "speaker as number", reader<transcript::Speaker>("set_speaker_name", "speaker"),
            R"({"speaker":7})",
            args("speaker", "set_speaker_name", "invalid type: integer `7`, expected a string")},
        RejectCase{
            "speaker missing", reader<transcript::Speaker>("merge_speakers", "into"),
            R"({"from":"own"})",
            args("into", "merge_speakers", "command merge_speakers missing required key into")},
        RejectCase{"speaker group without number",
                   reader<transcript::Speaker>("set_speaker_name", "speaker"),
                   R"({"speaker":"group:"})",
                   args("speaker", "set_speaker_name", "知らない話し手の印です: group:")},
        RejectCase{"speaker group negative",
                   reader<transcript::Speaker>("set_speaker_name", "speaker"),
                   R"({"speaker":"group:-1"})",
                   args("speaker", "set_speaker_name", "知らない話し手の印です: group:-1")},
        RejectCase{"speaker group above range",
                   reader<transcript::Speaker>("set_speaker_name", "speaker"),
                   R"({"speaker":"group:65536"})",
                   args("speaker", "set_speaker_name", "知らない話し手の印です: group:65536")},
        RejectCase{"speaker group with a letter",
                   reader<transcript::Speaker>("set_speaker_name", "speaker"),
                   R"({"speaker":"group:7a"})",
                   args("speaker", "set_speaker_name", "知らない話し手の印です: group:7a")},
        RejectCase{"speaker in capitals", reader<transcript::Speaker>("merge_speakers", "from"),
                   R"({"from":"Own"})",
                   args("from", "merge_speakers", "知らない話し手の印です: Own")},
        // enumerations
        RejectCase{"purpose in capitals",
                   reader<minutes::PurposeFormat>("rebuild_minutes_purpose", "purpose"),
                   R"({"purpose":"Sales"})",
                   args("purpose", "rebuild_minutes_purpose",
                        "unknown variant `Sales`, expected one of `sales`, `one_on_one`, "
                        "`progress`")},
        RejectCase{"purpose as number",
                   reader<minutes::PurposeFormat>("rebuild_minutes_purpose", "purpose"),
                   R"({"purpose":1})",
                   args("purpose", "rebuild_minutes_purpose",
                        "invalid type: integer `1`, expected string or map")},
        RejectCase{"export format of two names",
                   reader<store::ExportFormat>("set_export_format", "format"),
                   R"({"format":"pdf"})",
                   args("format", "set_export_format",
                        "unknown variant `pdf`, expected `markdown` or `text`")},
        RejectCase{"export kind in capitals", reader<exports::ExportKind>("copy_export", "kind"),
                   R"({"kind":"Minutes"})",
                   args("kind", "copy_export",
                        "unknown variant `Minutes`, expected `minutes` or `transcript`")},
        RejectCase{"dictionary entry of one element",
                   reader<store::DictionaryEntryInput>("add_dictionary_entry", "input"),
                   R"({"input":["議事録"]})",
                   args("input", "add_dictionary_entry",
                        "invalid length 1, expected struct DictionaryEntryInput with 2 elements")},
        RejectCase{"dictionary variants not texts",
                   reader<store::DictionaryEntryInput>("add_dictionary_entry", "input"),
                   R"({"input":{"correct":"a","variants":"b"}})",
                   args("input", "add_dictionary_entry",
                        "invalid type: string \"b\", expected a sequence")},
        RejectCase{
            "enumeration object with a value",
            reader<minutes::MinutesFormat>("rebuild_minutes", "format"),
            R"({"format":{"concise":1}})",
            args("format", "rebuild_minutes", "invalid type: integer `1`, expected unit variant")},
        RejectCase{"enumeration object of two keys",
                   reader<app::AudioRetention>("set_audio_retention", "retention"),
                   R"({"retention":{"never":null,"year":null}})",
                   args("retention", "set_audio_retention",
                        "invalid value: map, expected map with a single key")},
        RejectCase{"enumeration missing",
                   reader<store::TimeFormat>("set_file_name_time_format", "format"), "{}",
                   args("format", "set_file_name_time_format",
                        "command set_file_name_time_format missing required key format")},
        // record
        RejectCase{"record missing",
                   reader<store::CustomFormatInput>("save_custom_format", "input"), "{}",
                   args("input", "save_custom_format",
                        "command save_custom_format missing required key input")},
        RejectCase{"record without headings",
                   reader<store::CustomFormatInput>("save_custom_format", "input"),
                   R"({"input":{"id":3,"name":"週次"}})",
                   args("input", "save_custom_format", "missing field `headings`")},
        RejectCase{"record without name",
                   reader<store::CustomFormatInput>("save_custom_format", "input"),
                   R"({"input":{"headings":[]}})",
                   args("input", "save_custom_format", "missing field `name`")},
        RejectCase{"record field twice",
                   reader<store::CustomFormatInput>("save_custom_format", "input"),
                   R"({"input":{"name":"a","name":"b","headings":[]}})",
                   args("input", "save_custom_format", "duplicate field `name`")},
        RejectCase{"record array of two",
                   reader<store::CustomFormatInput>("save_custom_format", "input"),
                   R"({"input":[null,"a"]})",
                   args("input", "save_custom_format",
                        "invalid length 2, expected struct CustomFormatInput with 3 elements")},
        RejectCase{
            "record name not a string",
            reader<store::CustomFormatInput>("save_custom_format", "input"),
            R"({"input":{"name":1,"headings":[]}})",
            args("input", "save_custom_format", "invalid type: integer `1`, expected a string")},
        RejectCase{"record as text",
                   reader<store::CustomFormatInput>("save_custom_format", "input"),
                   R"({"input":"x"})",
                   args("input", "save_custom_format",
                        R"(invalid type: string "x", expected struct CustomFormatInput)")},
        // the payload itself
        RejectCase{"payload key twice", reader<std::int64_t>("get_meeting", "meetingId"),
                   R"({"meetingId":1,"meetingId":2})",
                   args("meetingId", "get_meeting", "duplicate field `meetingId`")},
        RejectCase{"payload not JSON", reader<std::int64_t>("get_meeting", "meetingId"),
                   R"({"meetingId":)",
                   args("meetingId", "get_meeting", "the IPC payload is not valid JSON")},
        RejectCase{
            "payload an array", reader<std::int64_t>("get_meeting", "meetingId"), "[1]",
            args("meetingId", "get_meeting", "command get_meeting missing required key meetingId")},
        RejectCase{"payload with a NUL after it", reader<std::int64_t>("get_meeting", "meetingId"),
                   std::string("{\"meetingId\":1}\0{\"x\":2}", 22),
                   args("meetingId", "get_meeting", "the IPC payload is not valid JSON")},
        RejectCase{
            "payload too long", reader<std::int64_t>("get_meeting", "meetingId"),
            padded_payload(Payload::kMaxPayloadBytes + 1),
            args("meetingId", "get_meeting", "the IPC payload is larger than 4194304 bytes")},
        RejectCase{"payload with too many keys", reader<std::int64_t>("get_meeting", "meetingId"),
                   payload_with_keys(Payload::kMaxPayloadKeys + 1),
                   args("meetingId", "get_meeting", "the IPC payload has more than 10000 keys")},
        RejectCase{"payload with too many values", reader<std::int64_t>("get_meeting", "meetingId"),
                   payload_with_values(Payload::kMaxPayloadValues + 1),
                   args("meetingId", "get_meeting", "the IPC payload has more than 250000 values")},
        RejectCase{"value nested too deep", reader<std::string>("c", "x"),
                   nested_payload(Payload::kMaxPayloadDepth + 1),
                   args("x", "c", "nesting deeper than 128")}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in such a name and needs each to
        // be unique, so "integer above i64" becomes integer_above_i64. Two rows that differ only
        // in punctuation would clash.
        std::string name;
        // std::isalnum is undefined for negative values, which a plain char can hold, hence the
        // cast to unsigned char.
        for (char c : info.param.what)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(ArgumentReading, BytesPayloadIsRefusedForEveryKey) {
    const auto payload = Payload::from_bytes({1, 2, 3});
    const std::string expected =
        "invalid args `title` for command `stop_recording`: command stop_recording expected a "
        "value for key title but the IPC call used a bytes payload";
    // Also an optional argument: the payload has no keys at all to be absent from.
    auto title = read_argument<std::optional<std::string>>("stop_recording", "title", payload);
    // Fatal, because the next line reads the error, which exists only in a refused result.
    ASSERT_FALSE(title);
    EXPECT_EQ(title.error(), expected);
}

TEST(ArgumentReading, AcceptsTheValuesOfEachKind) {
    // The numbers stand at the top of their ranges: 18446744073709551615 for u64 and 4294967295
    // for u32, one less than what the table refuses. The values also use the less usual spellings:
    // a plus sign in the speaker group, an enumeration as an object with a null value, a record as
    // an array, and headings in both forms. `unused` holds a key twice, which must not disturb the
    // reading of the other keys.
    const auto payload = Payload::from_json_text(R"({
        "meetingId": -12, "position": 18446744073709551615, "people": 4294967295,
        "enabled": false, "title": "", "ids": [1, -2],
        "speaker": "group:+7", "from": "own",
        "purpose": "one_on_one", "format": {"detailed": null},
        "input": [null, "週次", [{"kind": "named", "name": "課題", "instruction": ""},
                                 ["agenda", "", "短く"]]],
        "unused": {"x": 1, "x": 2}
    })");
    EXPECT_EQ(read_argument<std::int64_t>("c", "meetingId", payload), -12);
    EXPECT_EQ(read_argument<std::uint64_t>("c", "position", payload), 18446744073709551615u);
    EXPECT_EQ(read_argument<OptionalCount>("c", "people", payload), OptionalCount{4294967295u});
    EXPECT_EQ(read_argument<bool>("c", "enabled", payload), false);
    EXPECT_EQ(read_argument<std::string>("c", "title", payload), "");
    EXPECT_EQ(read_argument<std::vector<std::int64_t>>("c", "ids", payload),
              (std::vector<std::int64_t>{1, -2}));
    // The speaker, the purpose and the custom format have readers of their own, used here; the
    // refusal table reads the same types through read_argument.
    EXPECT_EQ(read_speaker_argument("c", "speaker", payload), transcript::Speaker::group(7));
    EXPECT_EQ(read_speaker_argument("c", "from", payload), transcript::Speaker::own());
    EXPECT_EQ(read_purpose_argument("c", "purpose", payload), minutes::PurposeFormat::one_on_one);
    EXPECT_EQ(read_argument<minutes::MinutesFormat>("c", "format", payload),
              minutes::MinutesFormat::detailed);
    auto input = read_custom_format_input_argument("c", "input", payload);
    ASSERT_TRUE(input) << input.error();
    // In the array form the places are id, name and headings, and a null id reads as no id.
    EXPECT_EQ(input->id, std::nullopt);
    EXPECT_EQ(input->name, "週次");
    // Fatal, so that the lines below do not index past the end of a shorter list.
    ASSERT_EQ(input->headings.size(), 2u);
    EXPECT_EQ(input->headings[0].kind, minutes::HeadingKind::named);
    EXPECT_EQ(input->headings[0].name, "課題");
    // This heading came as an array of kind, name and instruction, so its third element has to
    // land here, with the empty name before it still holding its place.
    EXPECT_EQ(input->headings[1].instruction, "短く");
}

// The sign alone must not refuse a value. The table turns down -1 and -3 for these two kinds, but
// -0 equals zero and is in range, so a check for a leading minus would be too strict.
TEST(ArgumentReading, MinusZeroIsZeroForTheUnsignedKinds) {
    const auto payload = Payload::from_json_text(R"({"position":-0,"people":-0})");
    EXPECT_EQ(read_argument<std::uint64_t>("c", "position", payload), 0u);
    EXPECT_EQ(read_argument<OptionalCount>("c", "people", payload), OptionalCount{0u});
}

// Only the optional kinds treat null like a missing key. For a plain integer or text the table
// expects a null to be refused as an invalid type, and a missing key under its own message.
TEST(ArgumentReading, OptionalKindsReadAbsentAndNullAsAbsent) {
    for (const char* text : {"{}", R"({"people":null,"title":null})"}) {
        const auto payload = Payload::from_json_text(text);
        EXPECT_EQ(read_argument<OptionalCount>("start_processing", "people", payload),
                  OptionalCount{})
            << text;
        auto title = read_argument<std::optional<std::string>>("stop_recording", "title", payload);
        // Separates a refusal from a successful read of nothing: the result must hold a value, and
        // that value is the empty optional.
        ASSERT_TRUE(title) << text;
        EXPECT_EQ(*title, std::nullopt) << text;
    }
}

// An empty text is something the caller gave, so it must stay distinct from the absent and null
// cases, which read as no text.
TEST(ArgumentReading, EmptyOptionalTextIsAText) {
    auto title = read_argument<std::optional<std::string>>(
        "stop_recording", "title", Payload::from_json_text(R"({"title":""})"));
    ASSERT_TRUE(title);
    EXPECT_EQ(*title, std::optional<std::string>(""));
}

// In the object form `id` may be left out, which reads the same as the null in the array form. The
// unknown key `x` is passed over, and the heading manages with its kind alone. Name and headings
// cannot be left out: the table expects a missing-field rejection for either.
TEST(ArgumentReading, RecordObjectWithOnlyNameAndHeadingsIsANewFormat) {
    const auto payload = Payload::from_json_text(
        R"({"input":{"name":"週次","headings":[{"kind":"agenda"}],"x":1}})");
    auto input = read_custom_format_input_argument("save_custom_format", "input", payload);
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->id, std::nullopt);
    EXPECT_EQ(input->headings.size(), 1u);

    // The counterpart: a given id is kept.
    const auto with_id = Payload::from_json_text(R"({"input":{"id":4,"name":"a","headings":[]}})");
    EXPECT_EQ(read_custom_format_input_argument("save_custom_format", "input", with_id)->id, 4);
}

// One heading of save_custom_format's input: what it reads as ("kind|name|instruction"), or the
// rejection's detail.
struct HeadingCase {
    std::string what;
    std::string heading;  // JSON text
    // Told apart by the character `|`: "agenda||" is a heading with empty name and instruction,
    // while "missing field `kind`" is a rejection's detail. A detail that itself held a `|` would
    // be taken for a heading.
    std::string read_as;
};

// GoogleTest finds this through the namespace of HeadingCase and prints the name of a failing row
// with it, instead of a dump of the object's bytes.
void PrintTo(const HeadingCase& c, std::ostream* os) {
    *os << c.what;
}

class HeadingArgument : public ::testing::TestWithParam<HeadingCase> {};

// Turns both outcomes into one text, so that a single comparison covers headings that are read and
// headings that are refused.
TEST_P(HeadingArgument, ReadsOrRefuses) {
    const auto& c = GetParam();
    // The heading is the only element of an otherwise valid record, so a rejection can come from
    // nothing but the heading.
    const auto payload =
        Payload::from_json_text(R"({"input":{"name":"a","headings":[)" + c.heading + "]}}");
    auto input = read_custom_format_input_argument("save_custom_format", "input", payload);
    std::string got;
    if (!input) {
        got = input.error();
    } else {
        ASSERT_EQ(input->headings.size(), 1u) << c.what;
        const auto& h = input->headings[0];
        // The kind goes back to its name for the comparison, so "named|課題|短く" checks all three
        // parts and that none of them changed places.
        got = std::string(minutes::heading_kind_name(h.kind)) + "|" + h.name + "|" + h.instruction;
    }
    const bool refused = c.read_as.find('|') == std::string::npos;
    // The table holds just the detail of a rejection; the part with key and command is the same
    // for each row and is put in front here.
    EXPECT_EQ(got, refused ? args("input", "save_custom_format", c.read_as) : c.read_as) << c.what;
}

// Object and array forms are held side by side. In an object the keys may come in any order and
// unknown ones are ignored, but `kind` is required and no key may come twice. In an array the
// place decides, and parts can be left off only from the end, so 1 to 3 elements are read while 0
// and 4 are refused. A part left out reads as empty, but a null one is refused. There is no naming
// function here, so GoogleTest numbers the rows.
INSTANTIATE_TEST_SUITE_P(
    SaveCustomFormat, HeadingArgument,
    ::testing::Values(
        HeadingCase{"kind alone", R"({"kind":"agenda"})", "agenda||"},
        HeadingCase{"no instruction", R"({"kind":"named","name":"課題"})", "named|課題|"},
        HeadingCase{"no name", R"({"kind":"tasks","instruction":"短く"})", "tasks||短く"},
        HeadingCase{"all three", R"({"instruction":"短く","name":"課題","kind":"named"})",
                    "named|課題|短く"},
        HeadingCase{"unknown key ignored", R"({"kind":"next","x":1})", "next||"},
        HeadingCase{"array of one", R"(["agenda"])", "agenda||"},
        HeadingCase{"array of two", R"(["named","課題"])", "named|課題|"},
        HeadingCase{"array of three", R"(["named","課題","短く"])", "named|課題|短く"},
        HeadingCase{"no kind", R"({"name":"課題","instruction":""})", "missing field `kind`"},
        HeadingCase{"key twice", R"({"kind":"named","name":"a","name":"b"})",
                    "duplicate field `name`"},
        HeadingCase{"empty array", "[]", "invalid length 0, expected 1 to 3 values"},
        HeadingCase{"array of four", R"(["named","課題","短く",""])",
                    "invalid length 4, expected 1 to 3 values"},
        HeadingCase{"name null", R"({"kind":"agenda","name":null})",
                    "invalid type: null, expected a string"},
        HeadingCase{"kind in capitals", R"(["Agenda"])",
                    "unknown variant `Agenda`, expected one of `agenda`, `decisions`, `tasks`, "
                    "`next`, `named`"}));

// A rejection quotes at most the first 200 characters of what it refuses, then "…": a text of
// megabytes where a number belongs gives an answer of a line, not of megabytes.
TEST(ArgumentReading, ARefusedValueIsQuotedUpToTwoHundredCharacters) {
    // Repeats a whole unit, which can be several bytes long: `あ` takes 3 bytes in UTF-8, so
    // 1,300,000 of them make 3,900,000 bytes. That is still under the payload limit of 4,194,304,
    // so the refusal is about the type and not the size.
    const auto times = [](std::string_view unit, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += unit;
        return out;
    };
    // The limit counts characters and not bytes: 200 times `話` is 600 bytes and is quoted whole,
    // without the mark, while 201 is cut to 200 and gets it. The rows go through different kinds
    // of rejection, because each of them quotes input: wrong types, unknown names, speaker keys,
    // numbers out of range and repeated keys. The repeated key is unknown to the record, yet
    // giving it twice is refused, although a single unknown key is ignored.
    const std::vector<RejectCase> cases = {
        {"megabytes of text for a number", reader<std::int64_t>("get_meeting", "meetingId"),
         R"({"meetingId":")" + times("あ", 1'300'000) + R"("})",
         args("meetingId", "get_meeting",
              "invalid type: string \"" + times("あ", 200) + "…\", expected i64")},
        {"a long unknown name", reader<store::ExportFormat>("set_export_format", "format"),
         R"({"format":")" + times("x", 201) + R"("})",
         args("format", "set_export_format",
              "unknown variant `" + times("x", 200) + "…`, expected `markdown` or `text`")},
        {"a speaker key of exactly 200 characters",
         reader<transcript::Speaker>("set_speaker_name", "speaker"),
         R"({"speaker":")" + times("話", 200) + R"("})",
         args("speaker", "set_speaker_name", "知らない話し手の印です: " + times("話", 200))},
        {"a longer speaker key", reader<transcript::Speaker>("set_speaker_name", "speaker"),
         R"({"speaker":")" + times("話", 201) + R"("})",
         args("speaker", "set_speaker_name", "知らない話し手の印です: " + times("話", 200) + "…")},
        {"an integer of 300 digits", reader<OptionalCount>("start_processing", "people"),
         R"({"people":)" + times("9", 300) + "}",
         args("people", "start_processing",
              "invalid value: integer `" + times("9", 200) + "…`, expected u32")},
        {"a long key given twice", reader<store::CustomFormatInput>("save_custom_format", "input"),
         R"({"input":{")" + times("k", 300) + R"(":1,")" + times("k", 300) +
             R"(":2,"name":"a","headings":[]}})",
         args("input", "save_custom_format", "duplicate field `" + times("k", 200) + "…`")},
        {"a long heading kind", reader<store::CustomFormatInput>("save_custom_format", "input"),
         R"({"input":{"name":"a","headings":[[")" + times("A", 250) + R"("]]}})",
         args("input", "save_custom_format",
              "unknown variant `" + times("A", 200) +
                  "…`, expected one of `agenda`, `decisions`, `tasks`, `next`, `named`")},
    };
    // A plain loop, so the rows here need no names fit for a test; `what` is only printed when one
    // fails.
    for (const auto& c : cases)
        EXPECT_EQ(c.read(Payload::from_json_text(c.payload)), c.rejection) << c.what;
}

// The accepting side of the limits whose first refused size, one more, stands in the table. Each
// builder puts meetingId first with the value 1, so the same read checks them all, and a limit
// that is off by one fails either here or there.
TEST(ArgumentReading, APayloadAtEachLimitIsRead) {
    for (const auto& text :
         {padded_payload(Payload::kMaxPayloadBytes), payload_with_keys(Payload::kMaxPayloadKeys),
          payload_with_values(Payload::kMaxPayloadValues),
          nested_payload(Payload::kMaxPayloadDepth)}) {
        const auto payload = Payload::from_json_text(text);
        // Prints the length and not the text, which can be about 4 MB long.
        EXPECT_EQ(read_argument<std::int64_t>("get_meeting", "meetingId", payload), 1)
            << text.size();
    }
    // Deep nesting refuses only the argument that holds it.
    const auto deep = Payload::from_json_text(nested_payload(Payload::kMaxPayloadDepth + 1));
    // The table asks for `x` in this same payload and is refused. The limits on bytes, keys and
    // values work differently: there even a harmless key such as meetingId is turned down.
    EXPECT_EQ(read_argument<std::int64_t>("get_meeting", "meetingId", deep), 1);
}

// The largest call the page makes: a minutes edit of the detailed level's 14 lines under each of
// four headings, every item at its 2,000-character limit and every character escaped.
TEST(ArgumentReading, TheLargestCallOfThePageIsRead) {
    std::string item = "\"";
    for (int i = 0; i < 2000; ++i)
        item += "\\u0007";
    item += "\"";
    // One list is 14 items, 13 commas and 2 brackets: 14 × 12,002 + 15 = 168,043 bytes. Three of
    // the four headings use it.
    const auto list = [&] {
        std::string out = "[";
        for (int i = 0; i < 14; ++i)
            out += (i > 0 ? "," : "") + item;
        return out + "]";
    };
    // Tasks are objects with two long texts each, `what` and `due`, so this heading is about twice
    // as large as one of the plain lists.
    std::string tasks = "[";
    for (int i = 0; i < 14; ++i) {
        tasks += (i > 0 ? "," : "") + std::string(R"({"origin":)") + std::to_string(i) +
                 R"(,"what":)" + item + R"(,"who":{"text":")" + std::string(30, 'a') +
                 R"("},"due":)" + item + "}";
    }
    tasks += "]";
    const std::string text = R"({"meetingId":1,"edit":{"agenda":)" + list() + R"(,"decisions":)" +
                             list() + R"(,"next":)" + list() + R"(,"named":[],"tasks":)" + tasks +
                             R"(},"revision":3})";
    // Keeps the page well clear of the byte limit. The three lists make 504,129 bytes and the
    // tasks about 337,000, together some 841,000, against a quarter of 4,194,304, which is
    // 1,048,576. If the builders above grow past that, this fails before the reading is tried.
    ASSERT_LT(text.size(), Payload::kMaxPayloadBytes / 4);
    const auto payload = Payload::from_json_text(text);
    // Checked apart from the arguments: unreadable speaks for the payload as a whole and key_fault
    // for the value of one key, so `edit` is shown to be within the limits although no typed
    // reader is used on it here.
    ASSERT_EQ(payload.unreadable(), std::nullopt);
    EXPECT_EQ(payload.key_fault("edit"), std::nullopt);
    EXPECT_EQ(read_argument<std::int64_t>("edit_minutes", "revision", payload), 3);
    // Looks into the parsed JSON itself, to see that the large value arrived with all 14 tasks.
    EXPECT_EQ(payload.json()->at("edit").at("tasks").size(), 14u);
}

// The wording that the enumeration rejections end with: two names are joined with `or`, while a
// longer list gets `one of` and commas. The names keep the order in which they are given, so
// reordering them changes the messages.
TEST(ArgumentReading, ExpectedNamesFollowTheirCount) {
    const std::vector<std::string_view> two{"markdown", "text"};
    const std::vector<std::string_view> four{"never", "days30", "days90", "year"};
    EXPECT_EQ(expected_names(two), "`markdown` or `text`");
    EXPECT_EQ(expected_names(four), "one of `never`, `days30`, `days90`, `year`");
}

}  // namespace
}  // namespace sorvenda::commands
