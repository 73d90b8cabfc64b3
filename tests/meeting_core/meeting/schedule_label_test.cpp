/*
 * Checks the label shown for a scheduled time: clock time, date, and whether it falls today,
 * tomorrow or later as seen from a given now. Both instants are shifted by the same offset before
 * their days are compared, so the answer depends on local midnight and not on elapsed hours. The
 * label is then written as JSON with a fixed key order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>

#include "base/strict_json.h"
#include "meeting_core/meeting/schedule_label.h"
#include "meeting_core/meeting/schedule_label_json.h"

namespace sorvenda::meeting {
namespace {

constexpr std::int32_t kJst = 9 * 3600;
// 2024-03-03 00:00:00 in UTC+9.
constexpr std::int64_t kMidnightJst = 1709391600;

TEST(ScheduleLabel, LocalTimeDateAndDay) {
    struct Case {
        std::int64_t at;
        std::int64_t now;
        std::int32_t offset;
        ScheduleLabel expected;
    };
    const std::int64_t now = kMidnightJst + 12 * 3600;  // 12:00 local
    // In the last two rows second -1 lies in day -1. Against now 0, which is day 0, that is a past
    // day and so Later; against -86400, the first second of day -1, it is Today. Rounding toward
    // zero would put second -1 in day 0 and break both.
    const Case cases[] = {
        {kMidnightJst + 22 * 3600,
         now,
         kJst,
         {kMidnightJst + 22 * 3600, "22:00", ScheduleDay::Today, "3月3日"}},
        {kMidnightJst + 86400 + 5 * 60,
         now,
         kJst,
         {kMidnightJst + 86400 + 5 * 60, "00:05", ScheduleDay::Tomorrow, "3月4日"}},
        {kMidnightJst + 2 * 86400,
         now,
         kJst,
         {kMidnightJst + 2 * 86400, "00:00", ScheduleDay::Later, "3月5日"}},
        // A past day is later too.
        {kMidnightJst - 60, now, kJst, {kMidnightJst - 60, "23:59", ScheduleDay::Later, "3月2日"}},
        // The same instants without the offset fall on other local days.
        {kMidnightJst,
         kMidnightJst - 3600,
         0,
         {kMidnightJst, "15:00", ScheduleDay::Today, "3月2日"}},
        // Before 1970, days are taken toward minus infinity.
        {-1, 0, 0, {-1, "23:59", ScheduleDay::Later, "12月31日"}},
        {-1, -86400, 0, {-1, "23:59", ScheduleDay::Today, "12月31日"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(schedule_label(c.at, c.now, c.offset), c.expected) << c.at << " " << c.now;
    }
}

TEST(ScheduleLabel, DayChangesAtLocalMidnight) {
    // One second ahead is already Tomorrow when midnight lies between.
    EXPECT_EQ(schedule_label(kMidnightJst, kMidnightJst - 1, kJst).day, ScheduleDay::Tomorrow);
    EXPECT_EQ(schedule_label(kMidnightJst, kMidnightJst, kJst).day, ScheduleDay::Today);
}

TEST(ScheduleLabel, ExtremeTimesDoNotOverflow) {
    // Adding the offset must stop at the limit and not wrap, while the label keeps the instant it
    // was given.
    const ScheduleLabel label = schedule_label(INT64_MAX, 0, kJst);
    EXPECT_EQ(label.at, INT64_MAX);
    EXPECT_EQ(label.day, ScheduleDay::Later);
    // The outer parentheses keep the macro from splitting the braced value at its commas.
    EXPECT_EQ(schedule_label(INT64_MIN, 0, kJst),
              (ScheduleLabel{INT64_MIN, "17:29", ScheduleDay::Later, "1月27日"}));
    EXPECT_EQ(schedule_label(INT64_MIN, INT64_MIN, -3600),
              (ScheduleLabel{INT64_MIN, "08:29", ScheduleDay::Today, "1月27日"}));
}

TEST(ScheduleLabel, JsonKeysInOrder) {
    // The fields are set by hand, because writing copies them and computes nothing from the
    // instant.
    const ScheduleLabel label{1709470800, "22:00", ScheduleDay::Tomorrow, "3月3日"};
    EXPECT_EQ(base::dump_json_compact(serialize_schedule_label(label)),
              R"({"at":1709470800,"time":"22:00","day":"tomorrow","date":"3月3日"})");
    EXPECT_EQ(serialize_schedule_day(ScheduleDay::Today), "today");
    EXPECT_EQ(serialize_schedule_day(ScheduleDay::Later), "later");
}

}  // namespace
}  // namespace sorvenda::meeting
