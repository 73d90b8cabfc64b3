/*
 * Turns a dialog's chosen path into a failure when its bytes are not valid UTF-8.
 */
#include "ports/desktop.h"

#include <cerrno>

#include "base/errors.h"
#include "base/unicode.h"

namespace sorvenda::ports {

std::expected<std::optional<std::filesystem::path>, WorkError> refuse_path_not_unicode(
    std::optional<std::filesystem::path> chosen) {
    // A cancelled dialog holds no path, so `chosen` is tested before it is dereferenced.
    if (chosen && !base::is_valid_utf8(chosen->native()))
        return std::unexpected(WorkError::failed(base::IoError::from_errno(EILSEQ).text()));
    return chosen;
}

}  // namespace sorvenda::ports
