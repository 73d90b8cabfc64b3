/*
 * Checks the minutes page from stored data to JSON text. The MinutesPageTest cases set up the
 * database, the processing slot or the rebuild failure in core_, then let build_minutes_page
 * gather a page and minutes_page_text write it. MinutesPageText needs no core: it writes a page
 * built by hand and compares it with JSON assembled from the same parts. The rebuild value draws
 * on two shared places, and a job of the same meeting in the slot hides a remembered failure. The
 * last test calls speaker_choices directly.
 */
#include "app/minutes_page.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/meeting_views_fixture.h"
#include "base/float_text.h"
#include "base/json_write.h"
#include "base/strict_json.h"
#include "meeting_core/minutes/minutes_json.h"
#include "meeting_core/minutes/minutes_view_json.h"
#include "processing/job.h"

namespace sorvenda::app::testing {
namespace {

using Json = nlohmann::ordered_json;
using transcript::Speaker;

class MinutesPageTest : public MeetingViewsTest {
  protected:
    // A failed build is reported by the EXPECT and yields a null Json. Indexing that gives null
    // again, so a test expecting null would pass its own comparison, and the EXPECT here is what
    // reveals the failure.
    Json page(std::int64_t id) {
        auto built = build_minutes_page(*core_, id);
        EXPECT_TRUE(built) << built.error().message();
        return built ? Json::parse(minutes_page_text(*built)) : Json();
    }

    // Puts a job of `meeting_id` into the processing slot, without a thread.
    std::shared_ptr<processing::ProcessingJob> occupy_slot(std::int64_t meeting_id,
                                                           processing::JobKind kind) {
        // The slot and the caller share this job, so a test can change its progress afterwards and
        // the next page shows it. No worker touches the job, so plain writes do not race. A second
        // call replaces whatever job the slot held.
        auto job = std::make_shared<processing::ProcessingJob>();
        job->kind = std::move(kind);
        job->meeting_id = meeting_id;
        core_->processing->with([&](auto& slot) { slot = ports::RunningJob{meeting_id, job}; });
        return job;
    }
    // These jobs have no worker that could empty the slot at the end, so it is cleared by hand.
    void TearDown() override {
        core_->processing->with([](auto& slot) { slot.reset(); });
    }
};

TEST_F(MinutesPageTest, CompletedMeetingWithMinutesIsWrittenKeyForKey) {
    minutes::MinutesContent content;
    content.agenda = {"予算"};
    content.tasks = {task("資料を送る", minutes::TaskOwner::of_speaker(Speaker::own()), "金曜")};
    add_completed(1, {line(0, 1'000, Speaker::own(), "予算の話")}, content);
    EXPECT_EQ(page(1).dump(),
              R"({"minutes":{"format":"standard","custom_id":null,"purpose":null,"headings":[)"
              R"({"kind":"agenda","title":"議題","items":["予算"]},)"
              R"({"kind":"decisions","title":"決まったこと","items":[]},)"
              R"({"kind":"tasks","title":"ToDo","items":[]},)"
              R"({"kind":"next","title":"次回","items":[]}],"agenda":["予算"],"decisions":[],)"
              R"("tasks":[{"what":"資料を送る","who":"自分","due":"金曜"}],"next":[],)"
              R"("hand_edited":false},)"
              R"("note":"AI がまとめた内容です。大事なところは文字起こしで確かめてください",)"
              R"("edited_count":0,"rebuild":null,"can_rebuild":true,"custom_formats":[],)"
              R"("can_edit":true,"edit":{"tasks":[{"what":"資料を送る","who":{"speaker":"own"},)"
              R"("due":"金曜"}],"speakers":[{"speaker":"own","label":"自分"},)"
              R"({"speaker":"remote","label":"相手"}],"revision":0}})");
}

// The page is written as text; it must be what the JSON values of its parts write, escapes and
// every optional member included.
TEST(MinutesPageText, IsTheCompactJsonOfItsParts) {
    // The quote, backslash, newline, tab and control character each need a JSON escape. The string
    // goes into many free-text members, so a writer that forgets to escape one of them fails the
    // comparison.
    const std::string odd = "引用\"と\\と\n改行\t\x01";
    minutes::MinutesContent content;
    content.custom = minutes::chosen_format_for_purpose(minutes::PurposeFormat::sales,
                                                        minutes::MinutesFormat::detailed)
                         .chosen;
    content.agenda = {"予算", odd};
    content.next = {odd};
    content.named = {{"相手の課題", {"納期", odd}}};
    // The three tasks cover an owner given as text, as a speaker and not at all. Group 27 lies
    // past the single letters: the choices test shows 0 as A and 9 as J, which puts Z at 25.
    content.tasks = {task(odd, minutes::TaskOwner::of_text(odd), odd),
                     task("送る", minutes::TaskOwner::of_speaker(Speaker::group(27)), std::nullopt),
                     task("決める", std::nullopt, std::nullopt)};
    transcript::SpeakerNames names;
    names.own = odd;
    store::StoredMinutes stored{content, 0, 3, true, minutes::MinutesFormat::detailed};

    MinutesPage page;
    page.minutes = build_minutes_view(stored, names);
    page.edited_count = 2;
    page.rebuild = RebuildRunning{minutes::MinutesFormat::concise, odd, 0.4f};
    page.can_rebuild = true;
    page.custom_formats = {{4, odd, {{minutes::HeadingKind::named, odd, odd}}}};
    page.edit =
        MinutesEditContext{content.tasks,
                           speaker_choices({Speaker::own(), Speaker::group(27)},
                                           store::MeetingForm::Online, content.tasks, names),
                           3};

    // ordered_json keeps insertion order, so the keys must be added here in the order the page
    // writes them.
    Json expected = Json::object();
    expected["minutes"] = minutes::minutes_view_to_json(*page.minutes);
    expected["note"] = kMinutesNote;
    expected["edited_count"] = 2;
    // Widened to double, 0.4f would print as 0.4000000059604645. f32_for_json gives the short form
    // 0.4, which is what the page writes.
    expected["rebuild"] = {{"state", "running"},
                           {"format", "concise"},
                           {"custom_name", odd},
                           {"progress", base::f32_for_json(0.4f)}};
    expected["can_rebuild"] = true;
    expected["custom_formats"] =
        Json::array({minutes::custom_format_to_json(page.custom_formats[0])});
    // The edit context is filled, yet false is expected: having data to edit does not by itself
    // turn on can_edit.
    expected["can_edit"] = false;
    expected["edit"] = {
        {"tasks", base::json_array(content.tasks, minutes::minutes_task_to_json)},
        {"speakers", base::json_array(page.edit->speakers, transcript::serialize_speaker_label)},
        {"revision", 3}};
    EXPECT_EQ(minutes_page_text(page), base::dump_json_compact(expected));

    page.minutes.reset();
    page.rebuild = RebuildFailed{odd};
    page.edit.reset();
    // Assigning to an existing key keeps its position, so the order still matches. An absent part
    // is written as null, not left out.
    expected["minutes"] = nullptr;
    expected["rebuild"] = {{"state", "failed"}, {"reason", odd}};
    expected["edit"] = nullptr;
    EXPECT_EQ(minutes_page_text(page), base::dump_json_compact(expected));
}

TEST_F(MinutesPageTest, FlagsFollowExistenceStatusAndMinutes) {
    add_completed(1, {line(0, 1'000, Speaker::own(), "a")}, std::nullopt);
    add_completed(2, {line(0, 1'000, Speaker::own(), "a")}, minutes::MinutesContent{});
    sql(db(), "UPDATE meetings SET status = 'failed' WHERE id = 2");
    // Row 1 has nothing to edit, but being completed is enough for a rebuild. Row 2 is the
    // reverse: its minutes and edit data are still shown, while the failed status turns both
    // permissions off. Id 404 still gives a page with empty parts, not an error.
    struct Case {
        std::int64_t id;
        bool minutes, edit, can_edit, can_rebuild;
    } cases[] = {
        {1, false, false, false, true},     // completed without minutes
        {2, true, true, false, false},      // minutes, not completed
        {404, false, false, false, false},  // no such meeting
    };
    for (const auto& c : cases) {
        const auto p = page(c.id);
        EXPECT_EQ(!p["minutes"].is_null(), c.minutes) << c.id;
        EXPECT_EQ(!p["edit"].is_null(), c.edit) << c.id;
        EXPECT_EQ(p["can_edit"], c.can_edit) << c.id;
        EXPECT_EQ(p["can_rebuild"], c.can_rebuild) << c.id;
        EXPECT_EQ(p["edited_count"], 0) << c.id;
    }
}

TEST_F(MinutesPageTest, RunningRebuildShowsItsFormatNameAndProgress) {
    add_completed(1, {line(0, 1'000, Speaker::own(), "a")}, minutes::MinutesContent{});
    auto job =
        occupy_slot(1, processing::JobKind::minutes_rebuild(minutes::chosen_format_for_purpose(
                           minutes::PurposeFormat::sales, minutes::MinutesFormat::concise)));
    job->state.minutes_progress = 0.4f;
    EXPECT_EQ(page(1)["rebuild"].dump(),
              R"({"state":"running","format":"concise","custom_name":"商談","progress":0.4})");
    // The running job belongs to meeting 1, so the page of another id shows no rebuild.
    EXPECT_EQ(page(2)["rebuild"], Json(nullptr));

    // Without a chosen format, custom_name is left out altogether, unlike the page's own empty
    // members, which are null. A fresh job starts at progress 0.0.
    occupy_slot(
        1, processing::JobKind::minutes_rebuild({std::nullopt, minutes::MinutesFormat::detailed}));
    EXPECT_EQ(page(1)["rebuild"].dump(),
              R"({"state":"running","format":"detailed","progress":0.0})");
}

TEST_F(MinutesPageTest, FailedRebuildIsShownOnlyForItsMeetingAndNotWhileItIsProcessed) {
    add_completed(1, {line(0, 1'000, Speaker::own(), "a")}, minutes::MinutesContent{});
    // The failure carries the id of its meeting, which is how the page of meeting 2 knows to
    // ignore it.
    core_->rebuild_failure->with([](auto& f) {
        f = ports::RebuildFailure{1, "議事録の AI モデルが止まりました"};
    });
    EXPECT_EQ(page(1)["rebuild"].dump(),
              R"({"state":"failed","reason":"議事録の AI モデルが止まりました"})");
    EXPECT_EQ(page(2)["rebuild"], Json(nullptr));
    occupy_slot(2, processing::JobKind::full());
    EXPECT_EQ(page(1)["rebuild"]["state"], "failed");
    // A full job is not a rebuild, so it gives no running state, but it does hide the failure of
    // its own meeting. The result is null.
    occupy_slot(1, processing::JobKind::full());
    EXPECT_EQ(page(1)["rebuild"], Json(nullptr));
}

TEST_F(MinutesPageTest, SpeakerChoicesFollowFormLinesAndOwners) {
    add_completed(1, {line(0, 1'000, Speaker::own(), "a")}, std::nullopt);
    // Group 2 speaks before group 0, but the expected choices list group 0 first, so they follow
    // the group number and not the order of the lines. Nobody speaks as own here, yet "自分" is
    // still offered.
    add_completed(
        2, {line(0, 1'000, Speaker::group(2), "a"), line(1'000, 2'000, Speaker::group(0), "b")},
        std::nullopt);
    add_completed(3, {line(0, 1'000, Speaker::participant(), "a")}, std::nullopt, "file");
    transcript::SpeakerNames names;
    names.groups[2] = "部長";
    // Group 9 speaks in no line of meeting 3, so the task owner alone brings it into the choices,
    // as "話し手 J", the tenth letter counting from A at 0. An owner given as text adds no choice.
    const std::vector<minutes::MinutesTask> owned = {
        task("x", minutes::TaskOwner::of_speaker(Speaker::group(9))),
        task("y", minutes::TaskOwner::of_text("他社"))};
    // An online meeting without groups offers own and remote, even if remote never spoke. Once the
    // lines hold groups, these take the place of remote. The file meeting offers its participant
    // and no own speaker.
    struct Case {
        std::int64_t id;
        store::MeetingForm form;
        std::vector<minutes::MinutesTask> tasks;
        std::vector<transcript::SpeakerChoice> choices;
    } cases[] = {
        {1,
         store::MeetingForm::Online,
         {},
         {{Speaker::own(), "自分"}, {Speaker::remote(), "相手"}}},
        {2,
         store::MeetingForm::Online,
         {},
         {{Speaker::own(), "自分"}, {Speaker::group(0), "話し手 A"}, {Speaker::group(2), "部長"}}},
        {3, store::MeetingForm::File, {}, {{Speaker::participant(), "話し手"}}},
        {3,
         store::MeetingForm::File,
         owned,
         {{Speaker::participant(), "話し手"}, {Speaker::group(9), "話し手 J"}}},
    };
    for (const auto& c : cases) {
        auto choices = speaker_choices(db(), c.id, c.form, c.tasks, names);
        ASSERT_TRUE(choices);
        EXPECT_EQ(*choices, c.choices) << c.id;
    }
}

}  // namespace
}  // namespace sorvenda::app::testing
