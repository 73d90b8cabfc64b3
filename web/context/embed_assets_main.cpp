// Build-time tool: writes the C++ source that carries a page folder, brotli-compressed, and the
// default window icon inside the executable.
//
//   sorvenda-embed-assets <page folder> <icon.png> <output.cpp>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct PageFile {
    std::string key;
    Bytes bytes;
};

std::expected<Bytes, std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot open " + path.string());
    }
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::unexpected("cannot read " + path.string());
    }
    return bytes;
}

std::expected<std::vector<PageFile>, std::string> read_folder(const fs::path& folder) {
    std::vector<PageFile> files;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    while (!error && it != fs::recursive_directory_iterator()) {
        const bool regular = it->is_regular_file(error);
        if (error) {
            break;
        }
        if (regular) {
            auto bytes = read_bytes(it->path());
            if (!bytes) {
                return std::unexpected(bytes.error());
            }
            const fs::path relative = it->path().lexically_relative(folder);
            files.push_back({"/" + relative.generic_string(), std::move(*bytes)});
        }
        it.increment(error);
    }
    if (error) {
        return std::unexpected("cannot list " + folder.string() + ": " + error.message());
    }
    std::ranges::sort(files, {}, &PageFile::key);
    return files;
}

std::expected<Bytes, std::string> compress(const Bytes& input) {
    Bytes out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(input.size()), 64));
    std::size_t out_size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                               input.size(), input.data(), &out_size, out.data())) {
        return std::unexpected(std::string("brotli compression failed"));
    }
    out.resize(out_size);
    return out;
}

std::string script_hash(const Bytes& script) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(script.data(), script.size(), digest, &digest_size, EVP_sha256(), nullptr);
    std::string base64(4 * ((digest_size + 2) / 3) + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, digest_size);
    base64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + base64 + "'";
}

// The page's script: the one .js file under /assets/, or, when there are several, the one the
// document loads.
std::expected<const PageFile*, std::string> find_script(const std::vector<PageFile>& files,
                                                        const PageFile& document) {
    std::vector<const PageFile*> scripts;
    for (const PageFile& file : files) {
        if (file.key.starts_with("/assets/") && file.key.ends_with(".js")) {
            scripts.push_back(&file);
        }
    }
    if (scripts.size() > 1) {
        const std::string_view html(reinterpret_cast<const char*>(document.bytes.data()),
                                    document.bytes.size());
        std::erase_if(scripts, [&](const PageFile* file) {
            return html.find("src=\"" + file->key + "\"") == std::string_view::npos;
        });
    }
    if (scripts.size() != 1) {
        return std::unexpected(
            std::string("the page needs exactly one script under /assets/ that index.html loads"));
    }
    return scripts.front();
}

// Octal escapes: unlike \x they never swallow the characters after them.
std::string cpp_string_literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void write_array(std::ostringstream& out, std::string_view name, const Bytes& bytes) {
    out << "constexpr std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 24 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ',';
    }
    out << "\n};\n\n";
}

std::expected<void, std::string> run(const fs::path& folder, const fs::path& icon_path,
                                     const fs::path& output) {
    auto files = read_folder(folder);
    if (!files) {
        return std::unexpected(files.error());
    }
    const auto document = std::ranges::find(*files, std::string("/index.html"), &PageFile::key);
    if (document == files->end()) {
        return std::unexpected("no index.html in " + folder.string());
    }
    const auto script = find_script(*files, *document);
    if (!script) {
        return std::unexpected(script.error());
    }
    auto icon = read_bytes(icon_path);
    if (!icon) {
        return std::unexpected(icon.error());
    }
    static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (icon->size() < 24 ||
        !std::equal(std::begin(kPngSignature), std::end(kPngSignature), icon->begin())) {
        return std::unexpected(icon_path.string() + " is not a PNG file");
    }

    std::ostringstream out;
    out << "// Generated by sorvenda-embed-assets; do not edit.\n"
           "#include \"context/assets.h\"\n\n"
           "namespace sorvenda::context {\n\n"
           "namespace {\n\n";
    for (std::size_t i = 0; i < files->size(); ++i) {
        auto compressed = compress((*files)[i].bytes);
        if (!compressed) {
            return std::unexpected((*files)[i].key + ": " + compressed.error());
        }
        write_array(out, "kAsset" + std::to_string(i), *compressed);
    }
    out << "constexpr Asset kEntries[] = {\n";
    for (std::size_t i = 0; i < files->size(); ++i) {
        out << "    {" << cpp_string_literal((*files)[i].key) << ", kAsset" << i << ", "
            << (*files)[i].bytes.size() << "},\n";
    }
    out << "};\n\n";
    write_array(out, "kWindowIcon", *icon);
    out << "constexpr AssetTable kTable{kEntries, "
        << cpp_string_literal(script_hash((*script)->bytes))
        << ", {}};\n\n"
           "}  // namespace\n\n"
           "const AssetTable& embedded_assets() { return kTable; }\n\n"
           "std::span<const std::uint8_t> embedded_window_icon_png() { return kWindowIcon; }\n\n"
           "}  // namespace sorvenda::context\n";

    // Written beside the target and renamed, so a failed run leaves no half file for the build.
    fs::path temporary = output;
    temporary += ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        const std::string text = out.str();
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        file.close();
        if (!file) {
            return std::unexpected("cannot write " + temporary.string());
        }
    }
    std::error_code error;
    fs::rename(temporary, output, error);
    if (error) {
        return std::unexpected("cannot replace " + output.string() + ": " + error.message());
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: sorvenda-embed-assets <page folder> <icon.png> <output.cpp>\n");
        return 2;
    }
    const auto result = run(argv[1], argv[2], argv[3]);
    if (!result) {
        std::fprintf(stderr, "sorvenda-embed-assets: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
