#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/civil_date.h"
#include "base/env.h"
#include "base/errors.h"
#include "base/float_text.h"
#include "base/strict_json.h"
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
    EXPECT_EQ(count_utf16_units("会議😀"), 4u);
    EXPECT_EQ(count_scalars("\xff\xfe"), 2u);  // invalid bytes count one each
}

// The trims and the count read bytes in shortcuts; each must answer as a plain scalar-by-scalar
// decode does, invalid and truncated sequences included.
TEST(Unicode, ShortcutsAnswerAsThePlainDecodeOnTrickyBytes) {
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
    EXPECT_EQ(trim_unicode("\u3000\u0085\u00a0\t\u2028"), "");
    EXPECT_EQ(trim_unicode_end("x\xe3\x80"), "x\xe3\x80");  // a cut U+3000 is no white space
}

TEST(Unicode, CutsOnlyBetweenCharacters) {
    EXPECT_EQ(cut_to_chars("会議😀です", 3), "会議😀");
    EXPECT_EQ(cut_to_chars("ab", 5), "ab");
    EXPECT_EQ(cut_to_chars("ab", 0), "");
    EXPECT_FALSE(is_valid_utf8("\xe4\xbc"));
    EXPECT_TRUE(is_valid_utf8("会議"));
}

TEST(StrictJson, RefusesDuplicateKeysAtAnyLevel) {
    EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2}})"));
    EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})"));
    EXPECT_FALSE(parse_json_strict(R"([{"x":{"y":1,"y":1}}])"));
    EXPECT_FALSE(parse_json_strict("{"));
    EXPECT_FALSE(parse_json_strict("[1] x"));
}

TEST(StrictJson, ARepeatedKeyIsPlacedByLineAndColumn) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"a":1,"a":2})", R"(duplicate key "a" at line 1, column 10)"},
        {"{\n  \"a\": 1,\n  \"b\": {\"x\": 0,\r\n \"x\": 1}}",
         R"(duplicate key "x" at line 4, column 4)"},
        // Columns count bytes, and the key is placed by its closing quote whatever its escapes.
        {"{\"会\":1,\"\\u4f1a\":2}", R"(duplicate key "会" at line 1, column 17)"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_strict(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message, c.message);
    }
}

TEST(StrictJson, AStoredTextWithInvalidUtf8IsNotWrittenByTheCheckedWriter) {
    const nlohmann::ordered_json v = {{"a", "ok\xff"}};
    EXPECT_EQ(dump_json_compact(v), "{\"a\":\"ok\xef\xbf\xbd\"}");
    auto checked = dump_json_compact_checked(v);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message,
              "[json.exception.type_error.316] invalid UTF-8 byte at index 2: 0xFF");
    EXPECT_EQ(dump_json_compact_checked(nlohmann::ordered_json{{"a", "会"}}).value(),
              R"({"a":"会"})");
}

TEST(StrictJson, KeepsKeyOrderAndEnforcesDepth) {
    auto v = parse_json_strict(R"({"z":1,"a":[true,null,"会"]})");
    ASSERT_TRUE(v);
    EXPECT_EQ(dump_json_compact(*v), R"({"z":1,"a":[true,null,"会"]})");
    EXPECT_TRUE(parse_json_strict("[[1]]", 2));
    EXPECT_FALSE(parse_json_strict("[[[1]]]", 2));
    EXPECT_FALSE(parse_json_strict(R"({"a":{"b":{}}})", 2));
}

TEST(StrictJson, OnlyWhiteSpaceMayFollowTheValue) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        bool accepted;
    } cases[] = {
        {"{\"a\":1}"s, true},
        {"{\"a\":1} \t\r\n"s, true},
        {"{\"a\":1}\0"s, false},
        {"{\"a\":1}\0{\"b\":2}"s, false},
        {"{\"a\":1} \0garbage"s, false},
        {"[1]\0\0"s, false},
        {"\"x\"\0"s, false},
        {"7\0 8"s, false},
        {"\0{\"a\":1}"s, false},
        {"{\"a\":\"b\0\"}"s, false},
        {"{\"a\":1}\f"s, false},  // form feed is not JSON white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_json_strict(c.text).has_value(), c.accepted)
            << ::testing::PrintToString(c.text);
    }
}

TEST(StrictJson, BuildsTheSameDocumentAsNlohmannsOwnParser) {
    // Many keys in one object, objects inside arrays inside objects, and an emptied object.
    std::string text = "{";
    for (int i = 0; i < 5000; ++i)
        text +=
            fmt::format(R"("k{}":{},)", i, i % 7 == 0 ? R"({"x":[{"a":1},{"b":[2,{}]}]})" : "0");
    text += R"("last":{"z":null,"a":"会"}})";
    auto ours = parse_json_strict(text);
    ASSERT_TRUE(ours) << ours.error().message;
    EXPECT_EQ(dump_json_compact(*ours), nlohmann::ordered_json::parse(text).dump());
    EXPECT_EQ(ours->size(), 5001u);
    EXPECT_FALSE(parse_json_strict(text.substr(0, text.size() - 1) + R"(,"k4999":1})"));
}

// Random documents of every kind of JSON token, with repeated keys, and texts a few bytes off.
class JsonTexts {
  public:
    explicit JsonTexts(unsigned seed) : random_(seed) {}

    std::string document() {
        std::string text;
        value(text, 0);
        return text;
    }
    std::string mutated(std::string text) {
        static constexpr std::string_view kBytes[] = {"{",
                                                      "}",
                                                      "[",
                                                      "]",
                                                      "\"",
                                                      ":",
                                                      ",",
                                                      "\\",
                                                      "/",
                                                      " ",
                                                      "\t",
                                                      "\n",
                                                      "\r",
                                                      "\f",
                                                      "-",
                                                      "+",
                                                      ".",
                                                      "0",
                                                      "1",
                                                      "9",
                                                      "e",
                                                      "E",
                                                      "t",
                                                      "n",
                                                      "x",
                                                      "\\u",
                                                      "\\ud800",
                                                      "\\udc00",
                                                      "\x7f",
                                                      "\x80",
                                                      "\xbf",
                                                      "\xc0",
                                                      "\xc2",
                                                      "\xdf",
                                                      "\xe0",
                                                      "\xed",
                                                      "\xef",
                                                      "\xf0",
                                                      "\xf4",
                                                      "\xf5",
                                                      "\xff",
                                                      "\x1f",
                                                      "\xef\xbb\xbf",
                                                      "\xe3\x81",
                                                      "true",
                                                      "null"};
        for (int n = pick(3) + 1; n > 0; --n) {
            const std::size_t at = text.empty() ? 0 : pick(static_cast<int>(text.size()));
            const auto bytes = kBytes[pick(std::size(kBytes))];
            switch (pick(3)) {
                case 0:
                    text.insert(at, bytes);
                    break;
                case 1:
                    text.erase(at, 1);
                    break;
                default:
                    text.replace(at, 1, bytes);
            }
        }
        return text;
    }

  private:
    int pick(std::size_t n) { return static_cast<int>(random_() % n); }

    void value(std::string& out, int depth) {
        switch (pick(depth > 4 ? 4 : 6)) {
            case 0: {
                static constexpr std::string_view kNumbers[] = {
                    "0",
                    "-0",
                    "7",
                    "-12",
                    "1.5",
                    "-0.0",
                    "1e3",
                    "2E-3",
                    "1.25e+2",
                    "18446744073709551615",
                    "18446744073709551616",
                    "-9223372036854775808",
                    "-9223372036854775809",
                    "123456789012345678901234567890",
                    "1e308",
                    "1e309",
                    "4.9e-324",
                    "1e-400",
                    "0.1000000000000000055511151231257827"};
                out += kNumbers[pick(std::size(kNumbers))];
                break;
            }
            case 1:
                string(out);
                break;
            case 2:
                out += pick(3) == 0 ? "null" : pick(2) == 0 ? "true" : "false";
                break;
            case 3:
                out += pick(2) == 0 ? "\"\"" : "\" \"";
                break;
            case 4: {
                out += '[';
                for (int i = pick(5); i > 0; --i) {
                    value(out, depth + 1);
                    out += i > 1 ? "," : "";
                }
                out += ']';
                break;
            }
            default: {
                out += "{";
                for (int i = pick(6); i > 0; --i) {
                    out += pick(4) == 0 ? " " : "";
                    string(out);
                    out += ":";
                    value(out, depth + 1);
                    out += i > 1 ? "," : "";
                }
                out += "}";
            }
        }
    }
    void string(std::string& out) {
        static constexpr std::string_view kParts[] = {"a",
                                                      "b",
                                                      "key",
                                                      "会議",
                                                      "😀",
                                                      "\\n",
                                                      "\\\"",
                                                      "\\\\",
                                                      "\\/",
                                                      "\\u0000",
                                                      "\\u00e9",
                                                      "\\u4F1A",
                                                      "\\ud83d\\ude00",
                                                      "\xc2\xa0",
                                                      "\xed\x9f\xbf",
                                                      "\xf4\x8f\xbf\xbf",
                                                      "\t"};
        out += '"';
        for (int i = pick(3); i > 0; --i)
            out += kParts[pick(std::size(kParts))];
        out += '"';
    }

    std::mt19937 random_;
};

// Equal, an integer beyond 64 bits read as nlohmann's nearest double.
bool same_document(const nlohmann::ordered_json& ours, const nlohmann::ordered_json& theirs) {
    if (auto integer = out_of_range_integer_text(ours))
        return theirs.is_number_float() && std::stod(*integer) == theirs.get<double>();
    if (ours.type() != theirs.type() || ours.size() != theirs.size())
        return false;
    if (ours.is_object()) {
        for (auto a = ours.begin(), b = theirs.begin(); a != ours.end(); ++a, ++b) {
            if (a.key() != b.key() || !same_document(a.value(), b.value()))
                return false;
        }
        return true;
    }
    if (ours.is_array()) {
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (!same_document(ours[i], theirs[i]))
                return false;
        }
        return true;
    }
    return ours == theirs;
}

TEST(StrictJson, AcceptsWhatNlohmannsParserAcceptsAndBuildsTheSame) {
    JsonTexts texts(20261217);
    std::vector<std::string> cases = {"\xef\xbb\xbf[1]",
                                      "\xef\xbb[1]",
                                      " \xef\xbb\xbf[1]",
                                      "01",
                                      "1.",
                                      ".5",
                                      "-",
                                      "--1",
                                      "1e",
                                      "1e+",
                                      "[1,]",
                                      "{\"a\":1,}",
                                      "{,}",
                                      "[,1]",
                                      "\"\\ud800\"",
                                      "\"\\udc00\"",
                                      "\"\\ud800\\u0041\"",
                                      "\"\\ud83d\\ude00\"",
                                      "\"\\uD83D\\uDE00\"",
                                      "\"\\u12\"",
                                      "\"\\x\"",
                                      "\"\xc0\x80\"",
                                      "\"\xe0\x9f\xbf\"",
                                      "\"\xed\xa0\x80\"",
                                      "\"\xf4\x90\x80\x80\"",
                                      "\"\xf0\x8f\xbf\xbf\"",
                                      "\"\x7f\"",
                                      "tru",
                                      "nul",
                                      "truex",
                                      "[true false]",
                                      "{\"a\" 1}",
                                      "{\"a\":}",
                                      "{1:2}",
                                      std::string(400, '9'),
                                      std::string(309, '9'),
                                      "-" + std::string(309, '9'),
                                      "0." + std::string(500, '0') + "1",
                                      "[" + std::string(20, ' '),
                                      std::string(300, '[') + std::string(300, ']')};
    for (int i = 0; i < 20000; ++i) {
        const auto document = texts.document();
        cases.push_back(i % 4 == 0 ? document : texts.mutated(document));
    }
    for (const auto& text : cases) {
        if (text.find('\0') != std::string::npos)
            continue;  // nlohmann ends its input at a NUL byte; its own test is above
        const auto theirs = nlohmann::ordered_json::parse(text, nullptr, false);
        std::vector<JsonReadNote> notes;
        const auto noted = read_json_noting(text, 1000, notes);
        ASSERT_EQ(noted.has_value(), !theirs.is_discarded()) << ::testing::PrintToString(text);
        const auto strict = parse_json_strict(text);
        if (!noted) {
            EXPECT_FALSE(strict) << ::testing::PrintToString(text);
            continue;
        }
        EXPECT_TRUE(same_document(*noted, theirs)) << ::testing::PrintToString(text);
        // The strict read refuses a key repeated anywhere; nlohmann keeps the last value.
        bool repeated = !notes.empty();
        if (!theirs.is_object()) {
            std::vector<JsonReadNote> inside;
            read_json_noting("{\"x\":" + text + "}", 1000, inside);
            repeated = !inside.empty();
        }
        ASSERT_EQ(strict.has_value(), !repeated) << ::testing::PrintToString(text);
        if (strict) {
            EXPECT_EQ(strict->dump(), theirs.dump()) << ::testing::PrintToString(text);
        }
    }
}

TEST(StrictJson, ANotingReadGoesOnPastRepeatedKeysAndDeepNesting) {
    struct Case {
        std::string text;
        std::string document;
        std::vector<std::pair<std::string, std::string>> notes;  // top key, repeated key or ""
    } cases[] = {
        {R"({"a":1,"a":2,"b":3})", R"({"a":2,"b":3})", {{"a", "a"}}},
        {R"({"a":{"x":1,"x":2,"y":{"y":0,"y":1}},"b":[[[]]]})",
         R"({"a":{"x":2,"y":null},"b":[null]})",
         {{"a", "x"}, {"b", ""}}},
        {R"({"a":[[{"k":1,"k":2}]],"a":[0]})", R"({"a":[0]})", {{"a", ""}, {"a", "a"}}},
        {R"([[[{"a":1,"a":1}]]])", R"([[null]])", {}},
        {R"({"n":18446744073709551616})", R"({"n":"18446744073709551616"})", {}},
    };
    for (const auto& c : cases) {
        std::vector<JsonReadNote> notes;
        auto read = read_json_noting(c.text, 2, notes);
        ASSERT_TRUE(read) << c.text;
        if (read->contains("n"))
            (*read)["n"] = out_of_range_integer_text((*read)["n"]).value_or("?");
        EXPECT_EQ(read->dump(), c.document) << c.text;
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& note : notes)
            got.emplace_back(note.top_key, note.repeated_key.value_or(""));
        EXPECT_EQ(got, c.notes) << c.text;
    }
    std::vector<JsonReadNote> notes;
    EXPECT_FALSE(read_json_noting(R"({"a":1,"a":2,)", 2, notes));
    EXPECT_TRUE(notes.empty());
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
    EXPECT_EQ(nlohmann::ordered_json(f32_for_json(0.4f)).dump(), "0.4");
}

TEST(Environment, EmptyCountsAsUnsetExceptOnRequest) {
    auto env = Environment::from_map({{"A", ""}, {"B", "x"}});
    EXPECT_FALSE(env.get("A"));
    EXPECT_EQ(env.get_even_empty("A"), "");
    EXPECT_EQ(env.get("B"), "x");
    EXPECT_FALSE(env.get_even_empty("C"));
}

TEST(CivilDate, FromUnixDaysAndLocalTimes) {
    EXPECT_EQ(civil_from_days(0), (CivilDate{1970, 1, 1}));
    EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
    EXPECT_EQ(civil_from_days(11016), (CivilDate{2000, 2, 29}));
    for (std::int64_t d : {-800000, -1, 0, 59, 11016, 20000, 3000000}) {
        EXPECT_EQ(days_from_civil(civil_from_days(d)), d);
    }
    // 2026-12-15 23:30 UTC is 08:30 the next day in Tokyo.
    const auto t = local_date_time(1797377400, 9 * 3600);
    EXPECT_EQ(t.date, (CivilDate{2026, 12, 16}));
    EXPECT_EQ(t.hour, 8);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(local_date_time(-1, 0).hour, 23);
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
    EXPECT_EQ(civil_from_days(INT64_MIN), (CivilDate{-292277022657, 1, 27}));
    EXPECT_EQ(civil_from_days(INT64_MAX), (CivilDate{292277026596, 12, 4}));
}

TEST(Errors, DetailTemplateAndDiskFull) {
    EXPECT_EQ(with_text_detail("保存できません。", "理由"), "保存できません。（詳細: 理由）");
    EXPECT_EQ(IoError::from_errno(ENOSPC).text(), "No space left on device (os error 28)");
    EXPECT_TRUE(is_disk_full_io(IoError::from_errno(ENOSPC)));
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
    EXPECT_EQ(entries, 1);

    auto missing = replace_file_atomically(dir / "no-such-folder" / "x", "y");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ENOENT);
}

}  // namespace
}  // namespace sorvenda::base
