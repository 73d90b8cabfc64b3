// Built with NDEBUG, as a release build is: a broken rule is logged and the work it guards is
// refused, and the program goes on.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "base/check.h"
#include "processing/job_runner.h"

#ifndef NDEBUG
#error "this test is the release build's view of the check"
#endif

namespace sorvenda::processing {
namespace {

TEST(ReleaseCheck, AFailedCheckIsLoggedWithItsConditionAndAnswersFalse) {
    const bool holds = false;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(SORVENDA_CHECK(holds, "規則が破れました"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("規則が破れました（holds が成り立ちません: ")) << err;
    EXPECT_NE(err.find("check_release_test.cpp:"), std::string::npos) << err;
}

// A second work handed over while one waits is refused with its error, and the one that waits is
// kept.
TEST(ReleaseCheck, ASecondWorkWhileOneWaitsIsRefused) {
    // A thread that never takes the work, so that the first one keeps waiting.
    JobRunner runner([](std::function<void()>) -> std::expected<std::thread, base::IoError> {
        return std::thread([] {});
    });
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> first = held;
    ASSERT_TRUE(runner.submit([held] {}));
    held.reset();
    ::testing::internal::CaptureStderr();
    const auto second = runner.submit([] {});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), base::IoError::from_errno(EBUSY));
    EXPECT_TRUE(
        err.starts_with("処理のスレッドに、待っている仕事があるのに次の仕事が渡されました（!next_ "
                        "が成り立ちません: "))
        << err;
    EXPECT_FALSE(first.expired());
    runner.stop();
    EXPECT_TRUE(first.expired());
}

}  // namespace
}  // namespace sorvenda::processing
