#pragma once
// Entries below the AI folder, reached from the data folder's descriptor with openat: the AI
// folder and every folder on an entry's path are opened O_DIRECTORY|O_NOFOLLOW (made with mkdirat
// where asked), and a file is opened O_NOFOLLOW|O_NONBLOCK and then must be regular. A link, FIFO,
// socket or device is never followed, never waited on and never written through, so nothing
// outside the data folder is read or written.
//
// The AI folder is always the folder "ai" of the data folder; the data folder itself is opened as
// given. Nothing here keeps state; every function is safe from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/unique_fd.h"

namespace sorvenda::ai_parts {

// A file's place: the open folder that holds it and its name in that folder. Places of one folder
// may share the folder's descriptor.
struct Place {
    std::shared_ptr<const base::UniqueFd> folder;
    std::string name;

    int folder_fd() const { return folder->get(); }
    // The entry named `name` + `suffix` in the same folder.
    Place with_suffix(std::string_view suffix) const;
};

// Opens the AI folder, making it when `create` (the data folder must be there).
std::expected<base::UniqueFd, base::IoError> open_ai_folder(const std::filesystem::path& ai_folder,
                                                            bool create);

// The place of `relative` (parts separated by "/") below the AI folder; the folders on its way
// are made when `create`. A part that is not a real folder is an error (ENOTDIR).
std::expected<Place, base::IoError> open_place(const std::filesystem::path& ai_folder,
                                               std::string_view relative, bool create);

enum class EntryKind { Missing, Regular, Other };

struct Entry {
    EntryKind kind = EntryKind::Missing;
    std::uint64_t length = 0;  // for a regular file
};

// What lies at the place, the entry itself (a link is Other); an entry that cannot be looked at is
// Other.
Entry look_at(const Place& place);

// Opens the regular file at the place with `flags` (O_NOFOLLOW|O_NONBLOCK added); a link is ELOOP,
// any other kind of entry EINVAL, and neither is ever waited on or written to.
std::expected<base::UniqueFd, base::IoError> open_regular(const Place& place, int flags,
                                                          mode_t mode = 0644);

// Removes the entry itself (never what a link points at, never a folder); a missing one is fine.
std::expected<void, base::IoError> remove_entry(const Place& place);

// Moves `from` over `to`; both must be in the one folder or below the same data folder.
std::expected<void, base::IoError> rename_entry(const Place& from, const Place& to);

// Length of the regular file at `relative` below the AI folder; none when missing, not regular
// or anything on its way is not a real folder.
std::optional<std::uint64_t> regular_length_below(const std::filesystem::path& ai_folder,
                                                  std::string_view relative);

// The whole content of the regular file at `relative` below the AI folder.
std::expected<std::string, base::IoError> read_below(const std::filesystem::path& ai_folder,
                                                     std::string_view relative);

}  // namespace sorvenda::ai_parts
