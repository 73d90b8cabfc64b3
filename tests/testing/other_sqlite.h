#pragma once
// Another program's SQLite on the program's database file: a plain connection, or the stock
// sqlite3 shell. Either waits for the program's locks as a user's tool does (the program's own
// threads write short transactions at any moment), so that no verdict depends on how fast they
// are.

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "testing/limits.h"

namespace sorvenda::testing {

// How long another program waits for a lock, in milliseconds: far above any write of the
// program's own.
inline int other_sqlite_wait_ms() {
    return static_cast<int>(limits::wait().count());
}

// sqlite3_open_v2 of `path` with `flags`, the connection waiting for locks; its result code. The
// connection, also a failed one, is the caller's to close.
inline int open_other_sqlite(const std::filesystem::path& path, sqlite3** db,
                             int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    const int opened = sqlite3_open_v2(path.c_str(), db, flags, nullptr);
    if (*db != nullptr)
        sqlite3_busy_timeout(*db, other_sqlite_wait_ms());
    return opened;
}

// The command line of the stock sqlite3 shell on `db` (in single quotes for sh), which reads
// its script from standard input and waits for locks as `.timeout` makes it.
inline std::string sqlite3_shell_command(const std::filesystem::path& db) {
    return "sqlite3 -batch -cmd '.timeout " + std::to_string(other_sqlite_wait_ms()) + "' '" +
           db.string() + "'";
}

}  // namespace sorvenda::testing
