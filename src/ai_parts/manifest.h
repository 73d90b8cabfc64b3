#pragma once
// The AI-parts manifest (the model files and outside programs to download, with their sizes and
// SHA-256 digests), its strict reader and checks, the URL rule the fetcher applies again to every
// request, and the two records kept in the AI folder: "parts-placed.json" and
// "parts-version.json". Nothing here keeps state; every function is safe from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace sorvenda::ai_parts {

struct PartChunk {
    std::string path;
    std::string sha256;
    std::uint64_t bytes = 0;

    friend bool operator==(const PartChunk&, const PartChunk&) = default;
};

struct PartFile {
    std::string path;
    std::string sha256;
    std::uint64_t bytes = 0;
    std::vector<PartChunk> chunks;  // empty: the file is fetched whole

    friend bool operator==(const PartFile&, const PartFile&) = default;
};

struct Manifest {
    std::uint32_t version = 1;
    std::string baseUrl;
    std::string latestUrl;
    std::vector<PartFile> files;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Version 1, no addresses, no files: what a start without a usable manifest works with.
Manifest empty_manifest();

inline constexpr std::string_view kManifestFileName = "ai-parts.manifest.json";
inline constexpr std::string_view kManifestOverrideVar = "SORVENDA_AI_PARTS_MANIFEST";
inline constexpr std::string_view kPlacedRecordName = "parts-placed.json";
inline constexpr std::string_view kPartsVersionName = "parts-version.json";

class ManifestError {
  public:
    enum class Kind { Unreadable, Invalid };

    static ManifestError unreadable(std::string description) {
        return ManifestError(Kind::Unreadable, std::move(description));
    }
    static ManifestError invalid(std::string check_message) {
        return ManifestError(Kind::Invalid, std::move(check_message));
    }

    Kind kind() const { return kind_; }
    // Unreadable: the reader's description of the fault; Invalid: the failed check's message.
    const std::string& message() const { return text_; }

    bool operator==(const ManifestError&) const = default;

  private:
    ManifestError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// https to a plain host name or address; with `allow_local_http` also http to 127.0.0.1.
bool check_download_url(std::string_view url, bool allow_local_http);

// One file's or chunk's checks, in their order; on success `path` joins `seen_paths`.
std::expected<void, std::string> check_part_entry(std::string_view path, std::string_view sha256,
                                                  std::uint64_t bytes,
                                                  std::set<std::string>& seen_paths);

std::expected<Manifest, ManifestError> parse_manifest(std::string_view text, bool allow_local_http);

// The manifest in force and whether local http is allowed for it.
struct LoadedManifest {
    Manifest manifest;
    bool allow_local_http = false;
};

// Never fails: a manifest that cannot be found, read or checked is one line on standard error and
// the empty manifest. `manifest_override` (the variable's value) is never replaced by the shipped
// manifest, not even when it cannot be read. With neither an override nor a resource folder there
// is nothing to read: the empty manifest, without a line.
LoadedManifest load_manifest(const std::optional<std::filesystem::path>& manifest_override,
                             const std::optional<std::filesystem::path>& resource_folder);

// The paths placed so far for `manifest_version`; empty when the record is missing, unreadable or
// of another version.
std::set<std::string> read_placed_record(const std::filesystem::path& ai_folder,
                                         std::uint32_t manifest_version);

// Adds `path` to the record of `manifest_version`, replaced atomically; a failure is one line on
// standard error and the caller goes on.
void write_placed_record(const std::filesystem::path& ai_folder, std::uint32_t manifest_version,
                         const std::string& path);

// The version whose whole set is installed; none when missing or unreadable.
std::optional<std::uint32_t> read_parts_version(const std::filesystem::path& ai_folder);

// The "version" of a latest-version (or parts-version) record; other keys are ignored.
std::expected<std::uint32_t, std::string> read_latest_record(std::string_view text);

// Replaces the record `name` in the AI folder atomically, reached without following links.
std::expected<void, base::IoError> write_ai_record(const std::filesystem::path& ai_folder,
                                                   std::string_view name, std::string_view bytes);

// `{"version":N}`, as both the parts-version record and the latest-version record are written.
std::string version_record_json(std::uint32_t version);

}  // namespace sorvenda::ai_parts
