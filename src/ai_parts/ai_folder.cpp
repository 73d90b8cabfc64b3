/*
 * Walks from the data folder's descriptor down to an entry, one folder at a time, and hands out
 * the open holding folder together with the entry's bare name. open_place does the walk; look_at,
 * open_regular, remove_entry and rename_entry then act on the Place, relative to its descriptor
 * instead of by a full path. read_below and regular_length_below join both steps for callers that
 * want just a file's content or length.
 */
#include "ai_parts/ai_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/folder_fd.h"

namespace sorvenda::ai_parts {
namespace {

namespace fs = std::filesystem;
using base::IoError;
using base::UniqueFd;

std::expected<UniqueFd, IoError> open_folder_at(int parent, const std::string& name, bool create) {
    return base::open_folder_at(
        parent, name, create ? base::FolderOpen::CreateMissing : base::FolderOpen::Existing);
}

}  // namespace

Place Place::with_suffix(std::string_view suffix) const {
    return Place{folder, name + std::string(suffix)};
}

std::expected<UniqueFd, IoError> open_ai_folder(const fs::path& ai_folder, bool create) {
    // The path must not end in a slash: filename() would then be empty and parent_path() would be
    // the AI folder itself.
    auto data = base::open_folder_path(ai_folder.parent_path());
    if (!data)
        return std::unexpected(data.error());
    return open_folder_at(data->get(), ai_folder.filename().string(), create);
}

std::expected<Place, IoError> open_place(const fs::path& ai_folder, std::string_view relative,
                                         bool create) {
    auto folder = open_ai_folder(ai_folder, create);
    if (!folder)
        return std::unexpected(folder.error());
    // For "a/b/c", a is opened from the AI folder and b from a; c stays in `relative` as the
    // entry's name and is not opened here.
    for (;;) {
        const std::size_t slash = relative.find('/');
        if (slash == std::string_view::npos)
            break;
        auto next = open_folder_at(folder->get(), std::string(relative.substr(0, slash)), create);
        if (!next)
            return std::unexpected(next.error());
        *folder = std::move(*next);
        relative.remove_prefix(slash + 1);
    }
    // The rest must name an entry inside the last folder. After "a/" it is empty, and "." or ".."
    // would mean the folder itself or its parent.
    if (relative.empty() || relative == "." || relative == "..")
        return std::unexpected(IoError::from_errno(EINVAL));
    return Place{std::make_shared<const UniqueFd>(std::move(*folder)), std::string(relative)};
}

Entry look_at(const Place& place) {
    const base::Entry entry = base::look_at_entry(place.folder_fd(), place.name);
    switch (entry.kind) {
        case base::EntryKind::Missing:
            return Entry{EntryKind::Missing, 0};
        case base::EntryKind::Regular:
            return Entry{EntryKind::Regular, entry.length};
        case base::EntryKind::Folder:
        case base::EntryKind::Other:
            break;
    }
    return Entry{EntryKind::Other, 0};
}

std::expected<UniqueFd, IoError> open_regular(const Place& place, int flags, mode_t mode) {
    return base::open_regular_at(place.folder_fd(), place.name, flags, mode);
}

std::expected<void, IoError> remove_entry(const Place& place) {
    return base::remove_entry_at(place.folder_fd(), place.name);
}

std::expected<void, IoError> rename_entry(const Place& from, const Place& to) {
    // renameat replaces an existing file in one step, so a reader of the target name finds the old
    // content or the new, never a mixture.
    if (::renameat(from.folder_fd(), from.name.c_str(), to.folder_fd(), to.name.c_str()) != 0)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

std::optional<std::uint64_t> regular_length_below(const fs::path& ai_folder,
                                                  std::string_view relative) {
    auto place = open_place(ai_folder, relative, false);
    if (!place)
        return std::nullopt;
    const Entry entry = look_at(*place);
    if (entry.kind != EntryKind::Regular)
        return std::nullopt;
    return entry.length;
}

std::expected<std::string, IoError> read_below(const fs::path& ai_folder,
                                               std::string_view relative) {
    auto place = open_place(ai_folder, relative, false);
    if (!place)
        return std::unexpected(place.error());
    auto fd = open_regular(*place, O_RDONLY);
    if (!fd)
        return std::unexpected(fd.error());
    return base::read_to_end(fd->get());
}

}  // namespace sorvenda::ai_parts
