/*
 * Tests the parsing and ordering of versions, the version named in a trusted comment, and the
 * check of a package's signature. The signature tests go through one helper that reads the key,
 * reads the signature, hashes the package and verifies it for a version, stopping at the first
 * refusal. Most signatures come from a test key that can also make faulty ones; the last test uses
 * the installed minisign program, so that the reader is also held to files it didn't get from the
 * test's own signer.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/temp_dir.h"
#include "update/test_signer.h"
#include "update/version.h"

namespace sorvenda::update {
namespace {

using testing::SignOptions;
using testing::TestKey;
using testing::to_base64;

// Key errors come before signature errors, and both before any hashing, so a test with a bad key
// sees that refusal whatever its signature holds.
std::expected<void, SignatureRefusal> check(std::string_view key_text, std::string_view signature,
                                            std::string_view package, std::string_view version) {
    const auto key = read_public_key(key_text);
    if (!key)
        return std::unexpected(key.error());
    const auto sig = read_signature(signature);
    if (!sig)
        return std::unexpected(sig.error());
    PackageHasher hasher;
    // In two blocks, as a download feeds it.
    hasher.update(package.substr(0, package.size() / 2));
    // The second block takes the odd byte: 20 bytes are fed as 10 and 10, 21 as 10 and 11. The
    // hash must not depend on where the cut falls.
    hasher.update(package.substr(package.size() / 2));
    return verify_package(*key, *sig, hasher.finish(), version);
}

TEST(VersionTest, ParsesSemanticVersionsWithAnOptionalV) {
    // The refused texts include leading zeros, both in a main number and in a numeric pre-release
    // part, empty pre-release parts, and a number too large for 64 bits. The prefix is a small v
    // only.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1.4.0", true},
        {"v1.4.0", true},
        {"0.0.0", true},
        {"1.4.0-rc.1", true},
        {"1.4.0+build.7", true},
        {"1.4.0-beta+exp.sha.5114f85", true},
        {"1.4", false},
        {"1.4.0.1", false},
        {"01.4.0", false},
        {"1.4.0-", false},
        {"1.4.0-rc..1", false},
        {"1.4.0-01", false},
        {"", false},
        {"V1.4.0", false},
        {"1.4.x", false},
        {"99999999999999999999.0.0", false},
        {" 1.4.0", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(parse_version(text).has_value(), valid) << text;
}

TEST(VersionTest, OrdersBySemanticPrecedence) {
    // Each is lower than the next.
    const std::vector<std::string> ascending = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.1",
        "1.0.10",      "1.2.0",         "2.0.0",
    };
    // Comparing neighbours covers the whole order if the comparison is transitive. The pair beta.2
    // and beta.11 fails if numeric parts are compared as text, where 11 would come first. Writing
    // i + 1 on the left avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i)
        EXPECT_LT(*parse_version(ascending[i]), *parse_version(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(*parse_version("v1.4.0"), *parse_version("1.4.0"));
    // Build metadata takes no part in precedence, so two builds of one version are equal.
    EXPECT_EQ(*parse_version("1.4.0+a"), *parse_version("1.4.0+b"));
}

// A field counts only if it begins with the name, so a version inside the file field is not found.
// Tabs and spaces both separate fields, and two version fields give nothing rather than a choice
// between them.
TEST(SignedVersionTest, ReadsTheOneVersionField) {
    EXPECT_EQ(signed_version("timestamp:1\tfile:x\tversion:1.4.0"), "1.4.0");
    EXPECT_EQ(signed_version("version:1.4.0 hashed"), "1.4.0");
    EXPECT_EQ(signed_version("timestamp:1\tfile:version:1.4.0"), std::nullopt);
    EXPECT_EQ(signed_version("version:1.4.0 version:1.5.0"), std::nullopt);
    EXPECT_EQ(signed_version(""), std::nullopt);
}

TEST(MinisignTest, AcceptsAPackageSignedForItsVersion) {
    TestKey key;
    const std::string package = "new executable bytes";
    EXPECT_TRUE(check(key.public_key_text(), key.sign_for(package, "1.4.0"), package, "1.4.0"));
    // The asked version may carry a v that the signed one lacks.
    EXPECT_TRUE(check(key.public_key_text(), key.sign_for(package, "1.4.0"), package, "v1.4.0"));
}

TEST(MinisignTest, RefusesEveryForgeryAndMismatch) {
    TestKey key;
    TestKey stranger;
    const std::string package = "new executable bytes";
    // Names the version asked for, so that the rows using it can't be refused over the version
    // instead of the fault they are about.
    const std::string good_comment = "timestamp:1700000000\tversion:1.4.0";
    // Has the four lines of a signature file and valid base64, but the record on its second line
    // decodes to only two bytes, so its length is the fault.
    const std::string good_file =
        "untrusted comment: x\nRUQ=\ntrusted comment: version:1.4.0\nAAAA\n";
    struct Case {
        std::string name;
        std::string key;
        std::string signature;
        std::string package;
        SignatureRefusal refusal;
    };
    // Each row names the exact refusal, which also fixes the order of the checks. In the tampered
    // comment row the text is changed from 1.3.0 to 1.4.0, the version asked for, so comparing
    // versions alone would accept it; only the global signature, which covers the trusted comment,
    // gives it away.
    const std::vector<Case> cases = {
        {"another key id", key.public_key_text(),
         key.sign(package, {.other_key_id = true, .trusted_comment = good_comment}), package,
         SignatureRefusal::KeyIdMismatch},
        {"another key", key.public_key_text(), stranger.sign_for(package, "1.4.0"), package,
         SignatureRefusal::KeyIdMismatch},
        {"tampered package", key.public_key_text(), key.sign_for(package, "1.4.0"), package + "!",
         SignatureRefusal::BadSignature},
        {"tampered trusted comment", key.public_key_text(),
         key.sign(package,
                  {.trusted_comment = "version:1.3.0", .tamper_comment_to = "version:1.4.0"}),
         package, SignatureRefusal::BadGlobalSignature},
        {"another version", key.public_key_text(), key.sign_for(package, "1.3.9"), package,
         SignatureRefusal::OtherVersion},
        {"no version", key.public_key_text(),
         key.sign(package, {.trusted_comment = "timestamp:1700000000\tfile:sorvenda"}), package,
         SignatureRefusal::NoVersion},
        {"legacy algorithm", key.public_key_text(),
         key.sign(package, {.legacy = true, .trusted_comment = good_comment}), package,
         SignatureRefusal::LegacyAlgorithm},
        {"outer layer not base64", key.public_key_text(), "not*base64!", package,
         SignatureRefusal::BadBase64},
        {"inner layer not base64", key.public_key_text(),
         to_base64("untrusted comment: x\n@@@@\ntrusted comment: version:1.4.0\nAAAA\n"), package,
         SignatureRefusal::BadBase64},
        {"truncated file", key.public_key_text(), to_base64("untrusted comment: x\nRUQ=\n"),
         package, SignatureRefusal::BadFormat},
        {"short record", key.public_key_text(), to_base64(good_file), package,
         SignatureRefusal::BadFormat},
        {"key not base64", "%%%", key.sign_for(package, "1.4.0"), package,
         SignatureRefusal::BadBase64},
    };
    for (const auto& c : cases) {
        const auto result = check(c.key, c.signature, c.package, "1.4.0");
        // Must end the test here, as error() may not be called on a result that holds no error.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.refusal) << c.name << ": " << refusal_text(result.error());
    }
}

// The real minisign program: its files are the format we read.
class RealMinisignTest : public ::testing::Test {
  protected:
    // Makes a fresh key pair without a password for each test. Input comes from /dev/null, so the
    // program can't sit waiting for an answer. A fatal failure here keeps the test body from
    // running.
    void SetUp() override {
        if (std::system("command -v minisign >/dev/null 2>&1") != 0)
            FAIL() << "minisign is not installed (scripts/setup installs it)";
        ASSERT_EQ(run("minisign -G -W -p '" + (dir_ / "key.pub").string() + "' -s '" +
                      (dir_ / "key.sec").string() + "' </dev/null >/dev/null"),
                  0);
    }
    int run(const std::string& command) { return std::system(command.c_str()); }
    // Base64 of the signature file minisign writes for `file`.
    std::string sign(const std::string& file, const std::string& extra) {
        const auto path = dir_ / file;
        // EXPECT rather than ASSERT, since ASSERT returns without a value and can't be used in a
        // function that returns a string.
        EXPECT_EQ(run("minisign -S " + extra + " -s '" + (dir_ / "key.sec").string() + "' -m '" +
                      path.string() + "' -t 'version:1.4.0' </dev/null >/dev/null"),
                  0);
        // Read at once, because signing the same file again, as the legacy check does, writes to
        // the same .minisig path.
        return to_base64(sorvenda::testing::read_file_bytes(path.string() + ".minisig"));
    }
    // Encodes the whole key file, its comment line included, not just the key on its second line.
    std::string public_key() {
        return to_base64(sorvenda::testing::read_file_bytes(dir_ / "key.pub"));
    }

    // Holds the keys, the packages and their signatures, and is removed with the fixture after
    // each test.
    sorvenda::testing::TempDir dir_;
};

TEST_F(RealMinisignTest, ItsSignatureIsAcceptedAndOneOverAnotherFileRefused) {
    const std::string package = "the real package\n";
    sorvenda::testing::write_file_bytes(dir_ / "package", package);
    sorvenda::testing::write_file_bytes(dir_ / "other", "another file\n");
    const auto key = public_key();
    EXPECT_EQ(key.size(), 152u);  // the context's key form
    const auto result = check(key, sign("package", ""), package, "1.4.0");
    // The text after << is evaluated only when the expectation fails, so error() is not reached on
    // an accepted signature.
    EXPECT_TRUE(result) << refusal_text(result.error());

    // The key and the signed version are the right ones here, so only the hash of the package can
    // differ.
    const auto other = check(key, sign("other", ""), package, "1.4.0");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), SignatureRefusal::BadSignature);

    // The -l option makes minisign sign in its legacy form, over the file itself instead of its
    // hash. It is refused although the key, package and version all match.
    const auto legacy = check(key, sign("package", "-l"), package, "1.4.0");
    ASSERT_FALSE(legacy);
    EXPECT_EQ(legacy.error(), SignatureRefusal::LegacyAlgorithm);
}

}  // namespace
}  // namespace sorvenda::update
