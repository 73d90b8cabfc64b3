/*
 * Checks the conversion of system time to whole Unix seconds, and the UTC offset under zones
 * chosen through TZ. That variable belongs to the whole process, so each zone lives in an inner
 * scope whose end restores the earlier setting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace sorvenda::platform {
namespace {

// Sets TZ for one test and puts the old value back.
class TimeZone {
  public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. tzset
    // makes the C library take up the new zone.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    std::optional<std::string> old_;
};

TEST(Clock, UnixSecondsDropFractionsAndNeverGoNegative) {
    using namespace std::chrono;
    EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(1'700'000'000'999))),
              1'700'000'000);
    EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(0))), 0);
    // One millisecond before the epoch would round down to -1; the result must be 0.
    EXPECT_EQ(unix_seconds(system_clock::time_point(milliseconds(-1))), 0);
    EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-86'400))), 0);

    SystemClock clock;
    const auto before = std::time(nullptr);
    const auto now = clock.now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, std::time(nullptr));
}

TEST(Clock, UtcOffsetOfJapanAndOfADaylightSavingZone) {
    {
        // POSIX zone strings count hours west of Greenwich, so -9 means nine hours east: 9 * 3600
        // = 32400.
        TimeZone japan("JST-9");
        EXPECT_EQ(utc_offset_at(1'700'000'000), 32400);
        EXPECT_EQ(SystemClock().utc_offset(), 32400);
    }
    {
        TimeZone new_york("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(utc_offset_at(1'704'067'200), -18000);  // 2024-01-01, standard time
        EXPECT_EQ(utc_offset_at(1'719'792'000), -14400);  // 2024-07-01, daylight time
    }
}

}  // namespace
}  // namespace sorvenda::platform
