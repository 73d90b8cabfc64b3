/*
 * Compares the asset table compiled into the executable with the page folder on disk, then tests
 * the functions that work on it. The table tests decompress entries and check their bytes, the
 * script hash and the links in the document. The lookup, decompression and MIME type tests pin
 * down how odd paths, damaged records and unusual names are treated. Paths to the page folder come
 * from the build, so the folder must hold the same files that were embedded.
 */
#include "context/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "web/context/script_hash.h"

namespace sorvenda::context {
namespace {

namespace fs = std::filesystem;

// Builds the keys the way the table has them: the path relative to the folder, with forward
// slashes and a leading "/". The map sorts them by byte value, which lets the caller walk it in
// step with the sorted table.
std::map<std::string, std::string> page_folder_files() {
    const fs::path folder = SORVENDA_TEST_PAGE_DIR;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files["/" + entry.path().lexically_relative(folder).generic_string()] =
                testing::read_file_bytes(entry.path());
        }
    }
    return files;
}

TEST(EmbeddedAssets, TableHoldsEveryFileOfThePageFolderByteForByte) {
    const AssetTable& table = embedded_assets();
    const auto files = page_folder_files();
    // Must stop the test on a mismatch: the loop advances the map iterator once per entry and
    // would otherwise run past the end.
    ASSERT_EQ(table.entries.size(), files.size());
    auto expected = files.begin();
    for (const Asset& asset : table.entries) {
        // Also stops at the first wrong key, since later pairs would compare unrelated files.
        ASSERT_EQ(asset.key, expected->first) << "keys must be the folder's paths, sorted";
        const auto bytes = decompress_asset(asset);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        EXPECT_EQ(*bytes, expected->second) << asset.key;
        ++expected;
    }
    // The page relies on the one global script hash; no hash is recorded for single documents.
    EXPECT_TRUE(table.document_hashes.empty());
}

TEST(EmbeddedAssets, TableIsTheDocumentAndOneHashedScriptAndStyleSheet) {
    std::vector<std::string> keys;
    for (const Asset& asset : embedded_assets().entries)
        keys.emplace_back(asset.key);
    ASSERT_EQ(keys.size(), 3u);
    // Sorted by key: which of the script and the style sheet comes first depends on their hashes.
    EXPECT_TRUE(std::ranges::is_sorted(keys));
    // regex_match has to cover the whole key, so a longer name or a deeper folder does not count.
    const auto count = [&](const char* pattern) {
        return std::ranges::count_if(
            keys, [&](const std::string& k) { return std::regex_match(k, std::regex(pattern)); });
    };
    EXPECT_EQ(count(R"(/assets/index-[A-Za-z0-9_-]{8}\.css)"), 1) << keys[0] << " " << keys[1];
    EXPECT_EQ(count(R"(/assets/index-[A-Za-z0-9_-]{8}\.js)"), 1) << keys[0] << " " << keys[1];
    // "/assets/..." sorts before "/index.html" because 'a' is less than 'i', so the document is
    // last whatever the hashes are.
    EXPECT_EQ(keys[2], "/index.html");
}

TEST(EmbeddedAssets, GlobalScriptHashIsTheScriptsSha256) {
    const AssetTable& table = embedded_assets();
    const Asset* script = nullptr;
    for (const Asset& asset : table.entries) {
        if (asset.key.starts_with("/assets/") && asset.key.ends_with(".js")) {
            script = &asset;
        }
    }
    ASSERT_NE(script, nullptr);
    const auto bytes = decompress_asset(*script);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    // The opening quote and "sha256-" are 8 characters, the base64 of 32 bytes is 44, and the
    // closing quote makes 53.
    EXPECT_EQ(table.global_script_hash.size(), 53u);
    // The hash covers the decompressed script, the bytes a browser would hash, not the brotli
    // data.
    EXPECT_EQ(table.global_script_hash, sha256_source_expression(*bytes));
}

TEST(EmbeddedAssets, DocumentLoadsTheTablesScriptAndStyleSheet) {
    const AssetTable& table = embedded_assets();
    const Asset* document = find_asset(table, "/index.html");
    ASSERT_NE(document, nullptr);
    // value() throws if decompression fails, which ends the test as a failure.
    const std::string html = decompress_asset(*document).value();
    for (const Asset& asset : table.entries) {
        if (asset.key.ends_with(".js")) {
            // Searching for the whole attribute with both quotes means the document must name the
            // key exactly, leading "/" included, with no query or other suffix.
            EXPECT_NE(html.find("src=\"" + std::string(asset.key) + "\""), std::string::npos);
        } else if (asset.key.ends_with(".css")) {
            EXPECT_NE(html.find("href=\"" + std::string(asset.key) + "\""), std::string::npos);
        }
    }
}

TEST(FindAsset, RequestPathsNameKeysExactly) {
    const AssetTable& table = embedded_assets();
    const Asset* index = find_asset(table, "/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->key, "/index.html");

    // Each path is the document once the query or fragment is cut and the slash is added: "/?x"
    // becomes "/", and "index.html#top" becomes "/index.html".
    for (const char* path : {"index.html", "/", "", "/index.html?x#y", "/?x", "index.html#top"}) {
        EXPECT_EQ(find_asset(table, path), index) << path;
    }
    // Case, doubled or trailing slashes, dot segments and percent escapes are left as they are, so
    // these match no key. A folder such as "/assets" is not an entry either.
    for (const char* path : {"../index.html", "/INDEX.HTML", "/missing", "//index.html",
                             "/index.html/", "/./index.html", "/%69ndex.html", "/assets"}) {
        EXPECT_EQ(find_asset(table, path), nullptr) << path;
    }
    for (const Asset& asset : table.entries) {
        // Compares addresses: the result must be the table's own entry, not an equal copy.
        EXPECT_EQ(find_asset(table, std::string(asset.key) + "?v=1"), &asset) << asset.key;
        EXPECT_EQ(find_asset(table, asset.key.substr(1)), &asset) << asset.key;
    }
}

TEST(DecompressAsset, RefusesDataThatDoesNotMatchItsRecord) {
    const Asset* index = find_asset(embedded_assets(), "/index.html");
    ASSERT_NE(index, nullptr);
    // Declared before the cases because one of them keeps a view of it.
    const std::vector<std::uint8_t> garbage = {0xff, 0xfe, 0xfd, 0xfc, 0xfb};
    // The first two cases have intact data and a wrong size, so decoding succeeds and the size
    // comparison has to refuse them. The other three keep the right size and spoil the data.
    const struct {
        const char* name;
        Asset asset;
    } cases[] = {
        {"recorded size too small", {index->key, index->brotli, index->size - 1}},
        {"recorded size too large", {index->key, index->brotli, index->size + 1}},
        {"truncated data",
         {index->key, index->brotli.first(index->brotli.size() / 2), index->size}},
        {"not brotli", {index->key, garbage, index->size}},
        {"no data", {index->key, {}, index->size}},
    };
    for (const auto& c : cases) {
        const auto result = decompress_asset(c.asset);
        ASSERT_FALSE(result.has_value()) << c.name;
        // The message must name the key, so that a log line tells which file failed.
        EXPECT_NE(result.error().find("/index.html"), std::string::npos) << result.error();
    }
}

TEST(MimeTypeFor, ServesEachKindWithItsType) {
    // The last rows show which dot counts: in "index.js.map" only ".map" does, and the dot in
    // "/assets.js/readme" belongs to a folder, so both fall back to the generic type.
    const struct {
        const char* key;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-ODTpcUyV.js", "text/javascript; charset=utf-8"},
        {"/assets/index-CQV6Ztmb.css", "text/css; charset=utf-8"},
        {"/icons/LOGO.PNG", "image/png"},
        {"/assets/mark.svg", "image/svg+xml"},
        {"/manifest.json", "application/json"},
        {"/assets/font.woff2", "font/woff2"},
        {"/assets/index.js.map", "application/octet-stream"},
        {"/assets.js/readme", "application/octet-stream"},
        {"/noextension", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mime_type_for(c.key), c.type) << c.key;
    }
}

TEST(EmbeddedWindowIcon, IsA32By32RgbaPng) {
    const auto png = embedded_window_icon_png();
    // The checks below read up to index 25, the colour type, so 26 bytes are the least they need.
    ASSERT_GE(png.size(), 26u);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    // A PNG has 8 signature bytes and a 4-byte chunk length before the type of its first chunk,
    // hence offset 12.
    const std::string chunk(png.begin() + 12, png.begin() + 16);
    EXPECT_EQ(chunk, "IHDR");
    // PNG stores numbers with the highest byte first: 00 00 00 20 (hex) reads as 32.
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
               std::uint32_t{png[at + 2]} << 8 | std::uint32_t{png[at + 3]};
    };
    EXPECT_EQ(be32(16), 32u);
    EXPECT_EQ(be32(20), 32u);
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
}

}  // namespace
}  // namespace sorvenda::context
