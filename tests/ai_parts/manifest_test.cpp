/*
 * Tests how the download manifest is checked, parsed and loaded, and how the small version and
 * placement records are read and written. The tests go from the inside out: the URL rule and the
 * check of one entry come first, then parse_manifest, which reports their messages, then
 * load_manifest, which turns a failure into an empty manifest and usually one line on stderr.
 * Parse errors are of two kinds: Unreadable when the text does not have the expected form, and
 * Invalid when it does but a value breaks a rule. The two helpers below build the JSON that most
 * of the parse and load tests vary.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai_parts/manifest.h"
#include "testing/temp_dir.h"

namespace sorvenda::ai_parts {
namespace {

namespace fs = std::filesystem;

// Right in form, 64 lower-case hex digits, which is what the manifest checks look at; no file with
// this digest is needed.
const std::string kSha(64, 'a');

// Builds one entry, used both in the file list and, nested, in a chunk list. The chunks key is
// left out when the argument is empty. Nothing is escaped, so the path and digest must be plain
// text that can stand inside JSON quotes.
std::string file_json(std::string_view path, std::uint64_t bytes, std::string_view chunks = "",
                      std::string_view sha = kSha) {
    std::string j = fmt::format(R"({{"path":"{}","sha256":"{}","bytes":{})", path, sha, bytes);
    if (!chunks.empty())
        j += fmt::format(R"(,"chunks":[{}])", chunks);
    return j + "}";
}

// The version is passed as text, not as a number, so that tests can write forms such as -1, 1.0 or
// 4294967296 into the JSON.
std::string manifest_json(std::string_view files, std::string_view version = "1",
                          std::string_view base = "https://dl.example.jp/parts",
                          std::string_view latest = "https://dl.example.jp/latest.json") {
    return fmt::format(R"({{"version":{},"baseUrl":"{}","latestUrl":"{}","files":[{}]}})", version,
                       base, latest, files);
}

TEST(DownloadUrl, RuleCases) {
    struct Case {
        std::string url;
        bool local;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"https://dl.example.jp/a", false, true},
        {"https://dl.example.jp:443/a?x#y", false, true},
        {"https://dl.example.jp:00443", false, true},
        {"https://127.0.0.1/a", false, true},
        {"", false, false},
        {"HTTPS://dl.example.jp/a", false, false},
        {"ftp://dl.example.jp/a", false, false},
        {"https://user@dl.example.jp/a", false, false},
        {"https://dl.example.jp:/a", false, false},
        {"https://dl.example.jp:0/a", false, false},
        {"https://dl.example.jp:65536/a", false, false},
        {"https://dl.example.jp:65535/a", false, true},
        {"https://[::1]/a", false, false},
        {"https:///a", false, false},
        {"https://-dl.example.jp/a", false, false},
        {"https://dl.example.jp./a", false, false},
        {"https://dl_example.jp/a", false, false},
        {"https://dl.example.jp/a b", false, false},
        {"https://dl.example.jp/a\\b", false, false},
        {"https://dl.example.jp/a\tb", false, false},
        {"https://dl.example.jp/a\u3000b", false, false},
        {"https://dl.example.jp/a\u00a0b", false, false},
        {"https://dl.example.jp/a\u0085b", false, false},
        {"https://dl.example.jp/\u65e5\u672c", false, true},
        {"http://127.0.0.1:8080/a", false, false},
        {"http://127.0.0.1:8080/a", true, true},
        {"http://127.0.0.1/a", true, true},
        {"http://127.0.0.1:0/a", true, false},
        {"http://localhost:8080/a", true, false},
        {"http://127.0.0.2/a", true, false},
        {"http://u@127.0.0.1/a", true, false},
        {"HTTP://127.0.0.1/a", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check_download_url(c.url, c.local), c.accepted) << c.url << " local " << c.local;
}

// The first broken rule decides the message. The entry with an upper-case digest and size 0 gets
// the digest message, so the digest is checked before the size. A bare "minutes" is refused
// because a part must lie below one of the two directories, whose names are matched by case.
TEST(PartEntry, ChecksAndTheirOrder) {
    struct Case {
        std::string path;
        std::string sha;
        std::uint64_t bytes;
        std::string message;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"transcriber/model/model.bin", kSha, 1, ""},
        {"minutes/llama/llama-server", kSha, 1, ""},
        {"", kSha, 1, "置き場の場所として使えません: "},
        {"transcriber/a b", kSha, 1, "置き場の場所として使えません: transcriber/a b"},
        {"transcriber/é", kSha, 1, "置き場の場所として使えません: transcriber/é"},
        {"transcriber/../x", kSha, 1, "置き場の場所として使えません: transcriber/../x"},
        {"transcriber//x", kSha, 1, "置き場の場所として使えません: transcriber//x"},
        {"transcriber/x/", kSha, 1, "置き場の場所として使えません: transcriber/x/"},
        {"/transcriber/x", kSha, 1, "置き場の場所として使えません: /transcriber/x"},
        {"transcriber/./x", kSha, 1, "置き場の場所として使えません: transcriber/./x"},
        {"minutes", kSha, 1, "文字起こしか議事録の下だけに置けます: minutes"},
        {"Minutes/x", kSha, 1, "文字起こしか議事録の下だけに置けます: Minutes/x"},
        {"minutes/model.gguf.part", kSha, 1,
         "途中のファイルの名前（.part）は使えません: minutes/model.gguf.part"},
        {"minutes/x", std::string(64, 'A'), 0, "SHA256 は小文字の 16 進 64 桁: minutes/x"},
        {"minutes/x", std::string(63, 'a'), 1, "SHA256 は小文字の 16 進 64 桁: minutes/x"},
        {"minutes/x", kSha, 0, "大きさが 0: minutes/x"},
    };
    for (const Case& c : cases) {
        // A fresh set for each case, since "minutes/x" comes up several times and would otherwise
        // risk being taken for a duplicate.
        std::set<std::string> seen;
        auto checked = check_part_entry(c.path, c.sha, c.bytes, seen);
        if (c.message.empty()) {
            EXPECT_TRUE(checked.has_value()) << c.path;
            // An accepted path is recorded so that a later entry with the same path can be
            // refused; a refused one leaves the set as it was.
            EXPECT_TRUE(seen.contains(c.path));
        } else {
            ASSERT_FALSE(checked.has_value()) << c.path;
            EXPECT_EQ(checked.error(), c.message);
            EXPECT_TRUE(seen.empty());
        }
    }
}

// Version, baseUrl, latestUrl and the trailing slash are checked in that order, as the cases with
// two faults show. Files and chunks share one set of seen paths, so a chunk may not have the path
// of its own file.
TEST(ParseManifest, CheckMessagesInOrder) {
    struct Case {
        std::string name;
        std::string text;
        std::string message;
    };
    const std::string ok_file = file_json("transcriber/a", 3);
    // Chunk sizes must add up to the file's size. The sum stops at the largest 64-bit value
    // instead of wrapping: with wrapping, that value plus 2 would give 1, and other sizes could
    // match a small file by accident.
    const std::vector<Case> cases = {
        {"version 0 before a bad URL", manifest_json(ok_file, "0", "ftp://x"), "版は 1 以上"},
        {"empty baseUrl", manifest_json(ok_file, "1", ""), "baseUrl は https の URL だけ"},
        {"bad latestUrl", manifest_json(ok_file, "1", "https://a.jp", "http://a.jp"),
         "latestUrl は https の URL だけ"},
        {"trailing slash only after both URLs",
         manifest_json(ok_file, "1", "https://a.jp/", "http://a.jp"),
         "latestUrl は https の URL だけ"},
        {"trailing slash", manifest_json(ok_file, "1", "https://a.jp/"),
         "baseUrl の終わりに / を付けない"},
        {"digest checked before size", manifest_json(file_json("minutes/x", 0, "", "ABC")),
         "SHA256 は小文字の 16 進 64 桁: minutes/x"},
        {"two files with one path", manifest_json(ok_file + "," + ok_file),
         "同じ場所が 2 回ある: transcriber/a"},
        {"a chunk at its own file's path",
         manifest_json(file_json("minutes/m", 3, file_json("minutes/m", 3))),
         "同じ場所が 2 回ある: minutes/m"},
        {"chunk sizes that differ",
         manifest_json(file_json("minutes/m", 5,
                                 file_json("minutes/c1", 2) + "," + file_json("minutes/c2", 2))),
         "かけらの大きさの合計 4 が、元のファイルの大きさ 5 と違う: minutes/m"},
        {"a sum that saturates",
         manifest_json(file_json(
             "minutes/m", 5,
             file_json("minutes/c1", 18446744073709551615ULL) + "," + file_json("minutes/c2", 2))),
         "かけらの大きさの合計 18446744073709551615 が、元のファイルの大きさ 5 と違う: minutes/m"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_manifest(c.text, false);
        ASSERT_FALSE(parsed.has_value()) << c.name;
        EXPECT_EQ(parsed.error().kind(), ManifestError::Kind::Invalid) << c.name;
        EXPECT_EQ(parsed.error().message(), c.message) << c.name;
    }
}

// These fail while the text is being read, before the rules for values apply: the "wrong type"
// entry also has a bad digest, yet the error is Unreadable. The version must fit in 32 bits, so
// 4294967296 is one too many, and 1.0 is refused although it is whole. A repeated key is an error;
// the last value does not win.
TEST(ParseManifest, UnreadableTexts) {
    const std::string ok = manifest_json(file_json("transcriber/a", 3));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"byte-order mark", "\xEF\xBB\xBF" + ok},
        {"duplicate key",
         R"({"version":1,"version":2,"baseUrl":"https://a.jp","latestUrl":"https://a.jp","files":[]})"},
        {"version too large", manifest_json("", "4294967296")},
        {"negative version", manifest_json("", "-1")},
        {"fractional version", manifest_json("", "1.0")},
        {"missing files", R"({"version":1,"baseUrl":"https://a.jp","latestUrl":"https://a.jp"})"},
        {"wrong type", manifest_json(R"({"path":"minutes/x","sha256":"a","bytes":"3"})")},
        {"key case matters", manifest_json(R"({"Path":"minutes/x","sha256":"a","bytes":3})")},
        {"text after the value", ok + " x"},
        {"bytes above 64 bits",
         manifest_json(fmt::format(
             R"({{"path":"minutes/x","sha256":"{}","bytes":18446744073709551616}})", kSha))},
    };
    for (const auto& [name, text] : cases) {
        auto parsed = parse_manifest(text, false);
        ASSERT_FALSE(parsed.has_value()) << name;
        EXPECT_EQ(parsed.error().kind(), ManifestError::Kind::Unreadable) << name;
        EXPECT_FALSE(parsed.error().message().empty()) << name;
    }
}

TEST(ParseManifest, ARepeatedKeyIsReportedWithItsLineAndColumn) {
    const std::string text =
        "{\"version\":1,\"baseUrl\":\"https://a.jp\",\n"
        "\"latestUrl\":\"https://a.jp\",\"files\":[],\"baseUrl\":\"x\"}";
    auto parsed = parse_manifest(text, false);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind(), ManifestError::Kind::Unreadable);
    // Columns count from 1. The second "baseUrl" begins at column 39 and is nine characters long
    // with its quotes, so column 47 is its closing quote.
    EXPECT_EQ(parsed.error().message(), R"(duplicate key "baseUrl" at line 2, column 47)");
}

// An object may be written as an array with its values in fixed order: path, digest, bytes, then
// chunks, which may be left out. Both forms can be mixed, even within one chunk list, and in the
// object form the order of the keys does not matter.
TEST(ParseManifest, AcceptedForms) {
    // Unknown keys at every level, an empty chunk list, the array forms, white space around.
    const std::string text =
        " \n{\"extra\":{\"deep\":[1,{\"x\":null}]},\"version\":3,\"baseUrl\":\"https://a.jp/p\","
        "\"latestUrl\":\"https://a.jp/l\",\"files\":["
        "{\"path\":\"transcriber/a\",\"sha256\":\"" +
        kSha +
        "\",\"bytes\":4,\"chunks\":[],\"z\":1},"
        "[\"minutes/b\",\"" +
        kSha + "\",5,[[\"minutes/b1\",\"" + kSha +
        "\",2],"
        "{\"bytes\":3,\"sha256\":\"" +
        kSha + "\",\"path\":\"minutes/b2\",\"q\":[]}]]]}\n ";
    auto parsed = parse_manifest(text, false);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->version, 3u);
    ASSERT_EQ(parsed->files.size(), 2u);
    // An empty chunk list means no chunks, so its sum of 0 is not compared with the file's 4
    // bytes.
    EXPECT_TRUE(parsed->files[0].chunks.empty());
    // The two chunks have 2 and 3 bytes, which must make the file's 5 for the manifest to be
    // accepted.
    ASSERT_EQ(parsed->files[1].chunks.size(), 2u);
    EXPECT_EQ(parsed->files[1].chunks[1].path, "minutes/b2");

    EXPECT_TRUE(parse_manifest(manifest_json(""), false).has_value());
    EXPECT_TRUE(parse_manifest(R"([1,"https://a.jp","https://a.jp",[]])", false).has_value());
    const std::string local =
        manifest_json("", "1", "http://127.0.0.1:8080/p", "http://127.0.0.1/l");
    EXPECT_TRUE(parse_manifest(local, true).has_value());
    EXPECT_EQ(parse_manifest(local, false).error().message(), "baseUrl は https の URL だけ");
}

// Capturing starts with the constructor and ends with take(). GoogleTest allows one stderr capture
// at a time, so take() must be called once on each object before the next is made; the blocks in
// the tests keep the captures apart.
class StderrCapture {
  public:
    StderrCapture() { ::testing::internal::CaptureStderr(); }
    std::string take() { return ::testing::internal::GetCapturedStderr(); }
};

TEST(LoadManifest, EveryFailureIsTheEmptyManifestAndOneLine) {
    testing::TempDir dir;
    const fs::path resources = dir / "res";
    fs::create_directories(resources);
    testing::write_file_bytes(resources / "ai-parts.manifest.json",
                              manifest_json(file_json("transcriber/a", 3)));
    {
        StderrCapture err;
        auto loaded = load_manifest(std::nullopt, resources);
        EXPECT_EQ(err.take(), "");
        EXPECT_EQ(loaded.manifest.files.size(), 1u);
        // Plain HTTP to the local host is allowed for a named manifest only, never for the shipped
        // one.
        EXPECT_FALSE(loaded.allow_local_http);
    }
    {
        // Nowhere to look, as in the test harness: quiet.
        StderrCapture err;
        auto loaded = load_manifest(std::nullopt, std::nullopt);
        EXPECT_EQ(err.take(), "");
        EXPECT_EQ(loaded.manifest, empty_manifest());
    }
    {
        // A named file that is missing is never replaced by the shipped one.
        const fs::path missing = dir / "nowhere.json";
        StderrCapture err;
        auto loaded = load_manifest(missing, resources);
        EXPECT_EQ(err.take(),
                  fmt::format("AI モデルのダウンロードの表（{}）を読めません: No such file or "
                              "directory (os error 2)\n",
                              missing.string()));
        EXPECT_EQ(loaded.manifest, empty_manifest());
        // The permission follows from a file being named, not from its being read, so it holds
        // even after this failure.
        EXPECT_TRUE(loaded.allow_local_http);
    }
    const fs::path named = dir / "named.json";
    testing::write_file_bytes(named, "{");
    {
        StderrCapture err;
        load_manifest(named, std::nullopt);
        // Only the start is compared, because the JSON reader's own wording follows it. The
        // message for a broken rule, further down, is fixed and is compared whole.
        EXPECT_TRUE(err.take().starts_with(fmt::format(
            "AI モデルのダウンロードの表（{}）を読めません: AI モデルの表の形が読めません: ",
            named.string())));
    }
    testing::write_file_bytes(named, manifest_json("", "0"));
    {
        StderrCapture err;
        load_manifest(named, std::nullopt);
        EXPECT_EQ(err.take(), fmt::format("AI モデルのダウンロードの表（{}）を読めません: AI "
                                          "モデルの表に誤りがあります: 版は 1 以上\n",
                                          named.string()));
    }
}

// A plain build ships the manifest with both addresses empty; a named manifest is meant to be used.
TEST(LoadManifest, ShippedManifestWithoutSourceIsQuiet) {
    testing::TempDir dir;
    const fs::path resources = dir / "res";
    fs::create_directories(resources);
    const fs::path shipped = resources / "ai-parts.manifest.json";
    const std::string no_source = manifest_json(file_json("transcriber/a", 3), "1", "", "");
    testing::write_file_bytes(shipped, no_source);
    {
        StderrCapture err;
        auto loaded = load_manifest(std::nullopt, resources);
        EXPECT_EQ(err.take(), "");
        // The shipped text lists one file, but without addresses it cannot be fetched, so the
        // result is the empty manifest and not a list without a source.
        EXPECT_EQ(loaded.manifest, empty_manifest());
        EXPECT_FALSE(loaded.allow_local_http);
    }
    const fs::path named = dir / "named.json";
    testing::write_file_bytes(named, no_source);
    {
        StderrCapture err;
        load_manifest(named, resources);
        // The same text that was quiet as the shipped manifest is reported when it is named.
        EXPECT_EQ(err.take(),
                  fmt::format("AI モデルのダウンロードの表（{}）を読めません: AI "
                              "モデルの表に誤りがあります: baseUrl は https の URL だけ\n",
                              named.string()));
    }
    // Only one address missing is a fault of the build, and said so.
    testing::write_file_bytes(
        shipped, manifest_json(file_json("transcriber/a", 3), "1", "", "https://a.jp/latest.json"));
    {
        StderrCapture err;
        load_manifest(std::nullopt, resources);
        EXPECT_EQ(err.take(),
                  fmt::format("AI モデルのダウンロードの表（{}）を読めません: AI "
                              "モデルの表に誤りがあります: baseUrl は https の URL だけ\n",
                              shipped.string()));
    }
}

// A record counts only for the version it was written for. Asked for version 3, the version 2
// record reads as empty, and the first write at version 3 starts afresh, so "minutes/a" is gone
// afterwards. Paths are stored sorted, whatever the order of the writes.
TEST(Records, PlacedRecordByVersion) {
    testing::TempDir ai;
    EXPECT_TRUE(read_placed_record(ai.path(), 3).empty());
    testing::write_file_bytes(ai / "parts-placed.json", R"({"version":2,"files":["minutes/a"]})");
    EXPECT_TRUE(read_placed_record(ai.path(), 3).empty());
    write_placed_record(ai.path(), 3, "transcriber/z");
    write_placed_record(ai.path(), 3, "minutes/b");
    EXPECT_EQ(testing::read_file_bytes(ai / "parts-placed.json"),
              R"({"version":3,"files":["minutes/b","transcriber/z"]})");
    // A path already listed leaves the file as it is, byte for byte.
    testing::write_file_bytes(ai / "parts-placed.json",
                              R"({ "files": ["minutes/b"], "version": 3 })");
    // The spacing and key order here differ from what the writer produces, so any rewrite would
    // show in the comparison.
    write_placed_record(ai.path(), 3, "minutes/b");
    EXPECT_EQ(testing::read_file_bytes(ai / "parts-placed.json"),
              R"({ "files": ["minutes/b"], "version": 3 })");
    EXPECT_EQ(read_placed_record(ai.path(), 3), (std::set<std::string>{"minutes/b"}));
}

// A missing record and one cut short both read as no version, so a caller cannot tell them apart
// from this result.
TEST(Records, PartsVersionAndLatest) {
    testing::TempDir ai;
    EXPECT_EQ(read_parts_version(ai.path()), std::nullopt);
    testing::write_file_bytes(ai / "parts-version.json", version_record_json(7));
    EXPECT_EQ(testing::read_file_bytes(ai / "parts-version.json"), R"({"version":7})");
    EXPECT_EQ(read_parts_version(ai.path()), 7u);
    testing::write_file_bytes(ai / "parts-version.json", R"({"version":7)");
    EXPECT_EQ(read_parts_version(ai.path()), std::nullopt);
    // The latest record takes the same liberties as the manifest: unknown keys are skipped and the
    // array form is read by position. The version key itself must be there under its full name.
    EXPECT_EQ(read_latest_record(R"({"notes":{"a":[1]},"version":5})"), 5u);
    EXPECT_EQ(read_latest_record("[9]"), 9u);
    EXPECT_FALSE(read_latest_record(R"({"v":5})").has_value());
}

}  // namespace
}  // namespace sorvenda::ai_parts
