/*
 * Recognises an audio format from fixed signatures in the leading bytes, testing the longest first
 * and the loose two-byte MPEG frame pattern last.
 */
#include "audio_import/audio_sniff.h"

#include <cstdint>
#include <string_view>

namespace sorvenda::audio_import {

namespace {

bool has_at(std::span<const std::byte> head, std::size_t offset, std::string_view tag) {
    // A head that ends before the tag would is a mismatch, never a read past the end: "ftyp" at
    // offset 4 needs 8 bytes.
    if (head.size() < offset + tag.size())
        return false;
    for (std::size_t i = 0; i < tag.size(); ++i) {
        if (head[offset + i] != static_cast<std::byte>(tag[i]))
            return false;
    }
    return true;
}

// Frame sync (11 bits), a version other than the reserved one, layer III.
bool is_layer3_frame_start(std::span<const std::byte> head) {
    if (head.size() < 2)
        return false;
    const auto b0 = std::to_integer<std::uint8_t>(head[0]);
    const auto b1 = std::to_integer<std::uint8_t>(head[1]);
    const unsigned version = (b1 >> 3) & 0x3;
    const unsigned layer = (b1 >> 1) & 0x3;
    // 0xFF 0xFB passes with version 3 and layer 1, the code for layer III; 0xFF 0xF1, an AAC
    // stream's start, has layer 0 and fails.
    return b0 == 0xFF && b1 >= 0xE0 && version != 0x1 && layer == 0x1;
}

}  // namespace

std::optional<SniffedFormat> sniff_audio_format(std::span<const std::byte> head) {
    if (head.size() >= 12 && has_at(head, 0, "RIFF") && has_at(head, 8, "WAVE"))
        return SniffedFormat::Wav;
    if (has_at(head, 0, "fLaC"))
        return SniffedFormat::Flac;
    // An MP4 box puts its four-byte size before its type.
    if (has_at(head, 4, "ftyp"))
        return SniffedFormat::Mp4;
    if (has_at(head, 0, "ID3"))
        return SniffedFormat::Mp3WithTag;
    if (is_layer3_frame_start(head))
        return SniffedFormat::Mp3Frame;
    return std::nullopt;
}

}  // namespace sorvenda::audio_import
