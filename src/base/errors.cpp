/*
 * Builds error values from errno, error codes or plain messages and turns them into text. os_code
 * decides the wording: when it is not zero the OS message is fetched as text() is called,
 * otherwise the stored message is used.
 */
#include "base/errors.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace sorvenda::base {

IoError IoError::from_errno(int err) {
    IoError e;
    e.os_code = err;
    e.storage_full = err == ENOSPC || err == EDQUOT;
    return e;
}

IoError IoError::from_error_code(const std::error_code& ec) {
    // In these two categories the value is an errno on Linux; elsewhere the number would be
    // misread, so only the message is kept.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return from_errno(ec.value());
    }
    return other(ec.message());
}

IoError IoError::other(std::string message) {
    IoError e;
    e.message = std::move(message);
    return e;
}

IoError IoError::storage_full_kind(std::string message) {
    IoError e;
    e.message = std::move(message);
    // os_code stays 0, so text() gives the message while is_disk_full_io still answers true.
    e.storage_full = true;
    return e;
}

std::string IoError::text() const {
    if (os_code == 0)
        return message;
    char buf[256];
    // GNU strerror_r returns the message, not always in buf.
    const char* msg = strerror_r(os_code, buf, sizeof buf);
    return fmt::format("{} (os error {})", msg, os_code);
}

std::string with_text_detail(std::string_view sentence, std::string_view detail) {
    return fmt::format("{}（詳細: {}）", sentence, detail);
}

std::string with_io_detail(std::string_view sentence, const IoError& error) {
    return with_text_detail(sentence, error.text());
}

bool is_disk_full_io(const IoError& error) {
    // The codes are tested as well, for an IoError whose fields were set without the flag.
    return error.storage_full || error.os_code == ENOSPC || error.os_code == EDQUOT;
}

}  // namespace sorvenda::base
