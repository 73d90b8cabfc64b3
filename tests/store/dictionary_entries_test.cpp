/*
 * Checks how dictionary entries are stored, read, changed and deleted, running against a store
 * that the StoreTest base provides. The fixture's helpers go through the same public functions the
 * tests examine, while stored_variants and raw SQL reach the table directly, to see the exact text
 * kept or to plant rows those functions would not write. Results carry two layers: the outer one
 * tells whether the database work succeeded, the inner bool whether the row asked for was there.
 * Tests on failing input also read the table again afterwards, because a refused change must leave
 * the earlier rows as they were.
 */
#include "store/dictionary_entries.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace sorvenda::store {
namespace {

using testing::StoreTest;
using Strings = std::vector<std::string>;

class DictionaryEntriesTest : public StoreTest {
  protected:
    // A failed insert is recorded but does not end the test; the caller gets -1, so later
    // comparisons by id fail too. The message after EXPECT_TRUE is built only when the check
    // fails, which is why calling error() there is valid.
    std::int64_t insert(const std::string& correct, const Strings& variants,
                        std::int64_t created_at = 1'700'000'000) {
        auto id = insert_dictionary_entry(store_, correct, variants, created_at);
        EXPECT_TRUE(id) << id.error().message();
        return id ? *id : -1;
    }
    std::vector<DictionaryEntry> entries() {
        auto r = read_dictionary_entries(store_);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : std::vector<DictionaryEntry>{};
    }
    std::vector<std::int64_t> ids() {
        std::vector<std::int64_t> out;
        for (const auto& e : entries())
            out.push_back(e.id);
        return out;
    }
    std::string stored_variants(std::int64_t id) {
        auto r = store_.locked([&](Connection& c) {
            return from_db(c.query_one<std::string>(
                "SELECT variants FROM dictionary_entries WHERE id = ?1",
                [](Row& row) { return row.text(0); }, id));
        });
        return r && *r ? **r : "<none>";
    }
};

TEST(VariantsJson, WritesCompactArraysWithRawNonAscii) {
    const std::vector<std::pair<Strings, std::string>> cases = {
        {{}, "[]"},
        {{"ぐーぐる", "グーグル"}, R"(["ぐーぐる","グーグル"])"},
        {{"a\"b", "c\\d", "e\nf\x01"}, R"(["a\"b","c\\d","e\nf\u0001"])"},
        {{"", " x "}, R"([""," x "])"},
    };
    for (const auto& [variants, json] : cases) {
        auto r = variants_json(variants);
        ASSERT_TRUE(r) << json;
        EXPECT_EQ(*r, json);
    }
}

TEST_F(DictionaryEntriesTest, NewEntryReadsBackEnabledWithVariantsInOrder) {
    const std::int64_t first =
        insert("ソルベダ", {"そるべだ", "ソルベタ", "sorveda"}, 1'700'000'123);
    const std::int64_t second = insert("議事録", {}, 5);
    EXPECT_LT(first, second);
    EXPECT_EQ(entries(),
              (std::vector<DictionaryEntry>{
                  {first, "ソルベダ", {"そるべだ", "ソルベタ", "sorveda"}, true, 1'700'000'123},
                  {second, "議事録", {}, true, 5}}));
    // Reading back equal entries would not reveal escaped or spaced JSON, so the stored text is
    // compared as well. No variants is stored as an empty array, not as NULL.
    EXPECT_EQ(stored_variants(first), R"(["そるべだ","ソルベタ","sorveda"])");
    EXPECT_EQ(stored_variants(second), "[]");
}

TEST_F(DictionaryEntriesTest, InvalidUtf8VariantFailsAndStoresNothing) {
    // The byte 0xFF can never occur in UTF-8. The error counts variants from zero, so "fine" is 0
    // and the bad one is 1.
    auto r = insert_dictionary_entry(store_, "ok", {"fine", "bad\xff"}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Sqlite);
    EXPECT_EQ(r.error().message(),
              "会議の保存先を扱えません: ToSql conversion failure: variant 1 is not valid UTF-8");
    EXPECT_EQ(count("dictionary_entries"), 0);

    const std::int64_t id = insert("ok", {"fine"});
    // 0xC3 opens a two-byte sequence that never gets its second byte. The new correct text is
    // valid here, yet it must not be saved without its variants.
    auto w = write_dictionary_entry(store_, id, "changed", {"\xc3"});
    ASSERT_FALSE(w);
    EXPECT_EQ(entries().at(0).correct, "ok");
}

TEST_F(DictionaryEntriesTest, WriteEntryChangesTextAndVariantsOnly) {
    const std::int64_t id = insert("前", {"a"}, 42);
    // Switched off first, since a new entry starts enabled: if rewriting the text reset the flag,
    // the final comparison would see true instead of false. value_or(false) makes a database error
    // fail this check as well.
    ASSERT_TRUE(write_dictionary_enabled(store_, id, false).value_or(false));

    auto changed = write_dictionary_entry(store_, id, "後", {"b", "c"});
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    EXPECT_EQ(entries(), (std::vector<DictionaryEntry>{{id, "後", {"b", "c"}, false, 42}}));
}

TEST_F(DictionaryEntriesTest, WritesToMissingIdAnswerFalseAndInsertNothing) {
    const std::int64_t id = insert("x", {"y"});
    // Only one row was inserted, so id + 1 belongs to none. A missing row is a successful call
    // answering false, which is why the results are asserted before their values are read.
    auto entry = write_dictionary_entry(store_, id + 1, "z", {"w"});
    auto enabled = write_dictionary_enabled(store_, id + 1, false);
    ASSERT_TRUE(entry && enabled);
    EXPECT_FALSE(*entry);
    EXPECT_FALSE(*enabled);
    EXPECT_EQ(entries(), (std::vector<DictionaryEntry>{{id, "x", {"y"}, true, 1'700'000'000}}));
}

TEST_F(DictionaryEntriesTest, EnabledFlagSwitchesAndSameValueCountsAsChanged) {
    const std::int64_t id = insert("x", {"y"});
    // The entry is already enabled, so this write alters nothing, yet it must answer true: the
    // answer means the row was found, not that its value differed.
    EXPECT_EQ(write_dictionary_enabled(store_, id, true), true);
    EXPECT_EQ(write_dictionary_enabled(store_, id, false), true);
    EXPECT_FALSE(entries().at(0).enabled);
    EXPECT_EQ(write_dictionary_enabled(store_, id, true), true);
    EXPECT_TRUE(entries().at(0).enabled);
}

TEST_F(DictionaryEntriesTest, DamagedRowsAreLeftOutAndAnyStoredFlagButZeroIsOn) {
    // Rows 2, 3, 4 and 7 hold something other than an array of strings: broken JSON, an object, a
    // list with a number in it, and a bare string. Row 4 is dropped whole rather than read as just
    // "a". Row 5 is valid despite its spaces and line break, and row 8 uses an escape that decodes
    // to あ. The flags 2 and -1 both read as enabled; only 0 reads as off.
    sql(R"sql(
        INSERT INTO dictionary_entries (id, correct, variants, enabled, created_at) VALUES
          (1, 'good', '["a"]', 1, 1),
          (2, 'not json', 'not json', 1, 1),
          (3, 'object', '{"a":"b"}', 1, 1),
          (4, 'number in list', '["a",2]', 1, 1),
          (5, 'spaced', ' [ "x" ,
                          "y" ] ', 2, 1),
          (6, 'off', '[]', 0, 1),
          (7, 'string', '"a"', 1, 1),
          (8, 'negative', '["\u3042"]', -1, 1);
    )sql");
    EXPECT_EQ(entries(), (std::vector<DictionaryEntry>{{1, "good", {"a"}, true, 1},
                                                       {5, "spaced", {"x", "y"}, true, 1},
                                                       {6, "off", {}, false, 1},
                                                       {8, "negative", {"あ"}, true, 1}}));

    // A damaged row can still be repaired and deleted.
    EXPECT_EQ(write_dictionary_entry(store_, 2, "repaired", {"r"}), true);
    EXPECT_EQ(delete_dictionary_entry_row(store_, 3), true);
    // Row 2 shows up now that its variants parse, and row 3 is gone. Rows 4 and 7 were not
    // touched, so they stay in the table but out of the list.
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{1, 2, 5, 6, 8}));
}

TEST_F(DictionaryEntriesTest, AColumnOfAnotherTypeIsAnErrorNotConverted) {
    // Unlike malformed JSON, which costs one row, a value of the wrong SQLite type fails the whole
    // read. The blob X'5B5D' holds the bytes of "[]", so it is refused for its type and not for
    // its content.
    expect_damaged_column_fails(
        "dictionary_entries",
        {
            {"enabled = 'yes'", "Invalid column type Text at index: 3, name: enabled"},
            {"correct = X'33'", "Invalid column type Blob at index: 1, name: correct"},
            {"variants = X'5B5D'", "Invalid column type Blob at index: 2, name: variants"},
            {"created_at = 1.5", "Invalid column type Real at index: 4, name: created_at"},
        },
        [&] { return insert("x", {"y"}); },
        [&](std::int64_t) { return read_dictionary_entries(store_); });
    // A number in the text column is stored as its text by the column's affinity.
    sql("UPDATE dictionary_entries SET correct = 3, variants = '[]', created_at = 2");
    EXPECT_EQ(entries().at(0).correct, "3");
}

TEST_F(DictionaryEntriesTest, DeletingOneRowTwiceAnswersTrueThenFalse) {
    const std::int64_t id = insert("x", {"y"});
    const std::int64_t other = insert("z", {"w"});
    EXPECT_EQ(delete_dictionary_entry_row(store_, id), true);
    EXPECT_EQ(delete_dictionary_entry_row(store_, id), false);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{other}));
}

TEST_F(DictionaryEntriesTest, DeletingSeveralRowsIsAllOrNothing) {
    const std::int64_t a = insert("a", {"1"});
    const std::int64_t b = insert("b", {"2"});
    const std::int64_t c = insert("c", {"3"});

    // Deleting nothing counts as success, so an empty selection needs no special case in the
    // caller.
    EXPECT_EQ(delete_dictionary_entry_rows(store_, {}), true);
    EXPECT_EQ(count("dictionary_entries"), 3);

    // The missing id 99 is tried after and before a real one, because the outcome must not depend
    // on order: a survives both times.
    EXPECT_EQ(delete_dictionary_entry_rows(store_, {a, 99}), false);
    EXPECT_EQ(delete_dictionary_entry_rows(store_, {99, a}), false);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{a, b, c}));

    // The second a names a row this same call has already covered, and the repeat must not be
    // taken for a missing id.
    EXPECT_EQ(delete_dictionary_entry_rows(store_, {a, b, a}), true);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{c}));
}

TEST_F(DictionaryEntriesTest, FailedBatchDeleteRollsBackAndReportsTheError) {
    const std::int64_t a = insert("a", {"1"});
    const std::int64_t b = insert("b", {"2"});
    const std::int64_t c = insert("c", {"3"});
    // The failing row comes last in the list, after a and b. RAISE(ABORT) undoes only the
    // statement that hit it and leaves an enclosing transaction open, so getting a and b back
    // depends on the batch rolling back.
    sql("CREATE TRIGGER fail_last BEFORE DELETE ON dictionary_entries WHEN old.id = " +
        std::to_string(c) + " BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");

    auto r = delete_dictionary_entry_rows(store_, {a, b, c});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "会議の保存先を扱えません: disk trouble");
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{a, b, c}));

    // The store is usable afterwards: no transaction was left open.
    EXPECT_EQ(delete_dictionary_entry_rows(store_, {a, b}), true);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{c}));
}

}  // namespace
}  // namespace sorvenda::store
