#pragma once
// The test of a chosen file's first bytes that lets only the accepted formats through to the
// decoder. Pure.

#include <cstddef>
#include <optional>
#include <span>

namespace sorvenda::audio_import {

enum class SniffedFormat { Wav, Flac, Mp4, Mp3WithTag, Mp3Frame };

// Bytes the test looks at; fewer are fine when the file is shorter.
inline constexpr std::size_t kSniffBytes = 16;

// The first format whose signature the bytes carry, in the order WAV, FLAC, MP4 family, MP3 with
// an ID3 tag, MPEG audio layer III frame; none for anything else.
std::optional<SniffedFormat> sniff_audio_format(std::span<const std::byte> head);

}  // namespace sorvenda::audio_import
