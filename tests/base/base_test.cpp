/*
 * Checks the small helpers that other code builds on: Unicode trimming and counting, float text,
 * environment lookup, calendar dates, error texts, whole-file replacement and paths through an
 * open folder. The tests share no state; those that touch the disk work in a temporary folder of
 * their own. Most compare against fixed tables, while the Unicode shortcuts are compared with
 * simple decoders written inside the test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/civil_date.h"
#include "base/env.h"
#include "base/errors.h"
#include "base/float_text.h"
#include "base/folder_fd.h"
#include "base/unicode.h"
#include "testing/temp_dir.h"

namespace sorvenda::base {
namespace {

TEST(Unicode, TrimsUnicodeWhiteSpaceIncludingIdeographicSpace) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"  a b  ", "a b"},
        {"\u3000会議\u3000", "会議"},
        {"\t\n\u00a0\u2003x\u2028", "x"},
        {"\u3000\u3000", ""},
        {"a\u200bb", "a\u200bb"},  // zero-width space is not white space
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(Unicode, CountsScalarsAndUtf16Units) {
    EXPECT_EQ(count_scalars("abc"), 3u);
    EXPECT_EQ(count_scalars("会議😀"), 3u);
    // The two kanji take one UTF-16 unit each and the emoji a surrogate pair, so three scalars
    // make four units.
    EXPECT_EQ(count_utf16_units("会議😀"), 4u);
    EXPECT_EQ(count_scalars("\xff\xfe"), 2u);  // invalid bytes count one each
}

// The trims and the count read bytes in shortcuts; each must answer as a plain scalar-by-scalar
// decode does, invalid and truncated sequences included.
TEST(Unicode, ShortcutsAnswerAsThePlainDecodeOnTrickyBytes) {
    // decode_utf8_at moves the position it is given past the character it read. Decoding through
    // the copy next leaves pos on the first character that is not white space, where the result
    // starts.
    const auto plain_start = [](std::string_view text) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t next = pos;
            if (!is_unicode_whitespace(decode_utf8_at(text, next)))
                break;
            pos = next;
        }
        return text.substr(pos);
    };
    // Walks forwards so that it need not find character starts from behind. When end is set, pos
    // has already moved past the character: for "a b " it becomes 1, then 3, and the last space
    // leaves it there.
    const auto plain_end = [](std::string_view text) {
        std::size_t end = 0;
        for (std::size_t pos = 0; pos < text.size();) {
            if (!is_unicode_whitespace(decode_utf8_at(text, pos)))
                end = pos;
        }
        return text.substr(0, end);
    };
    const auto plain_count = [](std::string_view text) {
        std::size_t n = 0;
        for (std::size_t pos = 0; pos < text.size(); ++n)
            decode_utf8_at(text, pos);
        return n;
    };
    // Whole and partial white space, invalid bytes, overlong forms and a surrogate.
    const std::vector<std::string> pieces = {
        "",
        "a",
        " ",
        "\t",
        "\r\n",
        "\u3000",
        "\u0085",
        "\u00a0",
        "\u1680",
        "\u2000",
        "\u200a",
        "\u200b",
        "\u2028",
        "\u202f",
        "\u205f",
        "\u00e9",
        "会",
        "ぎ",
        "\U0001F600",
        "\xff",
        "\x80",
        "\x85",
        "\xa0",
        "\xc2",
        "\xe3\x80",
        "\xe2\x80",
        "\xe1\x9a",
        "\xf0\x9f\x98",
        "\xc0\xa0",
        "\xe0\x80\xa0",
        "\xed\xa0\x80",
        "12345678",
    };
    // All 32 * 32 * 32 joins are tried, and the empty piece brings in the shorter ones. Pieces
    // also fuse: "\xc2" before "\xa0" becomes a no-break space, and "\xe3\x80" before "\x80" an
    // ideographic space, so what counts as white space depends on the neighbours.
    for (const auto& a : pieces) {
        for (const auto& b : pieces) {
            for (const auto& c : pieces) {
                const std::string text = a + b + c;
                ASSERT_EQ(trim_unicode_start(text), plain_start(text))
                    << ::testing::PrintToString(text);
                ASSERT_EQ(trim_unicode_end(text), plain_end(text))
                    << ::testing::PrintToString(text);
                ASSERT_EQ(trim_unicode(text), plain_end(plain_start(text)))
                    << ::testing::PrintToString(text);
                ASSERT_EQ(count_scalars(text), plain_count(text)) << ::testing::PrintToString(text);
            }
        }
    }
    EXPECT_EQ(trim_unicode("\u3000\u0085\u00a0 x \u00a0\u0085\u3000"), "x");
    // A text of nothing but white space must come out empty, with neither end running past the
    // other.
    EXPECT_EQ(trim_unicode("\u3000\u0085\u00a0\t\u2028"), "");
    EXPECT_EQ(trim_unicode_end("x\xe3\x80"), "x\xe3\x80");  // a cut U+3000 is no white space
}

TEST(Unicode, CutsOnlyBetweenCharacters) {
    // The limit counts scalars, not bytes: three characters here are 3 + 3 + 4 = 10 bytes. A limit
    // beyond the length returns the text whole.
    EXPECT_EQ(cut_to_chars("会議😀です", 3), "会議😀");
    EXPECT_EQ(cut_to_chars("ab", 5), "ab");
    EXPECT_EQ(cut_to_chars("ab", 0), "");
    // These are the first two of the three bytes of 会, so a text cut inside a character is
    // refused.
    EXPECT_FALSE(is_valid_utf8("\xe4\xbc"));
    EXPECT_TRUE(is_valid_utf8("会議"));
}

TEST(FloatText, ShortestDecimal) {
    struct Case {
        float in;
        std::string_view out;
    } cases[] = {{0.4f, "0.4"},
                 {1.0f, "1.0"},
                 {0.0f, "0.0"},
                 {-2.5f, "-2.5"},
                 {1e-7f, "1e-7"},
                 {0.1f + 0.2f, "0.3"},
                 {123456.78f, "123456.78"}};
    for (const auto& c : cases)
        EXPECT_EQ(format_f32(c.in), c.out);
    // Widening 0.4f directly to double would print 0.4000000059604645, so a float has to pass
    // through f32_for_json before it is stored in a document.
    EXPECT_EQ(nlohmann::ordered_json(f32_for_json(0.4f)).dump(), "0.4");
}

TEST(Environment, EmptyCountsAsUnsetExceptOnRequest) {
    auto env = Environment::from_map({{"A", ""}, {"B", "x"}});
    EXPECT_FALSE(env.get("A"));
    // get_even_empty still tells a variable set to nothing from one that is absent, which get
    // reports alike.
    EXPECT_EQ(env.get_even_empty("A"), "");
    EXPECT_EQ(env.get("B"), "x");
    EXPECT_FALSE(env.get_even_empty("C"));
}

TEST(CivilDate, FromUnixDaysAndLocalTimes) {
    EXPECT_EQ(civil_from_days(0), (CivilDate{1970, 1, 1}));
    EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
    // Day 10957 is 1 January 2000, after 30 years with 7 leap days. Adding 31 + 28 gives 11016,
    // the leap day of a century year that does have one.
    EXPECT_EQ(civil_from_days(11016), (CivilDate{2000, 2, 29}));
    for (std::int64_t d : {-800000, -1, 0, 59, 11016, 20000, 3000000}) {
        EXPECT_EQ(days_from_civil(civil_from_days(d)), d);
    }
    // 2026-12-15 23:30 UTC is 08:30 the next day in Tokyo.
    const auto t = local_date_time(1797377400, 9 * 3600);
    EXPECT_EQ(t.date, (CivilDate{2026, 12, 16}));
    EXPECT_EQ(t.hour, 8);
    EXPECT_EQ(t.minute, 30);
    // Times before 1970 round down to the earlier day: one second before the epoch is 23:59:59,
    // not a negative hour.
    EXPECT_EQ(local_date_time(-1, 0).hour, 23);
    // Adding the offset to the largest time would overflow, so the sum has to stop at the limit.
    EXPECT_EQ(local_date_time(INT64_MAX, 3600).date.year, local_date_time(INT64_MAX, 0).date.year);
}

// A damaged row may hold any 64-bit time: each has its date, and a shift past the limits stops
// there.
TEST(CivilDate, EveryStoredTimeHasADate) {
    const struct {
        std::int64_t seconds;
        std::int32_t offset;
        LocalDateTime local;
    } cases[] = {
        {INT64_MIN, 0, {{-292277022657, 1, 27}, 8, 29, 52, -106751991167301}},
        {INT64_MIN, -3600, {{-292277022657, 1, 27}, 8, 29, 52, -106751991167301}},
        {INT64_MIN, 9 * 3600, {{-292277022657, 1, 27}, 17, 29, 52, -106751991167301}},
        {-100'000'000'000'000, 0, {{-3166904, 2, 24}, 14, 13, 20, -1157407408}},
        {-100'000'000'000'000, -12 * 3600, {{-3166904, 2, 24}, 2, 13, 20, -1157407408}},
        {100'000'000'000'000, 0, {{3170843, 11, 7}, 9, 46, 40, 1157407407}},
        {100'000'000'000'000, 9 * 3600, {{3170843, 11, 7}, 18, 46, 40, 1157407407}},
        {INT64_MAX, 0, {{292277026596, 12, 4}, 15, 30, 7, 106751991167300}},
        {INT64_MAX, INT32_MAX, {{292277026596, 12, 4}, 15, 30, 7, 106751991167300}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local_date_time(c.seconds, c.offset), c.local) << c.seconds << " " << c.offset;
    // These arguments are days, not seconds. Day counts beyond what 64-bit seconds can reach are
    // held to the same first and last dates as in the table.
    EXPECT_EQ(civil_from_days(INT64_MIN), (CivilDate{-292277022657, 1, 27}));
    EXPECT_EQ(civil_from_days(INT64_MAX), (CivilDate{292277026596, 12, 4}));
}

TEST(Errors, DetailTemplateAndDiskFull) {
    EXPECT_EQ(with_text_detail("保存できません。", "理由"), "保存できません。（詳細: 理由）");
    EXPECT_EQ(IoError::from_errno(ENOSPC).text(), "No space left on device (os error 28)");
    EXPECT_TRUE(is_disk_full_io(IoError::from_errno(ENOSPC)));
    // A used-up quota counts as a full disk, and so does a storage-full error built without an
    // errno value. A refused permission does not.
    EXPECT_TRUE(is_disk_full_io(IoError::from_errno(EDQUOT)));
    EXPECT_TRUE(is_disk_full_io(IoError::storage_full_kind("full")));
    EXPECT_FALSE(is_disk_full_io(IoError::from_errno(EACCES)));
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
    testing::TempDir dir;
    const auto target = dir / "out.md";
    testing::write_file_bytes(target, "old");
    ASSERT_TRUE(replace_file_atomically(target, "new content"));
    EXPECT_EQ(testing::read_file_bytes(target), "new content");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // The target must be the sole entry: a temporary file left beside it would make the count 2.
    EXPECT_EQ(entries, 1);

    auto missing = replace_file_atomically(dir / "no-such-folder" / "x", "y");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ENOENT);
}

// What an outside program is handed for a path through the held data folder: the folder's own
// path now, wherever it was moved; none once it is gone. Paths of any other form stay.
TEST(FolderFd, AHeldFolderPathIsNamedOutsideByTheFoldersOwnPath) {
    testing::TempDir dir;
    // Resolved first, because the paths compared below must be free of symbolic links, which a
    // temporary folder's path may contain.
    const auto real = std::filesystem::canonical(dir.path()) / "data";
    std::filesystem::create_directories(real / "meetings" / "1");
    auto fd = open_folder_path(real);
    ASSERT_TRUE(fd);
    auto held = held_folder_path(fd->get());
    ASSERT_TRUE(held);
    const std::filesystem::path wav = *held / "meetings" / "1" / "own_voice.wav";
    EXPECT_EQ(outside_path(wav), real / "meetings" / "1" / "own_voice.wav");
    EXPECT_EQ(outside_path(*held), real);
    // The same form of path, but naming a descriptor of the parent process. It does not refer to
    // this process's folder, so it must come back unchanged.
    const auto other = fmt::format("/proc/{}/fd/{}/meetings", ::getppid(), fd->get());
    for (const std::filesystem::path& plain :
         {std::filesystem::path(other), real / "x.wav", std::filesystem::path("meetings/x.wav"),
          held->parent_path(), held->parent_path() / "x" / "y"}) {
        EXPECT_EQ(outside_path(plain), plain);
    }

    const auto moved = std::filesystem::canonical(dir.path()) / "moved";
    std::filesystem::rename(real, moved);
    // The descriptor follows the folder through the rename, so the old value of wav now leads to
    // the new place without being rebuilt.
    EXPECT_EQ(outside_path(wav), moved / "meetings" / "1" / "own_voice.wav");

    std::filesystem::remove_all(moved);
    auto gone = outside_path(wav);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().os_code, ENOENT);
}

}  // namespace
}  // namespace sorvenda::base
