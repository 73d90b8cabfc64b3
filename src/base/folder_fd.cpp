/*
 * Works on folders through open descriptors: lists, opens, creates, inspects, locks and removes
 * entries relative to them, so that a path renamed higher up does not redirect the work. Recursive
 * removal combines the listing, inspecting and removing functions. Two further functions convert
 * between a descriptor and a path, and both confirm by device and inode that the path reaches the
 * held folder. Failures come back as an IoError, mostly with an errno.
 */
#include "base/folder_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>
#include <vector>

namespace sorvenda::base {
namespace {

// O_NOFOLLOW covers only the last component of a path, which is enough because open_folder_at
// passes a single name.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

// A slash or ".." would let an open relative to a folder step outside it.
bool is_single_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Where held_folder_path names the folders this process holds: its own descriptors.
std::filesystem::path held_folders() {
    return std::filesystem::path("/proc") / std::to_string(::getpid()) / "fd";
}

// Whether `path` reaches the very folder held open as `folder_fd`; ENOTDIR when it reaches another.
std::expected<void, IoError> leads_to_held_folder(int folder_fd,
                                                  const std::filesystem::path& path) {
    struct stat held {};
    struct stat reached {};
    // stat follows links on purpose: the /proc entry is itself a link to the folder.
    if (::fstat(folder_fd, &held) != 0 || ::stat(path.c_str(), &reached) != 0)
        return std::unexpected(IoError::from_errno(errno));
    if (!S_ISDIR(held.st_mode) || held.st_dev != reached.st_dev || held.st_ino != reached.st_ino)
        return std::unexpected(IoError::from_errno(ENOTDIR));
    return {};
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::expected<std::vector<std::string>, IoError> folder_names(int folder_fd) {
    // closedir also closes the descriptor given to fdopendir, so a duplicate is handed over and
    // the caller's stays open. The two share one read position, which is why the stream is rewound
    // before reading; otherwise a second listing would start where the first ended.
    const int copy = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::unexpected(IoError::from_errno(errno));
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
        // While fdopendir has not succeeded the copy is still ours to close, and close may change
        // errno.
        const int err = errno;
        ::close(copy);
        return std::unexpected(IoError::from_errno(err));
    }
    ::rewinddir(dir.get());
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0)
                return std::unexpected(IoError::from_errno(errno));
            return names;
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
}

// Opens one folder inside `parent`, trying to create it first unless `how` is Existing. With
// CreateNew a name already taken gives EEXIST; otherwise the name is accepted and the open decides
// whether it is a folder.
std::expected<UniqueFd, IoError> open_folder_at(int parent, std::string_view name, FolderOpen how) {
    if (!is_single_name(name))
        return std::unexpected(IoError::from_errno(EINVAL));
    const std::string text(name);
    if (how != FolderOpen::Existing && ::mkdirat(parent, text.c_str(), 0777) != 0 &&
        (errno != EEXIST || how == FolderOpen::CreateNew))
        return std::unexpected(IoError::from_errno(errno));
    auto folder = open_fd_at(parent, text, kFolderFlags);
    // A link in a folder's place: refused the same way as any other entry that is no folder.
    if (!folder && folder.error().os_code == ELOOP)
        return std::unexpected(IoError::from_errno(ENOTDIR));
    return folder;
}

// Links in this path are followed, unlike in open_folder_at. An empty path means the current
// folder.
std::expected<UniqueFd, IoError> open_folder_path(const std::filesystem::path& path) {
    return open_fd(path.empty() ? std::filesystem::path(".") : path, O_RDONLY | O_DIRECTORY);
}

// Opens the last `steps` names of the path one by one without following links, and the part before
// them as an ordinary path. "/a/b/c" with 2 steps collects "c" and "b", leaves start at "/a", then
// opens b and c in turn. `how` applies to each of these steps but not to start, which must exist.
// A path with fewer names stops at its root or at the empty path.
std::expected<UniqueFd, IoError> open_folder_steps(const std::filesystem::path& path,
                                                   std::size_t steps, FolderOpen how) {
    std::vector<std::string> names;
    std::filesystem::path start = path;
    for (; names.size() < steps && start.has_relative_path(); start = start.parent_path())
        names.push_back(start.filename().string());
    auto folder = open_folder_path(start);
    for (auto name = names.rbegin(); folder && name != names.rend(); ++name)
        folder = open_folder_at(folder->get(), *name, how);
    return folder;
}

// Does not follow a link, so a link counts as Other. Other also stands for a look that failed for
// a reason besides ENOENT, so it does not prove that an entry exists.
Entry look_at_entry(int folder_fd, std::string_view name) {
    struct stat st {};
    if (::fstatat(folder_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Entry{errno == ENOENT ? EntryKind::Missing : EntryKind::Other, 0};
    if (S_ISDIR(st.st_mode))
        return Entry{EntryKind::Folder, 0};
    if (!S_ISREG(st.st_mode))
        return Entry{EntryKind::Other, 0};
    return Entry{EntryKind::Regular, static_cast<std::uint64_t>(st.st_size)};
}

// The kind is checked on the opened descriptor, not on the name, so the entry cannot be exchanged
// between check and use. A folder gives EISDIR, another entry that is no regular file EINVAL.
std::expected<UniqueFd, IoError> open_regular_at(int folder_fd, std::string_view name, int flags,
                                                 mode_t mode) {
    // O_NONBLOCK: a FIFO in the file's place must not hold the opening thread.
    auto fd = open_fd_at(folder_fd, std::string(name), flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (!fd)
        return fd;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(IoError::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    // The flag was needed only for the open; the remaining status flags are kept.
    const int status = ::fcntl(fd->get(), F_GETFL);
    if (status < 0 || ::fcntl(fd->get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return std::unexpected(IoError::from_errno(errno));
    return fd;
}

// An entry already gone counts as removed.
std::expected<void, IoError> remove_entry_at(int folder_fd, std::string_view name) {
    if (::unlinkat(folder_fd, std::string(name).c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

// Empties the folder depth first and then removes it, since only an empty folder can be removed. A
// missing folder is a success. The first failure, or `stop` answering true (ECANCELED), ends the
// work, and what was removed until then stays removed. An empty `stop` is not asked.
std::expected<void, IoError> remove_tree_at(int folder_fd, std::string_view name,
                                            const std::function<bool()>& stop) {
    auto folder = open_folder_at(folder_fd, name, FolderOpen::Existing);
    if (!folder) {
        if (folder.error().os_code == ENOENT)
            return {};
        return std::unexpected(folder.error());
    }
    // All names are read before the first removal, so that deleting does not disturb the listing.
    auto names = folder_names(folder->get());
    if (!names)
        return std::unexpected(names.error());
    for (const std::string& inner : *names) {
        if (stop && stop())
            return std::unexpected(IoError::from_errno(ECANCELED));
        const Entry entry = look_at_entry(folder->get(), inner);
        // A link to a folder is no Folder here, so the link itself is removed and its target left
        // alone.
        auto removed = entry.kind == EntryKind::Folder ? remove_tree_at(folder->get(), inner, stop)
                                                       : remove_entry_at(folder->get(), inner);
        if (!removed)
            return removed;
    }
    return remove_empty_folder_at(folder_fd, name);
}

std::expected<void, IoError> remove_empty_folder_at(int folder_fd, std::string_view name) {
    if (::unlinkat(folder_fd, std::string(name).c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

// Gives a path such as "/proc/41/fd/7" for code that needs a path. It is good only while the
// descriptor stays open, because the number may later be given to another file.
std::expected<std::filesystem::path, IoError> held_folder_path(int folder_fd) {
    const std::filesystem::path path = held_folders() / std::to_string(folder_fd);
    if (auto reached = leads_to_held_folder(folder_fd, path); !reached)
        return std::unexpected(reached.error());
    return path;
}

// Replaces the prefix made by held_folder_path with the folder's present name: "/proc/41/fd/7/x"
// becomes "/data/in/x" when descriptor 7 holds "/data/in". A path of another form is returned
// unchanged; ENOENT means that the folder's name no longer leads to it.
std::expected<std::filesystem::path, IoError> outside_path(const std::filesystem::path& path) {
    // "/proc/<pid>/fd/<n>" and what follows it, for this process's pid only.
    auto part = path.begin();
    for (const auto& expected : held_folders()) {
        if (part == path.end() || *part != expected)
            return path;
        ++part;
    }
    if (part == path.end())
        return path;
    const std::string number = part->native();
    int folder_fd = -1;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), folder_fd);
    // The whole component must be a number: "7x" stops before the end, so the path is returned as
    // it came.
    if (ec != std::errc() || end != number.data() + number.size() || folder_fd < 0)
        return path;
    ++part;

    // The kernel's name of the folder now; checked to lead to that very folder, for a removed
    // folder is named with " (deleted)" and a name may have been given to another.
    std::error_code error;
    const auto named = std::filesystem::read_symlink(held_folders() / number, error);
    if (error)
        return std::unexpected(IoError::from_error_code(error));
    if (!named.is_absolute() || !leads_to_held_folder(folder_fd, named))
        return std::unexpected(IoError::from_errno(ENOENT));
    std::filesystem::path outside = named;
    for (; part != path.end(); ++part)
        outside /= *part;
    return outside;
}

// A link at `name` is not followed, while links in `path` are, so a link and its target do not
// count as the same entry. If either look fails the answer is false.
bool same_entry(int folder_fd, std::string_view name, const std::filesystem::path& path) {
    struct stat entry {};
    struct stat named {};
    return ::fstatat(folder_fd, std::string(name).c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::stat(path.c_str(), &named) == 0 && entry.st_dev == named.st_dev &&
           entry.st_ino == named.st_ino;
}

// Takes an exclusive lock without waiting; EWOULDBLOCK means it is held through another open of
// the folder. The lock belongs to the open file description, so it lasts until it is released or
// the last duplicate of the descriptor is closed.
std::expected<void, IoError> lock_folder(int folder_fd) {
    int rc;
    do {
        rc = ::flock(folder_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

}  // namespace sorvenda::base
