#pragma once
// Civil dates of the proleptic Gregorian calendar from Unix times, and local times from a UTC
// offset. Days are split with floor division, so times before 1970 work too.

#include <cstdint>

namespace sorvenda::base {

struct CivilDate {
    std::int64_t year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    bool operator==(const CivilDate&) const = default;
};

struct LocalDateTime {
    CivilDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int64_t day_number = 0;  // local days since 1970-01-01
    bool operator==(const LocalDateTime&) const = default;
};

// `b` > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b);
// Days beyond those of 64-bit Unix seconds are clamped to them.
CivilDate civil_from_days(std::int64_t days_since_epoch);
std::int64_t days_from_civil(const CivilDate& date);

// `unix_seconds` shifted by `utc_offset_seconds`, split into a local date and time. Defined for
// every pair: a shift past the 64-bit limits stops at them.
LocalDateTime local_date_time(std::int64_t unix_seconds, std::int32_t utc_offset_seconds);

}  // namespace sorvenda::base
