/*
 * Builds the public-key text and the signature texts that the update tests hand to the code under
 * test. A signature text carries two signatures by the same key: one over the package or its
 * digest, and one over that signature plus the trusted comment. The options change one part at a
 * time and leave the rest valid, so a refusal can be traced to that part. Key pair and key id are
 * made in the constructor and not changed afterwards, so one object can sign several packages for
 * the same public key.
 */
#pragma once
// A minisign key pair made with libsodium, and signature files written in minisign's format, with
// the knobs the refusal tests turn.

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvenda::update::testing {

inline std::string to_base64(std::string_view bytes) {
    // The length macro counts the terminating zero: 3 bytes give 5, and the resize below leaves
    // the 4 characters.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

struct SignOptions {
    bool legacy = false;              // "Ed": the file itself signed instead of its digest
    bool other_key_id = false;        // a key id that is not the key's
    std::string trusted_comment{};    // as written after "trusted comment: "
    std::string tamper_comment_to{};  // non-empty: the comment shown differs from the one signed
};

class TestKey {
  public:
    TestKey() {
        // libsodium has to be initialised before its other calls. A repeated call returns 1, so
        // only a negative result is a failure.
        if (sodium_init() < 0)
            std::abort();
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        randombytes_buf(key_id_.data(), key_id_.size());
    }

    // Base64 of the public-key file, as the application context holds it.
    std::string public_key_text() const {
        // The record is 2 bytes of algorithm, 8 of key id and 32 of key. It is encoded once as a
        // line of the file, and then the whole file is encoded again.
        std::string record = "Ed";
        record.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
        record.append(reinterpret_cast<const char*>(public_key_.data()), public_key_.size());
        return to_base64("untrusted comment: minisign public key\n" + to_base64(record) + "\n");
    }

    // Base64 of the signature file over `bytes`.
    std::string sign(std::string_view bytes, const SignOptions& options) const {
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        if (options.legacy) {
            crypto_sign_detached(signature.data(), nullptr,
                                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                 secret_key_.data());
        } else {
            // The digest is the full 64 bytes of BLAKE2b, without a key.
            std::array<unsigned char, crypto_generichash_blake2b_BYTES_MAX> digest{};
            crypto_generichash_blake2b(digest.data(), digest.size(),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), nullptr, 0);
            crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(),
                                 secret_key_.data());
        }
        // Works on a copy, so later signatures keep the real id. Flipping all bits of one byte
        // gives a different id whatever its value was, while the signature itself stays valid.
        auto key_id = key_id_;
        if (options.other_key_id)
            key_id[0] ^= 0xff;
        std::string record = options.legacy ? "Ed" : "ED";
        record.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
        record.append(reinterpret_cast<const char*>(signature.data()), signature.size());

        // The second signature covers the 64 raw signature bytes followed by the comment text,
        // without the "trusted comment: " prefix.
        std::string covered(reinterpret_cast<const char*>(signature.data()), signature.size());
        covered += options.trusted_comment;
        std::array<unsigned char, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                             secret_key_.data());
        // Swapped in after signing, so the second signature no longer fits the comment shown.
        const std::string shown =
            options.tamper_comment_to.empty() ? options.trusted_comment : options.tamper_comment_to;
        const std::string file = "untrusted comment: signature from minisign secret key\n" +
                                 to_base64(record) + "\ntrusted comment: " + shown + "\n" +
                                 to_base64(std::string_view(
                                     reinterpret_cast<const char*>(global.data()), global.size())) +
                                 "\n";
        return to_base64(file);
    }

    // The version stands in the signed comment, which ties a signature to one release: signed for
    // 1.3.0, it is refused when the feed announces 1.4.0.
    std::string sign_for(std::string_view bytes, std::string_view version) const {
        return sign(bytes,
                    SignOptions{.trusted_comment = "timestamp:1700000000\tfile:sorvenda\tversion:" +
                                                   std::string(version)});
    }

  private:
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
    std::array<unsigned char, 8> key_id_{};
};

}  // namespace sorvenda::update::testing
