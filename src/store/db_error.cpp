/*
 * Sorts SQLite failures by result code into full disk, held lock and moved file.
 */
#include "store/db_error.h"

#include <sqlite3.h>

namespace sorvenda::store {

bool is_disk_full_db(const DbError& error) {
    return error.primary_code() == SQLITE_FULL;
}

bool is_database_busy_db(const DbError& error) {
    return error.primary_code() == SQLITE_BUSY || error.primary_code() == SQLITE_LOCKED;
}

bool is_database_moved_db(const DbError& error) {
    // The primary code alone, SQLITE_READONLY, would also match other read-only failures.
    return error.extended_code == SQLITE_READONLY_DBMOVED;
}

}  // namespace sorvenda::store
