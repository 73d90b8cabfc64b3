#pragma once
// A store on a real database file in a fresh temporary folder.

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "store/store.h"
#include "testing/temp_dir.h"

namespace sorvenda::store::testing {

// The value of a store result; a failure fails the test and gives a default value.
template <class T>
T ok(std::expected<T, StoreError> result) {
    EXPECT_TRUE(result) << result.error().message();
    return result ? std::move(*result) : T{};
}

class StoreTest : public ::testing::Test {
  protected:
    StoreTest() : store_(open()) {}

    MeetingStore open() {
        auto conn = open_store(db_path());
        if (!conn)
            throw std::runtime_error(conn.error().message());
        return MeetingStore(std::move(*conn));
    }
    std::filesystem::path db_path() const { return dir_ / "sorvenda.sqlite3"; }

    // Runs SQL of the test's own (fixtures such as failing triggers).
    void sql(const std::string& batch) {
        auto r = store_.locked([&](Connection& c) { return from_db(c.execute_batch(batch)); });
        ASSERT_TRUE(r) << r.error().message();
    }
    std::int64_t count(const std::string& table) {
        auto r = store_.locked([&](Connection& c) {
            return from_db(c.query_one<std::int64_t>("SELECT COUNT(*) FROM " + table,
                                                     [](Row& row) { return row.int64(0); }));
        });
        return r && *r ? **r : -1;
    }

    // A column of another storage class, as an UPDATE's SET clause, and the read's error text.
    struct ColumnDamage {
        std::string set;
        std::string error;
    };

    // For each damage, on `table` holding only the row `fill` puts: every read (given what `fill`
    // returned) fails with the damage's error instead of converting the value.
    template <class Fill, class... Read>
    void expect_damaged_column_fails(const std::string& table,
                                     const std::vector<ColumnDamage>& damages, Fill fill,
                                     Read... reads) {
        for (const ColumnDamage& d : damages) {
            SCOPED_TRACE(d.set);
            sql("DELETE FROM " + table);
            const auto filled = fill();
            sql("UPDATE " + table + " SET " + d.set);
            const std::string expected = "会議の保存先を扱えません: " + d.error;
            (
                [&] {
                    auto read = reads(filled);
                    ASSERT_FALSE(read);
                    EXPECT_EQ(read.error().message(), expected);
                }(),
                ...);
        }
    }

    sorvenda::testing::TempDir dir_;
    MeetingStore store_;
};

}  // namespace sorvenda::store::testing
