#pragma once
// Error values shared by every subsystem: file errors, the house detail form "{}（詳細: {}）"
// and the full-disk test of a file error.

#include <string>
#include <string_view>
#include <system_error>

namespace sorvenda::base {

// An operating-system input/output error, or one of ours of the same kind.
// Its text is the OS message followed by " (os error N)", or our own message.
struct IoError {
    int os_code = 0;            // errno; 0 when the error did not come from the OS
    bool storage_full = false;  // the storage-full kind, also without an OS code
    std::string message;        // used when os_code is 0

    static IoError from_errno(int err);
    static IoError from_error_code(const std::error_code& ec);
    static IoError other(std::string message);
    static IoError storage_full_kind(std::string message);

    std::string text() const;
    bool operator==(const IoError&) const = default;
};

// "{}（詳細: {}）": the sentence, then the full-width parenthesis with the cause.
std::string with_text_detail(std::string_view sentence, std::string_view detail);
std::string with_io_detail(std::string_view sentence, const IoError& error);

// Storage full (ENOSPC), quota exceeded (EDQUOT) or the storage-full kind.
bool is_disk_full_io(const IoError& error);

}  // namespace sorvenda::base
