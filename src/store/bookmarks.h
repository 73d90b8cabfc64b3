#pragma once
// Bookmarks: instants the user marked while recording, one row per instant, written the moment
// each is set so that they survive a crash. Instants are milliseconds from the start of the
// meeting's recording. Every failure is `StoreError` `Sqlite`.

#include <cstdint>
#include <expected>
#include <vector>

#include "store/store.h"

namespace sorvenda::store {

// The result of adding a bookmark. A repeated instant and a full meeting store nothing.
class BookmarkOutcome {
  public:
    enum class Kind { Added, AlreadyThere, Full };

    // Stored; `count` is the meeting's number of bookmarks afterwards.
    static BookmarkOutcome added(std::uint64_t count) { return {Kind::Added, count}; }
    // The instant was already marked; `count` is the meeting's number of bookmarks.
    static BookmarkOutcome already_there(std::uint64_t count) {
        return {Kind::AlreadyThere, count};
    }
    static BookmarkOutcome full() { return {Kind::Full, 0}; }

    Kind kind() const { return kind_; }
    // The count of `Added` and `AlreadyThere`; 0 for `Full`, which carries none.
    std::uint64_t count() const { return count_; }

    friend bool operator==(const BookmarkOutcome&, const BookmarkOutcome&) = default;

  private:
    BookmarkOutcome(Kind kind, std::uint64_t count) : kind_(kind), count_(count) {}
    Kind kind_;
    std::uint64_t count_;
};

// Adds a bookmark unless the instant is already marked (checked first, so a full meeting still
// answers `AlreadyThere` for it) or the meeting holds `limit` bookmarks. Checks neither that the
// meeting exists nor its status. Instants above the signed 64-bit range are stored as its maximum.
std::expected<BookmarkOutcome, StoreError> insert_bookmark(const MeetingStore& store,
                                                           std::int64_t meeting_id,
                                                           std::uint64_t at_ms,
                                                           std::uint64_t limit);

// The meeting's number of bookmarks, on the caller's open transaction.
std::expected<std::uint64_t, StoreError> count_bookmarks(Transaction& tx, std::int64_t meeting_id);

// The meeting's bookmarks in ascending order; a negative stored instant reads as 0.
std::expected<std::vector<std::uint64_t>, StoreError> read_bookmarks(const MeetingStore& store,
                                                                     std::int64_t meeting_id);

}  // namespace sorvenda::store
