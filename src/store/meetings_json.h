#pragma once
// JSON forms of meeting records for the page. Include <nlohmann/json.hpp> where the result is
// used.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "meeting_core/meeting/schedule_label.h"
#include "store/meetings.h"
#include "store/store.h"
#include "store/store_error.h"

namespace sorvenda::store {

// {"id", "title", "started_at", "duration_seconds", "status", "form", "scheduled"} in that order;
// "scheduled" is the label object or null. `scheduled_at` is never part of it.
nlohmann::ordered_json serialize_meeting_record(const MeetingRecord& record);
nlohmann::ordered_json serialize_meeting_status(MeetingStatus status);
nlohmann::ordered_json serialize_meeting_form(MeetingForm form);

// Appends the compact JSON text of serialize_meeting_record(record), byte for byte as
// base::dump_json_compact writes it, without building the JSON value: for the whole list, which
// the page asks for again and again.
void append_meeting_record_json(std::string& out, const MeetingRecord& record);

// A string or an integer appended as dump_json_compact writes it, for other replies written as
// text.
void append_json_string(std::string& out, std::string_view text);
void append_json_integer(std::string& out, std::int64_t value);
// The items as a JSON array, each written by `append_item(out, item)`.
template <class Items, class AppendItem>
void append_json_array(std::string& out, const Items& items, AppendItem&& append_item) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += ',';
        first = false;
        append_item(out, item);
    }
    out += ']';
}

// What moves whenever the database's content may have changed: the rows that the connection has
// inserted, updated or deleted (every thread writes through the one connection, a rolled-back
// change counts too), commits by any other connection, and schema changes.
struct DatabaseMarker {
    std::int64_t own_changes = 0;
    std::int64_t data_version = 0;
    std::int64_t schema_version = 0;
    bool operator==(const DatabaseMarker&) const = default;
};
std::expected<DatabaseMarker, StoreError> database_marker(const MeetingStore& store);
// The same, read on the connection by a caller that holds the store lock.
std::expected<DatabaseMarker, StoreError> database_marker_on(Connection& conn);

// What moves whenever one table's rows may have changed: the rows of it that the store's
// connection has written, commits by any other connection, and schema changes.
struct TableMarker {
    std::uint64_t rows_written = 0;
    std::int64_t data_version = 0;
    std::int64_t schema_version = 0;
    bool operator==(const TableMarker&) const = default;
};
// Read inside the caller's transaction, so that it names the state the transaction reads.
std::expected<TableMarker, StoreError> table_marker(const MeetingStore& store, Transaction& tx,
                                                    CountedTable table);

// The integer a PRAGMA answers (0 without a row), through the statement the connection keeps for
// it; the caller holds the store lock.
std::expected<std::int64_t, DbError> pragma_integer(Connection& conn, std::string_view pragma);

// The whole meeting list as JSON text, byte for byte as append_meeting_record_json writes each
// record inside "[" … "]" in the order of visit_meetings. The text without the schedule labels is
// kept between reads and used again while the database marker stands still; the labels, which
// move with the clock, are written anew on every read. Thread-safe; its lock is a leaf that is
// held around store operations (the store lock stays innermost).
class MeetingListText {
  public:
    // The label of a meeting's scheduled time.
    using LabelOf = std::function<meeting::ScheduleLabel(std::int64_t scheduled_at)>;

    std::expected<std::string, StoreError> read(const MeetingStore& store, const LabelOf& label_of);

  private:
    // Text up to a scheduled meeting's label, and that meeting's time.
    struct Piece {
        std::string text;
        std::int64_t scheduled_at = 0;
    };
    std::mutex mutex_;
    std::optional<DatabaseMarker> marker_;  // none: nothing kept
    std::vector<Piece> pieces_;
    std::string tail_;
};

// A text built from the store alone, kept between reads and handed out again while the database
// marker stands still. Thread-safe; its lock is a leaf that is held around store operations (the
// store lock stays innermost).
class KeptText {
  public:
    using Build = std::function<std::expected<std::string, StoreError>()>;

    std::expected<std::string, StoreError> read(const MeetingStore& store, const Build& build);

  private:
    std::mutex mutex_;
    std::optional<DatabaseMarker> marker_;  // none: nothing kept
    std::string text_;
};

}  // namespace sorvenda::store
