#include "platform/TimeText.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(TimeText, SystemDateTimeTextHasNoLeadingZerosOnMonthDayAndHour) {
  EXPECT_EQ(DateTimeText(EncodeDateTime(2024, 4, 3, 7, 5, 9)), "4/3/2024 7:05:09");
  EXPECT_EQ(DateTimeText(EncodeDateTime(2009, 12, 31, 23, 59, 59)), "12/31/2009 23:59:59");
  EXPECT_EQ(DateText(EncodeDateTime(2009, 3, 5, 14, 7)), "3/5/2009");
  EXPECT_EQ(TimeText(EncodeDateTime(2009, 3, 5, 0, 0, 1)), "0:00:01");
}

TEST(TimeText, TextsParseBack) {
  const TDateTime t = EncodeDateTime(2024, 4, 3, 7, 5, 9);
  TDateTime parsed = 0;
  ASSERT_TRUE(ParseDateTimeText(DateTimeText(t), parsed));
  EXPECT_EQ(DateTimeText(parsed), DateTimeText(t));
  ASSERT_TRUE(ParseIsoDateTimeText(IsoDateTimeText(AddMilliseconds(t, 123)), parsed));
  EXPECT_EQ(MillisecondsBetween(t, parsed), 123);
  EXPECT_FALSE(ParseDateTimeText("not a date", parsed));
  EXPECT_FALSE(ParseDateTimeText("13/1/2024 1:00:00", parsed));
}

TEST(TimeText, TimeStampCountsDaysFromTheFirstOfJanuaryOfYearOne) {
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDateTime(1, 1, 1)).Date, 1);
  const TTimeStamp ts = DateTimeToTimeStamp(EncodeDateTime(1899, 12, 30, 0, 0, 1, 5));
  EXPECT_EQ(ts.Date, 693594);
  EXPECT_EQ(ts.Time, 1005);
  const TDateTime t = EncodeDateTime(2024, 4, 3, 7, 5, 9, 999);
  EXPECT_EQ(TimeStampToDateTime(DateTimeToTimeStamp(t)), t);
}

TEST(TimeText, DecodeKeepsMillisecondsAcrossMidnight) {
  const TDateTime t = AddMilliseconds(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999), 1);
  const TDateParts p = DecodeDateTime(t);
  EXPECT_EQ(p.Month, 3);
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Hour, 0);
  EXPECT_EQ(p.Millisecond, 0);
}

TEST(TimeText, DurationTextHasAtLeastTwoDigitsAndUnlimitedHours) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "00:00:00"}, {3723, "01:02:03"}, {100 * 3600, "100:00:00"}, {-5, "00:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(DurationText(seconds), text) << seconds;
}

TEST(Clock, ManualClockMovesOnlyWhenToldOrSlept) {
  TManualClock clock(EncodeDateTime(2024, 1, 1, 8));
  SetClock(&clock);
  const TDateTime start = Now();
  EXPECT_EQ(Now(), start);
  SleepMs(500);
  clock.Advance(1500);
  EXPECT_EQ(SecondsBetween(start, Now()), 2);
  SetClock(nullptr);
}

TEST(Clock, SettingTheCivilTimeLeavesTheMonotonicReadingAlone) {
  TManualClock clock(EncodeDateTime(2024, 10, 27, 3));
  const int64_t before = clock.MonotonicMs();
  clock.Set(EncodeDateTime(2024, 10, 27, 2));  // daylight saving ends
  EXPECT_EQ(clock.MonotonicMs(), before);
  clock.Sleep(250);
  clock.Advance(750);
  EXPECT_EQ(clock.MonotonicMs() - before, 1000);
}

TEST(TimeText, WholeSecondsCountOnlyCompleteSeconds) {
  const TDateTime t = EncodeDateTime(2024, 4, 3, 7, 5, 9);
  const std::pair<int64_t, int64_t> cases[] = {{0, 0},      {400, 0},  {600, 0},
                                               {999, 0},    {1000, 1}, {70400, 70},
                                               {70600, 70}, {-600, 0}, {-1400, -1}};
  for (const auto& [ms, seconds] : cases)
    EXPECT_EQ(SecondsBetween(t, AddMilliseconds(t, ms)), seconds) << ms;
}

}  // namespace
}  // namespace zv
