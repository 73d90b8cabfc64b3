/*
 * Converts between day counts from 1970-01-01 and calendar dates, and splits a shifted Unix time
 * into a local date and clock time. Both conversions count years from 1 March, which puts the leap
 * day last, and work in eras of 400 years, or 146097 days.
 */
#include "base/civil_date.h"

#include <algorithm>
#include <cstdint>

namespace sorvenda::base {
namespace {

// The local days that 64-bit seconds reach.
constexpr std::int64_t kMinDay = INT64_MIN / 86400 - 1;
constexpr std::int64_t kMaxDay = INT64_MAX / 86400;

}  // namespace

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ division truncates towards zero: -1 / 86400 gives 0 with a remainder, so the quotient is
    // lowered to -1.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Howard Hinnant's days_from_civil / civil_from_days.
CivilDate civil_from_days(std::int64_t days_since_epoch) {
    // Within the days of 64-bit seconds the arithmetic below stays far from the limits.
    const std::int64_t z = std::clamp(days_since_epoch, kMinDay, kMaxDay) + std::int64_t{719468};
    // z counts from 0000-03-01. Day 0 gives z = 719468, era 4 and doe 135080.
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365: doe 135080 gives yoe 369 and then doy 306.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Five months from March span 153 days. doy 306 gives mp 10, so d = 1, m = 1 and y = 369 +
    // 1600 + 1 = 1970.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return CivilDate{y, static_cast<int>(m), static_cast<int>(d)};
}

std::int64_t days_from_civil(const CivilDate& date) {
    // January and February belong to the March-based year before.
    const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t m = date.month;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

LocalDateTime local_date_time(std::int64_t unix_seconds, std::int32_t utc_offset_seconds) {
    std::int64_t local = 0;
    if (__builtin_add_overflow(unix_seconds, static_cast<std::int64_t>(utc_offset_seconds),
                               &local)) {
        // The sum can only overflow in the direction of the time's own sign, so that sign picks
        // the limit.
        local = unix_seconds < 0 ? INT64_MIN : INT64_MAX;
    }
    const std::int64_t days = floor_div(local, 86400);
    // The remainder, not local - days * 86400: at the lowest times that product is out of range.
    std::int64_t secs = local % 86400;
    // Second -1 at offset 0 becomes 86399, which is 23:59:59 on day -1.
    if (secs < 0)
        secs += 86400;
    LocalDateTime out;
    out.date = civil_from_days(days);
    out.hour = static_cast<int>(secs / 3600);
    out.minute = static_cast<int>((secs % 3600) / 60);
    out.second = static_cast<int>(secs % 60);
    out.day_number = days;
    return out;
}

}  // namespace sorvenda::base
