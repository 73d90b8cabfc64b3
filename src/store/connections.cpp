#include "store/connections.h"

#include <sqlite3.h>

#include <mutex>
#include <vector>

namespace sorvenda::store {
namespace {

// Connections kept while none is lent: as many as the widest read lends at once (the ToDo list's
// first read, a search and its line threads), so that the next one opens none.
constexpr std::size_t kKeptConnections = 4;

// Whether the file at the database's name is still the one `conn` has open: a backup restored or
// a sync tool's copy put in its place is another store's file.
bool still_at_its_name(Connection& conn) {
    int moved = 1;
    return sqlite3_file_control(conn.raw(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved == 0;
}

// Whether `conn` can be lent again as it is: no statement left stepping and no transaction left
// open, either of which would keep a lock of the file while it waits.
bool back_at_rest(Connection& conn) {
    sqlite3* db = conn.raw();
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(db, stmt)) {
        if (sqlite3_stmt_busy(stmt) != 0)
            sqlite3_reset(stmt);
    }
    if (!conn.autocommit())
        (void)conn.execute_batch("ROLLBACK");
    return conn.autocommit();
}

}  // namespace

// What the store keeps of the connections beside its own; the lent ones hold it too, so that one
// given back after the store is gone is closed rather than lost. Its lock is a leaf, never taken
// under the store lock.
struct BesideConnections {
    std::mutex mutex;
    std::vector<Connection> idle;  // the last given back last
};

namespace {

struct KeptBeside {
    std::shared_ptr<BesideConnections> connections = std::make_shared<BesideConnections>();
};

// A kept connection still at the file's name, the most recently used first; none when none is.
std::optional<Connection> take_kept(BesideConnections& kept) {
    for (;;) {
        std::optional<Connection> conn;
        {
            std::scoped_lock lock(kept.mutex);
            if (kept.idle.empty())
                return std::nullopt;
            conn.emplace(std::move(kept.idle.back()));
            kept.idle.pop_back();
        }
        if (still_at_its_name(*conn))
            return conn;
    }
}

}  // namespace

BesideConnection::BesideConnection(const MeetingStore& store)
    : store_(store), kept_(store.kept<KeptBeside>().connections) {
    conn_ = take_kept(*kept_);
    if (conn_)
        return;
    // Read and write, without creating: a left-over journal may need rolling back first.
    auto opened = store.locked([](Connection& conn) { return open_connection_beside(conn); });
    if (opened)
        conn_.emplace(std::move(*opened));
}

BesideConnection::BesideConnection(BesideConnection&& other) noexcept
    : store_(other.store_),
      kept_(std::move(other.kept_)),
      conn_(std::exchange(other.conn_, std::nullopt)) {}

BesideConnection::~BesideConnection() {
    if (!conn_ || !kept_ || !back_at_rest(*conn_))
        return;
    std::optional<Connection> closed;  // closed after the lock is let go
    std::scoped_lock lock(kept_->mutex);
    if (kept_->idle.size() < kKeptConnections)
        kept_->idle.push_back(std::move(*conn_));
    else
        closed = std::move(conn_);
}

bool BesideConnection::begin_read() {
    return conn_ && conn_->execute_batch("BEGIN");
}

void BesideConnection::end_read() {
    if (conn_ && !conn_->autocommit() && !conn_->execute_batch("COMMIT"))
        (void)conn_->execute_batch("ROLLBACK");
}

}  // namespace sorvenda::store
