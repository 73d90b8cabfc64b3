#pragma once
// Entries below a folder held open: folders are opened O_DIRECTORY|O_NOFOLLOW (made with mkdirat
// where asked), files O_NOFOLLOW|O_NONBLOCK and then must be regular, and removals are unlinkat in
// the held folder. A link, FIFO, socket or device is never followed, never waited on and never
// written or removed through, so nothing outside the folder is touched.
//
// Nothing here keeps state; every function is safe from any thread.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/unique_fd.h"

namespace sorvenda::base {

enum class FolderOpen {
    Existing,       // only a folder that is there
    CreateMissing,  // made when missing
    CreateNew,      // made now; one that is there already is EEXIST
};

// Opens the folder `name` inside `parent` (a single name: "", "." and ".." are EINVAL). An entry
// that is a link or no folder is ENOTDIR.
std::expected<UniqueFd, IoError> open_folder_at(int parent, std::string_view name, FolderOpen how);

// Opens the folder at `path` as given (links on the way followed: the data folder is where the
// user put it). Nothing is made: the data folder is made once at the start.
std::expected<UniqueFd, IoError> open_folder_path(const std::filesystem::path& path);

// Opens the folder at `path`: all but its last `steps` names by the path as given, those last
// ones each from the folder before it, so that a link in their place is never followed
// (ENOTDIR), and each opened as `how` says. Below the data folder, the folders the program itself
// keeps are reached so.
std::expected<UniqueFd, IoError> open_folder_steps(const std::filesystem::path& path,
                                                   std::size_t steps,
                                                   FolderOpen how = FolderOpen::Existing);

enum class EntryKind { Missing, Regular, Folder, Other };

struct Entry {
    EntryKind kind = EntryKind::Missing;
    std::uint64_t length = 0;  // for a regular file
};

// What lies at `name` in the folder, the entry itself (a link is Other); an entry that cannot be
// looked at is Other.
Entry look_at_entry(int folder_fd, std::string_view name);

// Opens the regular file `name` in the folder with `flags` (O_NOFOLLOW|O_NONBLOCK added, the
// latter dropped again once the file is known to be regular); a link is ELOOP, a folder EISDIR,
// any other kind of entry EINVAL, and none is ever waited on or written to.
std::expected<UniqueFd, IoError> open_regular_at(int folder_fd, std::string_view name, int flags,
                                                 mode_t mode = 0644);

// The names in the folder (without "." and ".."); the descriptor stays the caller's.
std::expected<std::vector<std::string>, IoError> folder_names(int folder_fd);

// Removes the entry itself (never what a link points at, never a folder); a missing one is fine.
std::expected<void, IoError> remove_entry_at(int folder_fd, std::string_view name);

// Removes the folder `name` and everything below it; links inside are removed themselves, never
// followed. A missing entry is fine; one that is not a real folder is ENOTDIR and stays. `stop`,
// when given, is asked before each entry: once it answers true the removal ends there (ECANCELED),
// what is left staying for another removal.
std::expected<void, IoError> remove_tree_at(int folder_fd, std::string_view name,
                                            const std::function<bool()>& stop = {});

// Removes the empty folder `name`; one that still holds something stays (ENOTEMPTY).
std::expected<void, IoError> remove_empty_folder_at(int folder_fd, std::string_view name);

// A path that reaches the folder held open as `folder_fd` through the descriptor itself
// ("/proc/<pid>/fd/<fd>"), wherever the folder is moved or whatever takes its old name; for this
// process and its children while the descriptor stays open. Checked to reach that very folder.
std::expected<std::filesystem::path, IoError> held_folder_path(int folder_fd);

// The same place as `path` by a name any process of the user's can open, also one of another user,
// in a container or a sandbox: a path through a folder held open here (held_folder_path) is named
// from that folder's path as the system knows it now, checked to lead to that very folder; any
// other path is answered as it is. Fails (ENOENT) when the held folder has no such path any more:
// it was removed, or its path leads elsewhere. For what outside programs are handed and what the
// user reads; the program itself keeps to the held path.
std::expected<std::filesystem::path, IoError> outside_path(const std::filesystem::path& path);

// True when `name` in the folder is, itself, the file `path` names (same device and inode).
bool same_entry(int folder_fd, std::string_view name, const std::filesystem::path& path);

// An exclusive lock (flock) on the folder held open as `folder_fd`, lasting while that open
// description stays open. Being the folder's own, no entry inside can free it by being removed or
// replaced. EWOULDBLOCK when another open description holds it.
std::expected<void, IoError> lock_folder(int folder_fd);

}  // namespace sorvenda::base
