#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace sorvenda::context {

// One file of the page as the executable carries it. Every view points into static storage
// generated at build time; nothing here is ever freed or changed.
struct Asset {
    std::string_view key;                  // path from the origin's root, with a leading "/"
    std::span<const std::uint8_t> brotli;  // the file's bytes, brotli-compressed
    std::size_t size = 0;                  // the file's size after decompression, in bytes
};

struct AssetTable {
    std::span<const Asset> entries;  // sorted by key
    // "'sha256-<base64>'" of the page's script, meant for every document.
    std::string_view global_script_hash;
    std::span<const std::string_view> document_hashes;
};

// The page embedded into this executable. Safe to call from any thread.
const AssetTable& embedded_assets();

// The default window icon: a 32x32 RGBA PNG. Empty when the build carried none.
std::span<const std::uint8_t> embedded_window_icon_png();

// The asset a request path names, or nullptr. The leading "/" is optional, a query ("?...") or
// fragment ("#...") is not part of the path, and "/" alone is "/index.html". Nothing else is
// normalised: a path that is not exactly a key (after those rules) names no asset.
const Asset* find_asset(const AssetTable& table, std::string_view path);

// The file's bytes. Fails when the data is corrupt or does not decompress to exactly `size`
// bytes; the error is a one-line text for the log.
std::expected<std::string, std::string> decompress_asset(const Asset& asset);

// The Content-Type to serve a key with, by its file extension (case-insensitive).
std::string_view mime_type_for(std::string_view key);

}  // namespace sorvenda::context
