#pragma once
// A thin RAII layer over the SQLite C API: connection, prepared statement, row.
// Not thread-safe: the meeting store's lock serialises every use of a connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors.h"
#include "store/db_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sorvenda::store {

using store::DbError;

// Failures that come from our side of a column or parameter, not from SQLite.
inline constexpr int kConversionFailureCode = -1;
DbError column_conversion_error(int column_index, std::string_view detail);
DbError parameter_conversion_error(std::string_view detail);

struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const;
};

class Statement {
  public:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}

    // Parameters are numbered from 1. A failed bind is reported by the next step.
    void bind(int index, std::int64_t value);
    void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, std::string_view value);
    void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
    void bind(int index, const char* value) { bind(index, std::string_view(value)); }
    void bind(int index, std::nullopt_t);
    template <class T>
    void bind(int index, const std::optional<T>& value) {
        if (value)
            bind(index, *value);
        else
            bind(index, std::nullopt);
    }

    // True when a row is ready, false when the statement is done.
    std::expected<bool, DbError> step();
    // Back to before the first step, every parameter unbound, so that the statement can run again.
    void reset();

    bool is_null(int column) const;

    // Type-checked reads: a value of another storage class fails as a column conversion error
    // instead of being converted silently by SQLite.
    enum class ColumnType { Integer, Float, Text, Blob, Null };
    ColumnType type(int column) const;
    std::expected<std::int64_t, DbError> checked_int64(int column) const;
    std::expected<std::optional<std::int64_t>, DbError> checked_opt_int64(int column) const;
    std::expected<std::string, DbError> checked_text(int column) const;
    std::expected<std::optional<std::string>, DbError> checked_opt_text(int column) const;
    // Type-checked reads of columns 0, 1, … into `out`, in order; the first failing column's
    // error is returned and the later columns are left unread.
    template <class... T>
    std::expected<void, DbError> checked_columns(T&... out) const {
        std::expected<void, DbError> result;
        int column = 0;
        (static_cast<bool>(result = checked_into(column++, out)) && ...);
        return result;
    }

    std::int64_t int64(int column) const;
    std::optional<std::int64_t> opt_int64(int column) const;
    std::string text(int column) const;
    // As text, without a copy: valid until the next step or reset.
    std::string_view text_view(int column) const;
    std::optional<std::string> opt_text(int column) const;

  private:
    std::expected<void, DbError> checked_into(int column, std::int64_t& out) const;
    std::expected<void, DbError> checked_into(int column, std::optional<std::int64_t>& out) const;
    std::expected<void, DbError> checked_into(int column, std::string& out) const;
    std::expected<void, DbError> checked_into(int column, std::optional<std::string>& out) const;

    std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt_;
    int bind_error_ = 0;
};

using Row = Statement;

class Connection {
  public:
    explicit Connection(sqlite3* db) : db_(db) {}

    std::expected<Statement, DbError> prepare(std::string_view sql);
    // The statement for `sql`, prepared on first use and kept for the connection's life, reset and
    // unbound. The caller runs it to its end or resets it, so that no read stays open; the pointer
    // is valid until the next call of cached() for the same text. For the hot reads only.
    std::expected<Statement*, DbError> cached(std::string_view sql);
    // Runs a batch of statements separated by semicolons, without parameters.
    std::expected<void, DbError> execute_batch(const std::string& sql);
    std::int64_t last_insert_rowid() const;
    bool autocommit() const;
    DbError last_error() const;
    sqlite3* raw() const { return db_.get(); }

    // Runs one statement with the parameters bound as ?1, ?2, …; answers the changed rows.
    template <class... Args>
    std::expected<int, DbError> execute(std::string_view sql, const Args&... args) {
        auto stmt = prepare(sql);
        if (!stmt)
            return std::unexpected(stmt.error());
        bind_all(*stmt, args...);
        for (;;) {
            auto more = stmt->step();
            if (!more)
                return std::unexpected(more.error());
            if (!*more)
                break;
        }
        return changes();
    }

    // As execute, for one INSERT: answers the id of the new row.
    template <class... Args>
    std::expected<std::int64_t, DbError> insert(std::string_view sql, const Args&... args) {
        auto done = execute(sql, args...);
        if (!done)
            return std::unexpected(done.error());
        return last_insert_rowid();
    }

    // Every row mapped by `map` (Row& → T, or Row& → std::expected<T, DbError>).
    template <class T, class Map, class... Args>
    std::expected<std::vector<T>, DbError> query(std::string_view sql, Map&& map,
                                                 const Args&... args) {
        auto stmt = prepare(sql);
        if (!stmt)
            return std::unexpected(stmt.error());
        bind_all(*stmt, args...);
        return collect_rows<T>(*stmt, map);
    }

    // As query, on the statement that cached() keeps for `sql`: for reads made once per meeting
    // across every meeting, where preparing the statement each time would cost more than running
    // it.
    template <class T, class Map, class... Args>
    std::expected<std::vector<T>, DbError> query_cached(std::string_view sql, Map&& map,
                                                        const Args&... args) {
        auto stmt = cached(sql);
        if (!stmt)
            return std::unexpected(stmt.error());
        struct ResetOnExit {
            Statement& stmt;
            ~ResetOnExit() { stmt.reset(); }
        } reset{**stmt};
        bind_all(**stmt, args...);
        return collect_rows<T>(**stmt, map);
    }

    // The first row mapped by `map`, or none when there is no row.
    template <class T, class Map, class... Args>
    std::expected<std::optional<T>, DbError> query_one(std::string_view sql, Map&& map,
                                                       const Args&... args) {
        auto stmt = prepare(sql);
        if (!stmt)
            return std::unexpected(stmt.error());
        bind_all(*stmt, args...);
        auto more = stmt->step();
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return std::optional<T>{};
        auto value = map_row<T>(map, *stmt);
        if (!value)
            return std::unexpected(value.error());
        return std::optional<T>(std::move(*value));
    }

  private:
    // A mapper may answer T or std::expected<T, DbError>; both convert.
    template <class T, class Map>
    static std::expected<T, DbError> map_row(Map& map, Row& row) {
        return map(row);
    }

    // Steps `stmt` to its end, every row mapped by `map`.
    template <class T, class Map>
    static std::expected<std::vector<T>, DbError> collect_rows(Statement& stmt, Map& map) {
        std::vector<T> out;
        for (;;) {
            auto more = stmt.step();
            if (!more)
                return std::unexpected(more.error());
            if (!*more)
                return out;
            auto value = map_row<T>(map, stmt);
            if (!value)
                return std::unexpected(value.error());
            out.push_back(std::move(*value));
        }
    }

    template <class... Args>
    static void bind_all(Statement& stmt, const Args&... args) {
        int index = 1;
        (stmt.bind(index++, args), ...);
    }
    int changes() const;

    std::unique_ptr<sqlite3, SqliteCloser> db_;
    // Declared after db_: finalized before the connection closes.
    std::map<std::string, Statement, std::less<>> cached_;
};

// Runs `f` (which answers std::expected<T, DbError>) in a transaction of its own begun with
// `begin` ("BEGIN", "BEGIN IMMEDIATE"): committed when `f` answers a value, rolled back when `f`
// or the commit fails.
template <class F>
auto in_own_transaction(Connection& conn, const char* begin, F&& f) -> decltype(f()) {
    if (auto begun = conn.execute_batch(begin); !begun)
        return std::unexpected(begun.error());
    auto result = f();
    if (result) {
        if (auto committed = conn.execute_batch("COMMIT"); !committed)
            result = std::unexpected(committed.error());
    }
    if (!conn.autocommit())
        (void)conn.execute_batch("ROLLBACK");
    return result;
}

// How long, in all, the work of one command may wait for another connection's locks on the
// database, however many statements it runs, so that the user who sent it is answered (that the
// file is in use) within about this long.
inline constexpr std::chrono::milliseconds kCommandLockWait{5'000};
// How long one statement waits for it, outside a LockWaitScope.
inline constexpr std::chrono::milliseconds kStatementLockWait{5'000};

// What the waits of one command's work have spent, shared by the threads that do it.
struct LockWaitBudget {
    explicit LockWaitBudget(std::chrono::milliseconds total) : total(total) {}
    const std::chrono::nanoseconds total;
    std::atomic<std::int64_t> spent_ns{0};
};

// Held on a thread while it does a command's work: every wait of a connection on this thread for
// another's lock counts against the budget the scope makes (or is handed: a thread the work starts
// takes its starter's, `LockWaitScope(LockWaitScope::current())`), and once it is spent a lock
// still held fails the statement (SQLITE_BUSY) at once. Without one, a statement waits up to
// kStatementLockWait. Scopes nest; the inner one counts while it is held.
class LockWaitScope {
  public:
    explicit LockWaitScope(std::chrono::milliseconds total = kCommandLockWait);
    // Null: the thread waits as it would without a scope.
    explicit LockWaitScope(std::shared_ptr<LockWaitBudget> shared);
    ~LockWaitScope();
    LockWaitScope(const LockWaitScope&) = delete;
    LockWaitScope& operator=(const LockWaitScope&) = delete;

    // The budget this thread's waits count against now, or null.
    static std::shared_ptr<LockWaitBudget> current();

  private:
    std::shared_ptr<LockWaitBudget> previous_;
};

// Counts `waited` (for the store lock, say) against this thread's LockWaitScope, if any.
void count_lock_wait(std::chrono::steady_clock::duration waited);

// Opens `path` read-write (created when missing), without SQLite's connection mutex, extended
// result codes on, a wait of up to 5,000 ms for another connection's lock (less in a
// LockWaitScope that has spent its budget). The name is never read
// as a URI. Every connection goes through the program's file layer: each file SQLite opens (the
// database, its journal, any companion) is judged on the very descriptor it opened, without
// following a link or waiting on a FIFO; one that is no regular file with one link fails its
// statement with SQLITE_CANTOPEN. An absolute name is used as given, its links not resolved.
std::expected<Connection, DbError> open_connection(const std::string& path);

// Another connection to the file `conn` has open, opened by the name its open used, read-write and
// not created, with the same settings. A connection without a file (":memory:") is SQLITE_CANTOPEN;
// when the file now at the name is not the one `conn` has open (same device and inode), the new
// connection is closed and the answer is SQLITE_READONLY_DBMOVED.
std::expected<Connection, DbError> open_connection_beside(const Connection& conn);

}  // namespace sorvenda::store
