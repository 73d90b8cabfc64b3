#pragma once
// The MicUsers port on PulseAudio: the recording streams on microphones (never on monitors), the
// client's "application.process.id", and that process's executable from /proc/<pid>/exe.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ports/desktop.h"

namespace sorvenda::platform {

// The executables of the other processes recording from a microphone now, each once; fails with
// "音声の受け口の一覧を読めません（{}）" when the server cannot be asked or has no microphone.
// Connects afresh on every call; safe to call from any thread.
std::expected<std::vector<std::string>, std::string> list_mic_users();

class PulseMicUsers final : public ports::MicUsers {
  public:
    std::expected<std::vector<std::string>, std::string> list_mic_users() override;
};

// The executable of a process, as /proc/<pid>/exe names it (a replaced executable's " (deleted)"
// mark taken off); empty when it cannot be read.
std::string process_image_path(std::uint32_t process_id);

}  // namespace sorvenda::platform
