#pragma once
// Reading the harness's database from outside while the harness runs.

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/other_sqlite.h"

namespace sorvenda::testing {

// The rows of a one-column query on the harness's database in `data_dir`, NULL as none; opened
// read-only while the harness goes on. No rows when the database cannot be read.
inline std::vector<std::optional<std::string>> query_column(const std::filesystem::path& data_dir,
                                                            const std::string& sql) {
    std::vector<std::optional<std::string>> rows;
    sqlite3* db = nullptr;
    const auto path = data_dir / "sorvenda.sqlite3";
    if (open_other_sqlite(path, &db, SQLITE_OPEN_READONLY) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(st, 0);
                rows.push_back(text
                                   ? std::optional<std::string>(reinterpret_cast<const char*>(text))
                                   : std::nullopt);
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

// The same rows, NULL written "NULL".
inline std::vector<std::string> query_column_text(const std::filesystem::path& data_dir,
                                                  const std::string& sql) {
    std::vector<std::string> out;
    for (auto& row : query_column(data_dir, sql))
        out.push_back(row.value_or("NULL"));
    return out;
}

}  // namespace sorvenda::testing
