#include "store/refused_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/folder_fd.h"

namespace sorvenda::store {
namespace {

thread_local std::optional<std::string> noted_name;

std::optional<RefusedFile::Why> refusal_of(const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return RefusedFile::Why::SymbolicLink;
    if (S_ISDIR(st.st_mode))
        return RefusedFile::Why::Folder;
    if (!S_ISREG(st.st_mode))
        return RefusedFile::Why::NotAFile;
    if (st.st_nlink != 1)
        return RefusedFile::Why::HardLink;
    return std::nullopt;
}

// A name through a held folder (/proc/<pid>/fd/<n>/…) opens in this process only.
std::string shown_path(const std::filesystem::path& path) {
    auto outside = base::outside_path(path);
    return (outside ? *outside : path).string();
}

}  // namespace

void note_refused_file(const char* name) {
    noted_name = name;
}

std::optional<RefusedFile> take_refused_file() {
    auto name = std::move(noted_name);
    noted_name.reset();
    if (!name)
        return std::nullopt;
    struct stat st {};
    if (::lstat(name->c_str(), &st) != 0)
        return std::nullopt;
    auto why = refusal_of(st);
    if (!why)
        return std::nullopt;
    return RefusedFile{shown_path(*name), *why};
}

std::optional<RefusedFile> refused_entry_at(int folder_fd, std::string_view name) {
    const std::string entry(name);
    struct stat st {};
    if (::fstatat(folder_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    auto why = refusal_of(st);
    if (!why)
        return std::nullopt;
    auto folder = base::held_folder_path(folder_fd);
    return RefusedFile{folder ? shown_path(*folder / entry) : entry, *why};
}

std::string refused_file_text(const RefusedFile& refused) {
    switch (refused.why) {
        case RefusedFile::Why::HardLink:
            return fmt::format(
                "会議の保存先のファイル「{}」は、ほかの名前でも開けるハードリンクになっているので、"
                "使えません（バックアップの道具が作ることがあります）。このまま書き込むと、ほかの"
                "名前のファイルまで書き換わってしまいます。ファイルをコピーして本物の複製に置き換"
                "えるか、ほかの名前のほうを消してから、もう一度お試しください。",
                refused.path);
        case RefusedFile::Why::SymbolicLink:
            return fmt::format(
                "会議の保存先のファイル「{}」は、ほかの場所を指すシンボリックリンクになっているの"
                "で、使えません。リンクの先のファイルをこの場所に移すか、リンクを消してから、もう"
                "一度お試しください。",
                refused.path);
        case RefusedFile::Why::Folder:
            return fmt::format(
                "会議の保存先のファイル「{}」の場所にフォルダがあるので、使えません。そのフォルダ"
                "を別の場所に移してから、もう一度お試しください。",
                refused.path);
        case RefusedFile::Why::NotAFile:
            return fmt::format(
                "会議の保存先のファイル「{}」が、ふつうのファイルではない（名前付きパイプやデバイ"
                "スなど）ので、使えません。それを消すか別の場所に移してから、もう一度お試しくださ"
                "い。",
                refused.path);
    }
    return {};
}

}  // namespace sorvenda::store
