/*
 * Checks how stored minutes content becomes what a reader sees. The view builder walks the
 * headings of the chosen format, or the standard ones, and fills each from the matching content
 * list, while tasks go into a separate list with owners resolved through the speaker names. The
 * later tests cover the text form of a single task and the folding of several lines into one.
 */
#include "meeting_core/minutes/minutes_view.h"

#include <gtest/gtest.h>

#include "meeting_core/minutes/minutes_view_json.h"

namespace sorvenda::minutes {
namespace {

using transcript::Speaker;
using transcript::SpeakerNames;

MinutesTask task(std::string what, std::optional<TaskOwner> who = std::nullopt,
                 std::optional<std::string> due = std::nullopt) {
    return {std::move(what), std::move(who), std::move(due)};
}

TEST(MinutesView, StandardMinutesShowTheFourHeadingsWithAnEmptyToDoSection) {
    MinutesContent content;
    content.agenda = {"予算"};
    content.decisions = {"承認"};
    content.next = {"来週"};
    content.tasks = {task("資料")};
    content.named = {{"リスク", {"見えない"}}};  // no heading of the format names it
    const auto view = build_minutes_view(content, MinutesFormat::concise, true, {});
    EXPECT_EQ(
        minutes_view_to_json(view).dump(),
        R"({"format":"concise","custom_id":null,"purpose":null,"headings":[)"
        R"({"kind":"agenda","title":"議題","items":["予算"]},)"
        R"({"kind":"decisions","title":"決まったこと","items":["承認"]},)"
        R"({"kind":"tasks","title":"ToDo","items":[]},)"
        R"({"kind":"next","title":"次回","items":["来週"]}],)"
        R"("agenda":["予算"],"decisions":["承認"],"tasks":[{"what":"資料","who":null,"due":null}],)"
        R"("next":["来週"],"hand_edited":true})");
}

TEST(MinutesView, NamedHeadingShowsTheFirstSectionOfExactlyItsName) {
    MinutesContent content;
    // For the heading リスク, the section with a trailing space is passed over and the first exact
    // match wins, giving 一つ目 and not 二つ目. The heading 課題 has no section at all and is still shown,
    // with no items.
    content.named = {{"リスク ", {"空白付き"}}, {"リスク", {"一つ目"}}, {"リスク", {"二つ目"}}};
    content.custom = ChosenFormat{7,
                                  "週次",
                                  std::nullopt,
                                  {{HeadingKind::named, "リスク", ""},
                                   {HeadingKind::agenda, "使われない名前", ""},
                                   {HeadingKind::named, "課題", ""}}};
    const auto view = build_minutes_view(content, MinutesFormat::standard, false, {});
    ASSERT_EQ(view.headings.size(), 3u);
    EXPECT_EQ(view.headings[0], (MinutesSection{HeadingKind::named, "リスク", {"一つ目"}}));
    EXPECT_EQ(view.headings[1].title, "議題");
    EXPECT_EQ(view.headings[2], (MinutesSection{HeadingKind::named, "課題", {}}));
    EXPECT_EQ(view.custom_id, std::optional<std::int64_t>(7));
    EXPECT_EQ(view.purpose, std::nullopt);
}

TEST(MinutesView, PurposeFormatHasAPurposeAndNoCustomId) {
    MinutesContent content;
    content.custom =
        chosen_format_for_purpose(PurposeFormat::sales, MinutesFormat::standard).chosen;
    const auto view = build_minutes_view(content, MinutesFormat::standard, false, {});
    // The chosen format carries id 0 here, but the view reports no custom id for it and identifies
    // it by purpose instead.
    EXPECT_EQ(view.custom_id, std::nullopt);
    EXPECT_EQ(view.purpose, std::optional(PurposeFormat::sales));
}

TEST(MinutesView, OwnersAreShownByGivenNameOrLabelButTheParticipantAlwaysByLabel) {
    SpeakerNames names;
    names.groups[1] = "部長";
    names.participant = "山田";
    names.own = "私";
    MinutesContent content;
    // Group 0 has no given name and shows the label 話し手 A, while group 1 shows 部長. The participant
    // shows the bare label 話し手 even though 山田 is set. The remote speaker has no name here and
    // falls back to 相手; free text is shown as written.
    content.tasks = {task("a", TaskOwner::of_speaker(Speaker::group(0))),
                     task("b", TaskOwner::of_speaker(Speaker::group(1))),
                     task("c", TaskOwner::of_speaker(Speaker::participant())),
                     task("d", TaskOwner::of_speaker(Speaker::own())),
                     task("e", TaskOwner::of_speaker(Speaker::remote())),
                     task("f", TaskOwner::of_text("課長"), "金曜")};
    const auto view = build_minutes_view(content, MinutesFormat::standard, false, names);
    std::vector<std::optional<std::string>> who;
    for (const auto& t : view.tasks)
        who.push_back(t.who);
    EXPECT_EQ(who, (std::vector<std::optional<std::string>>{"話し手 A", "部長", "話し手", "私",
                                                            "相手", "課長"}));
    EXPECT_EQ(view.tasks[5].due, std::optional<std::string>("金曜"));
    // Outside task ownership the participant's given name is used, so the two paths must not be
    // merged.
    EXPECT_EQ(speaker_display_name(Speaker::participant(), names), "山田");
    // Group labels count from zero and go on after Z with two letters: 25 is Z, 26 is AA, 27 is
    // AB.
    EXPECT_EQ(speaker_display_name(Speaker::group(27), names), "話し手 AB");
}

TEST(TaskAsText, OwnerAndDueInFullWidthParentheses) {
    SpeakerNames names;
    names.groups[2] = "佐藤";
    names.participant = "山田";
    // Owner and due are joined by ・ inside the parentheses. An own speaker without a given name is
    // left out, and so is the participant even when named. Empty text still counts as present, so
    // an empty owner with 明日 gives （・明日）, while nullopt adds nothing.
    struct Case {
        MinutesTask task;
        std::string text;
    } cases[] = {
        {task("資料を送る", TaskOwner::of_text("課長"), "金曜"), "資料を送る（課長・金曜）"},
        {task("資料を送る", TaskOwner::of_speaker(Speaker::own())), "資料を送る"},
        {task("資料を送る", TaskOwner::of_speaker(Speaker::group(2))), "資料を送る（佐藤）"},
        {task("資料を送る", TaskOwner::of_speaker(Speaker::participant()), "明日"),
         "資料を送る（明日）"},
        {task("資料を送る", TaskOwner::of_text("")), "資料を送る（）"},
        {task("資料を送る", TaskOwner::of_text(""), "明日"), "資料を送る（・明日）"},
        {task("資料を送る", std::nullopt, ""), "資料を送る（）"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(task_as_text(c.task, names), c.text) << c.text;
}

TEST(ToSingleLine, JoinsTrimmedLinesWithOneSpace) {
    // CR, LF and CR LF all end a line. Lines are trimmed, including the full-width space U+3000,
    // and blank ones are dropped before joining, so the fourth case leaves three pieces. Spaces
    // inside a line stay.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {" \u3000\r\n\t", ""},
        {"週次\n定例", "週次 定例"},
        {"\u3000 週次 \r\n\r\n  定例\u3000\r最後", "週次 定例 最後"},
        {"中 の 空白", "中 の 空白"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_single_line(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace sorvenda::minutes
