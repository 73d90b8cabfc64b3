#pragma once
// The two voices of a recording: the microphone (own) and what the computer played, captured by
// loopback (remote).

#include <string_view>

namespace sorvenda::ports {

enum class Voice { Own, Remote };

// Base name of the voice's files in a meeting's folder: "own_voice" or "remote_voice".
constexpr std::string_view voice_file_base_name(Voice voice) {
    return voice == Voice::Own ? "own_voice" : "remote_voice";
}

// The voice as written in a playback request path: "own" or "remote".
constexpr std::string_view voice_request_text(Voice voice) {
    return voice == Voice::Own ? "own" : "remote";
}

}  // namespace sorvenda::ports
