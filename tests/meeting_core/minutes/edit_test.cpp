/*
 * Checks how edits reach stored minutes. An edit holds the complete new lists, and each task row
 * names the stored item it came from, or none if it is new. A change to a single task is first
 * turned into such an edit and then applied by the same function, so both routes share one set of
 * rules. The last tests cover reading these arguments from JSON. A refusal comes back as an empty
 * result, with the stored minutes passed in again for the next step.
 */
#include <gtest/gtest.h>

#include "base/strict_json.h"
#include "meeting_core/minutes/edit.h"
#include "meeting_core/minutes/minutes_json.h"

namespace sorvenda::minutes {
namespace {

using transcript::Speaker;
using Json = nlohmann::ordered_json;

MinutesTask task(std::string what, std::optional<TaskOwner> who = std::nullopt,
                 std::optional<std::string> due = std::nullopt) {
    return {std::move(what), std::move(who), std::move(due)};
}

// The origin is the zero-based index into the stored tasks, and no value marks a new row. It comes
// first and has no default, so each call has to say which of the two it means.
TaskEdit row(std::optional<std::size_t> origin, std::string what,
             std::optional<TaskOwner> who = std::nullopt,
             std::optional<std::string> due = std::nullopt) {
    return {origin, std::move(what), std::move(who), std::move(due)};
}

MinutesContent stored_minutes() {
    MinutesContent c;
    c.agenda = {"古い議題"};
    c.tasks = {task("資料を送る"), task("見積もり"), task("連絡")};
    return c;
}

TEST(ApplyMinutesEdit, RefusesOriginsThatDoNotFitTheStoredItems) {
    MinutesContent stored = stored_minutes();
    MinutesEdit beyond;
    // Three items are stored, so 0 to 2 are the valid origins and 3 is the first one outside.
    beyond.tasks = {row(3, "x")};
    EXPECT_FALSE(apply_minutes_edit(stored, beyond).has_value());

    MinutesEdit twice;
    twice.tasks = {row(1, "x"), row(1, "y")};
    EXPECT_FALSE(apply_minutes_edit(stored, twice).has_value());

    MinutesEdit twice_with_empty_row;
    // The blank row would be dropped later, but it still claims item 0, so the second claim is
    // refused. Origins are therefore checked over all rows, not just those that survive trimming.
    twice_with_empty_row.tasks = {row(0, "  "), row(0, "資料を送る")};
    EXPECT_FALSE(apply_minutes_edit(stored, twice_with_empty_row).has_value());

    MinutesEdit none_stored;
    none_stored.tasks = {row(0, "x")};
    EXPECT_FALSE(apply_minutes_edit(MinutesContent{}, none_stored).has_value());

    MinutesEdit fits;
    // Rows may be reordered, new rows may repeat "no origin", and stored item 1 may be left out.
    fits.tasks = {row(2, "x"), row(0, "y"), row(std::nullopt, "z"), row(std::nullopt, "w")};
    EXPECT_TRUE(apply_minutes_edit(stored, fits).has_value());
}

TEST(ApplyMinutesEdit, TrimsDropsEmptiesAndReportsKeptAndChangedTexts) {
    MinutesContent stored = stored_minutes();
    MinutesEdit edit;
    edit.agenda = {"\u3000新しい議題 ", "", " \t"};
    edit.decisions = {"\n"};
    edit.next = {" 来週 "};
    // Four fates in one edit. Row 2 trims to its stored text and counts as kept, the new row is
    // reported nowhere, row 0 is reported as an old and new pair, and row 1 has a blank text and
    // disappears together with its owner. A blank owner or due date becomes absent instead of an
    // empty string.
    edit.tasks = {
        row(2, " 連絡\u3000", TaskOwner::of_text(" 佐藤 "), " 月曜 "),
        row(std::nullopt, "新しい", TaskOwner::of_text("\u3000"), "  "),
        row(0, "資料を送り直す", TaskOwner::of_speaker(Speaker::group(2))),
        row(1, "   ", TaskOwner::of_text(std::string(40, 'x'))),
    };
    auto applied = apply_minutes_edit(stored, edit);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->content.agenda, std::vector<std::string>{"新しい議題"});
    EXPECT_TRUE(applied->content.decisions.empty());
    EXPECT_EQ(applied->content.next, std::vector<std::string>{"来週"});
    // The result follows the order of the edit's rows, not the stored order.
    EXPECT_EQ(applied->content.tasks,
              (std::vector<MinutesTask>{
                  task("連絡", TaskOwner::of_text("佐藤"), "月曜"),
                  task("新しい"),
                  task("資料を送り直す", TaskOwner::of_speaker(Speaker::group(2))),
              }));
    // Compared after trimming, so added spaces alone do not make a text count as changed.
    EXPECT_EQ(applied->kept, std::vector<std::string>{"連絡"});
    EXPECT_EQ(applied->changed, (std::vector<ChangedTaskText>{{"資料を送る", "資料を送り直す"}}));
}

TEST(ApplyMinutesEdit, NamedSectionsFollowStoredSectionsAndFormatHeadings) {
    MinutesContent stored;
    stored.named = {
        {"相手の課題", {"古い課題"}}, {"提案したこと", {"古い提案"}}, {"昔の見出し", {"残る"}}};
    stored.custom = chosen_format_for_purpose(PurposeFormat::sales, MinutesFormat::standard).chosen;
    stored.meeting_title = "題";

    MinutesEdit edit;
    // Stored sections keep their places, and a newly gained one is appended after them. A stored
    // section the edit does not mention keeps its items, and one that is emptied stays as an empty
    // entry. A name that is neither stored nor a heading of the format is dropped.
    edit.named = {
        {"相手の課題", {" ", ""}},             // empties a stored section
        {"相手の懸念", {"", " 価格 "}},        // a heading without a section gains one
        {"相手の課題", {"二つ目は使わない"}},  // only the first of a name counts
        {"どこにもない", {"捨てられる"}},
    };
    auto applied = apply_minutes_edit(stored, edit);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->content.named, (std::vector<NamedSection>{
                                          {"相手の課題", {}},
                                          {"提案したこと", {"古い提案"}},
                                          {"昔の見出し", {"残る"}},
                                          {"相手の懸念", {"価格"}},
                                      }));
    // The format and the meeting title come from the stored minutes.
    EXPECT_EQ(applied->content.custom, stored.custom);
    EXPECT_EQ(applied->content.meeting_title, "題");

    MinutesEdit only_blank;
    only_blank.named = {{"相手の懸念", {" ", "\u3000"}}};
    auto blank = apply_minutes_edit(stored, only_blank);
    ASSERT_TRUE(blank.has_value());
    // Blank items alone do not create a section for a heading, so the three stored ones remain.
    EXPECT_EQ(blank->content.named.size(), 3u);
}

TEST(ApplyMinutesEdit, LaterStoredSectionOfTheSameNameKeepsItsItems) {
    MinutesContent stored;
    stored.named = {{"重複", {"一つ目"}}, {"重複", {"二つ目"}}};
    stored.tasks = {task("t")};
    MinutesEdit edit;
    // An edit finds sections by name, so it can reach only the first of two with the same name;
    // the second must not lose or copy items.
    edit.named = {{"重複", {"直した"}}};
    auto applied = apply_minutes_edit(stored, edit);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->content.named,
              (std::vector<NamedSection>{{"重複", {"直した"}}, {"重複", {"二つ目"}}}));

    // A ToDo change carries the sections through unchanged.
    auto change = apply_task_change(stored, {"t", 0, std::nullopt, std::nullopt},
                                    TaskChange{"u", std::nullopt, std::nullopt});
    ASSERT_TRUE(change.has_value());
    auto changed = apply_minutes_edit(stored, *change);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->content.named, stored.named);
}

TEST(ApplyMinutesEdit, StandardMinutesKeepStoredSectionsButGainNone) {
    MinutesContent stored;
    stored.named = {{"残り", {"a"}}};
    MinutesEdit edit;
    // Without a chosen format there are no headings to allow a new section, so only the stored
    // name takes effect.
    edit.named = {{"残り", {"b"}}, {"新しい", {"c"}}};
    auto applied = apply_minutes_edit(stored, edit);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->content.named, (std::vector<NamedSection>{{"残り", {"b"}}}));
    EXPECT_EQ(applied->content.custom, std::nullopt);
}

TEST(ApplyTaskChange, FindsTheNthItemWithTheTextAndChangesOnlyIt) {
    MinutesContent stored;
    stored.agenda = {"議題"};
    stored.named = {{"n", {"x"}}};
    // The two equal items share their owner as well, so nothing but the occurrence number tells
    // them apart.
    stored.tasks = {task("同じ", TaskOwner::of_text("甲")), task("別"),
                    task("同じ", TaskOwner::of_text("甲"))};

    // Occurrences count from zero and only among items with this text. Number 1 is therefore the
    // second 同じ, stored at index 2, because 別 in between is not counted.
    TaskTarget second{"同じ", 1, TaskOwner::of_text("甲"), std::nullopt};
    TaskChange change{"変えた", TaskOwner::of_speaker(Speaker::own()), "明日"};
    auto edit = apply_task_change(stored, second, change);
    ASSERT_TRUE(edit.has_value());
    EXPECT_EQ(edit->agenda, stored.agenda);
    EXPECT_EQ(edit->named, stored.named);
    // Untouched items are carried as rows with their own origins, since an edit stands for the
    // whole list and not for a difference.
    EXPECT_EQ(edit->tasks, (std::vector<TaskEdit>{
                               row(0, "同じ", TaskOwner::of_text("甲")),
                               row(1, "別"),
                               row(2, "変えた", TaskOwner::of_speaker(Speaker::own()), "明日"),
                           }));

    auto applied = apply_minutes_edit(stored, *edit);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->content.tasks[0], stored.tasks[0]);
    EXPECT_EQ(applied->content.tasks[2],
              task("変えた", TaskOwner::of_speaker(Speaker::own()), "明日"));
    // The same text can be in both reports: 同じ at index 0 was kept while 同じ at index 2 was
    // changed.
    EXPECT_EQ(applied->changed, (std::vector<ChangedTaskText>{{"同じ", "変えた"}}));
    EXPECT_EQ(applied->kept, (std::vector<std::string>{"同じ", "別"}));

    TaskTarget first{"同じ", 0, TaskOwner::of_text("甲"), std::nullopt};
    // Passing no change deletes the item by leaving out its row. The other rows keep their stored
    // indexes 1 and 2 and are not renumbered.
    auto deleted = apply_task_change(stored, first, std::nullopt);
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(deleted->tasks,
              (std::vector<TaskEdit>{row(1, "別"), row(2, "同じ", TaskOwner::of_text("甲"))}));
}

TEST(ApplyTaskChange, RefusesATargetThatNoLongerMatches) {
    MinutesContent stored;
    stored.tasks = {task("送る", TaskOwner::of_text("新しい担当")),
                    task("送る", TaskOwner::of_text("古い担当")),
                    task("期限", std::nullopt, "金曜")};
    TaskChange change{"x", std::nullopt, std::nullopt};
    struct Case {
        TaskTarget target;
        bool found;
    } cases[] = {
        // The first item's owner changed: no falling through to the later item with the old one.
        {{"送る", 0, TaskOwner::of_text("古い担当"), std::nullopt}, false},
        {{"送る", 1, TaskOwner::of_text("古い担当"), std::nullopt}, true},
        {{"送る", 2, TaskOwner::of_text("古い担当"), std::nullopt}, false},
        {{"送る ", 0, TaskOwner::of_text("新しい担当"), std::nullopt}, false},
        {{"送る", 0, std::nullopt, std::nullopt}, false},
        {{"送る", 0, TaskOwner::of_text("新しい担当"), ""}, false},
        {{"期限", 0, std::nullopt, "金曜"}, true},
        {{"期限", 0, std::nullopt, std::nullopt}, false},
        {{"期限", 0, std::nullopt, "金曜 "}, false},
        {{"ない", 0, std::nullopt, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply_task_change(stored, c.target, change).has_value(), c.found)
            << c.target.what << " nth " << c.target.nth;
    }

    MinutesContent speakers;
    speakers.tasks = {task("t", TaskOwner::of_speaker(Speaker::group(1)))};
    EXPECT_FALSE(apply_task_change(speakers,
                                   {"t", 0, TaskOwner::of_speaker(Speaker::group(2)), std::nullopt},
                                   change)
                     .has_value());
    // Free text that reads like a speaker key is still a different kind of owner, so it does not
    // match the speaker.
    EXPECT_FALSE(
        apply_task_change(speakers, {"t", 0, TaskOwner::of_text("group:1"), std::nullopt}, change)
            .has_value());
    EXPECT_TRUE(apply_task_change(speakers,
                                  {"t", 0, TaskOwner::of_speaker(Speaker::group(1)), std::nullopt},
                                  change)
                    .has_value());
}

Json parse(std::string_view text) {
    auto parsed = base::parse_json_strict(text);
    // The failure is recorded here because the null value returned below would also be refused by
    // the record readers. Without it, a typing error in a test's JSON would pass as an expected
    // refusal. ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : Json();
}

TEST(EditArguments, ReadsObjectAndArrayForms) {
    // The three task rows mix both forms. Objects may leave out or null the optional keys and may
    // carry unknown ones, while an array gives origin, text, owner and due date by position.
    auto edit = minutes_edit_from_json(
        parse(R"({"agenda":["a"],"decisions":[],"next":[],"tasks":[)"
              R"({"origin":2,"what":"w","who":{"speaker":"group:+1"},"due":"d","extra":true},)"
              R"({"what":"n","origin":null,"who":null},)"
              R"([null,"m",{"text":"t"},null]]})"));
    ASSERT_TRUE(edit.has_value()) << edit.error().message;
    EXPECT_EQ(edit->agenda, std::vector<std::string>{"a"});
    EXPECT_TRUE(edit->named.empty());
    EXPECT_EQ(edit->tasks,
              (std::vector<TaskEdit>{row(2, "w", TaskOwner::of_speaker(Speaker::group(1)), "d"),
                                     row(std::nullopt, "n"),
                                     row(std::nullopt, "m", TaskOwner::of_text("t"))}));

    // By position an edit reads agenda, decisions, next, sections, tasks. This differs from the
    // stored body, where tasks come third, so the two arrays cannot be exchanged.
    auto array_form = minutes_edit_from_json(parse(R"([[],[],["x"],[["s",["i"]]],[]])"));
    ASSERT_TRUE(array_form.has_value()) << array_form.error().message;
    EXPECT_EQ(array_form->next, std::vector<std::string>{"x"});
    EXPECT_EQ(array_form->named, (std::vector<NamedSection>{{"s", {"i"}}}));

    auto target = task_target_from_json(parse(R"({"what":"w","nth":1,"owner":{"text":"o"}})"));
    ASSERT_TRUE(target.has_value()) << target.error().message;
    EXPECT_EQ(*target, (TaskTarget{"w", 1, TaskOwner::of_text("o"), std::nullopt}));
    // A target by position is text, occurrence number, owner, due date.
    auto target_array = task_target_from_json(parse(R"(["w",0,null,"d"])"));
    ASSERT_TRUE(target_array.has_value()) << target_array.error().message;
    EXPECT_EQ(*target_array, (TaskTarget{"w", 0, std::nullopt, "d"}));

    auto change = task_change_from_json(parse(R"({"what":"w","due":null})"));
    ASSERT_TRUE(change.has_value()) << change.error().message;
    EXPECT_EQ(*change, (TaskChange{"w", std::nullopt, std::nullopt}));
    // A change by position is text, owner, due date; it has no occurrence number, because the
    // target already chose the item.
    auto change_array = task_change_from_json(parse(R"(["w",{"speaker":"own"},"d"])"));
    ASSERT_TRUE(change_array.has_value()) << change_array.error().message;
    EXPECT_EQ(*change_array, (TaskChange{"w", TaskOwner::of_speaker(Speaker::own()), "d"}));
}

TEST(EditArguments, RefusesMalformedRecords) {
    // Sections may be left out of an object but not set to null, and an array needs exactly five
    // entries, so four and six both fail. An origin has to be a whole number from zero up; a
    // number in quotes is not converted.
    const char* edits[] = {
        R"({"agenda":[],"decisions":[],"tasks":[]})",
        R"({"agenda":[],"decisions":[],"next":[],"named":null,"tasks":[]})",
        R"({"agenda":[],"decisions":[],"next":[],"tasks":null})",
        R"([[],[],[],[]])",
        R"([[],[],[],[],[],[]])",
        R"({"agenda":[],"decisions":[],"next":[],"tasks":[{"origin":-1,"what":"w"}]})",
        R"({"agenda":[],"decisions":[],"next":[],"tasks":[{"origin":1.5,"what":"w"}]})",
        R"({"agenda":[],"decisions":[],"next":[],"tasks":[{"origin":"1","what":"w"}]})",
        R"({"agenda":[],"decisions":[],"next":[],"tasks":[{"origin":0}]})",
        R"({"agenda":[],"decisions":[],"next":[],"tasks":[{"what":"w","who":"own"}]})",
        R"({"agenda":[],"decisions":[],"next":[],"tasks":[{"what":"w","who":{"speaker":"guest"}}]})",
        R"({"agenda":[],"decisions":[],"next":[],"tasks":[[0,"w",null]]})",
        R"("edit")",
    };
    for (const char* text : edits)
        EXPECT_FALSE(minutes_edit_from_json(parse(text)).has_value()) << text;

    // The occurrence number is required, with no default of zero, so a caller cannot pick the
    // first of several equal items by omission. The array form needs all four places, even when
    // the last would be null.
    const char* targets[] = {
        R"({"what":"w"})",
        R"({"nth":0})",
        R"({"what":"w","nth":-1})",
        R"({"what":"w","nth":0.5})",
        R"({"what":"w","nth":0,"owner":"o"})",
        R"({"what":"w","nth":0,"owner":{"text":"o","speaker":"own"}})",
        R"(["w",0,null])",
    };
    for (const char* text : targets)
        EXPECT_FALSE(task_target_from_json(parse(text)).has_value()) << text;

    for (const char* text : {R"({"who":null})", R"(["w",null])", R"({"what":1})"})
        EXPECT_FALSE(task_change_from_json(parse(text)).has_value()) << text;
}

TEST(EditArguments, OwnerValuesReadNullOrOneKeyObjects) {
    // The result has two layers: reading succeeds, and the value inside is "no owner". Checking
    // only that a value exists would not tell this from a real owner.
    auto none = task_owner_from_json(Json(nullptr));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::nullopt);
    auto remote = task_owner_from_json(parse(R"({"speaker":"remote"})"));
    ASSERT_TRUE(remote.has_value());
    EXPECT_EQ(*remote, TaskOwner::of_speaker(Speaker::remote()));
    // An object with both keys is refused instead of letting one win, and a bare "own" is not
    // taken as short for a speaker.
    for (const char* text : {R"("own")", "1", "true", R"(["own"])", "{}",
                             R"({"speaker":"own","text":"x"})", R"({"text":false})"})
        EXPECT_FALSE(task_owner_from_json(parse(text)).has_value()) << text;
    EXPECT_EQ(base::dump_json_compact(serialize_task_owner(TaskOwner::of_text("名"))),
              R"({"text":"名"})");
}

}  // namespace
}  // namespace sorvenda::minutes
