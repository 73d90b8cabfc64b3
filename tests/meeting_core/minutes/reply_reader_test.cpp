#include <gtest/gtest.h>

#include "meeting_core/minutes/reply_reader.h"

namespace sorvenda::minutes {
namespace {

using transcript::Speaker;

FormatHeading named_heading(std::string name) {
    return {HeadingKind::named, std::move(name), {}};
}

MinutesTask task(std::string what, std::optional<TaskOwner> who = std::nullopt,
                 std::optional<std::string> due = std::nullopt) {
    return {std::move(what), std::move(who), std::move(due)};
}

TaskOwner speaker(Speaker s) {
    return TaskOwner::of_speaker(s);
}
// Owner text that is no valid speaker label is kept as written: 話し手 b, with a small letter, stays
// text, whereas 話し手 B becomes group 1.
TaskOwner text(std::string name) {
    return TaskOwner::of_text(std::move(name));
}

// Sets one list and leaves the rest empty, so comparing whole contents also catches items that
// landed under the wrong heading.
MinutesContent agenda(std::vector<std::string> items) {
    MinutesContent c;
    c.agenda = std::move(items);
    return c;
}
MinutesContent decisions(std::vector<std::string> items) {
    MinutesContent c;
    c.decisions = std::move(items);
    return c;
}
MinutesContent tasks(std::vector<MinutesTask> items) {
    MinutesContent c;
    c.tasks = std::move(items);
    return c;
}

// An `expected` of nullopt means no heading of the format was recognised; an empty MinutesContent
// means one was, but no item was kept.
struct ReplyCase {
    const char* name;
    std::string reply;
    std::vector<FormatHeading> headings;
    std::optional<MinutesContent> expected;
};

MinutesContent with_named(std::vector<NamedSection> named) {
    MinutesContent c;
    c.named = std::move(named);
    return c;
}

// Named sections of the format are expected in the result even when the reply gave them no items.
MinutesContent one_on_one_with(std::vector<std::string> topics, std::vector<MinutesTask> todo) {
    MinutesContent c;
    c.named = {{"話した話題", std::move(topics)}, {"悩みや相談", {}}, {"助言", {}}};
    c.tasks = std::move(todo);
    return c;
}

TEST(ParseMinutesReply, ReadsHeadingsItemsAndToDoLines) {
    const auto standard = standard_headings();
    const auto one_on_one = purpose_headings(PurposeFormat::one_on_one);
    // Both names occur in 相手の課題と背景, so the longer one must win.
    const std::vector<FormatHeading> issues = {named_heading("課題"), named_heading("相手の課題")};
    // Two names of equal length, both found in 予算と日程; the later one takes the items.
    const std::vector<FormatHeading> equal = {named_heading("予算"), named_heading("日程")};
    const std::vector<ReplyCase> cases = {
        {"colon after the exact title", "## 決まったこと：\n- 採用する", standard,
         decisions({"採用する"})},
        {"bold title", "**決まったこと**\n- 採用する", standard, decisions({"採用する"})},
        {"numbered heading by the words test", "### 1. 議題\n- 予算", standard, agenda({"予算"})},
        {"longest contained name", "## 相手の課題と背景\n- 人手", issues,
         with_named({{"課題", {}}, {"相手の課題", {"人手"}}})},
        {"of equal names the later", "## 予算と日程\n- 決める", equal,
         with_named({{"予算", {}}, {"日程", {"決める"}}})},
        {"TODO in capitals", "## TODO\n- 送る", standard, tasks({task("送る")})},
        {"todo in an English title", "## Action items (todo)\n- 送る", standard,
         tasks({task("送る")})},
        {"宿題", "## 宿題\n- 送る", standard, tasks({task("送る")})},
        {"a kind the format lacks drops its items",
         "## 決定事項\n- 採用する\n## 話した話題\n- 天気", one_on_one,
         one_on_one_with({"天気"}, {})},
        {"text before the first heading is dropped", "- 前置き\n議題:\n## 議題\n- 予算", standard,
         agenda({"予算"})},
        {"titles without marks are items", "## 議題\n【議題】\n議題:", standard,
         agenda({"【議題】", "議題:"})},
        {"items without any heading", "- 予算\n- 日程", standard, std::nullopt},
        {"only unknown headings", "## まとめ\n- 予算", standard, std::nullopt},
        {"headings without items", "## 議題\n## ToDo", one_on_one, one_on_one_with({}, {})},
        {"empty heading lines select nothing", "## 議題\n- 予算\n#\n- a\n###\n- b\n*****\n- c",
         standard, agenda({"予算"})},
        {"one marker only", "## 議題\n- 1. 資料を送る\n3) 資料を送る\n３) 資料を送る\n12", standard,
         agenda({"1. 資料を送る", "資料を送る", "３) 資料を送る", "12"})},
        {"other markers", "## 議題\n* a\n・b\n• c\n– d\n— e\n4、f\n5）g\n6.h", standard,
         agenda({"a", "b", "c", "d", "e", "f", "g", "h"})},
        {"stars only at the ends", "## 議題\n**重要** 予算の確認", standard,
         agenda({"重要** 予算の確認"})},
        {"stars inside a ToDo", "## ToDo\n- **資料を送る** | 自分", standard,
         tasks({task("資料を送る**", speaker(Speaker::own()))})},
        {"none markers", "## 議題\nなし\n（特になし）\nー\n未定。\n-\nなしで進める", standard,
         agenda({"なしで進める"})},
        {"table rows", "## 議題\n| 議題 | 担当 |\n## ToDo\n| 送る | 自分 |", standard,
         MinutesContent{}},
        {"bar cuts a plain item", "## 議題\n予算 | 部長\n- なし | 部長", standard,
         agenda({"予算"})},
        {"CR LF line ends", "## 議題\r\n- 予算\r\n", standard, agenda({"予算"})},
        {"ToDo lines",
         "## ToDo\n資料を送る | 自分 | 金曜\n資料を送る｜相手｜未定\n資料を送る | 話し手 B\n"
         "資料を送る | 話し手　AA | 来週\n資料を送る | 話し手 b\n資料を送る | 話し手\n"
         "資料を送る | 不明 | 来週\n資料を送る\n | 自分 | 金曜\n"
         "見積もり | 課長 | 月曜 | 余り",
         standard,
         tasks({
             task("資料を送る", speaker(Speaker::own()), "金曜"),
             task("資料を送る", speaker(Speaker::remote())),
             task("資料を送る", speaker(Speaker::group(1))),
             task("資料を送る", speaker(Speaker::group(26)), "来週"),
             task("資料を送る", text("話し手 b")),
             task("資料を送る", text("話し手")),
             task("資料を送る", std::nullopt, "来週"),
             task("資料を送る"),
             task("見積もり", text("課長"), "月曜"),
         })},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_minutes_reply(c.reply, c.headings), c.expected) << c.name;
    }
}

TEST(ParseMinutesReply, NoHeadingsInTheFormatSelectNothing) {
    // With no headings to choose from, even a well-formed reply gives nullopt, not empty content.
    EXPECT_EQ(parse_minutes_reply("## 議題\n- 予算", {}), std::nullopt);
}

TEST(ReplyReaderPieces, CleanHeadingTextNoneMarkersAndSpeakerLabels) {
    // Half-width and full-width spaces and colons are removed, also in the middle of the title,
    // while parentheses and letter case stay.
    EXPECT_EQ(clean_heading_text("## 決まった こと：*"), "決まったこと");
    EXPECT_EQ(clean_heading_text("#　ToDo: (A)"), "ToDo(A)");

    // Brackets, a list marker and a closing 。 are ignored around the word, and empty or
    // punctuation-only text counts as none.
    for (std::string_view none : {"", "なし", "無し", "特になし", "特に無し", "該当なし", "不明",
                                  "未定", "（なし）", "- 未定。", "...", "ーー"})
        EXPECT_TRUE(is_none_marker(none)) << none;
    // The remaining text must match as a whole: a longer sentence, an inner space or a trailing
    // `!` makes it an ordinary item.
    for (std::string_view item : {"なしで進める", "特に なし", "x", "なし!"})
        EXPECT_FALSE(is_none_marker(item)) << item;

    // Labels map to zero-based group numbers, with A as 0, Z as 25 and AA as 26. The space before
    // the letters may be missing, repeated or full-width.
    EXPECT_EQ(parse_speaker_label("話し手 A"), 0);
    EXPECT_EQ(parse_speaker_label(" 話し手B "), 1);
    EXPECT_EQ(parse_speaker_label("話し手 　Z"), 25);
    EXPECT_EQ(parse_speaker_label("話し手 AA"), 26);
    // The letters must be half-width capitals with nothing after them, and the word before them
    // must be 話し手.
    for (std::string_view no :
         {"話し手", "話し手 a", "話し手 Ａ", "話し手 A.", "話し手 A B", "相手 A"})
        EXPECT_EQ(parse_speaker_label(no), std::nullopt) << no;
}

}  // namespace
}  // namespace sorvenda::minutes
