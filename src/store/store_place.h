#pragma once
// Why the start cannot write where the data folder or the database is: a read-only file system, a
// folder the user may not write, a full disk, or a file where a folder of the path should be. The
// start's sentence names the place, the cause and what to do.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvenda::store {

struct StorePlace {
    enum class Why { ReadOnly, NoPermission, DiskFull, UnderAFile };
    Why why = Why::ReadOnly;
    // The database file by the name the user finds it under; empty for the data folder, which
    // the sentence it follows names already.
    std::string database;
    // UnderAFile: the file that stands where a folder of the path should be.
    std::string file_in_the_way;
    bool operator==(const StorePlace&) const = default;
};

// Why the data folder `folder` could not be made, from the system's error `os_code`; none when
// the error tells nothing a user can mend.
std::optional<StorePlace> folder_place(const std::filesystem::path& folder, int os_code);

// Why the database `file_name` in the data folder held open as `folder_fd` could not be opened,
// looked at after the open failed: the disk full (`disk_full`), or the folder or the file not
// writable.
std::optional<StorePlace> database_place(int folder_fd, std::string_view file_name, bool disk_full);

// The sentences that follow the failure's own text.
std::string store_place_text(const StorePlace& place);

}  // namespace sorvenda::store
