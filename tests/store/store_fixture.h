#pragma once
// A store on a real database file in a fresh temporary folder.

#include <gtest/gtest.h>

#include <string>

#include "store/store.h"
#include "testing/temp_dir.h"

namespace sorvenda::store::testing {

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

    sorvenda::testing::TempDir dir_;
    MeetingStore store_;
};

}  // namespace sorvenda::store::testing
