#pragma once
// minisign's public-key and signature files, each given as the base64 text of the whole file, and
// the check of a package against them. Only the prehashed algorithm ("ED": Ed25519 over the
// BLAKE2b-512 digest of the file) is accepted; the trusted comment is covered by the global
// signature and must name the version the package is for.
//
// Stateless; safe from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>

namespace sorvenda::update {

enum class SignatureRefusal {
    BadBase64,           // either layer is not base64
    BadFormat,           // the lines or the decoded record have the wrong form
    LegacyAlgorithm,     // "Ed": the file itself signed, not its digest
    KeyIdMismatch,       // signed with another key
    BadSignature,        // the signature does not cover this package
    BadGlobalSignature,  // the trusted comment was changed
    NoVersion,           // the trusted comment names no version
    OtherVersion,        // the trusted comment names another version
};

// A short English description, for details and tests.
std::string_view refusal_text(SignatureRefusal refusal);

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct PackageSignature {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;  // without its "trusted comment: " prefix
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

using PackageDigest = std::array<std::uint8_t, crypto_generichash_blake2b_BYTES_MAX>;

std::expected<PublicKey, SignatureRefusal> read_public_key(std::string_view base64_file);
std::expected<PackageSignature, SignatureRefusal> read_signature(std::string_view base64_file);

// BLAKE2b-512 of the package, fed block by block as it arrives.
class PackageHasher {
  public:
    PackageHasher();
    void update(std::string_view bytes);
    PackageDigest finish();

  private:
    crypto_generichash_blake2b_state state_;
};

// Checks, in this order: the key id, the signature over the digest, the global signature over
// the signature and the trusted comment, and that the trusted comment names `version`
// (a "version:<v>" field; the versions are compared as semantic versions).
std::expected<void, SignatureRefusal> verify_package(const PublicKey& key,
                                                     const PackageSignature& signature,
                                                     const PackageDigest& digest,
                                                     std::string_view version);

// The version a trusted comment names: its one whitespace-separated "version:" field; none when
// there is no such field or more than one.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace sorvenda::update
