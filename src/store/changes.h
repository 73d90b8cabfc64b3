#pragma once
// The one change signal of the store, which everything kept between reads follows (store/kept.h).
//
// The connection's pre-update hook counts every row written to each table of the store, also
// rows a REPLACE removes, rows of a table emptied whole and rows rolled back after, and logs the
// meeting each row belongs to. Another connection's commits and schema changes are told by the
// file's data and schema versions. A marker names all of it for a set of tables: while the
// marker stands still, nothing those tables hold has changed.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "store/db.h"

struct sqlite3;

namespace sorvenda::store {

// Every table of the store.
enum class Table : std::uint8_t {
    meetings,
    transcript_lines,
    stage_segments,
    stage_voice_spans,
    speaker_names,
    settings,
    minutes,
    custom_formats,
    exported_files,
    auto_save_failures,
    speaker_merges,
    dictionary_entries,
    bookmarks,
    done,
};
inline constexpr std::size_t kTables = 14;

// A set of tables.
class Tables {
  public:
    constexpr Tables(std::initializer_list<Table> tables) {
        for (Table table : tables)
            bits_ |= bit(table);
    }
    constexpr bool has(Table table) const { return (bits_ & bit(table)) != 0; }
    constexpr bool operator==(const Tables&) const = default;

  private:
    static constexpr std::uint32_t bit(Table table) {
        return std::uint32_t{1} << static_cast<unsigned>(table);
    }
    std::uint32_t bits_ = 0;
};

// The rows written through one connection, counted by the table, and the last meetings they
// belong to. Only under the store lock, as the connection's writes are.
class ChangeLog {
  public:
    ChangeLog() = default;
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    // Counts the connection's writes from now on; the log must outlive the connection.
    void watch(sqlite3* conn);

    std::uint64_t rows(Table table) const { return rows_[static_cast<std::size_t>(table)]; }
    // Rows logged so far, of every table.
    std::uint64_t logged() const { return logged_; }
    // The meetings of the rows of `tables` logged from the `since`-th on, sorted, each once; none
    // when the log no longer holds them all, or when one of those rows belongs to no meeting.
    std::optional<std::vector<std::int64_t>> meetings_since(Tables tables,
                                                            std::uint64_t since) const;

    // The stamp of other connections' commits for the connection's data version `version`: it
    // moves whenever the version does, except over a commit absorbed below, and never goes back.
    // `counter`, when given, is the file's change counter read after the version
    // (read_change_counter).
    std::int64_t data_stamp(std::int64_t version,
                            std::optional<std::uint32_t> counter = std::nullopt) const;
    // For a connection of the program's own beside this one that writes no table a keeping
    // follows (the text index's background work): the version this connection reads before that
    // connection's transaction, then, once it committed and no other connection committed
    // meanwhile, its commit absorbed: the version read after it names the same stamp, unless a
    // stamp was read between them.
    std::int64_t note_version(std::int64_t version) const;
    // Right after that connection's commit, when it still saw no other connection's, with the
    // file's change counter that commit left: until the absorb, a read that meets the new version
    // and the same counter (no commit came since) takes it as absorbed already, so that a read
    // between the commit and the absorb moves no stamp. Any thread, without the store's lock.
    void committed_alone(std::int64_t noted, std::uint32_t counter) const;
    // Whether a commit was told alone and not absorbed yet: a stamp read then wants the counter.
    bool told_alone() const { return alone_noted_.load() != kNoVersion; }
    // `alone`: that connection saw no other's commit up to now, under the store's lock. When one
    // came after all, a commit a read took as absorbed moves the stamp now.
    void absorb(std::int64_t noted, std::int64_t version, bool alone) const;

  private:
    static void written(void* log, sqlite3* conn, int operation, const char* db, const char* table,
                        long long old_rowid, long long new_rowid);
    void add(Table table, std::optional<std::int64_t> meeting);

    static constexpr std::size_t kSize = 4096;
    static constexpr std::int64_t kNoMeeting = -1;
    struct Entry {
        std::int64_t meeting = kNoMeeting;
        Table table = Table::meetings;
    };
    std::array<std::uint64_t, kTables> rows_{};
    std::uint64_t logged_ = 0;
    std::array<Entry, kSize> entries_{};
    mutable std::optional<std::int64_t> version_seen_;
    mutable std::int64_t data_stamp_ = 0;
    static constexpr std::int64_t kNoVersion = std::numeric_limits<std::int64_t>::min();
    mutable std::atomic<std::int64_t> alone_noted_{kNoVersion};
    mutable std::atomic<std::uint32_t> alone_counter_{0};  // set before alone_noted_
    mutable bool absorbed_early_ = false;
};

// What a set of tables looked like at one moment: its rows written through the store's
// connection, the stamp of its data version (another connection's commits) and the schema
// version.
struct ChangeMarker {
    std::array<std::uint64_t, kTables> rows{};  // 0 for a table not followed
    std::uint64_t logged = 0;                   // where the log stood; not part of the state
    std::int64_t data_stamp = 0;
    std::int64_t schema_stamp = 0;

    // The same state of the tables followed.
    bool operator==(const ChangeMarker& other) const {
        return rows == other.rows && data_stamp == other.data_stamp &&
               schema_stamp == other.schema_stamp;
    }
};

// The file's data version as `conn` sees it: it moves with every commit of another connection,
// never with the connection's own. The one read of SQLite's change signal.
std::expected<std::int64_t, DbError> read_data_version(Connection& conn);

// The change counter in the file's header, which every commit of any connection moves; none when
// the file is not in rollback-journal mode (WAL leaves the counter as it is) or the header cannot
// be read.
std::optional<std::uint32_t> read_change_counter(Connection& conn);

// The stamp of other connections' commits (ChangeLog::data_stamp) as the store's connection
// `conn` sees them now. Under the store lock.
std::expected<std::int64_t, DbError> read_data_stamp(Connection& conn, const ChangeLog& log);

// The marker of `tables` now. Inside a transaction, the first read of it starts the read, so the
// versions are those of what the transaction reads. Under the store lock.
std::expected<ChangeMarker, DbError> read_change_marker(Connection& conn, const ChangeLog& log,
                                                        Tables tables);

// The meetings whose rows of `tables` changed from `since` to `now`, sorted, each once; none when
// that cannot be told (another connection's commit or a schema change came between, or the log no
// longer holds those rows): then everything is read again. Under the store lock.
std::optional<std::vector<std::int64_t>> meetings_changed(const ChangeLog& log, Tables tables,
                                                          const ChangeMarker& since,
                                                          const ChangeMarker& now);

}  // namespace sorvenda::store
