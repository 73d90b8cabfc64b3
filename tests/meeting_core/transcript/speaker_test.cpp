/*
 * Checks the speaker value in its written forms: the key stored as text, the letters shown for a
 * group, the default label, and the JSON for names, labels and keys. Most of it concerns round
 * trips, since a speaker written out has to read back as the same speaker. Reading keys is more
 * lenient than writing them, so a key may change its spelling when it is read and written again.
 * Group numbers are 16-bit, and the limit 65535 is tested in both the key and the letter form.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "meeting_core/transcript/speaker.h"

namespace sorvenda::transcript {
namespace {

// After "group:" one plus sign and any number of leading zeros are accepted, but no minus sign,
// not even for 0. The value decides and not the number of digits: 65535 behind many zeros is read,
// while 65536 is refused, as is a number too large for 64 bits. Words are compared with case and
// without trimming.
TEST(ParseSpeaker, AcceptsOnlyExactKeys) {
    struct Case {
        std::string_view text;
        std::optional<Speaker> expected;
    } cases[] = {
        {"own", Speaker::own()},
        {"remote", Speaker::remote()},
        {"participant", Speaker::participant()},
        {"group:0", Speaker::group(0)},
        {"group:7", Speaker::group(7)},
        {"group:007", Speaker::group(7)},
        {"group:+7", Speaker::group(7)},
        {"group:+0", Speaker::group(0)},
        {"group:65535", Speaker::group(65535)},
        {"group:000000000000000000065535", Speaker::group(65535)},
        {"group:65536", std::nullopt},
        {"group:99999999999999999999999", std::nullopt},
        {"group:", std::nullopt},
        {"group:+", std::nullopt},
        {"group:++7", std::nullopt},
        {"group:-1", std::nullopt},
        {"group:-0", std::nullopt},
        {"group:1a", std::nullopt},
        {"group:A", std::nullopt},
        {"group: 1", std::nullopt},
        {"group:1 ", std::nullopt},
        {"Group:1", std::nullopt},
        {"Own", std::nullopt},
        {" own", std::nullopt},
        {"own ", std::nullopt},
        {"guest", std::nullopt},
        {"", std::nullopt},
        {"group:１", std::nullopt},  // full-width digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_speaker(c.text), c.expected) << c.text;
}

TEST(FormatSpeaker, WritesCanonicalKeysThatParseBack) {
    EXPECT_EQ(format_speaker(Speaker::own()), "own");
    EXPECT_EQ(format_speaker(Speaker::remote()), "remote");
    EXPECT_EQ(format_speaker(Speaker::participant()), "participant");
    EXPECT_EQ(format_speaker(Speaker::group(0)), "group:0");
    // Several spellings lead to one speaker, but only one is written. So speaker to text and back
    // is the identity, while text to speaker and back is not.
    EXPECT_EQ(format_speaker(*parse_speaker("group:+07")), "group:7");
    for (Speaker s : {Speaker::own(), Speaker::remote(), Speaker::participant(), Speaker::group(0),
                      Speaker::group(12), Speaker::group(65535)})
        EXPECT_EQ(parse_speaker(format_speaker(s)), s);
}

TEST(Speaker, OrdersByKindThenGroupNumber) {
    EXPECT_LT(Speaker::own(), Speaker::remote());
    EXPECT_LT(Speaker::remote(), Speaker::participant());
    EXPECT_LT(Speaker::participant(), Speaker::group(0));
    // Groups compare as numbers; compared as text, "group:10" would come before "group:2".
    EXPECT_LT(Speaker::group(2), Speaker::group(10));
    EXPECT_NE(Speaker::group(0), Speaker::own());
    // Pins the number behind the group kind, so that reordering the kinds does not pass unnoticed.
    EXPECT_EQ(static_cast<std::uint16_t>(Speaker::group(5).kind()), 3);
}

// There is no letter for zero, so after Z comes AA and not BA. With A = 1 to Z = 26 the index is
// the value less one: CRXP is 3*17576 + 18*676 + 24*26 + 16 = 65536, hence 65535.
TEST(SpeakerLetter, CountsInBijectiveBase26) {
    struct Case {
        std::uint16_t number;
        std::string_view letters;
    } cases[] = {
        {0, "A"},   {1, "B"},   {25, "Z"},   {26, "AA"},   {27, "AB"},
        {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {65535, "CRXP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(speaker_letter(c.number), c.letters) << c.number;
        EXPECT_EQ(speaker_letter_index(c.letters), c.number) << c.letters;
    }
}

// CRXQ is 65536, the first value past the range. The long row of A would overflow a plain integer
// sum, so the range has to be checked while reading. The full-width Ａ is several bytes in UTF-8,
// none of them a capital letter.
TEST(SpeakerLetterIndex, RefusesWhatIsNotCapitalLettersInRange) {
    for (std::string_view text :
         {"", "a", "Aa", "A ", " A", "CRXQ", "ZZZZ", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "Ａ", "1"})
        EXPECT_EQ(speaker_letter_index(text), std::nullopt) << text;
}

TEST(SpeakerLetterIndex, IsTheInverseForEveryGroup) {
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 65535 to 0 and
    // the loop would never end.
    for (std::uint32_t n = 0; n <= 65535; ++n) {
        auto number = static_cast<std::uint16_t>(n);
        ASSERT_EQ(speaker_letter_index(speaker_letter(number)), number) << n;
    }
}

TEST(DefaultSpeakerLabel, NamesEachKind) {
    EXPECT_EQ(default_speaker_label(Speaker::own()), "自分");
    EXPECT_EQ(default_speaker_label(Speaker::remote()), "相手");
    EXPECT_EQ(default_speaker_label(Speaker::participant()), "話し手");
    EXPECT_EQ(default_speaker_label(Speaker::group(0)), "話し手 A");
    EXPECT_EQ(default_speaker_label(Speaker::group(26)), "話し手 AA");
}

// An empty name is stored as an empty string, which differs from the unset slot that remote keeps.
// The second name for group 3 replaces the first.
TEST(SpeakerNames, EntriesReplaceEarlierNames) {
    SpeakerNames names;
    set_speaker_name_entry(names, Speaker::own(), "田中");
    set_speaker_name_entry(names, Speaker::group(3), "佐藤");
    set_speaker_name_entry(names, Speaker::group(3), "鈴木");
    set_speaker_name_entry(names, Speaker::participant(), "");
    EXPECT_EQ(names.own, "田中");
    EXPECT_EQ(names.remote, std::nullopt);
    EXPECT_EQ(names.participant, "");
    EXPECT_EQ(names.groups, (std::map<std::uint16_t, std::string>{{3, "鈴木"}}));
}

// The three fixed slots are written even when unset, as null, while groups appear only when they
// have a name. Groups are in numeric order, 2 before 10, whatever order they were entered in.
TEST(SpeakerJson, NamesObjectHasFixedSlotsThenGroupsInOrder) {
    EXPECT_EQ(base::dump_json_compact(serialize_speaker_names({})),
              R"({"own":null,"remote":null,"participant":null})");
    SpeakerNames names;
    set_speaker_name_entry(names, Speaker::group(10), "十");
    set_speaker_name_entry(names, Speaker::group(2), "二");
    set_speaker_name_entry(names, Speaker::remote(), "相手方");
    EXPECT_EQ(
        base::dump_json_compact(serialize_speaker_names(names)),
        R"({"own":null,"remote":"相手方","participant":null,"group:2":"二","group:10":"十"})");
}

TEST(SpeakerJson, ChoiceAndKeyForms) {
    EXPECT_EQ(base::dump_json_compact(serialize_speaker_label({Speaker::group(1), "話し手 B"})),
              R"({"speaker":"group:1","label":"話し手 B"})");
    // A key alone is a bare JSON string, not an object.
    EXPECT_EQ(base::dump_json_compact(serialize_speaker_key(Speaker::participant())),
              R"("participant")");
}

TEST(SpeakerJson, ReadsOnlyStringsHoldingKeys) {
    using Json = nlohmann::ordered_json;
    EXPECT_EQ(deserialize_speaker_string(Json("group:+07")), Speaker::group(7));
    EXPECT_EQ(deserialize_speaker_str("own"), Speaker::own());

    // A string that is no key and a value that is no string give different errors; the first
    // repeats the text it could not read.
    auto unknown = deserialize_speaker_string(Json("guest"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "知らない話し手の印です: guest");

    // The array holding "own" is refused too: a key is not looked for inside other values.
    for (const Json& value : {Json(nullptr), Json(3), Json::array({"own"}), Json::object()}) {
        auto result = deserialize_speaker_string(value);
        ASSERT_FALSE(result.has_value()) << value.dump();
        EXPECT_TRUE(result.error().message.starts_with("invalid type")) << result.error().message;
    }
}

}  // namespace
}  // namespace sorvenda::transcript
