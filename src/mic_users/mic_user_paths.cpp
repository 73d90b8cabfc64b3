/*
 * Reduces capture sessions to the distinct executable paths of other processes, and words the
 * failure to list them.
 */
#include "mic_users/mic_user_paths.h"

#include <algorithm>

#include <fmt/format.h>

namespace sorvenda::mic_users {

std::vector<std::string> mic_user_paths(std::span<const CaptureSession> sessions,
                                        std::uint32_t own_process_id) {
    std::vector<std::string> paths;
    for (const CaptureSession& session : sessions) {
        if (!session.active || session.process_id == 0 || session.process_id == own_process_id ||
            session.image_path.empty()) {
            continue;
        }
        // Paths are compared exactly, so two processes of one executable give one entry, while
        // spellings differing in case stay apart.
        if (std::ranges::find(paths, session.image_path) == paths.end())
            paths.push_back(session.image_path);
    }
    return paths;
}

std::string mic_users_error_text(std::string_view cause) {
    return fmt::format("音声の受け口の一覧を読めません（{}）", cause);
}

}  // namespace sorvenda::mic_users
