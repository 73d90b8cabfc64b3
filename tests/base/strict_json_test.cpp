/*
 * Checks a JSON reader that refuses repeated keys, its noting variant that reads on and reports
 * them, and the writers that go with them. Small tables fix the exact messages, positions and
 * limits. The broad test then generates thousands of documents with JsonTexts, damages most of
 * them and takes nlohmann's own parser as the judge of what is valid and what it means. There
 * same_document compares the trees of the noting read, and the notes predict whether the strict
 * read must refuse.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/strict_json.h"

namespace sorvenda::base {
namespace {

TEST(StrictJson, RefusesDuplicateKeysAtAnyLevel) {
    // The same key at two different levels is no repetition; it counts within one object.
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
    // The plain writer puts U+FFFD, bytes ef bf bd, in place of the bad byte and so changes the
    // text silently. The checked writer returns an error instead.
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
    // The depth counts nested arrays and objects, not the values in them: "[[1]]" has two levels
    // and passes a limit of 2, while a third level fails even when it is an empty object.
    EXPECT_TRUE(parse_json_strict("[[1]]", 2));
    EXPECT_FALSE(parse_json_strict("[[[1]]]", 2));
    EXPECT_FALSE(parse_json_strict(R"({"a":{"b":{}}})", 2));
}

// The s suffix keeps the literal's full length. Built from a plain char pointer, these strings
// would end at the first NUL and the cases would test nothing.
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
    // Every seventh key holds nested containers and the others a 0, so the large object grows
    // while smaller ones are opened and closed inside it.
    for (int i = 0; i < 5000; ++i)
        text +=
            fmt::format(R"("k{}":{},)", i, i % 7 == 0 ? R"({"x":[{"a":1},{"b":[2,{}]}]})" : "0");
    text += R"("last":{"z":null,"a":"会"}})";
    auto ours = parse_json_strict(text);
    ASSERT_TRUE(ours) << ours.error().message;
    EXPECT_EQ(dump_json_compact(*ours), nlohmann::ordered_json::parse(text).dump());
    EXPECT_EQ(ours->size(), 5001u);
    // Removes the outer closing brace and adds "k4999" again, so the repetition must be found
    // among 5001 keys and far from the nearest nested object.
    EXPECT_FALSE(parse_json_strict(text.substr(0, text.size() - 1) + R"(,"k4999":1})"));
}

// Random documents of every kind of JSON token, with repeated keys, and texts a few bytes off.
class JsonTexts {
  public:
    // Runs with the same seed make the same texts, so a failure can be repeated. This depends on
    // the order of the calls to pick: an added or moved call changes all texts after it.
    explicit JsonTexts(unsigned seed) : random_(seed) {}

    std::string document() {
        std::string text;
        value(text, 0);
        return text;
    }
    // Makes one to three edits, each inserting, deleting or overwriting at a random byte, which
    // may lie inside a character or an escape.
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
            // An earlier edit can leave the text empty. Position 0 is still valid for insert,
            // erase and replace then, while pick(0) would divide by zero.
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
        // From depth 5 on, the draw is limited to the four scalar cases, so the recursion ends and
        // a generated document nests at most five containers.
        switch (pick(depth > 4 ? 4 : 6)) {
            case 0: {
                // The long integers sit on both sides of the unsigned and signed 64-bit limits.
                // 1e309 is too large for a double and 1e-400 too small, so overflow and underflow
                // are both met.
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
                // One third each: null takes a third of the draws, and true and false halve the
                // rest.
                out += pick(3) == 0 ? "null" : pick(2) == 0 ? "true" : "false";
                break;
            case 3:
                out += pick(2) == 0 ? "\"\"" : "\" \"";
                break;
            case 4: {
                out += '[';
                for (int i = pick(5); i > 0; --i) {
                    value(out, depth + 1);
                    // The comma follows all elements but the last, so damage to the structure
                    // comes from mutated and not from here.
                    out += i > 1 ? "," : "";
                }
                out += ']';
                break;
            }
            default: {
                out += "{";
                for (int i = pick(6); i > 0; --i) {
                    out += pick(4) == 0 ? " " : "";
                    // A key has at most two parts from a short list and is empty a third of the
                    // time, so repeated keys turn up often without being planned.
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
        // Some parts are one character in two spellings, such as the emoji and its escaped
        // surrogate pair, so keys can repeat with different bytes. Others are the last scalar
        // before the surrogates and the last of all. The final one is a raw tab, which JSON
        // forbids in a string, so even an unmutated document may be invalid.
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
    // Such an integer is kept as its digits on our side, so the types differ and the general
    // comparison below would fail. Its text is turned into a double to meet the other side.
    if (auto integer = out_of_range_integer_text(ours))
        return theirs.is_number_float() && std::stod(*integer) == theirs.get<double>();
    // nlohmann's == treats 1 and 1.0 as equal, so the type is compared separately. The equal sizes
    // also let the loops below walk both sides by the bounds of ours.
    if (ours.type() != theirs.type() || ours.size() != theirs.size())
        return false;
    if (ours.is_object()) {
        // Both documents keep insertion order, so walking them in step also requires the same
        // order of keys.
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
    // A quarter of the texts stay as generated, 5000 of 20000, so that valid documents are well
    // represented beside the 15000 damaged ones.
    for (int i = 0; i < 20000; ++i) {
        const auto document = texts.document();
        cases.push_back(i % 4 == 0 ? document : texts.mutated(document));
    }
    for (const auto& text : cases) {
        if (text.find('\0') != std::string::npos)
            continue;  // nlohmann ends its input at a NUL byte; its own test is above
        // The last argument turns exceptions off: an invalid text gives a discarded value, which
        // serves as the verdict below.
        const auto theirs = nlohmann::ordered_json::parse(text, nullptr, false);
        std::vector<JsonReadNote> notes;
        // The limit lies far above the 300 nested arrays in the list, so nothing is cut for depth
        // and a difference can only come from the parsing. The strict read gets no limit and must
        // accept those 300 under its default.
        const auto noted = read_json_noting(text, 1000, notes);
        ASSERT_EQ(noted.has_value(), !theirs.is_discarded()) << ::testing::PrintToString(text);
        const auto strict = parse_json_strict(text);
        // There is no document to compare after a refusal; the strict read must have refused the
        // text as well.
        if (!noted) {
            EXPECT_FALSE(strict) << ::testing::PrintToString(text);
            continue;
        }
        EXPECT_TRUE(same_document(*noted, theirs)) << ::testing::PrintToString(text);
        // The strict read refuses a key repeated anywhere; nlohmann keeps the last value.
        bool repeated = !notes.empty();
        if (!theirs.is_object()) {
            std::vector<JsonReadNote> inside;
            // Notes are filed under a key of the outermost object, and an array or scalar has
            // none. Wrapping the text as the value of "x" gives its repeated keys a place to be
            // noted.
            read_json_noting("{\"x\":" + text + "}", 1000, inside);
            repeated = !inside.empty();
        }
        ASSERT_EQ(strict.has_value(), !repeated) << ::testing::PrintToString(text);
        if (strict) {
            // Compared as written text, so number formatting and key order must agree too, beyond
            // the equality of the trees.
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
        // The integer beyond 64 bits is swapped for its digits before the comparison, so the case
        // does not depend on how the document stores it. A "?" would show that it was not
        // recognised.
        if (read->contains("n"))
            (*read)["n"] = out_of_range_integer_text((*read)["n"]).value_or("?");
        EXPECT_EQ(read->dump(), c.document) << c.text;
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& note : notes)
            got.emplace_back(note.top_key, note.repeated_key.value_or(""));
        EXPECT_EQ(got, c.notes) << c.text;
    }
    std::vector<JsonReadNote> notes;
    // The text breaks off after "a" has already been repeated. A failed read must hand back no
    // notes, not even those it had met by then.
    EXPECT_FALSE(read_json_noting(R"({"a":1,"a":2,)", 2, notes));
    EXPECT_TRUE(notes.empty());
}

}  // namespace
}  // namespace sorvenda::base
