/*
 * Reads the parts manifest and the small JSON records in the AI folder into checked values, and
 * writes the records back. Text passes through read_tree for its JSON form, then through
 * record_fields and the typed readers for its shape; parse_manifest adds the rules on version,
 * URLs, paths, digests and sizes. The first fault ends a reading and carries its place in the
 * document. load_manifest turns a fault into an empty manifest, and the readers of records on disk
 * turn it into an empty result, so their callers handle no error.
 */
#include "ai_parts/manifest.h"

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "ai_parts/ai_folder.h"
#include "base/atomic_file.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/strict_json.h"
#include "base/unicode.h"
#include "base/unique_fd.h"

namespace sorvenda::ai_parts {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A fault of the typed reading, with where in the document it lies.
struct Fault {
    // Already carries the place in front, as in "files[2].bytes: expected an unsigned integer,
    // ...".
    std::string text;
};

// An empty `where` stands for the document's root, and then the text goes without a prefix.
std::string at(std::string_view where, std::string_view what) {
    return where.empty() ? std::string(what) : fmt::format("{}: {}", where, what);
}

std::expected<std::uint64_t, Fault> read_u64(const Json& v, std::string_view where) {
    // nlohmann keeps only non-negative whole numbers that fit in 64 bits as unsigned. So -1, 1.0
    // and a larger number are refused here, not converted.
    if (!v.is_number_unsigned())
        return std::unexpected(Fault{at(where, fmt::format("expected an unsigned integer, found {}",
                                                           base::describe_json_value(v)))});
    return v.get<std::uint64_t>();
}

std::expected<std::uint32_t, Fault> read_u32(const Json& v, std::string_view where) {
    auto n = read_u64(v, where);
    if (!n)
        return std::unexpected(n.error());
    // Tested before the cast, which would wrap: 4294967296 would become 0.
    if (*n > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(Fault{at(where, fmt::format("{} does not fit in 32 bits", *n))});
    return static_cast<std::uint32_t>(*n);
}

std::expected<std::string, Fault> read_text(const Json& v, std::string_view where) {
    if (!v.is_string())
        return std::unexpected(Fault{
            at(where, fmt::format("expected a string, found {}", base::describe_json_value(v)))});
    return v.get<std::string>();
}

// The fields of one record, by name, in their table order; `required` of them must be present.
// Unknown keys of an object are skipped; an array gives the values in order.
std::expected<std::vector<const Json*>, Fault> record_fields(
    const Json& v, std::string_view where, std::initializer_list<std::string_view> names,
    std::size_t required) {
    // These point into `v` and copy nothing, so the document must outlive the result. An absent
    // optional field stays null: a caller may dereference the first `required` entries freely but
    // must test the later ones.
    std::vector<const Json*> fields(names.size(), nullptr);
    if (v.is_object()) {
        std::size_t i = 0;
        for (std::string_view name : names) {
            auto it = v.find(std::string(name));
            if (it != v.end())
                fields[i] = &*it;
            ++i;
        }
        i = 0;
        for (std::string_view name : names) {
            // A key whose value is null counts as present here; the typed reader then refuses it
            // for its type.
            if (i < required && fields[i] == nullptr)
                return std::unexpected(Fault{at(where, fmt::format("missing field `{}`", name))});
            ++i;
        }
        return fields;
    }
    if (v.is_array()) {
        // With four names and three required, arrays of 3 or 4 values pass, the fourth being the
        // optional field. Surplus values are an error here, unlike unknown keys, as they have no
        // name to be skipped by.
        if (v.size() < required || v.size() > names.size())
            return std::unexpected(
                Fault{at(where, fmt::format("an array of {} values where {} to {} were expected",
                                            v.size(), required, names.size()))});
        for (std::size_t i = 0; i < v.size(); ++i)
            fields[i] = &v[i];
        return fields;
    }
    return std::unexpected(
        Fault{at(where, fmt::format("expected a record, found {}", base::describe_json_value(v)))});
}

// Builds the place step by step: "files[0]" and "chunks" give "files[0].chunks", and a chunk's
// field ends up as "files[0].chunks[2].bytes".
std::string field_at(std::string_view where, std::string_view name) {
    return where.empty() ? std::string(name) : fmt::format("{}.{}", where, name);
}

// The path, digest and length that a chunk and a file both carry, in their first three fields.
std::expected<PartChunk, Fault> read_checked_fields(const std::vector<const Json*>& fields,
                                                    const std::string& where) {
    // The first three entries are dereferenced without a test, so a caller must have asked
    // record_fields for at least three required fields, as read_chunk and read_file do.
    auto path = read_text(*fields[0], field_at(where, "path"));
    if (!path)
        return std::unexpected(path.error());
    auto sha = read_text(*fields[1], field_at(where, "sha256"));
    if (!sha)
        return std::unexpected(sha.error());
    auto bytes = read_u64(*fields[2], field_at(where, "bytes"));
    if (!bytes)
        return std::unexpected(bytes.error());
    return PartChunk{std::move(*path), std::move(*sha), *bytes};
}

std::expected<PartChunk, Fault> read_chunk(const Json& v, const std::string& where) {
    auto fields = record_fields(v, where, {"path", "sha256", "bytes"}, 3);
    if (!fields)
        return std::unexpected(fields.error());
    return read_checked_fields(*fields, where);
}

std::expected<PartFile, Fault> read_file(const Json& v, const std::string& where) {
    auto fields = record_fields(v, where, {"path", "sha256", "bytes", "chunks"}, 3);
    if (!fields)
        return std::unexpected(fields.error());
    auto checked = read_checked_fields(*fields, where);
    if (!checked)
        return std::unexpected(checked.error());
    PartFile file;
    file.path = std::move(checked->path);
    file.sha256 = std::move(checked->sha256);
    file.bytes = checked->bytes;
    // Null when the manifest leaves "chunks" out. `file.chunks` then stays empty, the same as for
    // an empty array, and the file is treated as not split.
    if (const Json* chunks = (*fields)[3]) {
        const std::string chunks_at = field_at(where, "chunks");
        if (!chunks->is_array())
            return std::unexpected(
                Fault{at(chunks_at, fmt::format("expected a sequence, found {}",
                                                base::describe_json_value(*chunks)))});
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            auto chunk = read_chunk((*chunks)[i], fmt::format("{}[{}]", chunks_at, i));
            if (!chunk)
                return std::unexpected(chunk.error());
            file.chunks.push_back(std::move(*chunk));
        }
    }
    return file;
}

// Checks shape only. Version 0, empty URLs and odd paths pass here and are left to parse_manifest;
// names_no_source needs this, because it looks for empty URLs in a readable manifest.
std::expected<Manifest, Fault> read_manifest_tree(const Json& v) {
    auto fields = record_fields(v, "", {"version", "baseUrl", "latestUrl", "files"}, 4);
    if (!fields)
        return std::unexpected(fields.error());
    Manifest m;
    auto version = read_u32(*(*fields)[0], "version");
    if (!version)
        return std::unexpected(version.error());
    auto base_url = read_text(*(*fields)[1], "baseUrl");
    if (!base_url)
        return std::unexpected(base_url.error());
    auto latest_url = read_text(*(*fields)[2], "latestUrl");
    if (!latest_url)
        return std::unexpected(latest_url.error());
    const Json& files = *(*fields)[3];
    if (!files.is_array())
        return std::unexpected(Fault{at("files", fmt::format("expected a sequence, found {}",
                                                             base::describe_json_value(files)))});
    m.version = *version;
    m.baseUrl = std::move(*base_url);
    m.latestUrl = std::move(*latest_url);
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto file = read_file(files[i], fmt::format("files[{}]", i));
        if (!file)
            return std::unexpected(file.error());
        m.files.push_back(std::move(*file));
    }
    return m;
}

// The shared first step of every record: one JSON value, no byte-order mark, no repeated key.
std::expected<Json, Fault> read_tree(std::string_view text) {
    // nlohmann skips a leading byte-order mark, which is no JSON white space.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected(Fault{"a byte-order mark before the value at line 1, column 1"});
    auto tree = base::parse_json_strict(text);
    if (!tree)
        return std::unexpected(Fault{tree.error().message});
    return std::move(*tree);
}

// The two ranges are the ASCII controls and, from DEL on, the C1 controls.
bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Tab, the line breaks from 0x0A to 0x0D and 0x85 are not listed, because is_control covers them;
// a caller that wants all white space refused must ask both.
bool is_space(char32_t c) {
    return c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Written out instead of std::isalnum, which depends on the locale and is undefined for a negative
// `char`, as bytes above 0x7F can be.
bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Steps 2 and 3 of the URL rule after the scheme: no user part, a port of 1 to 65535; the host.
std::optional<std::string_view> authority_host(std::string_view rest) {
    // Without a path, query or fragment `end` is npos and the whole rest is the authority. For
    // "host:8080/a" the authority is "host:8080" and the result "host".
    const std::size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    // Searched in the authority alone, so an "@" later in the path does no harm.
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    // The split is at the first colon. A second one falls into the port and fails the digit test,
    // which also rules out bracketed IPv6 hosts.
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos)
        return authority;
    const std::string_view port = authority.substr(colon + 1);
    if (port.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so `value` cannot overflow however long the port is: "65536"
        // stops at its last digit, where 6553 * 10 + 6 passes the limit.
        if (value > 65535)
            return std::nullopt;
    }
    // Reached by "0" and by "000"; leading zeros before another digit are accepted.
    if (value == 0)
        return std::nullopt;
    return authority.substr(0, colon);
}

// `error` is written only when the result is empty; after a success it keeps what it held before.
std::optional<std::string> read_whole_file(const fs::path& path, base::IoError& error) {
    auto fd = base::open_fd(path, O_RDONLY);
    if (!fd) {
        error = fd.error();
        return std::nullopt;
    }
    auto text = base::read_to_end(fd->get());
    if (!text) {
        error = text.error();
        return std::nullopt;
    }
    return std::move(*text);
}

constexpr base::Logger kLog{"ai_parts"};

}  // namespace

Manifest empty_manifest() {
    return Manifest{};
}

// Character rules come first and apply to the whole URL, the host rules after that depend on the
// scheme. Schemes are compared as written, so one in capitals is refused. `allow_local_http` adds
// a single case and loosens nothing for https.
bool check_download_url(std::string_view url, bool allow_local_http) {
    if (url.empty())
        return false;
    // Some URL parsers read a backslash as a slash and would find the host ending elsewhere than
    // authority_host does.
    if (url.find('\\') != std::string_view::npos)
        return false;
    // Anything not valid UTF-8 cannot be checked character by character: refused as well.
    if (!base::is_valid_utf8(url))
        return false;
    // The loop has no step of its own: decode_utf8_at moves `pos` past the character it returns.
    for (std::size_t pos = 0; pos < url.size();) {
        const char32_t c = base::decode_utf8_at(url, pos);
        if (is_control(c) || is_space(c))
            return false;
    }
    constexpr std::string_view kHttps = "https://";
    constexpr std::string_view kHttp = "http://";
    if (url.starts_with(kHttps)) {
        auto host = authority_host(url.substr(kHttps.size()));
        if (!host || host->empty())
            return false;
        // `front` and `back` need a host that is not empty, which the test above ensures.
        if (host->front() == '-' || host->front() == '.' || host->back() == '-' ||
            host->back() == '.')
            return false;
        // A host name with other letters has to be given in its ASCII form.
        return std::all_of(host->begin(), host->end(),
                           [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.'; });
    }
    if (allow_local_http && url.starts_with(kHttp)) {
        auto host = authority_host(url.substr(kHttp.size()));
        // The port is already cut off, so any valid port passes, but the host must match exactly:
        // "localhost" is refused.
        return host && *host == "127.0.0.1";
    }
    return false;
}

std::expected<void, std::string> check_part_entry(std::string_view path, std::string_view sha256,
                                                  std::uint64_t bytes,
                                                  std::set<std::string>& seen_paths) {
    // One message for every fault in the path's form: empty, a character outside the set, or a bad
    // part.
    const std::string place = fmt::format("置き場の場所として使えません: {}", path);
    if (path.empty())
        return std::unexpected(place);
    for (char c : path) {
        if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.' && c != '/' && c != '_')
            return std::unexpected(place);
    }
    std::size_t begin = 0;
    // Walks the parts between slashes. "minutes/a" gives "minutes" (begin 0, slash 7), then "a"
    // (begin 8, no slash) and ends. In that last round `slash - begin` is a huge count, which
    // substr cuts at the end of the text. A leading, trailing or doubled slash shows up as an
    // empty part.
    for (;;) {
        const std::size_t slash = path.find('/', begin);
        const std::string_view part = path.substr(begin, slash - begin);
        if (part.empty() || part == "." || part == "..")
            return std::unexpected(place);
        if (slash == std::string_view::npos)
            break;
        begin = slash + 1;
    }
    // The slash belongs to the prefix: "minutes" alone and "minutes2/a" are both refused.
    if (!path.starts_with("transcriber/") && !path.starts_with("minutes/"))
        return std::unexpected(fmt::format("文字起こしか議事録の下だけに置けます: {}", path));
    // part_path gives an unfinished download this ending, so an entry named "x.part" could share
    // its place with the unfinished "x".
    if (path.ends_with(".part"))
        return std::unexpected(fmt::format("途中のファイルの名前（.part）は使えません: {}", path));
    // Lower case only, so a digest has one spelling.
    const bool hex = sha256.size() == 64 && std::all_of(sha256.begin(), sha256.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    if (!hex)
        return std::unexpected(fmt::format("SHA256 は小文字の 16 進 64 桁: {}", path));
    if (bytes == 0)
        return std::unexpected(fmt::format("大きさが 0: {}", path));
    // Comes last, so an entry refused for another reason leaves no trace in `seen_paths`. The set
    // belongs to the caller, who decides how far a path must be unique.
    if (!seen_paths.insert(std::string(path)).second)
        return std::unexpected(fmt::format("同じ場所が 2 回ある: {}", path));
    return {};
}

// Form and rules fail differently: a fault of JSON or shape is "unreadable", a broken rule is
// "invalid", and load_manifest words its warning by that kind. Nothing partial is returned, since
// one bad entry refuses the whole manifest.
std::expected<Manifest, ManifestError> parse_manifest(std::string_view text,
                                                      bool allow_local_http) {
    auto tree = read_tree(text);
    if (!tree)
        return std::unexpected(ManifestError::unreadable(tree.error().text));
    auto read = read_manifest_tree(*tree);
    if (!read)
        return std::unexpected(ManifestError::unreadable(read.error().text));
    Manifest m = std::move(*read);
    if (m.version == 0)
        return std::unexpected(ManifestError::invalid("版は 1 以上"));
    if (!check_download_url(m.baseUrl, allow_local_http))
        return std::unexpected(ManifestError::invalid("baseUrl は https の URL だけ"));
    if (!check_download_url(m.latestUrl, allow_local_http))
        return std::unexpected(ManifestError::invalid("latestUrl は https の URL だけ"));
    if (m.baseUrl.ends_with('/'))
        return std::unexpected(ManifestError::invalid("baseUrl の終わりに / を付けない"));
    // One set for the whole manifest: no chunk may share a path with another chunk or with any
    // file, as all of them lie under the same folder.
    std::set<std::string> seen;
    for (const PartFile& file : m.files) {
        if (auto ok = check_part_entry(file.path, file.sha256, file.bytes, seen); !ok)
            return std::unexpected(ManifestError::invalid(ok.error()));
        if (file.chunks.empty())
            continue;
        std::uint64_t sum = 0;
        for (const PartChunk& chunk : file.chunks) {
            if (auto ok = check_part_entry(chunk.path, chunk.sha256, chunk.bytes, seen); !ok)
                return std::unexpected(ManifestError::invalid(ok.error()));
            // A wrapped sum could match by accident: chunks of 2^64 - 1 and 11 bytes would wrap to
            // 10 and agree with a 10-byte file. Held at the maximum, the sum differs from 10 and
            // the manifest is refused.
            sum = chunk.bytes > std::numeric_limits<std::uint64_t>::max() - sum
                      ? std::numeric_limits<std::uint64_t>::max()
                      : sum + chunk.bytes;
        }
        if (sum != file.bytes)
            return std::unexpected(ManifestError::invalid(
                fmt::format("かけらの大きさの合計 {} が、元のファイルの大きさ {} と違う: {}", sum,
                            file.bytes, file.path)));
    }
    return m;
}

namespace {

// A readable manifest that names neither address: how a plain build ships it.
bool names_no_source(std::string_view text) {
    // Reads the text a second time, because parse_manifest reports empty addresses as just another
    // broken rule. Version and file list play no part in the answer.
    auto tree = read_tree(text);
    if (!tree)
        return false;
    auto read = read_manifest_tree(*tree);
    return read && read->baseUrl.empty() && read->latestUrl.empty();
}

}  // namespace

// An override wins over the resource folder. Every fault ends in an empty manifest, so the caller
// gets a usable value in each case. The flag returned beside it is true exactly when an override
// was given, whether or not that file could be read.
LoadedManifest load_manifest(const std::optional<fs::path>& manifest_override,
                             const std::optional<fs::path>& resource_folder) {
    fs::path path;
    if (manifest_override) {
        path = *manifest_override;
    } else if (resource_folder) {
        path = *resource_folder / kManifestFileName;
    } else {
        // A program with no resource folder ships no manifest (the test harness): nothing to say.
        return LoadedManifest{empty_manifest(), false};
    }
    // Plain http to the local host is open only to a manifest named by the override; the one in
    // the resource folder must use https.
    const bool allow_local_http = manifest_override.has_value();
    std::string reason;
    base::IoError io;
    if (auto text = read_whole_file(path, io); !text) {
        reason = io.text();
    } else if (!base::is_valid_utf8(*text)) {
        reason = "stream did not contain valid UTF-8";
    } else {
        auto parsed = parse_manifest(*text, allow_local_http);
        if (parsed)
            return LoadedManifest{std::move(*parsed), allow_local_http};
        // The settings already say that no download source is set: no error line at every start.
        if (!manifest_override && names_no_source(*text))
            return LoadedManifest{empty_manifest(), false};
        reason = parsed.error().kind() == ManifestError::Kind::Unreadable
                     ? fmt::format("AI モデルの表の形が読めません: {}", parsed.error().message())
                     : fmt::format("AI モデルの表に誤りがあります: {}", parsed.error().message());
    }
    // All faults meet here with their `reason` set: a failed read, text that is not UTF-8, a bad
    // form and a broken rule.
    kLog.warning("AI モデルのダウンロードの表（{}）を読めません: {}", path.string(), reason);
    return LoadedManifest{empty_manifest(), allow_local_http};
}

// Any doubt about the record gives an empty set: missing, malformed, or written for another
// version. Paths recorded under version 3 therefore count for nothing once the manifest is at 4.
std::set<std::string> read_placed_record(const fs::path& ai_folder,
                                         std::uint32_t manifest_version) {
    auto text = read_below(ai_folder, kPlacedRecordName);
    if (!text)
        return {};
    auto tree = read_tree(*text);
    if (!tree)
        return {};
    auto fields = record_fields(*tree, "", {"version", "files"}, 2);
    if (!fields)
        return {};
    auto version = read_u32(*(*fields)[0], "version");
    if (!version || *version != manifest_version)
        return {};
    const Json& files = *(*fields)[1];
    if (!files.is_array())
        return {};
    std::set<std::string> placed;
    for (const Json& f : files) {
        auto path = read_text(f, "files");
        // One entry that is not a string discards the whole record, including the paths already
        // collected.
        if (!path)
            return {};
        placed.insert(std::move(*path));
    }
    return placed;
}

// Reads the record, adds one path and replaces the whole file, so calls for the same folder must
// not overlap. A record of another version reads as empty and is overwritten: with "a" and "b"
// stored under 3, adding "c" under 4 leaves only "c".
void write_placed_record(const fs::path& ai_folder, std::uint32_t manifest_version,
                         const std::string& path) {
    auto placed = read_placed_record(ai_folder, manifest_version);
    // Already recorded, so the file is not written again.
    if (!placed.insert(path).second)
        return;
    // std::set of std::string orders by byte value.
    Json record = Json::object();
    // ordered_json keeps the order of insertion, so "version" is written before "files".
    record["version"] = manifest_version;
    record["files"] = Json::array();
    for (const std::string& p : placed)
        record["files"].push_back(p);
    // A failure is logged and not returned. The caller goes on, and the path is simply absent the
    // next time the record is read.
    if (auto written =
            write_ai_record(ai_folder, kPlacedRecordName, base::dump_json_compact(record));
        !written)
        kLog.error("置き終えた AI モデルを記録できません: {}", written.error().text());
}

// Other keys are skipped, so the record may hold more than the version. Through record_fields the
// array [7] also reads as version 7. Zero is accepted, unlike in parse_manifest.
std::expected<std::uint32_t, std::string> read_latest_record(std::string_view text) {
    auto tree = read_tree(text);
    if (!tree)
        return std::unexpected(tree.error().text);
    auto fields = record_fields(*tree, "", {"version"}, 1);
    if (!fields)
        return std::unexpected(fields.error().text);
    auto version = read_u32(*(*fields)[0], "version");
    if (!version)
        return std::unexpected(version.error().text);
    return *version;
}

// Uses the form that read_latest_record understands but drops its message: a missing, unreadable
// or malformed record all mean that no version is known.
std::optional<std::uint32_t> read_parts_version(const fs::path& ai_folder) {
    auto text = read_below(ai_folder, kPartsVersionName);
    if (!text)
        return std::nullopt;
    auto version = read_latest_record(*text);
    if (!version)
        return std::nullopt;
    return *version;
}

std::expected<void, base::IoError> write_ai_record(const fs::path& ai_folder, std::string_view name,
                                                   std::string_view bytes) {
    // The folder is opened first and the record replaced by name relative to that descriptor, so
    // the write stays in the folder that was opened even if its path changes meanwhile.
    auto folder = open_ai_folder(ai_folder, false);
    if (!folder)
        return std::unexpected(folder.error());
    return base::replace_file_atomically_at(folder->get(), name, bytes);
}

// Doubled braces are how fmt writes a literal brace: 7 gives {"version":7}, which
// read_latest_record reads back.
std::string version_record_json(std::uint32_t version) {
    return fmt::format("{{\"version\":{}}}", version);
}

}  // namespace sorvenda::ai_parts
