#pragma once
// The answer of the MicUsers port, built from the recording sessions on the microphones.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvenda::mic_users {

// One client recording from a microphone.
struct CaptureSession {
    bool active = false;           // recording now (not paused)
    std::uint32_t process_id = 0;  // 0 when the client named none
    std::string image_path;        // empty when the process could not be looked at
};

// The image paths of the active sessions of other processes, in the order found, each once; a
// session without a process or a path does not count.
std::vector<std::string> mic_user_paths(std::span<const CaptureSession> sessions,
                                        std::uint32_t own_process_id);

// The failure when the system has no microphone at all.
inline constexpr std::string_view kNoCaptureDeviceText = "録音側の端末が見つかりません";

// Every failure of the list, wrapping its cause: "音声の受け口の一覧を読めません（{}）".
std::string mic_users_error_text(std::string_view cause);

}  // namespace sorvenda::mic_users
