#pragma once
// The connections to the store's file beside the store's own, in one place: reads that run long
// go through one of these, so that the store lock is not held while they run and the window's
// reads and writes go on meanwhile.
//
// The connections are opened once and kept by the store, each lent to one user at a time, and
// kept while the file at the database's name is the one they have open; one that is not, or that
// comes back in doubt, is closed, and the next user opens another. When the file cannot be opened
// again (no file, or another file at its name), the store's own connection serves, under its
// lock. Every connection waits for another's lock as the store's own does (store/db.h).

#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "store/db.h"
#include "store/store.h"
#include "store/store_error.h"

namespace sorvenda::store {

struct BesideConnections;

// A connection beside the store's, lent until this is gone; or, when none can be had, the store's
// own under its lock. Used by one thread at a time; the store outlives it.
class BesideConnection {
  public:
    explicit BesideConnection(const MeetingStore& store);
    ~BesideConnection();
    BesideConnection(BesideConnection&& other) noexcept;
    BesideConnection& operator=(BesideConnection&&) = delete;
    BesideConnection(const BesideConnection&) = delete;
    BesideConnection& operator=(const BesideConnection&) = delete;

    // The connection of its own; none when the store's serves.
    Connection* own() { return conn_ ? &*conn_ : nullptr; }

    // `f(Connection&)`, each of its statements a read of its own: on the connection of its own,
    // or on the store's under its lock.
    template <class F>
    auto read_each(F&& f) -> std::invoke_result_t<F, Connection&> {
        if (!conn_)
            return store_.locked(std::forward<F>(f));
        return f(*conn_);
    }

    // `f(Connection&)` in one read transaction, where every statement sees the same state of the
    // file: of the connection of its own, or the store's (`MeetingStore::read_transaction`). `f`
    // returns std::expected<T, StoreError>. Only reads run: a commit that fails is rolled back
    // and `f`'s answer stands.
    template <class F>
    auto read(F&& f) -> std::invoke_result_t<F, Connection&> {
        using Result = std::invoke_result_t<F, Connection&>;
        if (!conn_)
            return store_.read_transaction([&](Transaction& tx) { return f(tx.conn()); });
        if (auto begun = conn_->execute_batch("BEGIN"); !begun)
            return Result(std::unexpect, StoreError::sqlite(std::move(begun.error())));
        Result result = f(*conn_);
        end_read();
        return result;
    }

    // Begins a read transaction on the connection of its own, for reads made one by one until
    // end_read; false when the store's serves or it cannot begin (each read is then its own).
    bool begin_read();
    // Ends the read transaction begun, if one is open.
    void end_read();

  private:
    const MeetingStore& store_;
    std::shared_ptr<BesideConnections> kept_;
    std::optional<Connection> conn_;
};

}  // namespace sorvenda::store
