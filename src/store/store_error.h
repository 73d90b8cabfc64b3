#pragma once
// The error of every store operation, and the shared texts built on it: the detail form and the
// one full-disk test that lets each caller answer a full disk with its own fixed sentence.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/errors.h"
#include "store/db_error.h"
#include "store/refused_file.h"
#include "store/store_place.h"

namespace sorvenda::store {

// What a write the full disk refused says where the caller has no sentence of its own for it.
inline constexpr std::string_view kDiskFullSaveText =
    "空き容量が足りなくなりました。空きを作ってから、もう一度保存してください。";
// What every write says once the database's file was replaced at its name while the store had it
// open (a backup restored, a sync tool's copy): the write went nowhere.
inline constexpr std::string_view kDatabaseReplacedText =
    "会議の保存先のファイルが、ソルベダを開いている間に別のファイルに置き換えられたので、保存できませんでした。ソルベダを開き直してください。";

class StoreError {
  public:
    enum class Kind { Sqlite, Folder, Files };

    // A failed open (SQLITE_CANTOPEN) takes the file the file layer refused on this thread, when
    // that file is still refused.
    static StoreError sqlite(store::DbError error);
    // SQLite's failed open, for a file refused before SQLite was asked.
    static StoreError refused(RefusedFile file);
    static StoreError folder(base::IoError error) {
        return StoreError(Kind::Folder, std::move(error));
    }
    static StoreError files(base::IoError error) {
        return StoreError(Kind::Files, std::move(error));
    }

    Kind kind() const { return kind_; }
    // The database error of a Sqlite error, else null.
    const store::DbError* db_error() const { return std::get_if<store::DbError>(&payload_); }
    // The file error of a Folder or Files error, else null.
    const base::IoError* io_error() const { return std::get_if<base::IoError>(&payload_); }
    // The refused file behind a Sqlite error, else null.
    const RefusedFile* refused_file() const { return refused_ ? &*refused_ : nullptr; }
    // What the start found of the place it could not write (a read-only disk, a full one, ...):
    // its sentences follow the message.
    StoreError with_place(StorePlace place) && {
        place_ = std::move(place);
        return std::move(*this);
    }
    const StorePlace* place() const { return place_ ? &*place_ : nullptr; }

    // "会議の保存先を扱えません: {}" (kDatabaseReplacedText for a write the replaced file
    // refused, refused_file_text for a refused file; for a lock another program held,
    // database_busy_cause and what to do after "。"), "会議の保存先のフォルダを作れません: {}",
    // "会議の録音のファイルを読めません: {}"; with a place, "。" and store_place_text after it.
    std::string message() const;
    // The variant's name with its payload: `Sqlite(DbError { code: 1, message: "…" })`.
    std::string debug() const;

    bool operator==(const StoreError&) const = default;

  private:
    StoreError(Kind kind, std::variant<store::DbError, base::IoError> payload)
        : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::variant<store::DbError, base::IoError> payload_;
    std::optional<RefusedFile> refused_;
    std::optional<StorePlace> place_;
};

// The cause alone: SQLite's own text, or the file error's text (never the store's sentence).
std::string failure_detail_text(const StoreError& error);
std::string failure_detail_text(const base::IoError& error);

bool is_disk_full(const StoreError& error);
bool is_disk_full(const base::IoError& error);

// The database's file was replaced at its name while open (is_database_moved_db).
bool is_database_replaced(const StoreError& error);

// Another program held the database's lock longer than the wait (is_database_busy_db).
bool is_database_busy(const StoreError& error);

// What a lock another program holds is told as: the file, and that another program uses it.
std::string database_busy_cause(const StoreError& error);

// `full_disk_text` when the disk is full, kDatabaseReplacedText when the file was replaced,
// refused_file_text for a refused file, else the sentence with the cause in the detail form (for
// a lock another program held, database_busy_cause).
std::string store_failure_text(std::string_view sentence, const StoreError& error,
                               std::string_view full_disk_text);

// What the page reads of a store error that has no sentence of the caller's own, for every
// command: kDiskFullSaveText when the disk is full, else message().
std::string store_refusal_text(const StoreError& error);

}  // namespace sorvenda::store
