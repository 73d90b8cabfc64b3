/*
 * Checks the stored JSON body of meeting minutes in both directions, along with the smaller
 * readers and writers for task owners and position lists. The typed content is written as compact
 * text, and that text must equal what the JSON tree would give. Reading goes the other way and is
 * compared with the strict tree reader, in results and in error words alike. The reader that
 * returns only the tasks is run on the same bodies, since it has to accept and refuse exactly what
 * the full reader does.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/strict_json.h"
#include "meeting_core/minutes/content.h"
#include "meeting_core/minutes/minutes_json.h"

namespace sorvenda::minutes {
namespace {

using transcript::Speaker;

// Fills each optional part, so that a test can damage or compare any of them. The tasks cover the
// three owner states: a speaker, free text and none. Tests that plant bad text index into these
// lists, so removing an entry here can leave them out of range.
MinutesContent full_minutes() {
    MinutesContent c;
    c.agenda = {"予算の確認", "say \"hi\"\\ back"};
    // The explicit length of 4 counts the control byte after "ctl", which has to come out as an
    // escape.
    c.decisions = {"来週までに決める\n二行目", std::string("ctl\x01", 4)};
    c.tasks = {
        {"見積もりを送る", TaskOwner::of_speaker(Speaker::group(7)), "金曜"},
        {"議事録を共有", TaskOwner::of_text("山田"), std::nullopt},
        {"確認", std::nullopt, std::nullopt},
    };
    c.next = {"5月10日"};
    // The second section has no items on purpose: an empty section is still written, unlike an
    // empty list of sections, which leaves out the whole key.
    c.named = {{"相手の課題", {"納期が短い"}}, {"空", {}}};
    c.custom = ChosenFormat{
        0, "商談", PurposeFormat::sales, {{HeadingKind::named, "相手の課題", "課題を書く"}}};
    c.meeting_title = "定例会議";
    return c;
}

TEST(MinutesContentJson, EmptyMinutesHaveOnlyTheFourLists) {
    // Sections, format and meeting title leave no key behind when they are absent, whereas the
    // four lists are written even when empty.
    EXPECT_EQ(serialize_minutes_content({}),
              R"({"agenda":[],"decisions":[],"tasks":[],"next":[]})");
}

TEST(MinutesContentJson, WritesKeysInOrderCompactAndRaw) {
    // An absent owner or due date is written as null and not left out. Japanese text stays as raw
    // UTF-8, and only quotes, backslashes and control characters are escaped.
    EXPECT_EQ(serialize_minutes_content(full_minutes()),
              R"({"agenda":["予算の確認","say \"hi\"\\ back"],)"
              R"("decisions":["来週までに決める\n二行目","ctl\u0001"],)"
              R"("tasks":[{"what":"見積もりを送る","who":{"speaker":"group:7"},"due":"金曜"},)"
              R"({"what":"議事録を共有","who":{"text":"山田"},"due":null},)"
              R"({"what":"確認","who":null,"due":null}],)"
              R"("next":["5月10日"],)"
              R"("named":[{"name":"相手の課題","items":["納期が短い"]},{"name":"空","items":[]}],)"
              R"("custom":{"id":0,"name":"商談","purpose":"sales","headings":)"
              R"([{"kind":"named","name":"相手の課題","instruction":"課題を書く"}]},)"
              R"("meeting_title":"定例会議"})");
}

// The body is written as text; wherever a string of ill-formed UTF-8 stands, the text is what the
// JSON value would write: mended in the plain form, refused with the writer's words when checked.
TEST(MinutesContentJson, IllFormedTextIsMendedOrRefusedAsTheJsonValueWouldBe) {
    // Two kinds of damage in one string: 0xff cannot occur in UTF-8 at all, and 0xc3 opens a
    // two-byte sequence that the string ends before completing.
    const std::string bad("ab\xff\xc3", 4);
    // One copy per field, each damaged in a single place, so a failing index names the field whose
    // writer differs from the tree.
    std::vector<MinutesContent> cases(7, full_minutes());
    cases[0].agenda[1] = bad;
    cases[1].tasks[0].what = bad;
    cases[2].tasks[1].who = TaskOwner::of_text(bad);
    cases[3].tasks[0].due = bad;
    cases[4].named[0].items[0] = bad;
    cases[5].custom->headings[0].instruction = bad;
    cases[6].meeting_title = bad;
    // An undamaged copy goes last, so the branch that compares successful bodies is reached too.
    cases.push_back(full_minutes());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto json = minutes_content_to_json(cases[i]);
        EXPECT_EQ(serialize_minutes_content(cases[i]), base::dump_json_compact(json)) << i;
        const auto checked = base::dump_json_compact_checked(json);
        const auto body = minutes_body_text(cases[i]);
        // Has to be an ASSERT: the lines below read the value or the error of both results, which
        // is only valid when they agree on which one they hold.
        ASSERT_EQ(body.has_value(), checked.has_value()) << i;
        if (body)
            EXPECT_EQ(*body, *checked) << i;
        else
            EXPECT_EQ(body.error().message, checked.error().message) << i;
    }
}

TEST(MinutesContentJson, CustomFormatIsWrittenWithoutPurpose) {
    MinutesContent c;
    // Unlike an absent owner or due date, an absent purpose leaves its key out and is not written
    // as null.
    c.custom = ChosenFormat{42, "私の形式", std::nullopt, {}};
    EXPECT_EQ(serialize_minutes_content(c),
              R"({"agenda":[],"decisions":[],"tasks":[],"next":[],)"
              R"("custom":{"id":42,"name":"私の形式","headings":[]}})");
}

TEST(MinutesContentJson, RoundTripsExactly) {
    for (const MinutesContent& c : {MinutesContent{}, full_minutes()}) {
        std::string text = serialize_minutes_content(c);
        auto read = deserialize_minutes_content(text);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, c);
        // Comparing the text as well as the value shows that a second save of unchanged minutes
        // gives the same bytes.
        EXPECT_EQ(serialize_minutes_content(*read), text);
    }
}

// Bodies as this program writes them are read without a JSON tree; every text, written or not,
// must read exactly as the strict reader reads it, failures with the same words.
TEST(MinutesContentJson, WrittenBodiesReadAsTheStrictReaderReadsThem) {
    // Gathers what the writer can produce in strings and owners: escapes, a four-byte character,
    // the group number 65535, and an empty due date that must stay distinct from null.
    MinutesContent owners;
    owners.agenda = {"議題", "", "say \"hi\"\\ back / \n\t\r\b\f", "絵😀字"};
    owners.tasks = {
        {"見積もり", TaskOwner::of_speaker(Speaker::group(65535)), "金曜"},
        {"共有", TaskOwner::of_text("山田 \"課長\""), std::nullopt},
        {"自分", TaskOwner::of_speaker(Speaker::own()), std::nullopt},
        {"", std::nullopt, ""},
    };
    owners.next = {"次回"};
    owners.meeting_title = "定例";
    MinutesContent plain;
    plain.decisions = {"決定"};
    const std::string head = R"({"agenda":[],"decisions":[],"tasks":[)";
    const std::string tail = R"(],"next":[]})";
    // Puts one raw item into an otherwise complete body, so any difference comes from that item.
    // The helper below does the same for the agenda.
    const auto task = [&](const std::string& item) { return head + item + tail; };
    const auto agenda = [](const std::string& item) {
        return R"({"agenda":[)" + item + R"(],"decisions":[],"tasks":[],"next":[]})";
    };
    // Good and bad bodies are mixed without marking which is which, because the strict reader
    // decides that in the loop. The list stays close to the written form and departs from it in
    // one detail at a time: an odd escape, an ill-formed byte sequence, a stray comma, a missing
    // key, a repeated key or text after the end. These are the places where a reader without a
    // tree could drift from the strict one.
    const std::string bodies[] = {
        serialize_minutes_content({}),
        serialize_minutes_content(owners),
        serialize_minutes_content(plain),
        serialize_minutes_content(full_minutes()),
        agenda(R"("a\/b")"),
        agenda(R"("\u3042\ud83d\ude00")"),
        agenda("\"ctl\x01\""),
        agenda("\"\x7f\""),
        agenda("\"\xff\""),
        agenda("\"\xc0\xaf\""),
        agenda("\"\xed\xa0\x80\""),
        agenda("\"\xe3\x81\""),
        agenda("\"\xf4\x90\x80\x80\""),
        agenda(R"("a\x")"),
        agenda(R"("a\)"),
        agenda(R"("a","b",)"),
        agenda(R"(null)"),
        task(R"({"what":"a","who":{"speaker":"group:+07"},"due":null})"),
        task(R"({"what":"a","who":{"speaker":"guest"},"due":null})"),
        task(R"({"what":"a","who":{"speaker":"own","text":"x"},"due":null})"),
        task(R"({"what":"a","who":{"text":null},"due":null})"),
        task(R"({"what":"a","who":null,"due":3})"),
        task(R"({"what":"a","who":null})"),
        task(R"({"what":"a","who":null,"due":null},)"),
        head + R"({"what":"a","who":null,"due":null})" + R"(],"next":[],"meeting_title":5})",
        head + R"(],"next":[],"meeting_title":null})",
        head + R"(],"next":[],"meeting_title":"x","meeting_title":"y"})",
        head + R"(],"next":[]} )",
        head + R"(],"next":[]}x)",
        head + R"(],"next":[])",
        R"({"agenda":[],"decisions":[],"tasks":[],"next":[],"agenda":[]})",
        "",
    };
    for (const std::string& body : bodies) {
        auto read = deserialize_minutes_content(body);
        auto tree = base::parse_json_strict(body, 128);
        // Text that does not parse is turned into the same error type as a record that does not
        // fit, so the messages of both stages can be compared in one way.
        auto strict = tree ? minutes_content_from_json(*tree)
                           : std::unexpected(RecordReadError{tree.error().message});
        ASSERT_EQ(read.has_value(), strict.has_value()) << body;
        if (read)
            EXPECT_EQ(*read, *strict) << body;
        else
            EXPECT_EQ(read.error().message, strict.error().message) << body;
        // The tasks alone are read, and refused, as the whole is.
        auto tasks = deserialize_minutes_tasks(body);
        ASSERT_EQ(tasks.has_value(), strict.has_value()) << body;
        if (tasks)
            EXPECT_EQ(*tasks, strict->tasks) << body;
        else
            EXPECT_EQ(tasks.error().message, strict.error().message) << body;
    }
}

TEST(MinutesContentJson, ReadsTheTolerantForms) {
    MinutesContent with_task;
    with_task.tasks = {{"a", std::nullopt, std::nullopt}};
    MinutesContent titled;
    titled.meeting_title = "題";
    MinutesContent sectioned;
    sectioned.named = {{"n", {"x"}}};

    // Keys may come in any order, unknown keys are skipped, and the format and meeting title may
    // be null or absent. The body may also be an array by position: agenda, decisions, tasks,
    // next, sections, format, title, with the last three optional. In a task object only "what" is
    // required, while a task array needs all three places.
    struct Case {
        const char* body;
        MinutesContent expected;
    } cases[] = {
        {R"({"agenda":[],"decisions":[],"tasks":[],"next":[]})", {}},
        {R"({"next":[],"tasks":[],"decisions":[],"agenda":[]})", {}},
        {" \n{ \"agenda\" : [ ] ,\"decisions\":[],\"tasks\":[],\"next\":[]}\t", {}},
        {R"({"agenda":[],"decisions":[],"tasks":[],"next":[],"named":[]})", {}},
        {R"({"agenda":[],"decisions":[],"tasks":[],"next":[],"custom":null,"meeting_title":null})",
         {}},
        {R"({"agenda":[],"decisions":[],"tasks":[],"next":[],"later":{"x":[1,{"y":null}]}})", {}},
        {R"([[],[],[],[]])", {}},
        {R"([[],[],[],[],[],null,null])", {}},
        {R"([[],[],[],[],[],null,"題"])", titled},
        {R"([[],[],[],[],[["n",["x"]]]])", sectioned},
        {R"({"agenda":[],"decisions":[],"tasks":[{"what":"a"}],"next":[]})", with_task},
        {R"({"agenda":[],"decisions":[],"tasks":[{"due":null,"who":null,"what":"a","x":1}],"next":[]})",
         with_task},
        {R"({"agenda":[],"decisions":[],"tasks":[["a",null,null]],"next":[]})", with_task},
    };
    for (const auto& c : cases) {
        auto read = deserialize_minutes_content(c.body);
        ASSERT_TRUE(read.has_value()) << c.body << ": " << read.error().message;
        EXPECT_EQ(*read, c.expected) << c.body;
        auto tasks = deserialize_minutes_tasks(c.body);
        ASSERT_TRUE(tasks.has_value()) << c.body << ": " << tasks.error().message;
        // The tasks reader has to take the same loose forms, including the bodies given by
        // position.
        EXPECT_EQ(*tasks, c.expected.tasks) << c.body;
    }
}

TEST(MinutesContentJson, RefusesBrokenBodies) {
    // Marks where the tolerance ends. A body array holds four to seven entries, so three and eight
    // are refused, and a task array holds exactly three. Null is no substitute for a list,
    // sections included, although it is accepted for the format and the title. Repeated keys are
    // refused, a format needs a whole-number id, and purpose names are case-sensitive.
    const std::string bodies[] = {
        "",
        "not json",
        R"({"agenda":[],"decisions":[],"tasks":[],"next":[]} x)",
        R"({"agenda":[],"decisions":[],"tasks":[],"next":[]}{})",
        R"("agenda")",
        "null",
        "17",
        R"({"agenda":[],"decisions":[],"tasks":[]})",
        R"({"agenda":[],"agenda":[],"decisions":[],"tasks":[],"next":[]})",
        R"({"agenda":null,"decisions":[],"tasks":[],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[],"next":[],"named":null})",
        R"({"agenda":[1],"decisions":[],"tasks":[],"next":[]})",
        R"({"agenda":"x","decisions":[],"tasks":[],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[],"next":[],"meeting_title":5})",
        R"([[],[],[]])",
        R"([[],[],[],[],[],null,null,null])",
        R"([[],[],[],[],null])",
        R"({"agenda":[],"decisions":[],"tasks":[{"who":null}],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[{"what":"a","what":"b"}],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[["a",null]],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[["a",null,null,null]],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[{"what":"a","who":"speaker"}],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[{"what":"a","who":{}}],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[{"what":"a","who":{"speaker":"own","text":"x"}}],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[{"what":"a","who":{"name":"x"}}],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[{"what":"a","who":{"speaker":3}}],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[{"what":"a","who":{"text":null}}],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[{"what":"a","who":["own"]}],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[{"what":"a","due":3}],"next":[]})",
        R"({"agenda":[],"decisions":[],"tasks":[],"next":[],"named":[{"name":"n"}]})",
        R"({"agenda":[],"decisions":[],"tasks":[],"next":[],"named":[["n"]]})",
        R"({"agenda":[],"decisions":[],"tasks":[],"next":[],"custom":{"name":"x","headings":[]}})",
        R"({"agenda":[],"decisions":[],"tasks":[],"next":[],"custom":{"id":1.5,"name":"x","headings":[]}})",
        R"({"agenda":[],"decisions":[],"tasks":[],"next":[],"custom":{"id":1,"name":"x","purpose":"Sales","headings":[]}})",
        "[" + std::string(200, '[') + std::string(200, ']') + ",[],[],[]]",
    };
    for (const std::string& body : bodies) {
        auto read = deserialize_minutes_content(body);
        ASSERT_FALSE(read.has_value()) << body;
        EXPECT_FALSE(read.error().message.empty()) << body;
        auto tasks = deserialize_minutes_tasks(body);
        ASSERT_FALSE(tasks.has_value()) << body;
        // The same words are required, so a caller may use either reader without changing the
        // message shown.
        EXPECT_EQ(tasks.error().message, read.error().message) << body;
    }
}

TEST(MinutesContentJson, ReportsTheFirstMissingListInFieldOrder) {
    auto lacks_next = deserialize_minutes_content(R"({"agenda":[],"decisions":[],"tasks":[]})");
    ASSERT_FALSE(lacks_next.has_value());
    EXPECT_EQ(lacks_next.error().message, "missing field `next`");
    // Both agenda and decisions are missing here. The message names agenda because the check
    // follows the order of the fields, not the order of keys in the text.
    auto lacks_two = deserialize_minutes_content(R"({"next":[],"tasks":[]})");
    ASSERT_FALSE(lacks_two.has_value());
    EXPECT_EQ(lacks_two.error().message, "missing field `agenda`");
}

TEST(MinutesContentJson, SpeakerKeysReadTolerantlyAndWriteCanonically) {
    auto read = deserialize_minutes_content(
        R"({"agenda":[],"decisions":[],"tasks":[{"what":"a","who":{"speaker":"group:+07"},"due":null}],"next":[]})");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_EQ(read->tasks.size(), 1u);
    // A plus sign and leading zeros are accepted on reading and dropped on writing, so "group:+07"
    // comes back as "group:7". A body with such a key therefore does not reproduce its own text.
    EXPECT_EQ(read->tasks[0].who, TaskOwner::of_speaker(Speaker::group(7)));
    EXPECT_EQ(
        serialize_minutes_content(*read),
        R"({"agenda":[],"decisions":[],"tasks":[{"what":"a","who":{"speaker":"group:7"},"due":null}],"next":[]})");

    // The first task is valid, so this also shows that one bad speaker further down refuses the
    // whole body and not just its own task.
    auto guest = deserialize_minutes_content(
        R"({"agenda":[],"decisions":[],"tasks":[{"what":"ok","who":{"speaker":"own"},"due":null},)"
        R"({"what":"b","who":{"speaker":"guest"},"due":null}],"next":[]})");
    ASSERT_FALSE(guest.has_value());
    EXPECT_EQ(guest.error().message, "知らない話し手の印です: guest");
}

// No expected owner means that reading must fail. That includes null: this reader wants an object
// with exactly one known key, while the reader for edit arguments takes null as "no owner". Text
// is kept as given, spaces and empty strings included, since trimming happens only when an edit is
// applied.
TEST(TaskOwnerText, ReadsExactlyOneVariant) {
    struct Case {
        const char* text;
        std::optional<TaskOwner> expected;
    } cases[] = {
        {R"({"speaker":"own"})", TaskOwner::of_speaker(Speaker::own())},
        {R"( { "speaker" : "group:3" } )", TaskOwner::of_speaker(Speaker::group(3))},
        {R"({"text":"佐藤"})", TaskOwner::of_text("佐藤")},
        {R"({"text":""})", TaskOwner::of_text("")},
        {R"({"text":"  a "})", TaskOwner::of_text("  a ")},
        {R"({})", std::nullopt},
        {R"({"speaker":"own","text":"x"})", std::nullopt},
        {R"({"speaker":"own","speaker":"own"})", std::nullopt},
        {R"({"who":"x"})", std::nullopt},
        {R"("speaker")", std::nullopt},
        {R"("text")", std::nullopt},
        {R"(null)", std::nullopt},
        {R"(["speaker","own"])", std::nullopt},
        {R"({"speaker":null})", std::nullopt},
        {R"({"speaker":"Own"})", std::nullopt},
        {R"({"text":1})", std::nullopt},
        {R"({"text":"a"} 1)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = deserialize_task_owner(c.text);
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
            EXPECT_EQ(*read, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(read.has_value()) << c.text;
        }
    }
}

TEST(PositionsJson, WritesCompactDecimalList) {
    EXPECT_EQ(positions_json(std::vector<std::int64_t>{}), "[]");
    EXPECT_EQ(positions_json(std::vector<std::int64_t>{-1, 20}), "[-1,20]");
    // Both ends of the 64-bit range are written digit for digit, with no rounding through floating
    // point.
    EXPECT_EQ(positions_json(std::vector<std::int64_t>{0, INT64_MIN, INT64_MAX}),
              "[0,-9223372036854775808,9223372036854775807]");
}

TEST(AttachChosenFormat, ReplacesOrClearsTheFormat) {
    MinutesContent c = full_minutes();
    // The minutes start with a format set, so a specification without one must clear it and not
    // merely leave it alone.
    attach_chosen_format(c, MinutesSpec{std::nullopt, MinutesFormat::detailed});
    EXPECT_EQ(c.custom, std::nullopt);
    MinutesSpec spec = chosen_format_for_purpose(PurposeFormat::progress, MinutesFormat::concise);
    attach_chosen_format(c, spec);
    EXPECT_EQ(c.custom, spec.chosen);
}

}  // namespace
}  // namespace sorvenda::minutes
