#include "base/check.h"

#include <gtest/gtest.h>

namespace sorvenda::base {
namespace {

// Test builds are not release builds: a broken rule ends the test program at once.
TEST(CheckDeathTest, AFailedCheckAbortsNamingItsReasonAndCondition) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    bool holds = true;
    EXPECT_TRUE(SORVENDA_CHECK(holds, "規則が破れました"));
    holds = false;
    EXPECT_DEATH((void)SORVENDA_CHECK(holds, "規則が破れました"),
                 "規則が破れました（holds が成り立ちません: .*check_test.cpp:[0-9]+）");
}

}  // namespace
}  // namespace sorvenda::base
