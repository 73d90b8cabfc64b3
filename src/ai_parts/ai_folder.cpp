#include "ai_parts/ai_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace sorvenda::ai_parts {
namespace {

namespace fs = std::filesystem;
using base::IoError;
using base::UniqueFd;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

std::expected<UniqueFd, IoError> open_folder_at(int parent, const std::string& name, bool create) {
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(IoError::from_errno(EINVAL));
    if (create && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(IoError::from_errno(errno));
    auto folder = base::open_fd_at(parent, name, kFolderFlags);
    // A link in a folder's place: refused the same way as any other entry that is no folder.
    if (!folder && folder.error().os_code == ELOOP)
        return std::unexpected(IoError::from_errno(ENOTDIR));
    return folder;
}

}  // namespace

Place Place::with_suffix(std::string_view suffix) const {
    return Place{folder, name + std::string(suffix)};
}

std::expected<UniqueFd, IoError> open_ai_folder(const fs::path& ai_folder, bool create) {
    const fs::path data_folder = ai_folder.parent_path();
    if (create) {
        std::error_code ec;
        fs::create_directories(data_folder, ec);
        if (ec)
            return std::unexpected(IoError::from_error_code(ec));
    }
    auto data =
        base::open_fd(data_folder.empty() ? fs::path(".") : data_folder, O_RDONLY | O_DIRECTORY);
    if (!data)
        return std::unexpected(data.error());
    return open_folder_at(data->get(), ai_folder.filename().string(), create);
}

std::expected<Place, IoError> open_place(const fs::path& ai_folder, std::string_view relative,
                                         bool create) {
    auto folder = open_ai_folder(ai_folder, create);
    if (!folder)
        return std::unexpected(folder.error());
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
    if (relative.empty() || relative == "." || relative == "..")
        return std::unexpected(IoError::from_errno(EINVAL));
    return Place{std::make_shared<const UniqueFd>(std::move(*folder)), std::string(relative)};
}

Entry look_at(const Place& place) {
    struct stat st {};
    if (::fstatat(place.folder_fd(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Entry{errno == ENOENT ? EntryKind::Missing : EntryKind::Other, 0};
    if (!S_ISREG(st.st_mode))
        return Entry{EntryKind::Other, 0};
    return Entry{EntryKind::Regular, static_cast<std::uint64_t>(st.st_size)};
}

std::expected<UniqueFd, IoError> open_regular(const Place& place, int flags, mode_t mode) {
    // O_NONBLOCK: a FIFO in the file's place must not hold the opening thread.
    auto fd =
        base::open_fd_at(place.folder_fd(), place.name, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (!fd)
        return fd;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return std::unexpected(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(IoError::from_errno(EINVAL));
    const int status = ::fcntl(fd->get(), F_GETFL);
    if (status < 0 || ::fcntl(fd->get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return std::unexpected(IoError::from_errno(errno));
    return fd;
}

std::expected<void, IoError> remove_entry(const Place& place) {
    if (::unlinkat(place.folder_fd(), place.name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(IoError::from_errno(errno));
    return {};
}

std::expected<void, IoError> rename_entry(const Place& from, const Place& to) {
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
