/*
 * Tests the transcript view of one meeting and the changes a user can make to it: editing and
 * restoring lines, naming speakers, merging voice groups. The first tests check plain functions
 * for bookmarks, line texts and names; the rest run against a database. A change answers with the
 * whole view after it, either as an object or, in the _json forms, as text. That text is kept in
 * the store for one meeting at a time and brought up to date at each save, so it is compared with
 * a view built anew.
 */
#include "app/transcript_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/meeting_views_fixture.h"
#include "processing/job.h"
#include "recording_files/recording_files.h"
#include "store/dictionary_entries.h"
#include "store/speaker_names.h"
#include "store/stage_caches.h"
#include "store/store.h"

namespace sorvenda::app::testing {
namespace {

using transcript::Speaker;
using Kind = TranscriptEditError::Kind;

TEST(BookmarkLine, BelongsToTheNewestLineStillRunningElseTheLastStarted) {
    // The second line runs from 4'500 to 9'000 and the third lies inside it, from 5'000 to 6'000,
    // so a moment can belong to two lines at once.
    const std::vector<transcript::TranscriptLine> lines = {
        line(0, 4'000, Speaker::own(), "a"), line(4'500, 9'000, Speaker::remote(), "b"),
        line(5'000, 6'000, Speaker::own(), "c"), line(20'000, 21'000, Speaker::own(), "d")};
    // At 5'000 both b and c run and the later start wins, giving 2. At 6'500 c is over and b still
    // runs, giving 1. A line's end no longer belongs to it, so at 9'000 nothing runs and the last
    // one started is c, giving 2 again.
    struct Case {
        std::uint64_t at_ms;
        std::size_t line;
    } cases[] = {{0, 0},     {4'200, 0},  {4'500, 1},  {5'000, 2}, {6'500, 1},
                 {9'000, 2}, {19'999, 2}, {20'000, 3}, {99'000, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(bookmark_line(lines, c.at_ms), std::optional(c.line)) << c.at_ms;
    const std::vector<transcript::TranscriptLine> late = {line(1'000, 2'000, Speaker::own(), "x")};
    // A bookmark set before the first line starts still gets that line; only a meeting without
    // lines gives none.
    EXPECT_EQ(bookmark_line(late, 10), std::optional<std::size_t>(0));
    EXPECT_EQ(bookmark_line({}, 10), std::nullopt);
}

TEST(LineText, LineBreaksBecomeBlanksAndLimitsCountCharacters) {
    // The carriage return and the line feed each become a blank, hence two between the words,
    // while blanks at the ends are dropped.
    EXPECT_EQ(check_line_text(" 一行目\r\n二行目\n "), std::string("一行目  二行目"));
    // The ideographic space counts as a blank too, so nothing is left and the text is refused as
    // empty.
    EXPECT_EQ(check_line_text(" \r\n\u3000 \n"),
              std::unexpected(TranscriptEditError::of(Kind::EmptyText)));
    std::string exact;
    // Each of these characters takes three bytes in UTF-8, so the text is 6000 bytes long and is
    // accepted only if characters are counted.
    for (int i = 0; i < 2000; ++i)
        exact += "あ";
    // The blanks around it are dropped before the length is checked; otherwise this text would be
    // over the limit.
    EXPECT_EQ(check_line_text("  " + exact + "\n"), exact);
    EXPECT_EQ(check_line_text(exact + "い"),
              std::unexpected(TranscriptEditError::of(Kind::TextTooLong)));
    EXPECT_EQ(TranscriptEditError::of(Kind::TextTooLong).message(),
              "直した文が長すぎます。2000 字以内にしてください。");
}

TEST(SpeakerName, CutToThirtyCharactersNeverRefused) {
    std::string forty;
    for (int i = 0; i < 40; ++i)
        forty += "名";
    std::string thirty;
    for (int i = 0; i < 30; ++i)
        thirty += "名";
    // The cut falls between characters: 30 of them are 90 bytes, and none is split.
    EXPECT_EQ(tidy_speaker_name(forty), thirty);
    // A name of blanks only becomes no name at all, which is how a saved name is cleared.
    EXPECT_EQ(tidy_speaker_name(" \r\n "), std::nullopt);
    // The cut may leave a blank at the end, which goes too.
    EXPECT_EQ(tidy_speaker_name(std::string(29, 'a') + " b"), std::string(29, 'a'));
    EXPECT_EQ(tidy_speaker_name("山田\n太郎"), std::string("山田 太郎"));
}

class TranscriptViewTest : public MeetingViewsTest {};

TEST_F(TranscriptViewTest, UnknownMeetingGivesTheEmptyView) {
    // An id that does not exist is no error: the caller gets a view with nothing in it.
    auto view = build_transcript_view(*core_, 404);
    ASSERT_TRUE(view) << view.error().message();
    EXPECT_EQ(transcript_view_json(*view),
              R"({"lines":[],"bookmarks":[],"tidied":[],"speaker_names":{"own":null,"remote":null,)"
              R"("participant":null},"audio_available":false,"edited_count":0,"last_merge":null,)"
              R"("voice_grouped":false})");
}

TEST_F(TranscriptViewTest, MeetingWithoutLinesShowsItsBookmarksWithoutLine) {
    add_meeting(1, "recorded");
    add_bookmark(1, 3'000);
    // A bookmark is kept in the view without a line to hang on, so it is not lost before the
    // transcript exists.
    auto view = build_transcript_view(*core_, 1);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->bookmarks, (std::vector<BookmarkLine>{{3'000, std::nullopt}}));
    EXPECT_EQ(nlohmann::ordered_json::parse(transcript_view_json(*view))["bookmarks"].dump(),
              R"([{"at_ms":3000,"line":null}])");
}

TEST_F(TranscriptViewTest, CompletedMeetingIsEditedRestoredNamedAndCounted) {
    // Minutes are needed here, as edited_count compares the lines with the text the minutes were
    // made from.
    minutes::MinutesContent content;
    content.agenda = {"予算"};
    add_completed(1,
                  {line(0, 4'000, Speaker::own(), "おはよう"),
                   line(4'500, 9'000, Speaker::group(0), "予算の話")},
                  content);
    // Falls within the second line, which runs from 4'500 to 9'000, and must still point to it
    // after the edit.
    add_bookmark(1, 5'000);

    // The text is tidied on the way in: the blanks at both ends go and the line break inside
    // becomes a blank.
    auto edited = edit_line_text(*core_, 1, 1, " 予算の\n話です ");
    ASSERT_TRUE(edited) << edited.error().message();
    EXPECT_EQ(edited->lines[1].text, "予算の 話です");
    // The first text is kept beside the edited one, and the restore below brings it back.
    EXPECT_EQ(edited->lines[1].original_text, std::optional<std::string>("予算の話"));
    EXPECT_EQ(edited->edited_count, 1);
    EXPECT_EQ(edited->bookmarks, (std::vector<BookmarkLine>{{5'000, 1}}));
    EXPECT_EQ(edited->tidied[1], (std::vector<TidiedPiece>{{"予算の 話です", std::nullopt}}));

    auto restored = restore_transcript_line(*core_, 1, 1);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->lines[1].text, "予算の話");
    EXPECT_EQ(restored->edited_count, 0);

    // Group 5 speaks no line of this meeting and can be named all the same.
    auto named = save_speaker_name(*core_, 1, Speaker::group(5), "  田中\n");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->speaker_names.groups.at(5), "田中");
    // Saving a blank name removes the entry rather than storing an empty one.
    auto cleared = save_speaker_name(*core_, 1, Speaker::group(5), " ");
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->speaker_names.groups.empty());

    // The meeting has positions 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(edit_line_text(*core_, 1, 2, "x").error().kind(), Kind::LineNotFound);
    EXPECT_EQ(restore_transcript_line(*core_, 1, 9).error().message(),
              "直す行が見つかりません。会議を開き直してください。");
}

// After every step, a saved or restored line answers, byte for byte, as the view built anew; the
// steps between saves write what the kept view does not follow line by line.
TEST_F(TranscriptViewTest, ASavedLineAnswersAsTheWholeViewBuiltAnew) {
    // The index's background merges after the saves; a commit of its beside the next save counts
    // as another program's and has the kept text read anew, which is not what this looks at.
    store::stop_text_index(core_->store);
    minutes::MinutesContent content;
    content.agenda = {"予算"};
    // The lines cover what makes replacing a piece of kept text delicate: a word the dictionary
    // corrects, and quotes and a backslash, which take more room in JSON than in the text.
    add_completed(1,
                  {line(0, 4'000, Speaker::own(), "おはよう"),
                   line(4'500, 9'000, Speaker::group(0), "予算の話"),
                   line(9'000, 12'000, Speaker::own(), "ぎじろくを送る"),
                   line(12'000, 15'000, Speaker::group(0), "\"引用\"と\\")},
                  content);
    add_completed(2, {line(0, 1'000, Speaker::own(), "別の会議")}, std::nullopt);
    // Lies in the third line, so the answer has a bookmark to carry through the edits as well.
    add_bookmark(1, 10'000);
    ASSERT_TRUE(store::insert_dictionary_entry(db(), "議事録", {"ぎじろく"}, 0));
    // A second store on the same file stays open for the whole test, for the case in which a line
    // is written behind the core's back.
    auto other = store::open_store(data_dir() / store::kDatabaseFileName);
    ASSERT_TRUE(other);
    store::MeetingStore other_store(std::move(*other));

    using Save =
        std::function<std::expected<std::shared_ptr<const std::string>, TranscriptEditError>()>;
    // The save is only built here and run later from the table, so its arguments are captured by
    // value.
    const auto edit = [&](std::int64_t meeting, std::uint64_t position, std::string text) {
        return Save([=, this] { return edit_line_text_json(*core_, meeting, position, text); });
    };
    const auto restore = [&](std::int64_t meeting, std::uint64_t position) {
        return Save([=, this] { return restore_transcript_line_json(*core_, meeting, position); });
    };
    struct Case {
        std::string what;
        std::function<void()> before;  // a write between saves, or nothing
        Save save;
        std::int64_t meeting;
    };
    const auto nothing = [] {};
    // The cases run in order on one database and each starts from the view the previous one left.
    // That is why going to another meeting and coming back are separate cases: the first replaces
    // what is kept for meeting 1, the second must build it again.
    const std::vector<Case> cases = {
        {"a longer text", nothing, edit(1, 1, "予算の話をもっと長く続けます"), 1},
        {"a shorter one before it", nothing, edit(1, 0, "お"), 1},
        {"a variant the dictionary corrects", nothing, edit(1, 3, "ぎじろく\"です\""), 1},
        {"the last line", nothing, edit(1, 3, "最後\\の行"), 1},
        {"a restore", nothing, restore(1, 0), 1},
        {"the text the minutes were made from", nothing, edit(1, 1, "予算の話"), 1},
        {"after a name was given",
         [&] {
             // A name changes no line but is part of the view, so answering with only the edited
             // line replaced would leave the old name in the text.
             ASSERT_TRUE(store::write_speaker_name(db(), 1, Speaker::group(0),
                                                   std::optional<std::string>("田中")));
         },
         edit(1, 2, "名前のあと"), 1},
        {"after a dictionary entry was added",
         [&] { ASSERT_TRUE(store::insert_dictionary_entry(db(), "予算", {"よさん"}, 0)); },
         edit(1, 1, "よさんの話"), 1},
        {"in another meeting", nothing, edit(2, 0, "別の会議です"), 2},
        {"back in the first", nothing, edit(1, 0, "おはようございます"), 1},
        {"after another connection wrote a line",
         [&] {
             // Writes position 2 while the save that follows is for position 3. The answer must
             // show both, so the kept text cannot just be patched at the saved line.
             ASSERT_TRUE(other_store.locked([](store::Connection& c) {
                 return store::from_db(c.execute(
                     "UPDATE transcript_lines SET text = 'よそから' WHERE meeting_id = 1 AND "
                     "position = 2"));
             }));
         },
         edit(1, 3, "よそのあと"), 1},
        {"after the recording's audio appeared",
         [&] {
             // The directory is made first, as opening a file for writing does not create it. The
             // audio is a file on disk, so no write to the database announces it.
             const auto paths = recording_files::recording_file_paths(data_dir(), 1);
             std::filesystem::create_directories(paths.own_voice.parent_path());
             std::ofstream(paths.own_voice, std::ios::binary) << std::string(200, '\0');
         },
         edit(1, 2, "音のあと"), 1},
        {"after a refused save", [&] { EXPECT_FALSE(edit_line_text_json(*core_, 1, 9, "x")); },
         restore(1, 3), 1},
        {"the same line again", nothing, restore(1, 3), 1},
    };
    // Fills the kept text before the first save; otherwise the first case would build it and not
    // test an update.
    ASSERT_TRUE(transcript_view_text(*core_, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        auto saved = c.save();
        ASSERT_TRUE(saved) << saved.error().message();
        // Built after the save, so it reads what the save wrote and serves as the standard for the
        // answer.
        auto anew = build_transcript_view(*core_, c.meeting);
        ASSERT_TRUE(anew) << anew.error().message();
        EXPECT_EQ(**saved, transcript_view_json(*anew));
        // Only one meeting is kept, and after a save it has to be the one just saved, also when
        // the case before was in the other meeting.
        EXPECT_EQ(core_->store.kept<TranscriptViewKeeping>().meeting_id, std::optional(c.meeting));
        // Read again with nothing written, the kept text is handed out as it is.
        auto read = transcript_view_text(*core_, c.meeting);
        ASSERT_TRUE(read) << read.error().message();
        // Compares the pointers, not the texts: the read has to return the very string the save
        // answered with, not an equal one built again.
        EXPECT_EQ(*read, *saved);
    }
    // The audio is looked at again by a read of the kept text.
    ASSERT_TRUE(transcript_view_text(*core_, 1));
    // Taking the file away touches no table, so a check for database changes alone would go on
    // reporting audio.
    std::filesystem::remove(recording_files::recording_file_paths(data_dir(), 1).own_voice);
    auto read = transcript_view_text(*core_, 1);
    ASSERT_TRUE(read) << read.error().message();
    auto anew = build_transcript_view(*core_, 1);
    ASSERT_TRUE(anew) << anew.error().message();
    EXPECT_FALSE(anew->audio_available);
    EXPECT_EQ(**read, transcript_view_json(*anew));
    // The lines are at 0 to 3. Refusals have to come out the same in the JSON forms as in the
    // others.
    EXPECT_EQ(edit_line_text_json(*core_, 1, 4, "x").error().kind(), Kind::LineNotFound);
    EXPECT_EQ(edit_line_text_json(*core_, 1, 0, " \n").error().kind(), Kind::EmptyText);
}

// Another program deleted the first line: a line is found by the position it is stored at, in
// the kept view and in the answer alike, and the page is told each line's position.
TEST_F(TranscriptViewTest, ALineAfterAGapIsSavedAtItsStoredPosition) {
    minutes::MinutesContent content;
    content.agenda = {"予算"};
    add_completed(
        1,
        {line(0, 900, Speaker::own(), "一行目"), line(1'000, 1'900, Speaker::own(), "二行目"),
         line(2'000, 2'900, Speaker::own(), "三行目"), line(3'000, 3'900, Speaker::own(), "四行目"),
         line(4'000, 4'900, Speaker::own(), "五行目")},
        content);
    // Keeps a view of all five lines, so that the deletion below makes it stale.
    ASSERT_TRUE(transcript_view_text(*core_, 1));
    auto other = store::open_store(data_dir() / store::kDatabaseFileName);
    ASSERT_TRUE(other);
    ASSERT_TRUE(
        other->execute_batch("DELETE FROM transcript_lines WHERE meeting_id = 1 AND position = 0"));
    // Reads again after the deletion. From now on the index of a line and its position differ by
    // one: the line at position 1 is first in the list.
    ASSERT_TRUE(transcript_view_text(*core_, 1));

    // Picks out each line's position and text and the count of changed lines, which is enough to
    // see which line a save reached.
    const auto shown = [](const std::string& text) {
        const auto view = nlohmann::json::parse(text);
        std::vector<std::pair<std::int64_t, std::string>> out;
        for (const auto& l : view["lines"])
            out.emplace_back(l["position"].get<std::int64_t>(), l["text"].get<std::string>());
        return std::pair(out, view["edited_count"].get<std::int64_t>());
    };
    using Shown = std::vector<std::pair<std::int64_t, std::string>>;
    // Position 2 is now at index 1. Taking the position for an index would change the fourth line
    // instead of the third.
    auto saved = edit_line_text_json(*core_, 1, 2, "三行目を直した");
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(shown(**saved),
              std::pair(Shown{{1, "二行目"}, {2, "三行目を直した"}, {3, "四行目"}, {4, "五行目"}},
                        std::int64_t{1}));
    // Four lines are left, so a check of the position against their number would refuse 4, which
    // still exists. The line was never edited, and restoring it succeeds without a change.
    auto restored = restore_transcript_line_json(*core_, 1, 4);
    ASSERT_TRUE(restored) << restored.error().message();
    auto anew = build_transcript_view(*core_, 1);
    ASSERT_TRUE(anew);
    EXPECT_EQ(**restored, transcript_view_json(*anew));
    EXPECT_EQ(anew->positions, (std::vector<std::int64_t>{1, 2, 3, 4}));
    // This line was edited above, so now the restore has an effect and the count of changed lines
    // goes back to 0.
    restored = restore_transcript_line_json(*core_, 1, 2);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(shown(**restored),
              std::pair(Shown{{1, "二行目"}, {2, "三行目"}, {3, "四行目"}, {4, "五行目"}},
                        std::int64_t{0}));
    // The position of the deleted line is refused, although the list still has a line at index 0.
    EXPECT_EQ(edit_line_text_json(*core_, 1, 0, "x").error().kind(), Kind::LineNotFound);
}

TEST_F(TranscriptViewTest, TidiedPiecesKeepTheTextEachCorrectionReplaced) {
    // The second line has no text at all. It must keep its place in tidied as an empty list, so
    // that both lists go by the same index.
    add_completed(
        1, {line(0, 900, Speaker::own(), "ぎじろくを送る"), line(1'000, 1'900, Speaker::own(), "")},
        std::nullopt);
    ASSERT_TRUE(store::insert_dictionary_entry(db(), "議事録", {"ぎじろく"}, 0));
    auto view = build_transcript_view(*core_, 1);
    ASSERT_TRUE(view);
    // The corrected word carries the text it replaced, and the untouched rest carries null, so a
    // reader can tell which pieces were changed.
    EXPECT_EQ(
        nlohmann::ordered_json::parse(transcript_view_json(*view))["tidied"].dump(),
        R"([[{"text":"議事録","original":"ぎじろく"},{"text":"を送る","original":null}],[]])");
    // Without minutes no line counts as changed, corrected or not.
    EXPECT_EQ(view->edited_count, 0);
}

TEST_F(TranscriptViewTest, ChangesOfAMeetingNotCompletedAreRefused) {
    add_meeting(2, "processing");
    // This meeting has no lines either, yet the reason given is its status: that is checked before
    // the position is looked for.
    EXPECT_EQ(edit_line_text(*core_, 2, 0, "x").error().message(),
              "整形処理が終わっていない会議の文字起こしは、直せません。");
    EXPECT_EQ(restore_transcript_line(*core_, 2, 0).error().kind(), Kind::NotCompleted);
    EXPECT_EQ(save_speaker_name(*core_, 2, Speaker::own(), "私").error().kind(),
              Kind::NotCompleted);
}

TEST_F(TranscriptViewTest, FailedMeetingShowsItsAssembledLinesButRefusesEdits) {
    add_meeting(3, "processing", "file");
    // Saves the result of the transcription stage only; nothing is written to the table of
    // transcript lines.
    auto saved = store::save_transcription_stage(
        db(), 3, {{0, 1'000, "一つ目"}, {2'000, 3'000, "二つ目"}}, {});
    ASSERT_TRUE(saved && *saved);
    // The status is set directly, as if a later stage had failed after the transcription was done.
    sql(db(), "UPDATE meetings SET status = 'failed', failed_stage = 'minutes' WHERE id = 3");
    auto view = build_transcript_view(*core_, 3);
    ASSERT_TRUE(view) << view.error().message();
    ASSERT_EQ(view->lines.size(), 2u);
    EXPECT_EQ(view->lines[0].text, "一つ目");
    EXPECT_EQ(view->lines[1].text, "二つ目");
    // With no rows in the table, the two lines above can only have been put together from the
    // saved stage. Edits are refused, as there is no stored line to change.
    EXPECT_EQ(value("SELECT COUNT(*) FROM transcript_lines WHERE meeting_id = 3"), "0");
    EXPECT_EQ(edit_line_text(*core_, 3, 0, "x").error().kind(), Kind::NotCompleted);
    EXPECT_FALSE(view->voice_grouped);
}

TEST_F(TranscriptViewTest, FailedMeetingWhoseVoiceGroupingFoundOneGroupSaysItWasGrouped) {
    add_meeting(3, "processing", "file");
    auto saved = store::save_transcription_stage(
        db(), 3, {{0, 1'000, "一つ目"}, {2'000, 3'000, "二つ目"}}, {});
    ASSERT_TRUE(saved && *saved);
    // One group, number 0, covers the time of both lines.
    auto grouped = store::save_voice_group_stage(db(), 3, {{0, 3'000, 0}});
    ASSERT_TRUE(grouped && *grouped);
    sql(db(), "UPDATE meetings SET status = 'failed', failed_stage = 'minutes' WHERE id = 3");
    auto view = build_transcript_view(*core_, 3);
    ASSERT_TRUE(view) << view.error().message();
    // One group names no line's speaker: only the view can tell that the voice was grouped.
    ASSERT_EQ(view->lines.size(), 2u);
    EXPECT_EQ(view->lines[0].speaker, Speaker::participant());
    EXPECT_TRUE(view->voice_grouped);
    EXPECT_TRUE(
        transcript_view_json(*view).ends_with(R"("last_merge":null,"voice_grouped":true})"));
}

TEST_F(TranscriptViewTest, MergeNeedsTwoDistinctVoiceGroupsAndIsUndone) {
    // Two lines belong to different voice groups and the third is the user's own, which may not
    // take part in a merge.
    add_completed(
        1,
        {line(0, 1'000, Speaker::group(0), "a"), line(1'000, 2'000, Speaker::group(1), "b"),
         line(2'000, 3'000, Speaker::own(), "c")},
        std::nullopt);
    // Each pair breaks one rule: the source is no voice group, both are the same, the target is no
    // voice group, and the target is a group that speaks no line here.
    for (auto [from, into] : {std::pair{Speaker::own(), Speaker::group(0)},
                              std::pair{Speaker::group(1), Speaker::group(1)},
                              std::pair{Speaker::group(0), Speaker::remote()},
                              std::pair{Speaker::group(0), Speaker::group(7)}}) {
        EXPECT_EQ(merge_speaker_lines(*core_, 1, from, into).error().message(),
                  "まとめる話し手が見つかりません。会議を開き直してください。");
    }
    auto merged = merge_speaker_lines(*core_, 1, Speaker::group(1), Speaker::group(0));
    ASSERT_TRUE(merged) << merged.error().message();
    EXPECT_EQ(merged->lines[1].speaker, Speaker::group(0));
    // The merge is remembered as from and into, in that order, so that it can be taken back.
    EXPECT_EQ(merged->last_merge, (store::LastMerge{Speaker::group(1), Speaker::group(0)}));
    auto undone = undo_speaker_merge(*core_, 1);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->lines[1].speaker, Speaker::group(1));
    EXPECT_EQ(undone->last_merge, std::nullopt);
    // One undo uses up the remembered merge, so a second has nothing to take back and is refused.
    EXPECT_EQ(undo_speaker_merge(*core_, 1).error().message(),
              "外せるまとめが見つかりません。会議を開き直してください。");
}

TEST_F(TranscriptViewTest, MergeIsRefusedOnlyWhileThisMeetingsJobIsInTheSlot) {
    add_completed(
        1, {line(0, 1'000, Speaker::group(0), "a"), line(1'000, 2'000, Speaker::group(1), "b")},
        std::nullopt);
    // The job is only made up and placed in the slot by hand; nothing runs it, so the slot stays
    // taken until the test changes it.
    auto job = std::make_shared<processing::ProcessingJob>();
    job->kind = processing::JobKind::minutes_rebuild({});
    job->meeting_id = 1;
    core_->processing->with([&](auto& slot) { slot = ports::RunningJob{1, job}; });
    EXPECT_EQ(
        merge_speaker_lines(*core_, 1, Speaker::group(1), Speaker::group(0)).error().message(),
        "議事録を作り直している間は、話し手のまとめを変えられません。終わってからもう一度試してください。");
    EXPECT_EQ(undo_speaker_merge(*core_, 1).error().kind(), Kind::RebuildRunning);
    // Neither refusal may leave a trace, so no merge is recorded.
    EXPECT_EQ(value("SELECT COUNT(*) FROM speaker_merges"), "0");

    // The slot now names meeting 2 while the job inside still says 1. The merge goes through, so
    // it is the slot's number that decides.
    core_->processing->with([&](auto& slot) { slot = ports::RunningJob{2, job}; });
    EXPECT_TRUE(merge_speaker_lines(*core_, 1, Speaker::group(1), Speaker::group(0)));
    // Empties the slot again, so that no job that will never finish is left in it when the test
    // ends.
    core_->processing->with([](auto& slot) { slot.reset(); });
}

}  // namespace
}  // namespace sorvenda::app::testing
