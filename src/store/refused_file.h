#pragma once
// A file at one of the store's names that the program's file layer will not let SQLite have: a
// link, through which a write would reach a file outside the data folder, or something that is no
// file at all. The user is told which file it is, why, and what to do about it.

#include <optional>
#include <string>
#include <string_view>

namespace sorvenda::store {

struct RefusedFile {
    enum class Why { HardLink, SymbolicLink, Folder, NotAFile };
    std::string path;  // by the name the user finds it under
    Why why = Why::NotAFile;
    // A symbolic link's target, absolute, and whether anything is there; for a hard link, the
    // top folder of its file system, where every other name of it is.
    std::string target;
    bool target_missing = false;
    bool operator==(const RefusedFile&) const = default;
};

// Noted by the file layer for the thread whose open of `name` it refused. Only the last is kept.
void note_refused_file(const char* name);

// This thread's note, taken: none when there is none, or when what is at the noted name now is
// not refused (an earlier refusal that is no cause of the failure at hand).
std::optional<RefusedFile> take_refused_file();

// The entry `name` of the folder held open as `folder_fd`, looked at itself, when it is refused.
std::optional<RefusedFile> refused_entry_at(int folder_fd, std::string_view name);

// The program's sentence for it, naming the file, why it is refused and what the user can do.
std::string refused_file_text(const RefusedFile& refused);

// `path` as one word of a shell command the user can paste: quoted unless it is plain.
std::string shell_word(std::string_view path);

}  // namespace sorvenda::store
