#include "app/minutes_edits.h"

#include <gtest/gtest.h>

#include "app/meeting_views_fixture.h"
#include "processing/job.h"

namespace sorvenda::app::testing {
namespace {

using Kind = MinutesError::Kind;
using minutes::MinutesEdit;
using minutes::TaskEdit;
using minutes::TaskOwner;
using transcript::Speaker;

// Repeats a whole character, not a byte. The default takes three bytes in UTF-8, so chars(2000) is
// 6000 bytes long and passes only where the limit counts characters.
std::string chars(std::size_t n, std::string_view c = "字") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += c;
    return out;
}

TEST(MinutesErrorText, PlacesAndNumbersFillTheTemplates) {
    EXPECT_EQ(MinutesError::text_too_long(ItemPlace::none()).message(),
              "内容に、長すぎる文があります。1 項目 2000 字までです。短くしてください");
    EXPECT_EQ(MinutesError::text_too_long(ItemPlace::heading("議題")).message(),
              "「議題」に、長すぎる文があります。1 項目 2000 字までです。短くしてください");
    EXPECT_EQ(MinutesError::text_too_long(ItemPlace::task(2)).message(),
              "ToDo 2 の内容に、長すぎる文があります。1 項目 2000 字までです。短くしてください");
    EXPECT_EQ(MinutesError::owner_name_too_long(3).message(),
              "ToDo 3 の担当の名前が長すぎます。30 字までです。短くしてください");
    EXPECT_EQ(MinutesError::owner_name_too_long(std::nullopt).message(),
              "担当の名前が長すぎます。30 字までです。短くしてください");
    EXPECT_EQ(MinutesError::cannot_start(base::IoError::from_errno(EAGAIN)).message(),
              "議事録の作り直しを始められません（詳細: " +
                  base::IoError::from_errno(EAGAIN).text() + "）");
}

TEST(ValidateMinutesEdit, FirstViolationInOrderWithItsPlace) {
    const std::string long_item = chars(2001);
    // Exactly 2000 characters plus blanks on both sides. It is accepted, so the limit applies to
    // the trimmed text.
    const std::string exact = "  " + chars(2000) + "\u3000";
    // The edit's lists come in the order agenda, decisions, next, headed sections, tasks. Where
    // the decisions and next lists both hold an overlong item, the error names the decisions,
    // because checking stops at the first violation.
    struct Case {
        MinutesEdit edit;
        std::optional<MinutesError> error;
    } cases[] = {
        {{{exact},
          {exact},
          {exact},
          {{"リスク", {exact}}},
          {{std::nullopt, exact, TaskOwner::of_text(chars(30)), std::nullopt}}},
         std::nullopt},
        {{{}, {long_item}, {long_item}, {}, {}},
         MinutesError::text_too_long(ItemPlace::heading("決まったこと"))},
        {{{}, {}, {long_item}, {}, {}}, MinutesError::text_too_long(ItemPlace::heading("次回"))},
        {{{}, {}, {}, {{"どこにもない", {long_item}}}, {}},
         MinutesError::text_too_long(ItemPlace::heading("どこにもない"))},
        // An empty row is skipped, whatever its owner, but keeps its number.
        {{{},
          {},
          {},
          {},
          {{std::nullopt, " ", TaskOwner::of_text(chars(31)), std::nullopt},
           {std::nullopt, long_item, std::nullopt, std::nullopt}}},
         MinutesError::text_too_long(ItemPlace::task(2))},
        {{{}, {}, {}, {}, {{std::nullopt, "a", TaskOwner::of_text(" " + chars(31)), std::nullopt}}},
         MinutesError::owner_name_too_long(1)},
        {{{},
          {},
          {},
          {},
          {{std::nullopt, "a", TaskOwner::of_speaker(Speaker::own()), std::nullopt}}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = validate_minutes_edit(c.edit);
        if (c.error)
            EXPECT_EQ(r, std::unexpected(*c.error)) << c.error->message();
        else
            EXPECT_TRUE(r) << r.error().message();
    }
}

class MinutesEditsTest : public MeetingViewsTest {
  protected:
    void SetUp() override {
        // The base class starts the core and its database, which add_completed below writes to, so
        // it has to run first.
        MeetingViewsTest::SetUp();
        content_.agenda = {"予算"};
        content_.tasks = {task("資料を送る", TaskOwner::of_text("課長")), task("資料を送る"),
                          task("日程を決める")};
        add_completed(1, {line(0, 1'000, Speaker::own(), "予算の話")}, content_);
    }
    void TearDown() override {
        // Takes out the made-up job, which nothing would finish or remove by itself.
        core_->processing->with([](auto& slot) { slot.reset(); });
    }
    // The job is never run. An entry in the slot with the meeting's id is enough to make the
    // meeting busy.
    void occupy_slot(std::int64_t meeting_id) {
        auto job = std::make_shared<processing::ProcessingJob>();
        job->meeting_id = meeting_id;
        core_->processing->with([&](auto& slot) { slot = ports::RunningJob{meeting_id, job}; });
    }
    // Builds the edit that changes nothing: each task row carries its index in the stored list,
    // which ties it to the task it came from. Tests alter single fields of the result.
    static MinutesEdit keep_all(const minutes::MinutesContent& c) {
        MinutesEdit edit{c.agenda, c.decisions, c.next, {}, {}};
        for (std::size_t i = 0; i < c.tasks.size(); ++i)
            edit.tasks.push_back({i, c.tasks[i].what, c.tasks[i].who, c.tasks[i].due});
        return edit;
    }
    minutes::MinutesContent content_;
};

TEST_F(MinutesEditsTest, StaleRevisionIsRefusedAndChangesNothing) {
    auto edit = keep_all(content_);
    edit.agenda = {"新しい議題"};
    auto saved = save_minutes_edit(*core_, 1, edit, 0);
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->edit->revision, 1);
    EXPECT_TRUE(saved->minutes->hand_edited);
    const std::string body = value("SELECT body FROM minutes WHERE meeting_id = 1");

    // The first save moved the revision from 0 to 1, so a second edit still based on 0 is stale.
    // Body and revision are read from the database to show that the refusal wrote nothing.
    edit.agenda = {"二度目"};
    EXPECT_EQ(save_minutes_edit(*core_, 1, edit, 0).error().message(),
              MinutesError::of(Kind::RevisionChanged).message());
    EXPECT_EQ(value("SELECT body FROM minutes WHERE meeting_id = 1"), body);
    EXPECT_EQ(value("SELECT revision FROM minutes WHERE meeting_id = 1"), "1");
}

TEST_F(MinutesEditsTest, RefusalsOfMissingNotCompletedWithoutMinutesAndBusy) {
    add_meeting(2, "failed");
    add_completed(3, {line(0, 1'000, Speaker::own(), "a")}, std::nullopt);
    const auto edit = keep_all(content_);
    EXPECT_EQ(save_minutes_edit(*core_, 404, edit, 0).error().kind(), Kind::NotFound);
    EXPECT_EQ(save_minutes_edit(*core_, 2, edit, 0).error().kind(), Kind::NotCompleted);
    EXPECT_EQ(save_minutes_edit(*core_, 3, MinutesEdit{}, 0).error().kind(), Kind::NoMinutes);

    occupy_slot(2);  // another meeting's job does not matter
    EXPECT_TRUE(save_minutes_edit(*core_, 1, edit, 0));
    occupy_slot(1);
    // Passes revision 1, the current one after the save above, so the running job is the only
    // reason left to refuse.
    EXPECT_EQ(save_minutes_edit(*core_, 1, edit, 1).error().message(),
              "いま整形処理か議事録の作り直しをしています。終わってからにしてください");
    EXPECT_EQ(change_minutes_task(*core_, 1, {"日程を決める", 0, std::nullopt, std::nullopt},
                                  std::nullopt)
                  .error()
                  .kind(),
              Kind::Busy);
    EXPECT_EQ(value("SELECT revision FROM minutes WHERE meeting_id = 1"), "1");
}

TEST_F(MinutesEditsTest, SecondOfTwoEqualItemsIsTheOnlyOneChangedOrDeleted) {
    content_.tasks = {task("資料を送る"), task("資料を送る"), task("日程を決める")};
    add_completed(4, {line(0, 1'000, Speaker::own(), "a")}, content_);
    // The number counts from 0 among tasks with the same text, so 1 means the second 資料を送る. Owner
    // and due date are part of the target and must match as well, here both absent.
    const minutes::TaskTarget second{"資料を送る", 1, std::nullopt, std::nullopt};
    ASSERT_TRUE(edit_minutes_task(*core_, 4, second, {"  資料を直す\u3000", std::nullopt, "金曜"}));
    auto stored = store::read_minutes(db(), 4);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(
        (*stored)->content.tasks,
        (std::vector<minutes::MinutesTask>{
            task("資料を送る"), task("資料を直す", std::nullopt, "金曜"), task("日程を決める")}));
    EXPECT_EQ((*stored)->revision, 1);

    content_.tasks = {task("資料を送る"), task("資料を送る")};
    add_completed(5, {line(0, 1'000, Speaker::own(), "a")}, content_);
    // A change of nullopt deletes the task, where a TaskChange would replace its fields.
    ASSERT_TRUE(change_minutes_task(*core_, 5, second, std::nullopt));
    stored = store::read_minutes(db(), 5);
    EXPECT_EQ((*stored)->content.tasks, (std::vector<minutes::MinutesTask>{task("資料を送る")}));
}

// The first three cases name an existing task and fail on the new content; the next three have
// valid requests but no matching task. Position 2 is past the two tasks named 資料を送る, and 明日
// differs from a stored task without a due date. The revision still being 0 shows that none of
// them wrote.
TEST_F(MinutesEditsTest, ToDoChangeRefusals) {
    struct Case {
        std::int64_t meeting;
        minutes::TaskTarget target;
        std::optional<minutes::TaskChange> change;
        Kind kind;
    } cases[] = {
        {1,
         {"日程を決める", 0, std::nullopt, std::nullopt},
         minutes::TaskChange{" \u3000", {}, {}},
         Kind::EmptyTask},
        {1,
         {"日程を決める", 0, std::nullopt, std::nullopt},
         minutes::TaskChange{chars(2001), {}, {}},
         Kind::TextTooLong},
        {1,
         {"日程を決める", 0, std::nullopt, std::nullopt},
         minutes::TaskChange{"a", TaskOwner::of_text(chars(31)), {}},
         Kind::OwnerNameTooLong},
        // The first 資料を送る has the owner 課長: the search does not go on to the second.
        {1, {"資料を送る", 0, std::nullopt, std::nullopt}, std::nullopt, Kind::TaskGone},
        {1, {"資料を送る", 2, std::nullopt, std::nullopt}, std::nullopt, Kind::TaskGone},
        {1, {"日程を決める", 0, std::nullopt, "明日"}, std::nullopt, Kind::TaskGone},
        {404, {"x", 0, std::nullopt, std::nullopt}, std::nullopt, Kind::NotFound},
    };
    for (const auto& c : cases) {
        auto r = change_minutes_task(*core_, c.meeting, c.target, c.change);
        ASSERT_FALSE(r) << c.target.what;
        EXPECT_EQ(r.error().kind(), c.kind) << c.target.what << " " << r.error().message();
    }
    EXPECT_EQ(MinutesError::of(Kind::TaskGone).message(),
              "その ToDo が見つかりません。議事録が作り直されたかもしれません。開き直してください");
    EXPECT_EQ(value("SELECT revision FROM minutes WHERE meeting_id = 1"), "0");
}

TEST_F(MinutesEditsTest, KeepingTheMinutesAcceptsChangedLinesWithoutTouchingTheRevision) {
    // Changing a line after the minutes were made is what edited_count reports. Accepting the
    // change brings the count to 0 without a new revision, so editors already open on revision 0
    // are not turned away.
    ASSERT_TRUE(store::write_line_edit(db(), 1, 0, "予算の話です"));
    auto page = build_minutes_page(*core_, 1);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->edited_count, 1);
    auto kept = acknowledge_transcript_edits(*core_, 1);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept->edited_count, 0);
    EXPECT_EQ(kept->edit->revision, 0);
    // An edit prepared before still goes through.
    EXPECT_TRUE(save_minutes_edit(*core_, 1, keep_all(content_), 0));

    ASSERT_TRUE(store::write_line_edit(db(), 1, 0, "予算の話でした"));
    EXPECT_EQ(build_minutes_page(*core_, 1)->edited_count, 1);
    // Going back to the line's original wording counts as unedited, although the wording accepted
    // above was 予算の話です.
    ASSERT_TRUE(store::write_line_edit(db(), 1, 0, "予算の話"));
    EXPECT_EQ(build_minutes_page(*core_, 1)->edited_count, 0);

    add_completed(6, {line(0, 1'000, Speaker::own(), "a")}, std::nullopt);
    EXPECT_EQ(acknowledge_transcript_edits(*core_, 6).error().message(),
              "この会議には、まだ議事録がありません");
    // An unknown meeting gives NoMinutes here, while saving an edit reports NotFound for the same
    // id.
    EXPECT_EQ(acknowledge_transcript_edits(*core_, 404).error().kind(), Kind::NoMinutes);
}

}  // namespace
}  // namespace sorvenda::app::testing
