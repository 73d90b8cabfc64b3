#pragma once
// The source expression of a script's SHA-256, computed apart from the code under test.

#include <openssl/evp.h>

#include <string>
#include <string_view>

inline std::string sha256_source_expression(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_Digest(data.data(), data.size(), digest, &digest_size, EVP_sha256(), nullptr);
    std::string base64(64, '\0');
    base64.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, digest_size)));
    return "'sha256-" + base64 + "'";
}
