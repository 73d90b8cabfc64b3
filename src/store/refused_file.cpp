/*
 * Examines a file that was refused to the store and turns it into a Japanese sentence with shell
 * commands to paste. There are two ways in: a name noted for a thread and later taken by that same
 * thread, or an entry of a folder held open. Both look at the entry without following links,
 * classify it with one shared test and build the same record, differing only in how they read a
 * link's target. The sentence is then made from that record alone, with no further look at the
 * disk.
 */
#include "store/refused_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/folder_fd.h"

namespace sorvenda::store {
namespace {

thread_local std::optional<std::string> noted_name;

// Needs a stat taken without following links, or a symbolic link would be judged by its target.
// The link count comes last because a folder normally has several links; folders and symbolic
// links come before the regular-file test, which would otherwise call them NotAFile.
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

// The top folder of the file system that holds `path`: every other name of a hard link is below
// it, and no name below another mount is.
std::string file_system_top(const std::filesystem::path& path) {
    std::filesystem::path at = path.parent_path();
    struct stat here {};
    // A bare file name has no parent to start from, so the search falls back to the root.
    if (at.empty() || ::stat(at.c_str(), &here) != 0)
        return "/";
    // Climbs while the parent is on the same device. With a file system mounted at /mnt/usb, a
    // file in /mnt/usb/data climbs to /mnt/usb and stops there, because /mnt has another device
    // number. At "/" no relative part is left and the loop ends.
    while (at.has_relative_path()) {
        const std::filesystem::path up = at.parent_path();
        struct stat above {};
        if (::stat(up.c_str(), &above) != 0 || above.st_dev != here.st_dev)
            break;
        at = up;
    }
    return at.string();
}

// What the user is told of the refused file at `shown`; `link` reads a symbolic link's target.
template <class ReadLink>
RefusedFile refused_as(std::string shown, RefusedFile::Why why, ReadLink link) {
    RefusedFile refused;
    refused.path = std::move(shown);
    refused.why = why;
    if (why == RefusedFile::Why::HardLink) {
        refused.target = file_system_top(refused.path);
    } else if (why == RefusedFile::Why::SymbolicLink) {
        char buffer[4096];
        const ssize_t size = link(buffer, sizeof buffer);
        // readlink adds no terminator and cuts a long target silently, so a completely filled
        // buffer may hold only part of it. The target then stays empty, and the text uses its
        // sentence without a target.
        if (size > 0 && static_cast<std::size_t>(size) < sizeof buffer) {
            std::filesystem::path target(std::string(buffer, static_cast<std::size_t>(size)));
            // A relative target counts from the link's own folder, not from the working directory:
            // /data/a.db pointing to ../b.db gives /data/../b.db, normalised to /b.db.
            if (target.is_relative())
                target = std::filesystem::path(refused.path).parent_path() / target;
            refused.target = target.lexically_normal().string();
            struct stat st {};
            // stat follows further links, so a link to a dangling link counts as having nothing at
            // its end.
            refused.target_missing = ::stat(refused.target.c_str(), &st) != 0;
        }
    }
    return refused;
}

}  // namespace

// Copies the name, so the caller's buffer need not outlive the call; `name` must be a terminated
// string, not null.
void note_refused_file(const char* name) {
    noted_name = name;
}

std::optional<RefusedFile> take_refused_file() {
    auto name = std::move(noted_name);
    // A moved-from optional still holds a value, so without the reset the next call would find a
    // note again. Clearing it before the checks uses up the note even when the answer is none.
    noted_name.reset();
    if (!name)
        return std::nullopt;
    struct stat st {};
    if (::lstat(name->c_str(), &st) != 0)
        return std::nullopt;
    auto why = refusal_of(st);
    if (!why)
        return std::nullopt;
    return refused_as(shown_path(*name), *why, [&](char* buffer, std::size_t size) {
        return ::readlink(name->c_str(), buffer, size);
    });
}

std::optional<RefusedFile> refused_entry_at(int folder_fd, std::string_view name) {
    // The system calls need a terminated string, which a string_view does not promise.
    const std::string entry(name);
    struct stat st {};
    if (::fstatat(folder_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    auto why = refusal_of(st);
    if (!why)
        return std::nullopt;
    // Only the shown name depends on finding the folder's path; without one the bare entry name is
    // shown. The link itself is read through the descriptor.
    auto folder = base::held_folder_path(folder_fd);
    return refused_as(folder ? shown_path(*folder / entry) : entry, *why,
                      [&](char* buffer, std::size_t size) {
                          return ::readlinkat(folder_fd, entry.c_str(), buffer, size);
                      });
}

std::string shell_word(std::string_view path) {
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+:,@%=", c);
    });
    if (plain)
        return std::string(path);
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes the word, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. An empty path gives '', which
    // still counts as one word.
    for (char c : path) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string refused_file_text(const RefusedFile& refused) {
    // The quoted forms go into the commands, while the prose shows the raw paths.
    const std::string file = shell_word(refused.path);
    const std::string target = shell_word(refused.target);
    // The companions hold the database's last changes; the database itself holds the meetings.
    const bool database = !refused.path.ends_with("-journal") && !refused.path.ends_with("-wal") &&
                          !refused.path.ends_with("-shm");
    switch (refused.why) {
        case RefusedFile::Why::HardLink:
            // The copy is a new file with a single link, and mv puts it in place of this name
            // only, so the other names keep the old file. The copy's name is quoted as a whole,
            // after ".copy" is added.
            return fmt::format(
                "会議の保存先のファイル「{0}」は、ほかの名前でも開けるハードリンクになっているので、"
                "使えません（バックアップの道具が作ることがあります）。このまま書き込むと、ほかの"
                "名前のファイルまで書き換わってしまいます。ほかの名前は「find {1} -xdev -samefile "
                "{2}」で探せます。このファイルをコピーして、そのコピーと置き換える（「cp -p {2} "
                "{3} && mv {3} {2}」）か、ほかの名前のほうを消してから、もう一度お試しください。",
                refused.path, shell_word(refused.target.empty() ? "/" : refused.target), file,
                shell_word(refused.path + ".copy"));
        case RefusedFile::Why::SymbolicLink:
            if (refused.target.empty()) {
                return fmt::format(
                    "会議の保存先のファイル「{}」は、ほかの場所を指すシンボリックリンクになっているの"
                    "で、使えません。リンクの先のファイルをこの場所へ移して、リンクと置き換えてから、"
                    "もう一度お試しください。",
                    refused.path);
            }
            if (refused.target_missing) {
                return fmt::format(
                    "会議の保存先のファイル「{0}」は、「{1}」を指すシンボリックリンクになっているの"
                    "で、使えません。リンクの先の「{1}」には、何もありません。{2}",
                    refused.path, refused.target,
                    database ? fmt::format("会議の入ったファイルを「{}」に戻してから、もう一度お試"
                                           "しください。リンクを消すと、会議が一つもない新しい保存"
                                           "先で始まります。",
                                           refused.target)
                             : std::string("リンクを消してから、もう一度お試しください。"));
            }
            // mv replaces the link itself rather than writing through it, so the target's file
            // ends up under the store's own name.
            return fmt::format(
                "会議の保存先のファイル「{0}」は、「{1}」を指すシンボリックリンクになっているので、"
                "使えません。{2}は、リンクの先の「{1}」に入っています。{3}リンクの先のファイルを"
                "この場所へ移して（「mv {4} {5}」でリンクと置き換わります）から、もう一度お試しく"
                "ださい。",
                refused.path, refused.target, database ? "今までの会議" : "このファイルの中身",
                database
                    ? "リンクを消すだけでは、会議が一つもない新しい保存先で始まってしまいます。"
                      "会議を残すには、"
                    : "",
                target, file);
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
