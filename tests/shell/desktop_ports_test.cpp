/*
 * Checks two rules by fixed examples: how line ends become CR LF for the clipboard, and which path
 * results from a chosen name and a picked export format. The second one runs in a temporary
 * folder, because its result depends on which files already exist.
 */
#include "shell/desktop_ports.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace sorvenda::shell {
namespace {

using ports::ExportFormat;

TEST(ClipboardLineEnds, EveryLineEndsInOneCrLfAndALoneCrStays) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    // A CR belongs to the line end only when an LF directly follows it, so "a\r\r\nb" comes back
    // unchanged and no second CR is added.
    const Case cases[] = {
        {"a\nb", "a\r\nb"}, {"a\r\nb", "a\r\nb"},       {"a\r\r\nb", "a\r\r\nb"},
        {"a\rb", "a\rb"},   {"\n\n", "\r\n\r\n"},       {"末尾\r", "末尾\r"},
        {"", ""},           {"議事録\n", "議事録\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clipboard_line_ends(c.in), c.out) << c.in;
}

TEST(FollowPickedFormat, AnUneditedNameTakesThePickedTypeUnlessThatFileExists) {
    sorvenda::testing::TempDir dir;
    const std::string suggested = "2026-11-14 1000 週次定例 議事録.md";
    const auto chosen = dir / suggested;
    EXPECT_EQ(follow_picked_format(chosen, suggested, ExportFormat::Markdown, ExportFormat::Text),
              dir / "2026-11-14 1000 週次定例 議事録.txt");
    EXPECT_EQ(
        follow_picked_format(chosen, suggested, ExportFormat::Markdown, ExportFormat::Markdown),
        chosen);
    // An edited name is taken as it is, whatever type is picked.
    EXPECT_EQ(follow_picked_format(dir / "メモ.md", suggested, ExportFormat::Markdown,
                                   ExportFormat::Text),
              dir / "メモ.md");
    EXPECT_EQ(
        follow_picked_format(dir / "メモ", suggested, ExportFormat::Markdown, ExportFormat::Text),
        dir / "メモ.txt");
    // Made only now, so that the same call as the first one meets an existing .txt file and keeps
    // the .md path.
    sorvenda::testing::write_file_bytes(dir / "2026-11-14 1000 週次定例 議事録.txt", "");
    EXPECT_EQ(follow_picked_format(chosen, suggested, ExportFormat::Markdown, ExportFormat::Text),
              chosen);
}

}  // namespace
}  // namespace sorvenda::shell
