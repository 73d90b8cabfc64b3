/*
 * Looks up embedded files by request path, unpacks them and names their content type. A caller
 * finds the entry with find_asset(), passes it to decompress_asset() and can use its key for
 * mime_type_for(). Nothing is cached: each decompression returns a new string, while lookups
 * return pointers into the caller's table.
 */
#include "context/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace sorvenda::context {

namespace {

constexpr std::string_view kIndexKey = "/index.html";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    // Ranges of different length are never equal. The cast is needed because std::tolower is
    // undefined for negative values, which a plain char can have.
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

const Asset* find_asset(const AssetTable& table, std::string_view path) {
    // Cut first, so that "/?x" becomes "/" and is then taken as the document. With neither
    // character present the whole path is kept.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path == "/") {
        path = kIndexKey;
    }
    // Declared outside the block because path views it until the search is done.
    std::string rooted;
    if (!path.starts_with('/')) {
        rooted = "/";
        rooted += path;
        path = rooted;
    }
    // A linear search for the exact key, so it does not depend on the table being sorted.
    const auto found = std::ranges::find(table.entries, path, &Asset::key);
    return found == table.entries.end() ? nullptr : &*found;
}

std::expected<std::string, std::string> decompress_asset(const Asset& asset) {
    // One spare byte tells "more data than recorded" apart from corrupt input.
    std::string out(asset.size + 1, '\0');
    // Holds the buffer's capacity on the way in and the number of bytes written on the way out.
    std::size_t decoded_size = out.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded_size,
                                reinterpret_cast<std::uint8_t*>(out.data()));
    // With a true size of 100 and a record of 99, the buffer has 100 bytes: decoding succeeds, and
    // 100 != 99 is reported as a wrong size, not as corrupt data.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ||
        (result == BROTLI_DECODER_RESULT_SUCCESS && decoded_size != asset.size)) {
        return std::unexpected(
            fmt::format("埋め込みファイル {} の大きさが記録と合いません（記録 {} バイト）",
                        asset.key, asset.size));
    }
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::unexpected(fmt::format("埋め込みファイル {} を展開できません", asset.key));
    }
    // Removes the spare byte.
    out.resize(decoded_size);
    return out;
}

std::string_view mime_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
    }};
    // Without a slash, find_last_of() gives npos and adding 1 wraps to 0, which keeps the whole
    // key. Dropping the folders first keeps their dots from counting as an extension.
    const std::string_view name = key.substr(key.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = name.substr(dot);
        for (const auto& [known, type] : kTypes) {
            if (equals_ignoring_case(extension, known)) {
                return type;
            }
        }
    }
    return "application/octet-stream";
}

}  // namespace sorvenda::context
