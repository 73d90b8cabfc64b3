#pragma once
// A store a test fills before the harness opens its data folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "store/store.h"

namespace sorvenda::testing {

// The store of the database in `data_dir` (the folder made where missing), with `sql` run on it;
// null, with the test failed, when it cannot be opened or the statements fail.
inline std::unique_ptr<store::MeetingStore> seeded_store(const std::filesystem::path& data_dir,
                                                         const std::string& sql) {
    std::filesystem::create_directories(data_dir);
    auto conn = store::open_store(data_dir / store::kDatabaseFileName);
    if (!conn) {
        ADD_FAILURE() << conn.error().message();
        return nullptr;
    }
    auto db = std::make_unique<store::MeetingStore>(std::move(*conn));
    auto ran =
        db->locked([&](store::Connection& c) { return store::from_db(c.execute_batch(sql)); });
    if (!ran) {
        ADD_FAILURE() << ran.error().message();
        return nullptr;
    }
    return db;
}

}  // namespace sorvenda::testing
