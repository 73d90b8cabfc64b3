/*
 * Checks how SORVENDA_TEST_PATIENCE changes the limits by running this same test program again for
 * each value. The parent test starts the child through a shell with only the disabled test
 * selected, then compares the line it prints with the expected text. Being disabled, the child's
 * test is skipped in an ordinary run.
 */
#include "testing/limits.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace sorvenda::testing {
namespace {

// Run by the test below in a process of its own, as the factor is read once per process.
TEST(LimitsChild, DISABLED_PrintsTheLimits) {
    std::printf("limits %lld %lld %lld %lld\n", static_cast<long long>(limits::wait().count()),
                static_cast<long long>(limits::slow_wait().count()),
                static_cast<long long>(limits::processing_wait().count()),
                static_cast<long long>(limits::scaled(std::chrono::milliseconds(250)).count()));
}

std::string limits_with(const char* patience) {
    // Resolved here, because in the command /proc/self would name the process that looks it up.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    // A null patience removes the variable, which the child would otherwise inherit from this run.
    const std::string command =
        fmt::format("{} '{}' --gtest_filter=LimitsChild.* --gtest_also_run_disabled_tests",
                    patience ? fmt::format("SORVENDA_TEST_PATIENCE='{}'", patience)
                             : std::string("env -u SORVENDA_TEST_PATIENCE"),
                    self.string());
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    std::string found;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), pipe) != nullptr) {
        // Passes over what the test framework prints around the limits. Without such a line, found
        // stays empty and the comparison fails.
        if (std::string_view(line.data()).starts_with("limits "))
            found = line.data();
    }
    ::pclose(pipe);
    return found;
}

TEST(Limits, ThePatienceRaisesEveryLimit) {
    struct Case {
        const char* patience;
        const char* limits;
    };
    // With 2.5, for example, 10000 becomes 25000 and 250 becomes 625.
    for (const Case& c : {
             Case{nullptr, "limits 10000 30000 60000 250\n"},
             Case{"3", "limits 30000 90000 180000 750\n"},
             Case{"2.5", "limits 25000 75000 150000 625\n"},
             // Never below the quiet machine's limits, and a text that is no number is none.
             Case{"0.5", "limits 10000 30000 60000 250\n"},
             Case{"three", "limits 10000 30000 60000 250\n"},
         }) {
        EXPECT_EQ(limits_with(c.patience), c.limits) << (c.patience ? c.patience : "unset");
    }
}

}  // namespace
}  // namespace sorvenda::testing
