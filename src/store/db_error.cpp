#include "store/db_error.h"

#include <sqlite3.h>

namespace sorvenda::store {

bool is_disk_full_db(const DbError& error) {
    return error.primary_code() == SQLITE_FULL;
}

}  // namespace sorvenda::store
