/*
 * Finds out why the data folder or the database cannot be written, and words it for the user.
 * `folder_place` works from the system error of a failed attempt, whereas `database_place` is
 * called after a failed open and probes the folder and the file itself. Both map error numbers
 * through `why_of` and give nothing when the cause is not one the texts cover. `store_place_text`
 * then turns the result into sentences.
 */
#include "store/store_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/folder_fd.h"

namespace sorvenda::store {
namespace {

namespace fs = std::filesystem;

std::optional<StorePlace::Why> why_of(int os_code) {
    switch (os_code) {
        case EROFS:
            return StorePlace::Why::ReadOnly;
        case EACCES:
        case EPERM:
            return StorePlace::Why::NoPermission;
        case ENOSPC:
        case EDQUOT:
            return StorePlace::Why::DiskFull;
        default:
            // Also taken for 0, so a probe that found no refusal yields no cause.
            return std::nullopt;
    }
}

// The first part of `folder` (from the top) that is there and no folder.
std::optional<fs::path> file_in_the_way(const fs::path& folder) {
    // Grows from the root one part at a time: for `/home/a/notes.txt/data`, where `notes.txt` is a
    // plain file, it returns `/home/a/notes.txt`. `stat` follows links, so a link to a folder
    // counts as a folder.
    fs::path at;
    for (const auto& part : folder) {
        at /= part;
        struct stat st {};
        // Nothing below a part that cannot be looked at can be examined either.
        if (::stat(at.c_str(), &st) != 0)
            return std::nullopt;
        if (!S_ISDIR(st.st_mode))
            return at;
    }
    return std::nullopt;
}

// Whether this user may write `name` in the folder (`.` for the folder itself): the error that
// refuses it, or 0.
int write_refusal(int folder_fd, const char* name) {
    // `AT_EACCESS` asks for the effective user, whose rights a real write would use.
    if (::faccessat(folder_fd, name, W_OK, AT_EACCESS) == 0)
        return 0;
    return errno;
}

}  // namespace

std::optional<StorePlace> folder_place(const fs::path& folder, int os_code) {
    // Handled apart from `why_of`, since the error number alone does not say which part of the
    // path is the file.
    if (os_code == ENOTDIR) {
        auto file = file_in_the_way(folder.lexically_normal());
        if (!file)
            return std::nullopt;
        StorePlace place;
        place.why = StorePlace::Why::UnderAFile;
        place.file_in_the_way = file->string();
        return place;
    }
    auto why = why_of(os_code);
    if (!why)
        return std::nullopt;
    StorePlace place;
    place.why = *why;
    return place;
}

std::optional<StorePlace> database_place(int folder_fd, std::string_view file_name,
                                         bool disk_full) {
    std::optional<StorePlace::Why> why;
    if (disk_full) {
        why = StorePlace::Why::DiskFull;
    } else {
        // The folder first: SQLite makes its journal there beside the file.
        int refusal = write_refusal(folder_fd, ".");
        if (refusal == 0) {
            const std::string name(file_name);
            struct stat st {};
            // A file that is not there yet is no refusal: the folder's own answer stands. The
            // probe runs only when the folder is writable, so the folder's refusal comes first.
            if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                refusal = write_refusal(folder_fd, name.c_str());
        }
        why = why_of(refusal);
        // A full disk is believed only from `disk_full`, not from an access probe.
        if (why == StorePlace::Why::DiskFull)
            why.reset();
    }
    if (!why)
        return std::nullopt;
    StorePlace place;
    place.why = *why;
    auto folder = base::held_folder_path(folder_fd);
    // Without a path for the held folder, the bare file name is shown. When `outside_path` gives
    // another path, that one is named instead.
    fs::path database = folder ? *folder / file_name : fs::path(file_name);
    auto outside = base::outside_path(database);
    place.database = (outside ? *outside : database).string();
    return place;
}

std::string store_place_text(const StorePlace& place) {
    // The data folder is named by the sentence before; the database by its own name.
    const std::string where = place.database.empty()
                                  ? std::string("その場所")
                                  : fmt::format("会議の保存先のファイル「{}」", place.database);
    constexpr std::string_view elsewhere =
        "環境変数 SORVENDA_DATA_DIR で書き込めるフォルダをデータフォルダに選んでから、もう一度起動"
        "してください。";
    switch (place.why) {
        case StorePlace::Why::ReadOnly:
            return fmt::format(
                "{}は、読み込み専用のディスク（または読み込み専用でつないだ場所）にあるので、書き"
                "込めません。読み書きできるようにつなぎ直すか、{}",
                where, elsewhere);
        case StorePlace::Why::NoPermission:
            return fmt::format(
                "{}に書き込む権限が、いまのユーザーにありません。持ち主か権限を直して書き込めるよ"
                "うにするか、{}",
                where, elsewhere);
        case StorePlace::Why::DiskFull:
            return fmt::format(
                "{}のあるディスクに空きがないので、書き込めません。要らないファイルを消して空きを"
                "作ってから、もう一度起動してください。",
                where);
        // The one case that names `file_in_the_way` and not `where`.
        case StorePlace::Why::UnderAFile:
            return fmt::format(
                "「{}」がフォルダではなくファイルなので、その中にフォルダを作れません。そのファイル"
                "を別の場所に移すか、環境変数 SORVENDA_DATA_DIR で別のフォルダをデータフォルダに選"
                "んでから、もう一度起動してください。",
                place.file_in_the_way);
    }
    // Reached only by a value outside the enum, as each case above returns.
    return {};
}

}  // namespace sorvenda::store
