/*
 * Checks the format guess made from a file's leading bytes alone. Each case runs through the local
 * sniff helper, which hands the string's bytes to sniff_audio_format, and nullopt means that no
 * accepted signature was found.
 */
#include "audio_import/audio_sniff.h"

#include <gtest/gtest.h>
#include <string>

namespace sorvenda::audio_import {
namespace {

// The span takes its length from the string's size, so zero bytes inside a header reach the
// sniffer.
std::optional<SniffedFormat> sniff(const std::string& bytes) {
    return sniff_audio_format(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

TEST(SniffAudioFormat, LetsOnlyTheAcceptedSignaturesThrough) {
    using F = SniffedFormat;
    struct Case {
        std::string bytes;
        std::optional<F> format;
    };
    // Literals with zero bytes need an explicit length, or the string would end at the first zero.
    // Some are split because a hex escape would swallow a following A or f as another digit. For
    // MP3 frames the second byte decides: 0xFB is 111 11 01 1, the rest of the sync, the version,
    // layer III and the protection bit, while 0xF1 has layer bits 00 and 0xDB lacks a sync bit.
    const Case cases[] = {
        {std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16), F::Wav},
        {std::string("RIFF\x24\x00\x00\x00WAVE", 12), F::Wav},  // exactly 12 bytes
        {std::string("RIFF\x24\x00\x00\x00WAV", 11), std::nullopt},
        {std::string("RIFF\x24\x00\x00\x00"
                     "AVI LIST",
                     16),
         std::nullopt},
        {std::string("fLaC\x00\x00\x00\x22", 8), F::Flac},
        {"fLa", std::nullopt},
        {std::string("\x00\x00\x00\x20"
                     "ftypM4A ",
                     12),
         F::Mp4},
        {std::string("\x00\x00\x00\x20"
                     "fty",
                     7),
         std::nullopt},
        {"ID3\x04", F::Mp3WithTag},
        {"ID", std::nullopt},
        {"\xFF\xFB", F::Mp3Frame},   // MPEG-1 layer III
        {"\xFF\xF3", F::Mp3Frame},   // MPEG-2 layer III
        {"\xFF\xE3", F::Mp3Frame},   // MPEG-2.5 layer III
        {"\xFF\xFD", std::nullopt},  // layer II
        {"\xFF\xE9", std::nullopt},  // reserved version
        {"\xFF\xF1", std::nullopt},  // ADTS AAC: layer bits 00
        {"\xFF\xDB", std::nullopt},  // sync incomplete
        {"\xFE\xFB", std::nullopt},
        {"\xFF", std::nullopt},
        {"", std::nullopt},
        {"これは音声ではありません", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sniff(c.bytes), c.format) << c.bytes;
    }
}

}  // namespace
}  // namespace sorvenda::audio_import
