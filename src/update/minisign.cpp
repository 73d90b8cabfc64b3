/*
 * Reads minisign public keys and signature files that are wrapped in a further layer of base64,
 * and checks a package against them. The package bytes go through PackageHasher, and
 * verify_package then takes the finished digest with the parsed key and signature, so the package
 * need not be in memory at once. Its checks run from key id to package signature, to the signature
 * over the trusted comment, and last to the version named in that comment. Each failure has its
 * own SignatureRefusal, which refusal_text turns into words.
 */
#include "update/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "update/version.h"

namespace sorvenda::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;

void ensure_sodium() {
    // Safe to call more than once and from several threads; -1 only when no randomness exists,
    // which verification does not need.
    static const int initialised = sodium_init();
    (void)initialised;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    // Four characters decode to three bytes, and the extra three cover an incomplete last group.
    // Ten characters get room for 9 bytes and can yield at most 7.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are skipped, so spaces or line breaks inside the text are refused. Since an
    // end pointer is passed, libsodium may stop early and still report success; comparing it with
    // the end of the text catches trailing characters.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The file's lines; a last line break is optional, nothing may follow the expected lines.
std::optional<std::vector<std::string_view>> file_lines(std::string_view file, std::size_t count) {
    // The views point into the caller's text, which must outlive them. "a\nb" and "a\nb\n" both
    // give two lines, while "a\nb\n\n" gives three and is refused when two are expected. A
    // carriage return stays part of its line, so a base64 line ending in one fails to decode
    // later.
    std::vector<std::string_view> lines;
    while (!file.empty()) {
        const auto at = file.find('\n');
        lines.push_back(file.substr(0, at));
        if (at == std::string_view::npos)
            break;
        file.remove_prefix(at + 1);
    }
    if (lines.size() != count)
        return std::nullopt;
    return lines;
}

// Removes only the outer base64 layer; the key and signature lines inside are base64 again and are
// decoded separately.
std::expected<std::string, SignatureRefusal> decode_file(std::string_view base64_file) {
    auto bytes = decode_base64(base64_file);
    if (!bytes)
        return std::unexpected(SignatureRefusal::BadBase64);
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::string_view refusal_text(SignatureRefusal refusal) {
    switch (refusal) {
        case SignatureRefusal::BadBase64:
            return "not base64";
        case SignatureRefusal::BadFormat:
            return "not a minisign file";
        case SignatureRefusal::LegacyAlgorithm:
            return "the legacy algorithm is not accepted";
        case SignatureRefusal::KeyIdMismatch:
            return "signed with another key";
        case SignatureRefusal::BadSignature:
            return "the signature does not match the package";
        case SignatureRefusal::BadGlobalSignature:
            return "the trusted comment does not match its signature";
        case SignatureRefusal::NoVersion:
            return "the signature names no version";
        case SignatureRefusal::OtherVersion:
            return "signed for another version";
    }
    // Reached only for a value outside the cases above.
    return "refused";
}

std::expected<PublicKey, SignatureRefusal> read_public_key(std::string_view base64_file) {
    auto file = decode_file(base64_file);
    if (!file)
        return std::unexpected(file.error());
    const auto lines = file_lines(*file, 2);
    if (!lines || !(*lines)[0].starts_with(kUntrustedPrefix))
        return std::unexpected(SignatureRefusal::BadFormat);
    const auto record = decode_base64((*lines)[1]);
    if (!record)
        return std::unexpected(SignatureRefusal::BadBase64);
    PublicKey key;
    // The record is two algorithm letters, eight key id bytes and then the key. The size is tested
    // first, so the indexing and the copies below stay within the record.
    if (record->size() != 2 + kKeyIdBytes + key.key.size() || (*record)[0] != 'E' ||
        (*record)[1] != 'd')
        return std::unexpected(SignatureRefusal::BadFormat);
    std::copy_n(record->begin() + 2, kKeyIdBytes, key.key_id.begin());
    std::copy_n(record->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
    return key;
}

std::expected<PackageSignature, SignatureRefusal> read_signature(std::string_view base64_file) {
    auto file = decode_file(base64_file);
    if (!file)
        return std::unexpected(file.error());
    // The four lines are an untrusted comment, the signature record, the trusted comment and the
    // global signature over that comment.
    const auto lines = file_lines(*file, 4);
    if (!lines || !(*lines)[0].starts_with(kUntrustedPrefix) ||
        !(*lines)[2].starts_with(kTrustedPrefix))
        return std::unexpected(SignatureRefusal::BadFormat);
    const auto record = decode_base64((*lines)[1]);
    const auto global = decode_base64((*lines)[3]);
    if (!record || !global)
        return std::unexpected(SignatureRefusal::BadBase64);
    PackageSignature signature;
    if (record->size() != 2 + kKeyIdBytes + signature.signature.size() ||
        global->size() != signature.global_signature.size())
        return std::unexpected(SignatureRefusal::BadFormat);
    // In minisign, "Ed" marks a signature over the file itself and "ED" one over its BLAKE2b hash.
    // Only a digest is available for verifying, so the first form gets its own refusal, and any
    // other letters count as a bad format.
    if ((*record)[0] == 'E' && (*record)[1] == 'd')
        return std::unexpected(SignatureRefusal::LegacyAlgorithm);
    if ((*record)[0] != 'E' || (*record)[1] != 'D')
        return std::unexpected(SignatureRefusal::BadFormat);
    std::copy_n(record->begin() + 2, kKeyIdBytes, signature.key_id.begin());
    std::copy_n(record->begin() + 2 + kKeyIdBytes, signature.signature.size(),
                signature.signature.begin());
    // The prefix is cut off because the global signature covers only the text after it; keeping it
    // would make that check fail.
    signature.trusted_comment = std::string((*lines)[2].substr(kTrustedPrefix.size()));
    std::copy(global->begin(), global->end(), signature.global_signature.begin());
    return signature;
}

PackageHasher::PackageHasher() {
    ensure_sodium();
    // An unkeyed hash of the greatest length, 64 bytes, as minisign's prehashed form uses. The
    // length is part of BLAKE2b's parameters, so finish has to ask for the same size.
    crypto_generichash_blake2b_init(&state_, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
}

// How the data is divided does not affect the digest, so blocks may be passed as they arrive,
// provided their order is kept.
void PackageHasher::update(std::string_view bytes) {
    crypto_generichash_blake2b_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                      bytes.size());
}

// Finalising ends the hash state: call this once, after the last update, and use a new object for
// another package.
PackageDigest PackageHasher::finish() {
    PackageDigest digest{};
    crypto_generichash_blake2b_final(&state_, digest.data(), digest.size());
    return digest;
}

// Splits the comment at spaces and tabs. In "file:a version:1.4.0" the second field runs from 7 to
// 20 and yields "1.4.0". A bare "version:" yields an empty string, not nullopt.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
    constexpr std::string_view kField = "version:";
    std::optional<std::string> found;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        const auto start = trusted_comment.find_first_not_of(" \t", at);
        if (start == std::string_view::npos)
            break;
        // For the last field the search returns npos, which min turns into the end of the text.
        const auto end =
            std::min(trusted_comment.find_first_of(" \t", start), trusted_comment.size());
        const auto field = trusted_comment.substr(start, end - start);
        if (field.starts_with(kField)) {
            // A second version field makes the comment ambiguous, so neither is used and
            // verify_package reports NoVersion.
            if (found)
                return std::nullopt;
            found = std::string(field.substr(kField.size()));
        }
        at = end;
    }
    return found;
}

std::expected<void, SignatureRefusal> verify_package(const PublicKey& key,
                                                     const PackageSignature& signature,
                                                     const PackageDigest& digest,
                                                     std::string_view version) {
    ensure_sodium();
    // Comparing the ids first lets a signature made with another key be told apart from a damaged
    // package.
    if (sodium_memcmp(key.key_id.data(), signature.key_id.data(), key.key_id.size()) != 0)
        return std::unexpected(SignatureRefusal::KeyIdMismatch);
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                    key.key.data()) != 0)
        return std::unexpected(SignatureRefusal::BadSignature);
    // The global signature covers the raw signature bytes followed directly by the comment, in
    // that order. This ties the comment to this one signature, so it cannot be moved to another.
    std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
    covered.insert(covered.end(), signature.trusted_comment.begin(),
                   signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), covered.data(),
                                    covered.size(), key.key.data()) != 0)
        return std::unexpected(SignatureRefusal::BadGlobalSignature);
    // The comment is interpreted only now, after its signature has been verified; reading it
    // earlier would let unverified text decide the outcome.
    const auto named = signed_version(signature.trusted_comment);
    if (!named)
        return std::unexpected(SignatureRefusal::NoVersion);
    const auto signed_for = parse_version(*named);
    const auto announced = parse_version(version);
    // Versions are compared in parsed form, and one that cannot be parsed on either side is
    // refused. Build metadata is compared separately because semantic version precedence ignores
    // it: 1.4.0+a and 1.4.0+b rank equal but are different builds.
    if (!signed_for || !announced || *signed_for != *announced ||
        signed_for->build != announced->build)
        return std::unexpected(SignatureRefusal::OtherVersion);
    return {};
}

}  // namespace sorvenda::update
