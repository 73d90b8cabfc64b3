/*
 * Exercises the custom format table through the fixture's store: saving, reading one or the full
 * list, changing, deleting and failing. The helpers unwrap results and record a test failure when
 * a call errs, so tests can compare plain values. Where the stored form matters, raw SQL goes
 * round the functions under test, to look at a column or to plant a state that a save would not
 * write. Two layers of answer recur: an error means the store could not do the work, an empty
 * optional that no readable row has that id.
 */
#include "store/custom_formats.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace sorvenda::store {
namespace {

using minutes::HeadingKind;
using testing::StoreTest;
using Formats = std::vector<CustomFormat>;

const std::vector<FormatHeading> kSalesHeadings = {
    {HeadingKind::agenda, "", "要点を短く"},
    {HeadingKind::named, "リスク", "\"懸念\"と\\と\n改行"},
    {HeadingKind::tasks, "", ""},
};

class CustomFormatsTest : public StoreTest {
  protected:
    // No id in the input asks for an insert. EXPECT does not stop the test, so a failed save falls
    // back to a default format instead of reading an empty result.
    CustomFormat save_new(const std::string& name, const std::vector<FormatHeading>& headings) {
        auto saved = write_custom_format(store_, {std::nullopt, name, headings});
        EXPECT_TRUE(saved && *saved);
        return saved && *saved ? **saved : CustomFormat{};
    }
    std::optional<CustomFormat> one(std::int64_t id) {
        auto r = read_custom_format(store_, id);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : std::nullopt;
    }
    Formats all() {
        auto r = read_custom_formats(store_);
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : Formats{};
    }
    // A column name can't be bound as a parameter, so it is joined into the SQL and must be a
    // literal from the test. A failed query and a missing row give the same placeholder text.
    std::string column(const std::string& name, std::int64_t id) {
        auto r = store_.locked([&](Connection& c) {
            return from_db(c.query_one<std::string>(
                "SELECT " + name + " FROM custom_formats WHERE id = ?1",
                [](Row& row) { return row.text(0); }, id));
        });
        return r && *r ? **r : "<none>";
    }
};

TEST_F(CustomFormatsTest, NewFormatIsStoredAsCompactHeadingsWithStandardDetail) {
    const CustomFormat sales = save_new("商談", kSalesHeadings);
    const CustomFormat empty = save_new("空", {});
    EXPECT_LT(sales.id, empty.id);
    EXPECT_EQ(sales, (CustomFormat{sales.id, "商談", kSalesHeadings}));

    EXPECT_EQ(column("headings", sales.id),
              R"([{"kind":"agenda","name":"","instruction":"要点を短く"},)"
              R"({"kind":"named","name":"リスク","instruction":"\"懸念\"と\\と\n改行"},)"
              R"({"kind":"tasks","name":"","instruction":""}])");
    EXPECT_EQ(column("headings", empty.id), "[]");
    EXPECT_EQ(column("detail", sales.id), "standard");

    EXPECT_EQ(one(sales.id), std::optional<CustomFormat>(sales));
    EXPECT_EQ(all(), (Formats{sales, empty}));
}

TEST_F(CustomFormatsTest, ChangingKeepsIdPlaceAndDetail) {
    const CustomFormat first = save_new("一", kSalesHeadings);
    const CustomFormat second = save_new("二", {});
    // The format value has no field for detail, so SQL sets one that differs from the default; a
    // save that rewrote the column would then show.
    sql("UPDATE custom_formats SET detail = 'detailed' WHERE id = " + std::to_string(first.id));

    const std::vector<FormatHeading> headings = {{HeadingKind::next, "", "日程"}};
    auto changed = write_custom_format(store_, {first.id, "改名", headings});
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, std::optional<CustomFormat>(CustomFormat{first.id, "改名", headings}));
    EXPECT_EQ(all(), (Formats{{first.id, "改名", headings}, second}));
    EXPECT_EQ(column("detail", first.id), "detailed");
}

TEST_F(CustomFormatsTest, SavingWithUnknownIdAnswersNoneAndInsertsNothing) {
    auto saved = write_custom_format(store_, {42, "無い", kSalesHeadings});
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, std::nullopt);
    EXPECT_EQ(count("custom_formats"), 0);
    EXPECT_EQ(one(42), std::optional<CustomFormat>());
}

TEST_F(CustomFormatsTest, DeletingTwiceAnswersTrueThenFalse) {
    const CustomFormat gone = save_new("消す", {});
    const CustomFormat kept = save_new("残す", {});
    EXPECT_EQ(delete_custom_format_row(store_, gone.id), true);
    EXPECT_EQ(delete_custom_format_row(store_, gone.id), false);
    EXPECT_EQ(all(), (Formats{kept}));
}

TEST_F(CustomFormatsTest, RowsWithDamagedHeadingsAreInvisibleUntilSavedAgain) {
    const CustomFormat good = save_new("良い", kSalesHeadings);
    // Each text breaks another rule: not JSON, an object instead of a list, an unknown kind, no
    // kind, a key given twice, and more text after the list's end.
    const std::vector<std::string> damaged = {
        "not json",
        R"({"kind":"agenda"})",
        R"([{"kind":"bogus"}])",
        R"([{"name":"見出し"}])",
        R"([{"kind":"agenda","kind":"next"}])",
        R"([{"kind":"agenda"}] [])",
    };
    std::vector<std::int64_t> ids;
    for (const auto& text : damaged) {
        const std::int64_t id = save_new("壊れ", {}).id;
        ids.push_back(id);
        auto r = store_.locked([&](Connection& c) {
            return from_db(
                c.execute("UPDATE custom_formats SET headings = ?2 WHERE id = ?1", id, text));
        });
        ASSERT_TRUE(r);
        EXPECT_EQ(one(id), std::optional<CustomFormat>()) << text;
    }
    EXPECT_EQ(all(), (Formats{good}));

    // A save by id does not depend on the old headings being readable, so a hidden row can be
    // written over, and deleted too. The other damaged rows stay out of the list.
    auto repaired = write_custom_format(store_, {ids[0], "直した", kSalesHeadings});
    ASSERT_TRUE(repaired && *repaired);
    EXPECT_EQ(delete_custom_format_row(store_, ids[1]), true);
    EXPECT_EQ(all(), (Formats{good, {ids[0], "直した", kSalesHeadings}}));
}

// The blobs hold the bytes of A and of [], which would be valid if converted, so the refusal rests
// on the type alone. The index in the message counts columns from zero.
TEST_F(CustomFormatsTest, AColumnOfAnotherTypeIsAnErrorNotConverted) {
    expect_damaged_column_fails(
        "custom_formats",
        {
            {"name = X'41'", "Invalid column type Blob at index: 1, name: name"},
            {"headings = X'5B5D'", "Invalid column type Blob at index: 2, name: headings"},
        },
        [&] { return save_new("書式", kSalesHeadings); },
        [&](const CustomFormat&) { return read_custom_formats(store_); },
        [&](const CustomFormat& f) { return read_custom_format(store_, f.id); });
    // A number in a text column is stored as its text by the column's affinity.
    sql("UPDATE custom_formats SET name = 1.5, headings = '[]'");
    EXPECT_EQ(all().at(0).name, "1.5");
}

TEST_F(CustomFormatsTest, HeadingsThatCannotBeWrittenFailBeforeTheTableIsTouched) {
    const CustomFormat kept = save_new("元", kSalesHeadings);
    // The first heading is good and the second holds a byte that cannot occur in UTF-8, so heading
    // 1 in the message is counted from zero.
    const std::vector<FormatHeading> bad = {{HeadingKind::agenda, "", "ok"},
                                            {HeadingKind::named, "\xff", ""}};

    auto created = write_custom_format(store_, {std::nullopt, "新", bad});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(),
              "会議の保存先を扱えません: ToSql conversion failure: heading 1 is not valid UTF-8");
    auto changed = write_custom_format(store_, {kept.id, "変", bad});
    ASSERT_FALSE(changed);
    EXPECT_EQ(all(), (Formats{kept}));
}

TEST_F(CustomFormatsTest, DatabaseErrorsReachTheCaller) {
    // The trigger makes the insert fail inside SQLite, and its text must come back after the
    // store's prefix.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON custom_formats"
        " BEGIN SELECT RAISE(ABORT, 'no room'); END;");
    auto saved = write_custom_format(store_, {std::nullopt, "新", {}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), StoreError::Kind::Sqlite);
    EXPECT_EQ(saved.error().message(), "会議の保存先を扱えません: no room");
}

}  // namespace
}  // namespace sorvenda::store
