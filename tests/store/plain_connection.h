#pragma once
// Another program beside the store: a connection of plain SQLite, without the program's
// tokenizer or file layer.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace sorvenda::store::testing {

class PlainConnection {
  public:
    explicit PlainConnection(const std::filesystem::path& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~PlainConnection() { sqlite3_close_v2(db_); }
    PlainConnection(const PlainConnection&) = delete;
    PlainConnection& operator=(const PlainConnection&) = delete;

    void sql(const std::string& batch) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, batch.c_str(), nullptr, nullptr, &message), SQLITE_OK)
            << (message != nullptr ? message : "") << " in " << batch;
        sqlite3_free(message);
    }

  private:
    sqlite3* db_ = nullptr;
};

inline std::string insert_line(std::int64_t meeting, std::int64_t position,
                               const std::string& text) {
    return "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
           "VALUES (" +
           std::to_string(meeting) + ", " + std::to_string(position) + ", 0, 1, 'own', '" + text +
           "');";
}

}  // namespace sorvenda::store::testing
