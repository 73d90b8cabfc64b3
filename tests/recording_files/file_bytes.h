/*
 * Builds the expected bytes of timing records and WAV headers in little-endian order, one byte at
 * a time, so that the result does not depend on the machine.
 */
#pragma once
// Little helpers for building and inspecting recording files in tests.

#include <cstdint>
#include <string>
#include <vector>

#include "recording_files/recording_files.h"

namespace sorvenda::recording_files::test {

// Lowest byte first: 16000 in 4 bytes gives 80 3E 00 00. `bytes` may be at most 8, and higher bits
// that do not fit are dropped.
inline void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// `at` throws if fewer than four bytes remain.
inline std::uint32_t le_u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return v;
}

// Each record takes 16 bytes with nothing between them.
inline std::string timing_bytes(const std::vector<TimingRecord>& records) {
    std::string out;
    for (const auto& r : records) {
        put_le(out, r.clock_us, 8);
        put_le(out, r.samples, 8);
    }
    return out;
}

// The header written by hand from the file format, for comparing byte for byte.
inline std::string expected_header(std::uint32_t riff_size, std::uint32_t data_size) {
    std::string h = "RIFF";
    put_le(h, riff_size, 4);
    h += "WAVEfmt ";
    put_le(h, 16, 4);
    put_le(h, 1, 2);
    put_le(h, 1, 2);
    put_le(h, 16000, 4);
    // 16000 samples a second of 2 bytes each.
    put_le(h, 32000, 4);
    put_le(h, 2, 2);
    put_le(h, 16, 2);
    h += "data";
    put_le(h, data_size, 4);
    return h;
}

inline std::string as_string(const std::array<std::byte, kWavHeaderBytes>& header) {
    return std::string(reinterpret_cast<const char*>(header.data()), header.size());
}

}  // namespace sorvenda::recording_files::test
