#pragma once
// What is kept between reads of the store, and the one rule it is kept by.
//
// Everything kept is owned by the store (`MeetingStore::kept<T>()`), made on first use and gone
// with the store. Each keeping names the tables it is built from and follows their change marker
// (store/changes.h): a write to any other table leaves it as it is, and a new write needs
// nothing of it. The rule: what is kept goes with a marker read before the first read it was
// built from (inside the same transaction where it is one), so that a write after the marker
// always moves it; while a later marker equals it, what is kept is handed out again. A keeping
// by meeting reads again only the meetings whose rows changed since (`changes_since`,
// `KeptByMeeting`).
// docs/architecture.md lists every keeping with its tables.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/changes.h"
#include "store/store.h"
#include "store/store_error.h"

namespace sorvenda::store {

// The marker of `tables`, read in a transaction of its own.
std::expected<ChangeMarker, StoreError> change_marker(const MeetingStore& store, Tables tables);
// The same inside the caller's transaction; its first read, so that it names what the
// transaction reads.
std::expected<ChangeMarker, StoreError> change_marker(const MeetingStore& store, Transaction& tx,
                                                      Tables tables);

// The marker of `tables` now and, against `since`, what a keeping by meeting reads again.
struct Changes {
    ChangeMarker now;
    // The meetings whose rows changed meanwhile, sorted, each once: none when that cannot be told
    // or nothing was kept (read every meeting again).
    std::optional<std::vector<std::int64_t>> meetings;
    // Nothing changed since `since`: what was kept under it is handed out as it is.
    bool unchanged = false;

    // Takes out of `kept`, a map by meeting, what must be read again.
    template <class Map>
    void drop_stale(Map& kept) const {
        if (!meetings) {
            kept.clear();
            return;
        }
        for (const std::int64_t meeting : *meetings)
            kept.erase(meeting);
    }
};
std::expected<Changes, StoreError> changes_since(const MeetingStore& store, Transaction& tx,
                                                 Tables tables,
                                                 const std::optional<ChangeMarker>& since);
std::expected<Changes, StoreError> changes_since(const MeetingStore& store, Tables tables,
                                                 const std::optional<ChangeMarker>& since);

// Values built from `tables` by meeting and kept by the rule. Not thread-safe: its owner's lock
// guards it.
template <class V>
class KeptByMeeting {
  public:
    explicit KeptByMeeting(Tables tables) : tables_(tables) {}

    // What changed since the values were kept. Unless nothing did, the stale values are dropped
    // and nothing counts as kept until `keep`, so that a read that fails midway leaves no value
    // under a marker; a marker that cannot be read leaves nothing kept.
    std::expected<Changes, StoreError> update(const MeetingStore& store, Transaction& tx) {
        return updated(changes_since(store, tx, tables_, marker_));
    }
    // The same in a transaction of its own.
    std::expected<Changes, StoreError> update(const MeetingStore& store) {
        return updated(changes_since(store, tables_, marker_));
    }
    // The stale meetings have been read again: the values are kept under `changes.now`.
    void keep(const Changes& changes) { marker_ = changes.now; }
    void forget() {
        marker_.reset();
        values_.clear();
    }

    std::unordered_map<std::int64_t, V>& values() { return values_; }

  private:
    std::expected<Changes, StoreError> updated(std::expected<Changes, StoreError> changes) {
        if (!changes) {
            forget();
        } else if (!changes->unchanged) {
            marker_.reset();
            changes->drop_stale(values_);
        }
        return changes;
    }

    const Tables tables_;
    std::optional<ChangeMarker> marker_;  // none: nothing kept
    std::unordered_map<std::int64_t, V> values_;
};

// One value built from `tables` and kept by the rule, shared as it is: a reader holds it as long
// as it needs, also after it was replaced. Thread-safe: its lock is held across a build, so that
// a change is built once when several threads ask at once; it is taken before the store lock.
template <class T>
class KeptValue {
  public:
    explicit KeptValue(Tables tables) : tables_(tables) {}

    // The value kept while the tables stand still; else `build()` → std::expected<T,
    // StoreError>, kept under the marker read before it. A failed build keeps nothing.
    template <class Build>
    std::expected<std::shared_ptr<const T>, StoreError> read(const MeetingStore& store,
                                                             Build&& build) {
        std::scoped_lock lock(mutex_);
        // A marker that cannot be read only means nothing is kept: the build answers.
        auto now = change_marker(store, tables_);
        if (now && marker_ == *now)
            return value_;
        marker_.reset();
        value_.reset();
        auto built = build();
        if (!built)
            return std::unexpected(std::move(built.error()));
        auto value = std::make_shared<const T>(std::move(*built));
        if (now) {
            marker_ = *now;
            value_ = value;
        }
        return value;
    }

  private:
    const Tables tables_;
    std::mutex mutex_;
    std::optional<ChangeMarker> marker_;  // none: nothing kept
    std::shared_ptr<const T> value_;
};

}  // namespace sorvenda::store
