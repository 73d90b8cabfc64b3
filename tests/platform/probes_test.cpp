/*
 * Checks the probes for free disk space and installed memory, and the environment variables that
 * can replace their answers. A variable's text is parsed as a count of bytes; a usable number is
 * the answer, and with any other text tried here the probe asks the system. Parsing is checked
 * against exact values, while real readings depend on the machine and are mostly just required to
 * be above zero.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/probes.h"
#include "testing/temp_dir.h"

namespace sorvenda::platform {
namespace {

base::Environment env_with(const std::string& name, const std::string& value) {
    return base::Environment::from_map({{name, value}});
}

TEST(ByteOverride, TableOfTexts) {
    // White space around the number is dropped, the ideographic space U+3000 included, and one
    // plus sign may lead. The rest must be ASCII digits whose value fits 64 bits:
    // 18446744073709551615 is the largest, and one more is refused, not wrapped or cut down.
    const struct {
        const char* text;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"123", 123},
        {"  123 \t", 123},
        {"\u3000123\u3000", 123},
        {"+123", 123},
        {" +123 ", 123},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-123", std::nullopt},
        {"-0", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++1", std::nullopt},
        {"12a3", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"１２", std::nullopt},  // full-width digits are not ASCII digits
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_byte_override(c.text), c.expected) << "text: [" << c.text << "]";
        // The same table through the environment shows that reading the variable adds no rule of
        // its own.
        EXPECT_EQ(
            read_byte_override(env_with("SORVENDA_FAKE_FREE_BYTES", c.text), kFakeFreeBytesVar),
            c.expected)
            << "text: [" << c.text << "]";
    }
    EXPECT_EQ(read_byte_override(base::Environment::from_map({}), kFakeFreeBytesVar), std::nullopt);
}

TEST(FreeSpace, OverrideStandsInAndAnUnusableOneFallsBackToTheRealValue) {
    sorvenda::testing::TempDir dir;
    // Read first, so that a folder whose free space cannot be read stops the test here and not in
    // the fallback below.
    auto real = free_bytes(dir.path());
    ASSERT_TRUE(real) << real.error().debug();

    FreeSpaceWithOverride fake(env_with("SORVENDA_FAKE_FREE_BYTES", " 123 "));
    EXPECT_EQ(fake.free_bytes(dir.path()), 123u);
    FreeSpaceWithOverride plus(env_with("SORVENDA_FAKE_FREE_BYTES", "+123"));
    EXPECT_EQ(plus.free_bytes(dir.path()), 123u);

    for (const char* unusable : {"-5", "12x", "", "18446744073709551616"}) {
        FreeSpaceWithOverride probe(env_with("SORVENDA_FAKE_FREE_BYTES", unusable));
        auto got = probe.free_bytes(dir.path());
        ASSERT_TRUE(got) << unusable;
        EXPECT_NE(*got, 123u);
        // The real value moves as other tests write; only its magnitude is stable.
        EXPECT_GT(*got, 0u) << unusable;
    }
    // The largest value is an answer like any other and not a mark for "no override".
    FreeSpaceWithOverride max(env_with("SORVENDA_FAKE_FREE_BYTES", "18446744073709551615"));
    EXPECT_EQ(max.free_bytes(dir.path()), 18446744073709551615ull);
}

TEST(FreeSpace, AFolderThatIsNotThereFailsWithTheSystemError) {
    sorvenda::testing::TempDir dir;
    auto got = StatvfsDiskSpace().free_bytes(dir / "missing");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().failed_text(),
              "空き容量を読めません: No such file or directory (os error 2)");
}

TEST(Memory, MemTotalOfMeminfoInBytes) {
    // A kB here is 1024 bytes, so 2 kB gives 2048. The line may stand anywhere and needs no
    // newline at its end, but it must have a number and the unit kB.
    EXPECT_EQ(parse_mem_total("MemTotal:       16318412 kB\nMemFree:  1 kB\n"), 16318412ull * 1024);
    EXPECT_EQ(parse_mem_total("MemFree:  1 kB\nMemTotal: 2 kB"), 2048u);
    EXPECT_EQ(parse_mem_total("MemFree:  1 kB\n"), std::nullopt);
    EXPECT_EQ(parse_mem_total("MemTotal: kB\n"), std::nullopt);
    EXPECT_EQ(parse_mem_total("MemTotal: 12 MB\n"), std::nullopt);
    // The number itself fits 64 bits, but 1024 times it does not, so there is no value instead of
    // a wrapped one.
    EXPECT_EQ(parse_mem_total("MemTotal: 18446744073709551615 kB\n"), std::nullopt);

    auto real = installed_memory_bytes();
    ASSERT_TRUE(real) << real.error().text();
    EXPECT_GT(*real, 0u);

    sorvenda::testing::TempDir dir;
    // The argument names the file to read in place of the usual one; this one was not created.
    auto missing = installed_memory_bytes(dir / "meminfo");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ENOENT);
}

TEST(Memory, OverrideOfZeroAnswersZero) {
    // Zero is a usable override; taking it for "not set" would give the machine's real memory.
    MemoryWithOverride zero(env_with("SORVENDA_FAKE_MEMORY_BYTES", "0"));
    EXPECT_EQ(zero.memory_bytes(), 0u);
    MemoryWithOverride bad(env_with("SORVENDA_FAKE_MEMORY_BYTES", "lots"));
    // Two readings can be compared for equality here, since installed memory stays put between
    // calls, unlike free space.
    EXPECT_EQ(bad.memory_bytes(), installed_memory_bytes());
}

}  // namespace
}  // namespace sorvenda::platform
