/*
 * Turns a store failure into the texts a user reads and the tests that choose between them. An
 * error holds either a database error or a file error, and its kind is set along with that
 * payload, so the code here picks the pointer by kind or tries the database one first. A refused
 * file and a place may be added to it. `message()` words the failure alone, while
 * `store_failure_text` and `store_refusal_text` test for a full disk first and fit the result to
 * the caller's sentence.
 */
#include "store/store_error.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace sorvenda::store {
namespace {

// The file another program holds, as the user finds it.
std::string busy_file(const DbError& error) {
    if (error.file.empty())
        return "会議の保存先のファイル";
    return fmt::format("会議の保存先のファイル「{}」", error.file);
}

}  // namespace

StoreError StoreError::sqlite(store::DbError error) {
    // Read before the move below, which may leave `error` without its code.
    const bool open_failed = error.primary_code() == SQLITE_CANTOPEN;
    StoreError made(Kind::Sqlite, std::move(error));
    // Only a failed open takes the thread's refused file; after another failure it would name a
    // file that has nothing to do with it.
    if (open_failed)
        made.refused_ = take_refused_file();
    return made;
}

StoreError StoreError::refused(RefusedFile file) {
    StoreError made(Kind::Sqlite, DbError{SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN)});
    made.refused_ = std::move(file);
    return made;
}

std::string StoreError::message() const {
    std::string text;
    switch (kind_) {
        case Kind::Sqlite:
            // This return and the next leave out `place_`: their texts stand as whole sentences.
            if (refused_)
                return refused_file_text(*refused_);
            if (is_database_moved_db(*db_error()))
                return std::string(kDatabaseReplacedText);
            text = fmt::format("会議の保存先を扱えません: {}", db_error()->text());
            if (is_database_busy_db(*db_error())) {
                text += fmt::format(
                    "。{}を、ほかのプログラムが使っているので、いまは読み書きできません。そのプロ"
                    "グラムを閉じるか、使い終わるのを待ってから、もう一度お試しください。",
                    busy_file(*db_error()));
            }
            break;
        case Kind::Folder:
            text = fmt::format("会議の保存先のフォルダを作れません: {}", io_error()->text());
            break;
        case Kind::Files:
            text = fmt::format("会議の録音のファイルを読めません: {}", io_error()->text());
            break;
    }
    // A folder error with a place reads "会議の保存先のフォルダを作れません: <cause>。<place sentences>".
    if (place_)
        text += "。" + store_place_text(*place_);
    return text;
}

std::string StoreError::debug() const {
    if (const auto* db = db_error()) {
        return fmt::format("Sqlite(DbError {{ code: {}, message: {:?} }})", db->extended_code,
                           db->message);
    }
    const auto* io = io_error();
    const char* name = kind_ == Kind::Folder ? "Folder" : "Files";
    // Code 0 means no system error lies behind it, so only the message is printed.
    if (io->os_code != 0) {
        return fmt::format("{}(Os {{ code: {}, message: {:?} }})", name, io->os_code, io->text());
    }
    return fmt::format("{}(Custom {{ message: {:?} }})", name, io->message);
}

std::string failure_detail_text(const StoreError& error) {
    if (const auto* db = error.db_error())
        return db->text();
    return error.io_error()->text();
}

std::string failure_detail_text(const base::IoError& error) {
    return error.text();
}

bool is_disk_full(const StoreError& error) {
    if (const auto* db = error.db_error())
        return store::is_disk_full_db(*db);
    return base::is_disk_full_io(*error.io_error());
}

bool is_disk_full(const base::IoError& error) {
    return base::is_disk_full_io(error);
}

bool is_database_replaced(const StoreError& error) {
    const auto* db = error.db_error();
    return db != nullptr && store::is_database_moved_db(*db);
}

bool is_database_busy(const StoreError& error) {
    const auto* db = error.db_error();
    return db != nullptr && store::is_database_busy_db(*db);
}

std::string database_busy_cause(const StoreError& error) {
    const auto* db = error.db_error();
    // A folder or file error has no database error; the empty `DbError` makes `busy_file` give the
    // general name.
    return fmt::format("{}を、ほかのプログラムが使っています",
                       db != nullptr ? busy_file(*db) : busy_file(DbError{}));
}

std::string store_failure_text(std::string_view sentence, const StoreError& error,
                               std::string_view full_disk_text) {
    // The order decides which cause wins. The first three answers replace `sentence` entirely;
    // only a busy database and the plain cause are put after it.
    if (is_disk_full(error))
        return std::string(full_disk_text);
    if (is_database_replaced(error))
        return std::string(kDatabaseReplacedText);
    if (const auto* refused = error.refused_file())
        return refused_file_text(*refused);
    if (is_database_busy(error))
        return base::with_text_detail(sentence, database_busy_cause(error));
    return base::with_text_detail(sentence, failure_detail_text(error));
}

std::string store_refusal_text(const StoreError& error) {
    // Tested here because `message()` has no wording of its own for a full disk.
    if (is_disk_full(error))
        return std::string(kDiskFullSaveText);
    return error.message();
}

}  // namespace sorvenda::store
