#pragma once
// The one keeper of the lines' text index (store/text_index.h) beside the store that owns it.
// It holds what the index needs of the store's connection: the TEMP table of the keys the
// connection wrote, the step before each of the store's commits that indexes them under a
// savepoint, the answer of the lines that may hold a text (or "read every line" when the index
// cannot answer), and the background thread. The thread builds the index of a store made before
// it, takes up the keys another program's writes left pending, merges the index's segments, and
// resets and builds again an index found damaged or stale (store/text_index_repair.h). It reads,
// writes and watches for other programs' commits on a connection of its own beside the store's, a
// short batch at a time, so that a commit waiting on a busy disk holds no command of the store's:
// they share only the file's lock. Its commits are absorbed by the change signal
// (store/changes.h), so that no kept read is read again for them. A repair writes on the store's
// connection under its lock, and so does everything when the file cannot be opened again. While
// a build goes on, searches and counts read every line of the meetings it has not put in yet.
//
// The keeper knows the store only as its connection and the lock that guards it: the store calls
// the keeper, never the other way. The connections reach the data folder by its descriptor, so
// every ending stops the thread (stop()) before the folder's descriptor is let go.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "store/db.h"
#include "store/text_index.h"

namespace sorvenda::store {

class ChangeLog;

struct TextIndexProgress {
    bool ready = false;
    std::uint64_t lines_indexed = 0;
    std::uint64_t lines_total = 0;  // the stored lines when the build began
    std::uint64_t resets = 0;       // how often a damaged index was made anew since the start
};

// Logs the keys of the lines this connection writes in a TEMP table of its own, so that its
// transactions index what they wrote and nothing another program left pending.
std::expected<void, DbError> log_own_line_writes(Connection& conn);

class TextIndexKeeper {
  public:
    // `store_conn` is the store's connection, `store_lock` the lock it is used under and `changes`
    // its change signal, which absorbs the thread's commits under that lock; all outlive the
    // keeper. The connection's own writes are logged from here on.
    TextIndexKeeper(std::mutex& store_lock, Connection& store_conn, const ChangeLog& changes);
    // Stops the thread.
    ~TextIndexKeeper();
    TextIndexKeeper(const TextIndexKeeper&) = delete;
    TextIndexKeeper& operator=(const TextIndexKeeper&) = delete;

    // Starts the background work unless it runs or was stopped; a store whose file cannot be
    // opened again is watched through its own connection, under its lock. Never under the store
    // lock.
    void start();

    // Ends the background work for good and waits for its thread, whose connection (it reads and
    // writes on it) is closed then; the store's own transactions keep the index up to date for
    // what they write. Every caller returns once the thread has ended. Never under the store lock.
    void stop();

    // Whether the thread runs.
    bool running() const;

    // Where the build stands.
    TextIndexProgress progress() const;

    // A read or write of the store met `error` in the index's work: when it says the index is
    // damaged, the background work resets it and builds it again. Never waits.
    void failed(const DbError& error);

    // The store's own transaction just committed lines it left pending (a completion's many): the
    // background work takes them up now rather than at its next look. Never waits on the store.
    void lines_left();

    // The step before each of the store's transactions begins: a look at the index, outside any
    // transaction, whenever another program has committed since the last. SQLite refuses the
    // commit of a transaction that read a damaged page, so a damaged index is found here, and
    // the transaction's own step leaves it alone. Under the store lock.
    void before_transaction(Connection& conn);

    // The step before the store's commit of a transaction that wrote lines: the index brought up
    // to date for them, when the look before the transaction found it readable and no other
    // program has committed since. An error of the index's own is no error of the write: its work
    // is rolled back, its keys stay pending and the index is repaired in the background. An error
    // only when the transaction is gone. Under the store lock.
    std::expected<void, DbError> index_own_lines(Connection& conn);

    // The stored lines that may hold one of `texts`, as lines_that_may_hold answers on `conn`; none
    // when the lines must all be read: the index cannot answer, or it failed (which is noted, as
    // failed() notes it).
    std::optional<LineCandidates> candidates(Connection& conn,
                                             std::span<const std::u32string_view> texts);

    // A search or a dictionary count is reading meetings' lines whole now: the background's
    // batches grow, so that it commits less often meanwhile.
    void searching() {
        searched_at_.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                           std::memory_order_relaxed);
    }

  private:
    class Loop;
    template <class F>
    auto locked(F&& f) -> decltype(f(std::declval<Connection&>()));
    // Waits `time`, less when told of work; true when the thread is to end.
    bool pause(std::chrono::steady_clock::duration time);
    // Not ready and not read from here, and reset in the background.
    void mark_damaged();

    std::mutex& store_lock_;
    Connection& store_conn_;
    const ChangeLog& changes_;
    // The data version of the last look before a transaction, none to look again (after a
    // repair), and what the look met when it could not read the index. Under the store lock.
    std::optional<std::int64_t> looked_version_;
    std::optional<DbError> looked_error_;

    // Guards the thread and the flags below it; held around the start's store call (the store
    // lock stays innermost), never taken under the store lock.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // The store's own transaction left keys pending; set under `mutex_`, so that no wake is lost.
    bool lines_left_ = false;
    std::thread thread_;
    // Held by stop() across the join, so that every stop returns after the thread ended.
    std::mutex joining_;
    std::atomic<std::chrono::steady_clock::rep> searched_at_{0};
    std::atomic<bool> ready_ = false;
    std::atomic<bool> damaged_ = false;
    // From a damage found until the repair's reset: reads go to the lines and the store's
    // writes leave the index alone, also while the thread is still busy with another step.
    std::atomic<bool> unusable_ = false;
    std::atomic<std::uint64_t> lines_indexed_ = 0;
    std::atomic<std::uint64_t> lines_total_ = 0;
    std::atomic<std::uint64_t> resets_ = 0;
};

}  // namespace sorvenda::store
