/*
 * Checks the text of exported minutes and transcripts, in plain text and Markdown. One sample
 * meeting is rendered in all four combinations and compared byte for byte; other tests change a
 * copy of it to reach empty parts, awkward characters and speaker names. Durations, line times and
 * the date line are also checked directly, as their rounding and calendar edges are easier to see
 * there.
 */
#include "meeting_core/export/document.h"

#include <gtest/gtest.h>

namespace sorvenda::exports {
namespace {

using minutes::HeadingKind;
using minutes::MinutesSection;
using minutes::MinutesView;
using minutes::MinutesViewTask;
using transcript::Speaker;

// The worked example: 週次定例, local start 2025-04-08 10:00 in Japan, 3,900 s long.
ExportDocument weekly() {
    ExportDocument d;
    d.title = "週次定例";
    // The start is in UTC seconds and the offset of 32,400 s adds nine hours, so 01:00 is shown as
    // 10:00.
    d.started_at = 1'744'074'000;  // 2025-04-08 01:00 UTC
    d.utc_offset = 32'400;
    d.duration_seconds = 3'900;
    MinutesView view;
    // The tasks heading has no items of its own; its rows come from the separate task list, and
    // its place here decides where they appear.
    view.headings = {{HeadingKind::agenda, "議題", {"予算の確認"}},
                     {HeadingKind::decisions, "決まったこと", {}},
                     {HeadingKind::tasks, "ToDo", {}},
                     {HeadingKind::next, "次回", {"来週火曜に続き"}}};
    view.tasks = {{"見積もりを送る", "自分", "4月10日"},
                  {"議事録を共有", std::nullopt, std::nullopt}};
    d.minutes = view;
    d.lines = {{3'000, 6'000, Speaker::own(), "では始めます。", std::nullopt},
               {10'500, 12'000, Speaker::remote(), "よろしくお願いします。", std::nullopt}};
    // Holds positions in the list of lines, not times: 1 marks the second line.
    d.marked_lines = {1};
    return d;
}

// The placeholder turns a missing document into an ordinary mismatch, where reading the empty
// optional would throw or be undefined.
std::string render(const ExportDocument& d, ExportKind kind, ExportFormat format) {
    return render_export_document(d, kind, format).value_or("<none>");
}

TEST(ExportDocument, WorkedExamplesByteForByte) {
    const auto d = weekly();
    // A missing person or deadline is written as 未定, and a section without items as なし. The task
    // heading names the columns here, because plain text has no table header to do so.
    EXPECT_EQ(render(d, ExportKind::Minutes, ExportFormat::Text),
              "週次定例\n"
              "2025年4月8日 10:00 から ・ 1 時間 5 分\n"
              "\n"
              "■ 議題\n"
              "・予算の確認\n"
              "\n"
              "■ 決まったこと\n"
              "なし\n"
              "\n"
              "■ ToDo（内容・担当・期限）\n"
              "・見積もりを送る（担当: 自分 ／ 期限: 4月10日）\n"
              "・議事録を共有（担当: 未定 ／ 期限: 未定）\n"
              "\n"
              "■ 次回\n"
              "・来週火曜に続き\n"
              "\n"
              "※ AI がまとめた内容です。大事なところは文字起こしで確かめてください\n");
    EXPECT_EQ(render(d, ExportKind::Minutes, ExportFormat::Markdown),
              "# 週次定例\n"
              "\n"
              "2025年4月8日 10:00 から ・ 1 時間 5 分\n"
              "\n"
              "## 議題\n"
              "\n"
              "- 予算の確認\n"
              "\n"
              "## 決まったこと\n"
              "\n"
              "なし\n"
              "\n"
              "## ToDo\n"
              "\n"
              "| 内容 | 担当 | 期限 |\n"
              "| --- | --- | --- |\n"
              "| 見積もりを送る | 自分 | 4月10日 |\n"
              "| 議事録を共有 | 未定 | 未定 |\n"
              "\n"
              "## 次回\n"
              "\n"
              "- 来週火曜に続き\n"
              "\n"
              "> AI がまとめた内容です。大事なところは文字起こしで確かめてください\n");
    // Line times drop the fraction: 10,500 ms is shown as 00:00:10.
    EXPECT_EQ(render(d, ExportKind::Transcript, ExportFormat::Text),
              "週次定例\n"
              "2025年4月8日 10:00 から ・ 1 時間 5 分\n"
              "\n"
              "■ 文字起こし\n"
              "[00:00:03] 自分: では始めます。\n"
              "[00:00:10]（しおり） 相手: よろしくお願いします。\n");
    EXPECT_EQ(render(d, ExportKind::Transcript, ExportFormat::Markdown),
              "# 週次定例\n"
              "\n"
              "2025年4月8日 10:00 から ・ 1 時間 5 分\n"
              "\n"
              "## 文字起こし\n"
              "\n"
              "- 00:00:03 **自分**: では始めます。\n"
              "- 00:00:10（しおり） **相手**: よろしくお願いします。\n");
}

// Without minutes and without lines, both kinds give no document at all, not one that holds just
// the title and date.
TEST(ExportDocument, NothingToRender) {
    auto d = weekly();
    d.minutes.reset();
    d.lines.clear();
    for (auto kind : {ExportKind::Minutes, ExportKind::Transcript})
        for (auto format : {ExportFormat::Markdown, ExportFormat::Text})
            EXPECT_EQ(render_export_document(d, kind, format), std::nullopt);
}

// Rounds to the nearest minute with halves going up, and shows at least one minute, also for a
// negative length. The split into hours comes after the rounding: 3,570 s is 59.5 minutes, becomes
// 60 and reads 1 時間. In the same way 5,430 s is 90.5 minutes and reads 1 時間 31 分.
TEST(ExportDocument, Durations) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "1 分"},
        {1, "1 分"},
        {29, "1 分"},
        {150, "3 分"},
        {3'569, "59 分"},
        {3'570, "1 時間"},
        {3'600, "1 時間"},
        {3'900, "1 時間 5 分"},
        {5'430, "1 時間 31 分"},
        {7'200, "2 時間"},
        {-40, "1 分"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(duration_text(seconds), text) << seconds;
}

TEST(ExportDocument, LineTimesAndDatesBefore1970) {
    EXPECT_EQ(line_time_text(999), "00:00:00");
    EXPECT_EQ(line_time_text(3'599'999), "00:59:59");
    // Hours are not wrapped into days and may take more than two digits.
    EXPECT_EQ(line_time_text(360'000'000), "100:00:00");
    EXPECT_EQ(line_time_text(363'845'000), "101:04:05");
    ExportDocument d;
    // One second before the epoch belongs to the previous day. Division that rounds towards zero
    // would put it on 1 January 1970.
    d.started_at = -1;  // 1969-12-31 23:59:59 UTC
    d.duration_seconds = 60;
    EXPECT_EQ(meeting_meta_line(d), "1969年12月31日 23:59 から ・ 1 分");
    // The offset has to be added before the date is split off, since it moves this instant into
    // the next day and year.
    d.started_at = -86'400 * 365 - 3'600;  // 1968-12-31 23:00 UTC, in Japan the next morning
    d.utc_offset = 32'400;
    EXPECT_EQ(meeting_meta_line(d), "1969年1月1日 08:00 から ・ 1 分");
}

TEST(ExportDocument, EmptySectionsAndFormatsWithOtherHeadings) {
    auto d = weekly();
    d.title = "定例\n（第 2 回）";
    d.minutes->headings = {{HeadingKind::tasks, "ToDo", {}},
                           {HeadingKind::named, "リスク", {}},
                           {HeadingKind::tasks, "ToDo", {}}};
    // In a table cell the bar is escaped, as it would otherwise begin a new column, while the
    // backslash stays single. The line break in the name becomes a space, since a row must stay on
    // one line.
    d.minutes->tasks = {{"A|B\\C", "田中\n太郎", std::nullopt}};
    // The full task list appears under both task headings.
    EXPECT_EQ(
        render(d, ExportKind::Minutes, ExportFormat::Markdown),
        "# 定例 （第 2 回）\n\n2025年4月8日 10:00 から ・ 1 時間 5 分\n\n"
        "## ToDo\n\n| 内容 | 担当 | 期限 |\n| --- | --- | --- |\n| A\\|B\\C | 田中 太郎 | 未定 |\n\n"
        "## リスク\n\nなし\n\n"
        "## ToDo\n\n| 内容 | 担当 | 期限 |\n| --- | --- | --- |\n| A\\|B\\C | 田中 太郎 | 未定 |\n\n"
        "> AI がまとめた内容です。大事なところは文字起こしで確かめてください\n");
    d.minutes->tasks.clear();
    // A blank item keeps its bullet, and a CR LF pair becomes one space, not two. The ends of an
    // item are trimmed.
    d.minutes->headings = {{HeadingKind::agenda, "議題", {"  ", " 一\r\n二 "}},
                           {HeadingKind::tasks, "ToDo", {}}};
    EXPECT_EQ(render(d, ExportKind::Minutes, ExportFormat::Text),
              "定例 （第 2 回）\n2025年4月8日 10:00 から ・ 1 時間 5 分\n\n"
              "■ 議題\n・\n・一 二\n\n"
              "■ ToDo（内容・担当・期限）\nなし\n\n"
              "※ AI がまとめた内容です。大事なところは文字起こしで確かめてください\n");
    // With no tasks, Markdown writes なし in place of a table with a header and no rows.
    d.minutes->headings = {{HeadingKind::tasks, "ToDo", {}}};
    EXPECT_EQ(render(d, ExportKind::Minutes, ExportFormat::Markdown),
              "# 定例 （第 2 回）\n\n2025年4月8日 10:00 から ・ 1 時間 5 分\n\n## ToDo\n\nなし\n\n"
              "> AI がまとめた内容です。大事なところは文字起こしで確かめてください\n");
}

// Names have their Markdown signs escaped, but the spoken text keeps its own, as "*c*" shows. Line
// breaks in that text become spaces in both formats.
TEST(ExportDocument, SpeakerNamesAreEscapedOnlyInMarkdown) {
    auto d = weekly();
    d.speaker_names.own = "田中_2";
    d.speaker_names.groups[0] = "*<b>[x]\\`|";
    d.lines = {{0, 1, Speaker::own(), "a_b *c*", std::nullopt},
               {1'000, 2, Speaker::group(0), "行\n二", std::nullopt}};
    d.marked_lines = {0};
    // Cuts off the title and date by starting at the first line's time. If no such line were
    // rendered, find would give npos and substr would throw.
    EXPECT_EQ(render(d, ExportKind::Transcript, ExportFormat::Markdown)
                  .substr(render(d, ExportKind::Transcript, ExportFormat::Markdown).find("- 00")),
              "- 00:00:00（しおり） **田中\\_2**: a_b *c*\n"
              "- 00:00:01 **\\*\\<b\\>\\[x\\]\\\\\\`\\|**: 行 二\n");
    EXPECT_EQ(render(d, ExportKind::Transcript, ExportFormat::Text)
                  .substr(render(d, ExportKind::Transcript, ExportFormat::Text).find("[00")),
              "[00:00:00]（しおり） 田中_2: a_b *c*\n"
              "[00:00:01] *<b>[x]\\`|: 行 二\n");
}

}  // namespace
}  // namespace sorvenda::exports
