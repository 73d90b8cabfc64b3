/*
 * Opens a database file through its own SQLite handle and writes to it with plain SQL, so that a
 * test can change transcript_lines without calling the store. The handle lives as long as the
 * object: the constructor opens it, both writing methods share it and the destructor closes it.
 * insert_line only builds a statement as text, which does nothing until it is run, for instance by
 * sql().
 */
#pragma once
// Another program beside the store: a connection of plain SQLite, without the program's
// tokenizer or file layer.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/other_sqlite.h"

namespace sorvenda::store::testing {

class PlainConnection {
  public:
    explicit PlainConnection(const std::filesystem::path& path) {
        EXPECT_EQ(sorvenda::testing::open_other_sqlite(path, &db_, SQLITE_OPEN_READWRITE),
                  SQLITE_OK);
    }
    ~PlainConnection() { sqlite3_close_v2(db_); }
    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;

    void sql(const std::string& batch) {
        char* message = nullptr;
        // c_str() carries no length, so the batch ends at its first NUL; texts with NULs go
        // through insert_texts.
        EXPECT_EQ(sqlite3_exec(db_, batch.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message != nullptr ? message : "") << " in " << batch;
        sqlite3_free(message);
    }

    // Each text as a line of `meeting` from position 0 on, bound as it is (NULs and all).
    void insert_texts(std::int64_t meeting, const std::vector<std::string>& texts) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_,
                                     "INSERT INTO transcript_lines (meeting_id, position, "
                                     "start_ms, end_ms, speaker, text) VALUES (?1, ?2, 0, 1, "
                                     "'own', ?3)",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        for (std::size_t k = 0; k < texts.size(); ++k) {
            sqlite3_bind_int64(stmt, 1, meeting);
            sqlite3_bind_int64(stmt, 2, static_cast<sqlite3_int64>(k));
            // The explicit length keeps bytes after a NUL, where -1 would stop at it.
            sqlite3_bind_text(stmt, 3, texts[k].data(), static_cast<int>(texts[k].size()),
                              SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db_);
            // A stepped statement must be reset before its parameters can be bound again.
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
    }

  private:
    sqlite3* db_ = nullptr;
};

// `text` lands between the quotes unchanged, so a quote inside it has to come already doubled.
inline std::string insert_line(std::int64_t meeting, std::int64_t position,
                               const std::string& text) {
    return "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
           "VALUES (" +
           std::to_string(meeting) + ", " + std::to_string(position) + ", 0, 1, 'own', '" + text +
           "');";
}

}  // namespace sorvenda::store::testing
