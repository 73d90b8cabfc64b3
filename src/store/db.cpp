#include "store/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/folder_fd.h"
#include "store/refused_file.h"
#include "store/text_tokenizer.h"

namespace sorvenda::store {

DbError column_conversion_error(int column_index, std::string_view detail) {
    return DbError{
        kConversionFailureCode,
        fmt::format("Conversion error from type Text at index: {}, {}", column_index, detail)};
}

DbError parameter_conversion_error(std::string_view detail) {
    return DbError{kConversionFailureCode, fmt::format("ToSql conversion failure: {}", detail)};
}

void SqliteCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}
void StatementFinalizer::operator()(sqlite3_stmt* stmt) const {
    sqlite3_finalize(stmt);
}

namespace {

DbError error_of(sqlite3* db, int rc) {
    const char* msg = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    // sqlite3_errmsg describes the most recent failure; fall back to the code's own text.
    DbError error{rc, msg != nullptr ? std::string(msg) : std::string(sqlite3_errstr(rc))};
    if (is_database_busy_db(error) && db != nullptr) {
        // The user is told which file another program holds, by its name outside this process.
        const char* name = sqlite3_db_filename(db, "main");
        if (name != nullptr && *name != '\0') {
            auto outside = base::outside_path(name);
            error.file = outside ? outside->string() : std::string(name);
        }
    }
    return error;
}

}  // namespace

void Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_.get(), index, value);
    if (rc != SQLITE_OK && bind_error_ == 0)
        bind_error_ = rc;
}

void Statement::bind(int index, std::string_view value) {
    // SQLite binds a null pointer as NULL: an empty view must still be the empty text.
    const char* data = value.data() != nullptr ? value.data() : "";
    const int rc =
        sqlite3_bind_text64(stmt_.get(), index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK && bind_error_ == 0)
        bind_error_ = rc;
}

void Statement::bind(int index, std::nullopt_t) {
    const int rc = sqlite3_bind_null(stmt_.get(), index);
    if (rc != SQLITE_OK && bind_error_ == 0)
        bind_error_ = rc;
}

std::expected<bool, DbError> Statement::step() {
    sqlite3* db = sqlite3_db_handle(stmt_.get());
    if (bind_error_ != 0)
        return std::unexpected(error_of(db, bind_error_));
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return std::unexpected(error_of(db, sqlite3_extended_errcode(db)));
}

void Statement::reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
    bind_error_ = 0;
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

Statement::ColumnType Statement::type(int column) const {
    switch (sqlite3_column_type(stmt_.get(), column)) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Float;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

namespace {

const char* type_name(Statement::ColumnType type) {
    switch (type) {
        case Statement::ColumnType::Integer:
            return "Integer";
        case Statement::ColumnType::Float:
            return "Real";
        case Statement::ColumnType::Text:
            return "Text";
        case Statement::ColumnType::Blob:
            return "Blob";
        case Statement::ColumnType::Null:
            return "Null";
    }
    return "Null";
}

DbError invalid_column_type(sqlite3_stmt* stmt, int column, Statement::ColumnType type) {
    const char* name = sqlite3_column_name(stmt, column);
    return DbError{kConversionFailureCode,
                   fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type),
                               column, name != nullptr ? name : "")};
}

}  // namespace

std::expected<std::int64_t, DbError> Statement::checked_int64(int column) const {
    const auto t = type(column);
    if (t != ColumnType::Integer)
        return std::unexpected(invalid_column_type(stmt_.get(), column, t));
    return int64(column);
}

std::expected<std::optional<std::int64_t>, DbError> Statement::checked_opt_int64(int column) const {
    if (type(column) == ColumnType::Null)
        return std::optional<std::int64_t>{};
    return checked_int64(column);
}

std::expected<std::string, DbError> Statement::checked_text(int column) const {
    const auto t = type(column);
    if (t != ColumnType::Text)
        return std::unexpected(invalid_column_type(stmt_.get(), column, t));
    return text(column);
}

std::expected<std::optional<std::string>, DbError> Statement::checked_opt_text(int column) const {
    if (type(column) == ColumnType::Null)
        return std::optional<std::string>{};
    return checked_text(column);
}

namespace {

template <class T>
std::expected<void, DbError> store_into(std::expected<T, DbError> value, T& out) {
    if (!value)
        return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
}

}  // namespace

std::expected<void, DbError> Statement::checked_into(int column, std::int64_t& out) const {
    return store_into(checked_int64(column), out);
}

std::expected<void, DbError> Statement::checked_into(int column,
                                                     std::optional<std::int64_t>& out) const {
    return store_into(checked_opt_int64(column), out);
}

std::expected<void, DbError> Statement::checked_into(int column, std::string& out) const {
    return store_into(checked_text(column), out);
}

std::expected<void, DbError> Statement::checked_into(int column,
                                                     std::optional<std::string>& out) const {
    return store_into(checked_opt_text(column), out);
}

std::int64_t Statement::int64(int column) const {
    return sqlite3_column_int64(stmt_.get(), column);
}

std::optional<std::int64_t> Statement::opt_int64(int column) const {
    if (is_null(column))
        return std::nullopt;
    return int64(column);
}

std::string Statement::text(int column) const {
    const auto* p = sqlite3_column_text(stmt_.get(), column);
    if (p == nullptr)
        return {};
    const int n = sqlite3_column_bytes(stmt_.get(), column);
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::string_view Statement::text_view(int column) const {
    const auto* p = sqlite3_column_text(stmt_.get(), column);
    if (p == nullptr)
        return {};
    const int n = sqlite3_column_bytes(stmt_.get(), column);
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

std::optional<std::string> Statement::opt_text(int column) const {
    if (is_null(column))
        return std::nullopt;
    return text(column);
}

std::expected<Statement, DbError> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error_of(db_.get(), sqlite3_extended_errcode(db_.get())));
    }
    return Statement(stmt);
}

std::expected<Statement*, DbError> Connection::cached(std::string_view sql) {
    if (auto it = cached_.find(sql); it != cached_.end()) {
        it->second.reset();
        return &it->second;
    }
    auto prepared = prepare(sql);
    if (!prepared)
        return std::unexpected(prepared.error());
    return &cached_.emplace(std::string(sql), std::move(*prepared)).first->second;
}

std::expected<void, DbError> Connection::execute_batch(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        DbError e{sqlite3_extended_errcode(db_.get()), err != nullptr ? err : sqlite3_errstr(rc)};
        sqlite3_free(err);
        return std::unexpected(std::move(e));
    }
    return {};
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_.get());
}
bool Connection::autocommit() const {
    return sqlite3_get_autocommit(db_.get()) != 0;
}
DbError Connection::last_error() const {
    return error_of(db_.get(), sqlite3_extended_errcode(db_.get()));
}
int Connection::changes() const {
    return sqlite3_changes(db_.get());
}

namespace {

// The file layer every connection of the program opens through: the default one, with two
// changes. Every file the unix layer opens goes through `checked_open`, so that what SQLite opens
// by name by itself at any time (its journal above all, in the hot-journal check of every read) is
// judged on the descriptor SQLite then uses. And an absolute name is kept as given rather than
// resolved through its links, so that a name through the data folder's held descriptor
// (/proc/<pid>/fd/<fd>/…) keeps reaching that folder wherever it goes.
constexpr const char* kFileLayerName = "sorvenda";

sqlite3_vfs* base_of(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// Which file a descriptor has open.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

using OpenCall = int (*)(const char*, int, int);
using FstatCall = int (*)(int, struct stat*);

// The unix layer's own calls, from before ours replaced them.
OpenCall base_open = nullptr;
FstatCall base_fstat = nullptr;

// Set by the thread that asks a connection for its file: where its fstat notes what it saw.
thread_local std::optional<FileIdentity>* noted_identity = nullptr;

// SQLite reads randomness from one device and fills a low descriptor with another, by name.
bool sqlite_device(const char* name) {
    return std::strcmp(name, "/dev/urandom") == 0 || std::strcmp(name, "/dev/null") == 0;
}

// Why a file of `st` is not one SQLite may have; 0 when it may, or when there is none yet.
int refusal_of(const struct stat* st) {
    if (st == nullptr)
        return 0;
    if (S_ISDIR(st->st_mode))
        return EISDIR;
    if (S_ISLNK(st->st_mode))
        return ELOOP;
    if (!S_ISREG(st->st_mode))
        return ENXIO;
    return st->st_nlink != 1 ? EMLINK : 0;
}

// Opens without following a link and without waiting on a FIFO, then keeps the descriptor only
// when it is a regular file with one link: a FIFO, a socket, a device or a folder is refused, and
// so is a hard link, through which a write would reach a file outside the folder. The descriptor
// judged is the one SQLite gets; no second one of the file is opened and closed, which would drop
// the locks of the connections already open. A refusal is a failed open, which SQLite reports as
// SQLITE_CANTOPEN.
int open_regular(const char* name, int flags, int mode) {
    // What is refused already is refused unopened, so that refusing a hard link made at the
    // database itself does not close a descriptor of a file whose locks the store holds.
    struct stat st {};
    int refusal = refusal_of(::lstat(name, &st) == 0 ? &st : nullptr);
    if (refusal != 0) {
        note_refused_file(name);
        errno = refusal;
        return -1;
    }
    const int fd = base_open(name, flags | O_NONBLOCK | O_NOFOLLOW, mode);
    if (fd < 0)
        return fd;
    if (::fstat(fd, &st) != 0)
        refusal = errno;
    else if ((refusal = refusal_of(&st)) == 0 && (flags & O_NONBLOCK) == 0) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            refusal = errno;
    }
    if (refusal == 0)
        return fd;
    ::close(fd);
    note_refused_file(name);
    errno = refusal;
    return -1;
}

// The name and error of this thread's last open for reading and writing that failed, while no
// other open came after it.
struct FailedOpen {
    std::string name;
    int error = 0;
};
thread_local FailedOpen failed_read_write;

// As open_regular, and an open for reading only that follows at once a failed open of the same
// name for reading and writing fails as that one did. That is the unix layer's second try, and a
// journal, WAL or shared memory it gets so stays read-only while SQLite has it open: every write
// through it refused long after the file at the name is sound again.
int checked_open(const char* name, int flags, int mode) {
    if (sqlite_device(name))
        return base_open(name, flags, mode);
    FailedOpen failed = std::exchange(failed_read_write, {});
    if ((flags & O_ACCMODE) == O_RDONLY && failed.error != 0 && failed.name == name) {
        errno = failed.error;
        return -1;
    }
    const int fd = open_regular(name, flags, mode);
    if (fd < 0 && (flags & O_ACCMODE) == O_RDWR) {
        const int error = errno;
        failed.name.assign(name);
        failed.error = error;
        failed_read_write = std::move(failed);
        errno = error;
    }
    return fd;
}

// The folder of a journal SQLite created or deleted, opened to sync it; "open" takes files only.
// Not O_NOFOLLOW: the data folder is reached through /proc/<pid>/fd/<fd>.
int open_folder_of(const char* name, int* out) {
    std::string folder(name);
    const std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        folder = ".";
    else
        folder.resize(slash == 0 ? 1 : slash);
    *out = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    return *out >= 0 ? SQLITE_OK : SQLITE_CANTOPEN;
}

// The unix layer's fstat, which also notes what it saw for the thread that asked (open_file_of).
int noting_fstat(int fd, struct stat* st) {
    const int rc = base_fstat(fd, st);
    if (rc == 0 && noted_identity != nullptr)
        *noted_identity = FileIdentity{st->st_dev, st->st_ino};
    return rc;
}

// Puts the calls above in the unix layer's place; false when it has none of them to replace.
bool replace_system_calls(sqlite3_vfs* base) {
    if (base->iVersion < 3 || base->xGetSystemCall == nullptr)
        return false;
    base_open = reinterpret_cast<OpenCall>(base->xGetSystemCall(base, "open"));
    base_fstat = reinterpret_cast<FstatCall>(base->xGetSystemCall(base, "fstat"));
    if (base_open == nullptr || base_fstat == nullptr)
        return false;
    return base->xSetSystemCall(base, "open",
                                reinterpret_cast<sqlite3_syscall_ptr>(checked_open)) == SQLITE_OK &&
           base->xSetSystemCall(base, "openDirectory",
                                reinterpret_cast<sqlite3_syscall_ptr>(open_folder_of)) ==
               SQLITE_OK &&
           base->xSetSystemCall(base, "fstat",
                                reinterpret_cast<sqlite3_syscall_ptr>(noting_fstat)) == SQLITE_OK;
}

int forward_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                 int* out_flags) {
    return base_of(vfs)->xOpen(base_of(vfs), name, file, flags, out_flags);
}

int kept_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    if (name[0] != '/')
        return base_of(vfs)->xFullPathname(base_of(vfs), name, size, out);
    const std::size_t length = std::strlen(name);
    if (length + 1 > static_cast<std::size_t>(size))
        return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

int forward_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
    return base_of(vfs)->xDelete(base_of(vfs), name, sync_dir);
}
// Whether a journal or WAL is there, judged by one look at the name itself: a regular file with
// content, as the unix layer has it. Anything else there fails the statement as opening it would.
// The unix layer counts a FIFO as there and opens it next: while an outside program exchanges a
// FIFO with an empty file, that open gets the empty file, and a connection takes up a WAL that the
// others do not, whose lock then refuses every write of theirs.
int checked_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    if (flags != SQLITE_ACCESS_EXISTS)
        return base_of(vfs)->xAccess(base_of(vfs), name, flags, out);
    *out = 0;
    struct stat st {};
    if (::lstat(name, &st) != 0)
        return SQLITE_OK;
    if (!S_ISREG(st.st_mode)) {
        note_refused_file(name);
        return SQLITE_CANTOPEN;
    }
    *out = st.st_size > 0 ? 1 : 0;
    return SQLITE_OK;
}
void* forward_dl_open(sqlite3_vfs* vfs, const char* name) {
    return base_of(vfs)->xDlOpen(base_of(vfs), name);
}
void forward_dl_error(sqlite3_vfs* vfs, int size, char* out) {
    base_of(vfs)->xDlError(base_of(vfs), size, out);
}
void (*forward_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return base_of(vfs)->xDlSym(base_of(vfs), handle, symbol);
}
void forward_dl_close(sqlite3_vfs* vfs, void* handle) {
    base_of(vfs)->xDlClose(base_of(vfs), handle);
}
int forward_randomness(sqlite3_vfs* vfs, int size, char* out) {
    return base_of(vfs)->xRandomness(base_of(vfs), size, out);
}
int forward_sleep(sqlite3_vfs* vfs, int microseconds) {
    return base_of(vfs)->xSleep(base_of(vfs), microseconds);
}
int forward_current_time(sqlite3_vfs* vfs, double* out) {
    return base_of(vfs)->xCurrentTime(base_of(vfs), out);
}
int forward_last_error(sqlite3_vfs* vfs, int size, char* out) {
    return base_of(vfs)->xGetLastError(base_of(vfs), size, out);
}
int forward_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return base_of(vfs)->xCurrentTimeInt64(base_of(vfs), out);
}

// Registered once, not as the default, after the unix layer's calls are replaced (once for the
// process: every connection, ours or not, opens through them); none when SQLite has no default
// layer to build on.
const char* file_layer() {
    static sqlite3_vfs layer{};
    static const char* registered = []() -> const char* {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (base == nullptr || !replace_system_calls(base))
            return nullptr;
        layer.iVersion = 2;
        layer.szOsFile = base->szOsFile;
        layer.mxPathname = base->mxPathname;
        layer.zName = kFileLayerName;
        layer.pAppData = base;
        layer.xOpen = forward_open;
        layer.xDelete = forward_delete;
        layer.xAccess = checked_access;
        layer.xFullPathname = kept_full_pathname;
        layer.xDlOpen = forward_dl_open;
        layer.xDlError = forward_dl_error;
        layer.xDlSym = forward_dl_sym;
        layer.xDlClose = forward_dl_close;
        layer.xRandomness = forward_randomness;
        layer.xSleep = forward_sleep;
        layer.xCurrentTime = forward_current_time;
        layer.xGetLastError = forward_last_error;
        layer.xCurrentTimeInt64 = forward_current_time_int64;
        if (sqlite3_vfs_register(&layer, 0) != SQLITE_OK)
            return nullptr;
        return kFileLayerName;
    }();
    return registered;
}

// SQLite reads a name that begins with "file:" as a URI (Debian builds it so for every open): a
// relative name gets "./" in front, so that a data folder called "file:…" is a folder like any
// other.
std::string never_a_uri(const std::string& path) {
    if (path.empty() || path == ":memory:" || path.front() == '/')
        return path;
    return "./" + path;
}

// How long a statement waits for another connection's lock, and how often it looks again.
constexpr std::chrono::milliseconds kBusyWait = kStatementLockWait;
constexpr std::chrono::milliseconds kBusyLook{1};

// The budget of the command whose work this thread does, if any.
thread_local std::shared_ptr<LockWaitBudget> lock_wait_budget;

// SQLite's own wait sleeps longer and longer, 100 ms at a time after the first 200 ms: beside a
// program that commits without pause the file is free only for moments between its commits, and
// those looks mostly miss them until the wait gives up. Looking every millisecond finds them.
int wait_for_lock(void*, int tries) {
    // SQLite counts the tries of one wait from 0; one thread waits for one lock at a time.
    thread_local std::chrono::steady_clock::time_point began;
    thread_local std::chrono::steady_clock::time_point looked;
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0)
        began = looked = now;
    if (LockWaitBudget* budget = lock_wait_budget.get()) {
        // A command's statements one after another, or its threads side by side, wait in all no
        // longer than its budget.
        const std::int64_t step = std::chrono::nanoseconds(now - looked).count();
        looked = now;
        if (budget->spent_ns.fetch_add(step) + step >= budget->total.count())
            return 0;
    }
    if (now - began >= kBusyWait)
        return 0;
    std::this_thread::sleep_for(kBusyLook);
    return 1;
}

}  // namespace

LockWaitScope::LockWaitScope(std::chrono::milliseconds total)
    : LockWaitScope(std::make_shared<LockWaitBudget>(total)) {}

LockWaitScope::LockWaitScope(std::shared_ptr<LockWaitBudget> shared)
    : previous_(std::exchange(lock_wait_budget, std::move(shared))) {}

LockWaitScope::~LockWaitScope() {
    lock_wait_budget = std::move(previous_);
}

std::shared_ptr<LockWaitBudget> LockWaitScope::current() {
    return lock_wait_budget;
}

void count_lock_wait(std::chrono::steady_clock::duration waited) {
    if (LockWaitBudget* budget = lock_wait_budget.get())
        budget->spent_ns.fetch_add(std::chrono::nanoseconds(waited).count());
}

namespace {

std::expected<Connection, DbError> open_with_flags(const std::string& name, int flags) {
    const char* layer = file_layer();
    if (layer == nullptr)
        return std::unexpected(DbError{SQLITE_ERROR, "no file layer to open the database with"});
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, layer);
    if (rc != SQLITE_OK) {
        DbError e = error_of(db, db != nullptr ? sqlite3_extended_errcode(db) : rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(e));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_handler(db, wait_for_lock, nullptr);
    (void)register_line_text_functions(db);
    return Connection(db);
}

}  // namespace

std::expected<Connection, DbError> open_connection(const std::string& path) {
    return open_with_flags(never_a_uri(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

namespace {

// The file that `db` has open as its main database, as its own descriptor says: the unix layer
// asks its fstat for the size.
std::optional<FileIdentity> open_file_of(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return std::nullopt;
    std::optional<FileIdentity> noted;
    noted_identity = &noted;
    sqlite3_int64 size = 0;
    const int rc = file->pMethods->xFileSize(file, &size);
    noted_identity = nullptr;
    if (rc != SQLITE_OK)
        return std::nullopt;
    return noted;
}

}  // namespace

std::expected<Connection, DbError> open_connection_beside(const Connection& conn) {
    const char* name = sqlite3_db_filename(conn.raw(), "main");
    if (name == nullptr || *name == '\0')
        return std::unexpected(DbError{SQLITE_CANTOPEN, "the database has no file"});
    const std::optional<FileIdentity> own = open_file_of(conn.raw());
    // The main file's name as the first open gave it: absolute, so never a URI.
    auto beside = open_with_flags(name, SQLITE_OPEN_READWRITE);
    if (!beside)
        return beside;
    // A file put in its place since (a backup restored, a sync tool's copy) is not the store's.
    if (!own || open_file_of(beside->raw()) != own)
        return std::unexpected(DbError{
            SQLITE_READONLY_DBMOVED, "the file at the database's name is not the one it has open"});
    return beside;
}

}  // namespace sorvenda::store
