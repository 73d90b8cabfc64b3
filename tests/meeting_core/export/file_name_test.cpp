/*
 * Checks how an export file name is built from a settings template, a local start time, a title,
 * an export kind and a format. Apart from the shortening test, the cases go through one helper
 * with defaults, so each spells out only what it varies. Together they pin how placeholders are
 * filled, how characters unfit for a file name are replaced or trimmed, and how a long stem is cut
 * while the kind word and extension stay whole.
 */
#include "meeting_core/export/file_name.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace sorvenda::exports {
namespace {

base::LocalDateTime at(std::int64_t year, int month, int day, int hour, int minute) {
    base::LocalDateTime t;
    t.date = {year, month, day};
    t.hour = hour;
    t.minute = minute;
    return t;
}

const base::LocalDateTime kSample = at(2026, 11, 14, 10, 0);

// Counts pieces, not bytes: 72 pieces of "あ" are 216 bytes of UTF-8.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

std::string named(std::string_view title, FileNameSettings settings = {},
                  ExportKind kind = ExportKind::Minutes,
                  ExportFormat format = ExportFormat::Markdown,
                  base::LocalDateTime start = kSample) {
    return export_file_name(settings, start, title, kind, format);
}

TEST(ExportFileName, WorkedExamples) {
    EXPECT_EQ(named("週次定例"), "2026-11-14 1000 週次定例 議事録.md");
    EXPECT_EQ(named("週次定例",
                    {std::string(kDefaultFileNameForm), DateFormat::Japanese, TimeFormat::Japanese},
                    ExportKind::Transcript, ExportFormat::Text),
              "2026年11月14日 10時00分 週次定例 文字起こし.txt");
    EXPECT_EQ(named("Q3: 売上/計画?", {"{会議の名前}"}), "Q3： 売上／計画？ 議事録.md");
    // The template has no title placeholder, so "x" does not appear, yet the kind word and
    // extension are still added.
    EXPECT_EQ(named("x", {"{日付}", DateFormat::Compact}, ExportKind::Minutes,
                    ExportFormat::Markdown, at(2026, 1, 5, 9, 5)),
              "20260105 議事録.md");
    EXPECT_EQ(named("x", {"{時刻}", DateFormat::Hyphen, TimeFormat::Japanese}, ExportKind::Minutes,
                    ExportFormat::Markdown, at(2026, 1, 5, 9, 5)),
              "09時05分 議事録.md");
}

TEST(ExportFileName, TitleTexts) {
    struct Case {
        std::string title;
        std::string name;
    };
    // Titles with nothing left after trimming fall back to 会議. Forbidden characters become
    // full-width ones and so still count as text. A run of white space with line breaks becomes
    // one space, and only trailing dots are dropped, so "a. b." keeps its first dot.
    const std::vector<Case> cases = {
        {"", "会議"},
        {"   ", "会議"},
        {"...", "会議"},
        {"\x01\t\x7f", "会議"},
        {"\"*/:<>?\\|", "”＊／：＜＞？＼｜"},  // only forbidden characters
        {"a...  ", "a"},
        {"a. b.", "a. b"},
        {"上期\n計画", "上期 計画"},
        {"　上期 \r\n 計画　", "上期 計画"},
        {repeat("a", 100), repeat("a", 80)},
        {repeat("a", 79) + " b", repeat("a", 79)},  // the 80th is a space: cut too
        {repeat("a", 79) + ".b", repeat("a", 79)},
        // 80 characters of three bytes are more than a Linux name can carry with its suffixes
        {repeat("あ", 100), repeat("あ", 72)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(named(c.title, {"{会議の名前}"}), c.name + " 議事録.md") << c.title;
}

TEST(ExportFileName, Templates) {
    struct Case {
        std::string form;
        std::string name;
    };
    // Braces that match no known placeholder, or are not closed, stay as literal text. The
    // clean-up also covers the template's own characters, so the slash between date and time
    // becomes full-width.
    const std::vector<Case> cases = {
        {"議事メモ", "議事メモ"},
        {"{会議の名前}-{会議の名前}", "週次定例-週次定例"},
        {"{日付", "{日付"},
        {"{日付}/{時刻}", "2026-11-14／1000"},
        {"{他} {日付}", "{他} 2026-11-14"},
        {"  {時刻}  ", "1000"},
        {"{会議の名前}\t:", "週次定例 ："},
    };
    for (const auto& c : cases)
        EXPECT_EQ(named("週次定例", {c.form}), c.name + " 議事録.md") << c.form;
}

TEST(ExportFileName, ShortenKeepsBelow230Utf16Units) {
    // The limit counts UTF-16 units: each emoji takes two, so 114 of them make 228 and one more
    // would reach 230.
    EXPECT_EQ(shorten_file_name(repeat("漢", 300)), repeat("漢", 229));
    EXPECT_EQ(shorten_file_name(repeat("😀", 300)), repeat("😀", 114));
    EXPECT_EQ(shorten_file_name(repeat("a", 229)), repeat("a", 229));
}

TEST(ExportFileName, EveryFileWrittenForTheNameFitsALinuxFileName) {
    const std::vector<std::string> forms = {
        "{会議の名前}{会議の名前}{会議の名前}{会議の名前}",
        repeat("漢", 100),
        repeat("😀", 100),
        repeat("a", 99) + "{会議の名前}",
    };
    for (const auto& form : forms) {
        for (auto kind : {ExportKind::Minutes, ExportKind::Transcript}) {
            const std::string name = named(repeat("議", 80), {form}, kind, ExportFormat::Text);
            ASSERT_TRUE(base::is_valid_utf8(name));
            // The temporary form of the numbered target: ".{stem} (n).txt.part100".
            const std::string longest = "." + name + " (99999)" + ".part100";
            EXPECT_LE(longest.size(), kFileNameMaxBytes) << form;
            EXPECT_TRUE(
                name.ends_with(std::string(" ") + std::string(export_kind_word(kind)) + ".txt"));
        }
    }
    // Short names are not touched by the byte cut.
    const std::string ascii = repeat("a", 200);
    EXPECT_EQ(named(ascii, {"{会議の名前}"}), repeat("a", 80) + " 議事録.md");
    // substr clamps to the string's end, so this also holds when the budget exceeds 200 bytes.
    EXPECT_EQ(named("", {ascii}), ascii.substr(0, kNameBudgetBytes) + " 議事録.md");
}

TEST(ExportFileName, YearsOutsideFourDigits) {
    // The hyphen form pads the year to four digits and the month and day to two; the Japanese form
    // pads none of them.
    EXPECT_EQ(
        named("t", {"{日付}"}, ExportKind::Minutes, ExportFormat::Markdown, at(812, 3, 4, 0, 0)),
        "0812-03-04 議事録.md");
    EXPECT_EQ(named("t", {"{日付}", DateFormat::Japanese}, ExportKind::Minutes,
                    ExportFormat::Markdown, at(812, 3, 4, 0, 0)),
              "812年3月4日 議事録.md");
}

}  // namespace
}  // namespace sorvenda::exports
