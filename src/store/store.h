#pragma once
// The meeting store: one SQLite connection behind one lock, shared by every thread.
//
// Every store operation is a free function that takes the `MeetingStore` and plain values and
// returns its result or `StoreError`. It holds the lock for exactly its own statements (and
// SQLite's busy wait inside them) and never calls another store operation while holding it.
// Operations that change more than one row run in one transaction that takes its write lock when
// it begins; reads that must see one state of the file run in one deferred read transaction;
// steps of a larger transaction take the caller's `Transaction&` and neither lock nor begin
// anything.
// The store lock is always the innermost lock of the program.

#include <chrono>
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
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/changes.h"
#include "store/db.h"
#include "store/store_error.h"
#include "store/text_index_keeper.h"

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

class MeetingStore {
  public:
    explicit MeetingStore(Connection conn);

    // What is kept between reads of this store (store/kept.h): one `T`, made on first use, shared
    // by copies of the store and gone with the last. The lock around the making is a leaf; `T`
    // guards what it holds itself.
    template <class T>
    T& kept() const {
        std::scoped_lock lock(shared_->kept_mutex);
        auto& slot = shared_->kept[std::type_index(typeid(T))];
        if (!slot)
            slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    // The rows this store's connection has written, by table (store/changes.h). Only under the
    // store lock, as the connection's writes are.
    const ChangeLog& change_log() const { return shared_->changes; }

    // Runs `f(Connection&)` under the store lock. `f` returns std::expected<T, StoreError>.
    template <class F>
    auto locked(F&& f) const -> std::invoke_result_t<F, Connection&> {
        const StoreLock lock(shared_->mutex);
        return f(shared_->conn);
    }

    // Runs `f(Transaction&)` under the store lock inside "BEGIN IMMEDIATE" … "COMMIT", for every
    // transaction that may write: its write lock is taken when it begins, so that beside another
    // connection's write it waits its busy time-out instead of failing at once on the move from
    // reading to writing. Any error (or exception) rolls back; an error of the rollback itself is
    // ignored.
    template <class F>
    auto transaction(F&& f) const -> std::invoke_result_t<F, Transaction&> {
        return run_transaction("BEGIN IMMEDIATE", std::forward<F>(f));
    }

    // As transaction, inside "BEGIN DEFERRED", for reads only: every statement sees the same
    // state of the file, and no other connection's write waits for it.
    template <class F>
    auto read_transaction(F&& f) const -> std::invoke_result_t<F, Transaction&> {
        return run_transaction("BEGIN DEFERRED", std::forward<F>(f));
    }

    // The keeper of the lines' text index of this store's connection, shared by its copies.
    TextIndexKeeper& text_index() const { return shared_->text_index; }

  private:
    struct Shared;

    // The store lock, held while it lives. A wait for it counts against the thread's
    // LockWaitScope, so that a command behind another thread's wait for another program's lock
    // waits no longer in all; a thread without one (background work) waits for another program's
    // lock, in all while it holds the store lock, no longer than one statement would, since the
    // window's commands wait behind it.
    class StoreLock {
      public:
        explicit StoreLock(std::mutex& mutex);
        StoreLock(const StoreLock&) = delete;
        StoreLock& operator=(const StoreLock&) = delete;

      private:
        std::unique_lock<std::mutex> lock_;
        std::optional<LockWaitScope> section_;
    };

    template <class F>
    auto run_transaction(const char* begin, F&& f) const -> std::invoke_result_t<F, Transaction&> {
        using Result = std::invoke_result_t<F, Transaction&>;
        const StoreLock lock(shared_->mutex);
        Connection& conn = shared_->conn;
        shared_->text_index.before_transaction(conn);
        if (auto begun = conn.execute_batch(begin); !begun) {
            return Result(std::unexpect, StoreError::sqlite(begun.error()));
        }
        RollbackGuard guard{conn};
        Transaction tx(conn);
        const std::uint64_t lines_before = shared_->changes.rows(Table::transcript_lines);
        Result result = f(tx);
        if (!result)
            return result;
        // Lines written by this transaction are indexed by it, so that the index never lags
        // behind the program's own writes.
        if (shared_->changes.rows(Table::transcript_lines) != lines_before) {
            if (auto indexed = shared_->text_index.index_own_lines(conn); !indexed)
                return Result(std::unexpect, StoreError::sqlite(indexed.error()));
        }
        if (auto committed = conn.execute_batch("COMMIT"); !committed) {
            return Result(std::unexpect, StoreError::sqlite(committed.error()));
        }
        return result;
    }

    struct RollbackGuard {
        Connection& conn;
        ~RollbackGuard() {
            if (!conn.autocommit())
                (void)conn.execute_batch("ROLLBACK");
        }
    };
    struct Shared {
        explicit Shared(Connection c) : conn(std::move(c)), text_index(mutex, conn, changes) {}
        std::mutex mutex;
        // Told of the connection's writes by its pre-update hook, under the store lock like
        // every write; made before the connection and gone after it.
        ChangeLog changes;
        Connection conn;
        // Its thread is stopped before the connection goes.
        TextIndexKeeper text_index;
        std::mutex kept_mutex;
        std::unordered_map<std::type_index, std::shared_ptr<void>> kept;
    };
    std::shared_ptr<Shared> shared_;
};

// The store's text index (store/text_index_keeper.h): its background work started unless it
// runs or was stopped; stopped for good, its thread joined, before the data folder is let go
// (never under the store lock); where its build stands; a failure of the index met by a read or
// write of the store noted (never waits); the keys the store's own transaction left pending
// taken up now (never waits on the store).
void start_text_index_build(const MeetingStore& store);
void stop_text_index(const MeetingStore& store);
TextIndexProgress text_index_progress(const MeetingStore& store);
void text_index_failed(const MeetingStore& store, const DbError& error);
void text_index_lines_left(const MeetingStore& store);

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

// Looks, without following links, at the database file and the names SQLite opens by itself
// beside it (its "-journal", "-wal" and "-shm") in the data folder held open as `data_folder_fd`.
// One that is there and no regular file with one link (a link SQLite would follow or write
// through, a FIFO whose opening never returns) is StoreError::refused, naming it; nothing is
// removed. For the start, before open_store.
std::expected<void, StoreError> check_database_files(int data_folder_fd);

// The database file that `conn` has open is the entry of its name in the folder held open as
// `data_folder_fd`, itself (no link, no other file reached by another reading of the name); else
// Sqlite (SQLITE_CANTOPEN). For the start, after open_store.
std::expected<void, StoreError> check_database_in_folder(const Connection& conn,
                                                         int data_folder_fd);

}  // namespace sorvenda::store
