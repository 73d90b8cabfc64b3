#pragma once
// The meeting store: one SQLite connection behind one lock, shared by every thread.
//
// Every store operation is a free function that takes the `MeetingStore` and plain values and
// returns its result or `StoreError`. It holds the lock for exactly its own statements (and
// SQLite's busy wait inside them) and never calls another store operation while holding it.
// Operations that change more than one row run in one deferred transaction; steps of a larger
// transaction take the caller's `Transaction&` and neither lock nor begin anything.
// The store lock is always the innermost lock of the program.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/db.h"
#include "store/store_error.h"

namespace sorvenda::store {

// An open transaction on the locked connection. Only `MeetingStore::transaction` makes one.
class Transaction {
  public:
    Connection& conn() { return conn_; }

  private:
    friend class MeetingStore;
    explicit Transaction(Connection& conn) : conn_(conn) {}
    Connection& conn_;
};

// Maps a database error to the store's error; every database error is `Sqlite` unchanged.
template <class T>
std::expected<T, StoreError> from_db(std::expected<T, DbError> result) {
    if (!result)
        return std::unexpected(StoreError::sqlite(std::move(result.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// The store's error for a failed database result, to return as is.
template <class T>
std::unexpected<StoreError> db_failure(std::expected<T, DbError>& result) {
    return std::unexpected(StoreError::sqlite(std::move(result.error())));
}

// What the search keeps of a store between searches (store/meeting_search.cpp).
struct SearchKeeping;
// The meeting list as last read (store/meetings.cpp).
struct MeetingListKeeping;

// Tables whose changed rows the store counts, so that what is built from one table's rows alone
// can be kept while they stand still.
enum class CountedTable : std::uint8_t { minutes, transcript_lines };
inline constexpr std::size_t kCountedTables = 2;

class MeetingStore {
  public:
    explicit MeetingStore(Connection conn);

    // The search's keeping of this store, made on first use; shared by copies of the store and
    // gone with the last. Thread-safe; its own lock guards what it holds.
    SearchKeeping& search_keeping() const;
    // The meeting list's keeping, made on first use as the search's is; guarded by the store lock.
    // Taken before the store lock, as its making takes a lock of its own.
    MeetingListKeeping& meeting_list_keeping() const;

    // Rows of `table` that this store's connection has inserted, updated or deleted so far, also
    // rows rolled back after. Other connections' writes are not seen here: the data version tells
    // of those.
    std::uint64_t rows_written(CountedTable table) const {
        return shared_->row_logs[static_cast<std::size_t>(table)].written.load(
            std::memory_order_relaxed);
    }
    // The rowids of the rows written to `table` from its `since`-th written row on, in order
    // (repeats included; an update that moves a row tells both rowids), while the store still
    // holds each of them; none once it does not. Only under the store lock, as the connection's
    // writes are.
    std::optional<std::vector<std::int64_t>> rowids_written_since(CountedTable table,
                                                                  std::uint64_t since) const;

    // Runs `f(Connection&)` under the store lock. `f` returns std::expected<T, StoreError>.
    template <class F>
    auto locked(F&& f) const -> std::invoke_result_t<F, Connection&> {
        std::scoped_lock lock(shared_->mutex);
        return f(shared_->conn);
    }

    // Runs `f(Transaction&)` under the store lock inside "BEGIN DEFERRED" … "COMMIT". Any error
    // (or exception) rolls back; an error of the rollback itself is ignored.
    template <class F>
    auto transaction(F&& f) const -> std::invoke_result_t<F, Transaction&> {
        using Result = std::invoke_result_t<F, Transaction&>;
        std::scoped_lock lock(shared_->mutex);
        Connection& conn = shared_->conn;
        if (auto begun = conn.execute_batch("BEGIN DEFERRED"); !begun) {
            return Result(std::unexpect, StoreError::sqlite(begun.error()));
        }
        RollbackGuard guard{conn};
        Transaction tx(conn);
        Result result = f(tx);
        if (!result)
            return result;
        if (auto committed = conn.execute_batch("COMMIT"); !committed) {
            return Result(std::unexpect, StoreError::sqlite(committed.error()));
        }
        return result;
    }

  private:
    // The connection's pre-update hook; `shared` is this store's Shared.
    static void log_row_written(void* shared, sqlite3* conn, int operation, const char* db,
                                const char* table, long long old_rowid, long long new_rowid);
    struct RollbackGuard {
        Connection& conn;
        ~RollbackGuard() {
            if (!conn.autocommit())
                (void)conn.execute_batch("ROLLBACK");
        }
    };
    // The last rows written to a table: the rowid of its n-th written row at n % size.
    struct RowLog {
        static constexpr std::size_t kSize = 1024;
        std::atomic<std::uint64_t> written{0};
        std::array<std::int64_t, kSize> rowids{};
    };
    struct Shared {
        explicit Shared(Connection c) : conn(std::move(c)) {}
        std::mutex mutex;
        Connection conn;
        // A leaf lock, only around making the keeping.
        std::mutex keeping_mutex;
        std::shared_ptr<SearchKeeping> keeping;
        std::shared_ptr<MeetingListKeeping> meeting_list;
        // Kept by the connection's pre-update hook, under the store lock like every write.
        std::array<RowLog, kCountedTables> row_logs{};
    };
    std::shared_ptr<Shared> shared_;
};

// A (name, declaration) pair of a column that migration adds.
struct ColumnDecl {
    std::string_view name;
    std::string_view declaration;
};

// Opens the database file, creates every missing table and adds every missing column.
// Every failure is `Sqlite`.
std::expected<Connection, StoreError> open_store(const std::filesystem::path& path);

// Adds every column of `columns` that `table` lacks, in list order; the first failure stops.
std::expected<void, DbError> add_missing_columns(Connection& conn, std::string_view table,
                                                 const std::vector<ColumnDecl>& columns);

// The database file's name in the data folder.
inline constexpr std::string_view kDatabaseFileName = "sorvenda.sqlite3";

// Looks, without following links, at the names SQLite opens by itself beside the database file
// (its "-journal", "-wal" and "-shm") in the data folder held open as `data_folder_fd`. One that
// is there and no regular file (a link SQLite would follow, a FIFO whose opening never returns)
// is Sqlite (SQLITE_CANTOPEN, naming it); nothing is removed. For the start, before open_store.
std::expected<void, StoreError> check_database_companions(int data_folder_fd);

// The database file that `conn` has open is the entry of its name in the folder held open as
// `data_folder_fd`, itself (no link, no other file reached by another reading of the name); else
// Sqlite (SQLITE_CANTOPEN). For the start, after open_store.
std::expected<void, StoreError> check_database_in_folder(const Connection& conn,
                                                         int data_folder_fd);

}  // namespace sorvenda::store
