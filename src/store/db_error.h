#pragma once
// An error reported by SQLite, and its full-disk test.

#include <string>

namespace sorvenda::store {

// SQLite's extended result code and its message.
struct DbError {
    int extended_code = 0;
    std::string message;
    // For a lock another connection held (is_database_busy_db): the database file, by the name
    // the user finds it under. Where, not what: equal errors may differ in it.
    std::string file = {};

    int primary_code() const { return extended_code & 0xFF; }
    std::string text() const { return message; }
    bool operator==(const DbError& other) const {
        return extended_code == other.extended_code && message == other.message;
    }
};

// SQLite's "database or disk is full" (primary code SQLITE_FULL).
bool is_disk_full_db(const DbError& error);

// A statement that met another connection's lock and gave up waiting (SQLITE_BUSY), or one that
// met a lock of its own process's (SQLITE_LOCKED).
bool is_database_busy_db(const DbError& error);

// A write refused because the file at the database's name is no longer the one the connection has
// open (SQLITE_READONLY_DBMOVED), and the beside connection refused for the same reason.
bool is_database_moved_db(const DbError& error);

}  // namespace sorvenda::store
