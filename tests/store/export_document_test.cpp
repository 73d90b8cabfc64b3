/*
 * Checks that one call gathers everything an export needs: the meeting, its transcript lines,
 * bookmarks, speaker names, minutes and file name settings. The first test fills the tables, loads
 * the document and renders it as text, so both the gathered fields and the final wording are
 * covered. The second separates a meeting that does not exist from a store that fails.
 */
#include "store/export_document.h"

#include <gtest/gtest.h>

#include "store/dictionary_entries.h"
#include "store/minutes_rows.h"
#include "store/speaker_names.h"
#include "store/transcript_lines.h"
#include "store_fixture.h"

namespace sorvenda::store {
namespace {

using transcript::Speaker;

// A fixed time and an offset of 32,400 seconds, nine hours, keep the rendered dates the same on
// whatever machine runs the tests.
class JapanClock final : public ports::Clock {
  public:
    std::int64_t now() override { return 1'800'000'000; }
    std::int32_t utc_offset() override { return 32'400; }
};

class ExportDocumentTest : public testing::StoreTest {
  protected:
    LineReader reader_ = [this](std::int64_t id) { return read_transcript_lines(store_, id); };
    JapanClock clock_;
};

TEST_F(ExportDocumentTest, GathersCorrectedLinesMarksNamesAndMinutes) {
    // Both bookmarks, at 11,000 and 11,500 ms, fall inside the second line's 10,500 to 12,000 ms,
    // so they must mark index 1 once. The start is 01:00 UTC, shown as 10:00 with the clock's
    // offset, and 3,900 seconds become 1 hour 5 minutes.
    sql("INSERT INTO meetings (id, title, started_at, duration_seconds, status) VALUES "
        "(1, '週次定例', 1744074000, 3900, 'completed');"
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "VALUES (1, 0, 3000, 6000, 'own', 'では始めます。'), "
        "(1, 1, 10500, 12000, 'remote', 'ぎじろくをお願いします。');"
        "INSERT INTO bookmarks (meeting_id, at_ms) VALUES (1, 11000), (1, 11500);"
        "INSERT INTO settings (key, value) VALUES ('file_name_date_format', 'compact');");
    ASSERT_TRUE(insert_dictionary_entry(store_, "議事録", {"ぎじろく"}, 0));
    ASSERT_TRUE(write_speaker_name(store_, 1, Speaker::remote(), std::string("佐藤")).value());
    BuiltMinutes built;
    built.content.agenda = {"ぎじろく"};
    ASSERT_TRUE(store_.transaction([&](Transaction& tx) { return write_minutes(tx, 1, built); }));

    auto document = load_export_document(store_, clock_, 1, reader_);
    ASSERT_TRUE(document) << document.error().message();
    EXPECT_EQ(document->lines[1].text, "議事録をお願いします。");
    EXPECT_EQ(document->marked_lines, std::vector<std::size_t>{1});
    EXPECT_EQ(document->file_name.date_format, exports::DateFormat::Compact);
    ASSERT_TRUE(document->minutes);
    // The dictionary corrects transcript lines only; the same misspelling in the minutes stays as
    // written.
    EXPECT_EQ(document->minutes->headings[0].items, std::vector<std::string>{"ぎじろく"});
    EXPECT_EQ(exports::render_export_document(*document, exports::ExportKind::Transcript,
                                              exports::ExportFormat::Text),
              "週次定例\n2025年4月8日 10:00 から ・ 1 時間 5 分\n\n■ 文字起こし\n"
              "[00:00:03] 自分: では始めます。\n"
              "[00:00:10]（しおり） 佐藤: 議事録をお願いします。\n");
}

TEST_F(ExportDocumentTest, UnknownMeetingsAndStoreFailures) {
    auto missing = load_export_document(store_, clock_, 9, reader_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "会議が見つかりません。会議の一覧へ戻って、開き直してください。");
    // The meeting exists this time, so the failure can come only from the dropped dictionary table
    // and not from the lookup of the meeting.
    sql("INSERT INTO meetings (id, title, started_at, duration_seconds, status) VALUES "
        "(1, 't', 0, 60, 'completed'); DROP TABLE dictionary_entries;");
    auto failed = load_export_document(store_, clock_, 1, reader_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ExportError::Kind::Store);
}

}  // namespace
}  // namespace sorvenda::store
