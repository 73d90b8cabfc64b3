/*
 * Pins down the text and JSON spellings of the minutes formats and the headings those formats
 * expand to. Enum names are written and read back first, then single headings, then a chosen
 * format whose JSON embeds such headings, and last the built-in heading lists and titles. JSON
 * writers are often compared as dumped text, so key order and omitted keys count, while readers
 * are compared as values.
 */
#include <gtest/gtest.h>

#include "base/strict_json.h"
#include "meeting_core/minutes/format.h"
#include "meeting_core/minutes/minutes_json.h"

namespace sorvenda::minutes {
namespace {

using Json = nlohmann::ordered_json;

// A malformed literal fails the test here, so it cannot pass as a refusal by the reader under
// test. The check is non-fatal because a fatal gtest assertion cannot be used in a function that
// returns a value; the caller goes on with a JSON null.
Json parse(std::string_view text) {
    auto parsed = base::parse_json_strict(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : Json();
}

TEST(FormatNames, ReadOnlyTheExactLowerCaseNames) {
    // Each name is parsed back to its value, which ties the two functions together but would not
    // notice both changing their spelling at once.
    for (auto f : {MinutesFormat::standard, MinutesFormat::concise, MinutesFormat::detailed})
        EXPECT_EQ(parse_minutes_format(minutes_format_name(f)), f);
    for (auto p : {PurposeFormat::sales, PurposeFormat::one_on_one, PurposeFormat::progress})
        EXPECT_EQ(parse_purpose_format(purpose_format_name(p)), p);
    for (auto k : {HeadingKind::agenda, HeadingKind::decisions, HeadingKind::tasks,
                   HeadingKind::next, HeadingKind::named})
        EXPECT_EQ(parse_heading_kind(heading_kind_name(k)), k);
    EXPECT_EQ(purpose_format_name(PurposeFormat::one_on_one), "one_on_one");

    // Matching is exact: other letter case, a Japanese word, an empty string and a leading space
    // are refused, with no trimming or case folding.
    for (std::string_view text : {"Standard", "CONCISE", "詳細", "", " standard"})
        EXPECT_EQ(parse_minutes_format(text), std::nullopt) << text;
    for (std::string_view text : {"one-on-one", "Sales", "商談", "oneonone"})
        EXPECT_EQ(parse_purpose_format(text), std::nullopt) << text;
    for (std::string_view text : {"Tasks", "todo", "議題", "next "})
        EXPECT_EQ(parse_heading_kind(text), std::nullopt) << text;
}

TEST(FormatNames, JsonReadersNameTheRefusedValueAndTheAcceptedOnes) {
    auto bad = purpose_format_from_json(Json("one-on-one"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message,
              "unknown variant `one-on-one`, expected one of `sales`, `one_on_one`, `progress`");
    // A JSON number is refused too; it is not taken as an enum index.
    EXPECT_FALSE(minutes_format_from_json(Json(1)).has_value());
    EXPECT_EQ(minutes_format_from_json(Json("detailed")), MinutesFormat::detailed);
    // An absent purpose becomes an explicit null here, whereas a chosen format leaves its purpose
    // key out.
    EXPECT_EQ(purpose_format_to_json(std::nullopt), Json(nullptr));
    EXPECT_EQ(purpose_format_to_json(PurposeFormat::progress), Json("progress"));
}

// The column reader has no failure result: unknown text becomes standard. The match stays
// case-sensitive, so a stored `Detailed` reads as standard, not detailed.
TEST(FormatNames, StoredColumnFallsBackToStandard) {
    EXPECT_EQ(minutes_format_from_column("detailed"), MinutesFormat::detailed);
    EXPECT_EQ(minutes_format_from_column("concise"), MinutesFormat::concise);
    EXPECT_EQ(minutes_format_from_column("standard"), MinutesFormat::standard);
    EXPECT_EQ(minutes_format_from_column("Detailed"), MinutesFormat::standard);
    EXPECT_EQ(minutes_format_from_column(""), MinutesFormat::standard);
}

TEST(FormatHeadingJson, WritesAllThreeKeysInOrder) {
    EXPECT_EQ(base::dump_json_compact(format_heading_to_json({HeadingKind::tasks, "", ""})),
              R"({"kind":"tasks","name":"","instruction":""})");
    EXPECT_EQ(serialize_format_headings({{HeadingKind::named, "課題", "書く"}}),
              R"([{"kind":"named","name":"課題","instruction":"書く"}])");
    EXPECT_EQ(serialize_format_headings({}), "[]");
}

TEST(FormatHeadingJson, ReadsDefaultsAndArrayForm) {
    // The object form takes keys in any order, ignores unknown ones and needs only `kind`; a
    // missing name becomes empty, but a null one is refused. The array form is positional with one
    // to three elements, so `["named","n"]` gives name n and an empty instruction. An empty
    // `expected` marks a refusal.
    struct Case {
        const char* text;
        std::optional<FormatHeading> expected;
    } cases[] = {
        {R"({"kind":"agenda"})", FormatHeading{HeadingKind::agenda, "", ""}},
        {R"({"instruction":"i","extra":[1],"kind":"named","name":"n"})",
         FormatHeading{HeadingKind::named, "n", "i"}},
        {R"(["next"])", FormatHeading{HeadingKind::next, "", ""}},
        {R"(["named","n"])", FormatHeading{HeadingKind::named, "n", ""}},
        {R"(["named","n","i"])", FormatHeading{HeadingKind::named, "n", "i"}},
        {R"(["named","n","i","x"])", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"name":"n"})", std::nullopt},
        {R"({"kind":"Named"})", std::nullopt},
        {R"({"kind":"named","name":null})", std::nullopt},
        {R"("named")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = format_heading_from_json(parse(c.text));
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
            EXPECT_EQ(*read, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(read.has_value()) << c.text;
        }
    }
}

TEST(FormatHeadingJson, StoredHeadingsRoundTripAndRefuseRepeatsAndJunk) {
    std::vector<FormatHeading> headings = purpose_headings(PurposeFormat::sales);
    auto read = deserialize_format_headings(serialize_format_headings(headings));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, headings);

    // Refused in turn: a repeated key in one object, a bare object instead of an array, a second
    // value after the array, empty text, and a null element. An empty list is stored as `[]`, so
    // empty text does not stand for it.
    for (const char* text : {R"([{"kind":"named","kind":"tasks"}])", R"({"kind":"named"})",
                             R"([{"kind":"named"}] [])", "", "[null]"})
        EXPECT_FALSE(deserialize_format_headings(text).has_value()) << text;
}

TEST(ChosenFormatJson, PurposeIsWrittenOnlyWhenPresent) {
    // The purpose key sits between name and headings; checking only the prefix fixes that position
    // without spelling out the headings.
    auto purpose = chosen_format_for_purpose(PurposeFormat::one_on_one, MinutesFormat::standard);
    ASSERT_TRUE(purpose.chosen.has_value());
    std::string text = base::dump_json_compact(chosen_format_to_json(*purpose.chosen));
    EXPECT_TRUE(text.starts_with(R"({"id":0,"name":"1on1","purpose":"one_on_one","headings":[)"))
        << text;

    // A custom format has no purpose, so that key is missing and both writers give the same text.
    // The detail level travels beside the chosen format and does not enter its JSON.
    CustomFormat custom{9, "社内", {{HeadingKind::decisions, "", ""}}};
    auto spec = chosen_format_from_custom(custom, MinutesFormat::detailed);
    EXPECT_EQ(spec.detail, MinutesFormat::detailed);
    ASSERT_TRUE(spec.chosen.has_value());
    EXPECT_EQ(
        base::dump_json_compact(chosen_format_to_json(*spec.chosen)),
        R"({"id":9,"name":"社内","headings":[{"kind":"decisions","name":"","instruction":""}]})");
    EXPECT_EQ(
        base::dump_json_compact(custom_format_to_json(custom)),
        R"({"id":9,"name":"社内","headings":[{"kind":"decisions","name":"","instruction":""}]})");
}

TEST(ChosenFormatJson, ReadsRequiredKeysAndOptionalPurpose) {
    ChosenFormat plain{5, "f", std::nullopt, {}};
    ChosenFormat sales{0, "商談", PurposeFormat::sales, {}};
    // The id must be an integer that fits signed 64 bits: 5.0 and "5" are refused, and
    // 9223372036854775808 is one above the largest value. An absent or null purpose reads as none,
    // but an unknown one refuses the whole format. The array form needs null in the purpose
    // position, so the three-element array is refused.
    struct Case {
        const char* text;
        std::optional<ChosenFormat> expected;
    } cases[] = {
        {R"({"id":5,"name":"f","headings":[]})", plain},
        {R"({"id":5,"name":"f","purpose":null,"headings":[],"x":1})", plain},
        {R"({"headings":[],"purpose":"sales","name":"商談","id":0})", sales},
        {R"([5,"f",null,[]])", plain},
        {R"([5,"f",[]])", std::nullopt},
        {R"({"name":"f","headings":[]})", std::nullopt},
        {R"({"id":5,"headings":[]})", std::nullopt},
        {R"({"id":5,"name":"f"})", std::nullopt},
        {R"({"id":5.0,"name":"f","headings":[]})", std::nullopt},
        {R"({"id":"5","name":"f","headings":[]})", std::nullopt},
        {R"({"id":9223372036854775808,"name":"f","headings":[]})", std::nullopt},
        {R"({"id":5,"name":"f","purpose":"progress ","headings":[]})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = chosen_format_from_json(parse(c.text));
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
            EXPECT_EQ(*read, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(read.has_value()) << c.text;
        }
    }
    // A negative id is no reason for refusal; -3 is kept as it is.
    auto negative = chosen_format_from_json(parse(R"({"id":-3,"name":"f","headings":[]})"));
    ASSERT_TRUE(negative.has_value());
    EXPECT_EQ(negative->id, -3);
}

TEST(Headings, StandardAndPurposeFormats) {
    auto standard = content_headings(std::nullopt);
    ASSERT_EQ(standard.size(), 4u);
    EXPECT_EQ(standard, standard_headings());
    HeadingKind kinds[] = {HeadingKind::agenda, HeadingKind::decisions, HeadingKind::tasks,
                           HeadingKind::next};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(standard[i].kind, kinds[i]);
        EXPECT_TRUE(standard[i].name.empty());
        EXPECT_TRUE(standard[i].instruction.empty());
    }
    // A chosen format without headings yields an empty list; the standard four are used when there
    // is no chosen format.
    EXPECT_EQ(content_headings(ChosenFormat{1, "空", std::nullopt, {}}),
              std::vector<FormatHeading>{});

    auto sales = purpose_headings(PurposeFormat::sales);
    ASSERT_EQ(sales.size(), 6u);
    EXPECT_EQ(sales[0],
              (FormatHeading{HeadingKind::named, "相手の課題",
                             "相手が困っていること・実現したいことを、相手が話した内容で書く"}));
    EXPECT_EQ(sales[3], (FormatHeading{HeadingKind::decisions, "", ""}));
    auto one_on_one = purpose_headings(PurposeFormat::one_on_one);
    ASSERT_EQ(one_on_one.size(), 5u);
    EXPECT_EQ(one_on_one[2].name, "助言");
    EXPECT_EQ(one_on_one[3].kind, HeadingKind::tasks);
    auto progress = purpose_headings(PurposeFormat::progress);
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress[1].instruction, "遅れていること・困っていること・助けが要ることを書く");
    for (auto p : {PurposeFormat::sales, PurposeFormat::one_on_one, PurposeFormat::progress}) {
        for (const auto& h : purpose_headings(p))
            EXPECT_NE(h.kind, HeadingKind::agenda);
        // The chosen format must agree with purpose_title and purpose_headings, and the requested
        // detail must pass through unchanged.
        auto spec = chosen_format_for_purpose(p, MinutesFormat::concise);
        ASSERT_TRUE(spec.chosen.has_value());
        EXPECT_EQ(spec.chosen->id, 0);
        EXPECT_EQ(spec.chosen->name, purpose_title(p));
        EXPECT_EQ(spec.chosen->purpose, p);
        EXPECT_EQ(spec.chosen->headings, purpose_headings(p));
        EXPECT_EQ(spec.detail, MinutesFormat::concise);
    }
    EXPECT_EQ(purpose_title(PurposeFormat::progress), "定例・進捗");
}

TEST(Headings, TitlesComeFromTheKindExceptForNamedHeadings) {
    // A name given to a heading of a fixed kind does not affect its title; `named` is the kind
    // that shows its own text.
    EXPECT_EQ(heading_title({HeadingKind::agenda, "ignored", ""}), "議題");
    EXPECT_EQ(heading_title({HeadingKind::decisions, "", ""}), "決まったこと");
    EXPECT_EQ(heading_title({HeadingKind::tasks, "", ""}), "ToDo");
    EXPECT_EQ(heading_title({HeadingKind::next, "", ""}), "次回");
    EXPECT_EQ(heading_title({HeadingKind::named, "相手の懸念", ""}), "相手の懸念");
}

}  // namespace
}  // namespace sorvenda::minutes
