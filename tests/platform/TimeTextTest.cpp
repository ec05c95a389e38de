/*
 * Checks the module's date-time helpers. They cover month-first texts without leading zeros and
 * their parsing, and ISO stamps from other programs read as local time. They also cover the
 * day-and-millisecond time stamp, durations, whole-second differences and the replaceable clock
 * behind Now and SleepMs. On POSIX one test fixes the time zone through TZ for its own duration so
 * that a conversion from UTC shows; the clock tests install a manual clock and clear it again.
 */
#include "platform/TimeText.h"

#include "platform/System.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace zv {
namespace {

// Only month, day and hour lose a leading zero; minutes and seconds always keep two digits.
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
  // 123 ms added before formatting must come back through the ISO text, so that text carries
  // milliseconds.
  ASSERT_TRUE(ParseIsoDateTimeText(IsoDateTimeText(AddMilliseconds(t, 123)), parsed));
  EXPECT_EQ(MillisecondsBetween(t, parsed), 123);
  EXPECT_FALSE(ParseDateTimeText("not a date", parsed));
  // The month comes first, and 13 is no month, so the text is refused.
  EXPECT_FALSE(ParseDateTimeText("13/1/2024 1:00:00", parsed));
}

#ifndef _WIN32
// Runs the test in a zone east of UTC with daylight saving, so that a zone's conversion shows.
class TZoneGuard {
public:
  // Saves any TZ value so the destructor can restore or remove it; tzset makes the C library take
  // up the new zone at once.
  explicit TZoneGuard(const char* zone) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the test's own thread, nothing else reads it now
    if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TZoneGuard() {
    if (hadOld_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  TZoneGuard(const TZoneGuard&) = delete;
  TZoneGuard& operator=(const TZoneGuard&) = delete;

private:
  std::string old_;
  bool hadOld_ = false;
};
#endif

TEST(TimeText, StampTextsOfOtherProgramsAreReadAsLocalTime) {
#ifndef _WIN32
  // A POSIX zone string: UTC+1 in winter, UTC+2 from the last Sunday in March to the last Sunday
  // in October.
  const TZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
#endif
  // 2024-04-03 07:05:09 UTC, as local time of this computer.
  const std::tm local = LocalTime(1712127909);
  // The UTC instant as this computer shows it. Texts with a zone are expected to land here, texts
  // without one on plain.
  const TDateTime utcAsLocal = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                              local.tm_hour, local.tm_min, local.tm_sec);
  const TDateTime plain = EncodeDateTime(2024, 4, 3, 7, 5, 9);
  struct TCase {
    const char* Text;
    TDateTime Expected;
    int Ms;
  };
  // Fractions are cut to milliseconds, not rounded (".1234567" gives 123), and a one-digit
  // fraction counts tenths. Offsets move a text to UTC first: 09:05:09+02 and 02:35:09-04:30 are
  // both 07:05:09 UTC.
  const TCase cases[] = {
      {"2024-04-03 07:05:09.123", plain, 123},
      {"2024-04-03 07:05:09.5", plain, 500},
      {"2024-04-03 07:05:09.123456", plain, 123},
      {"2024-04-03T07:05:09.1234567", plain, 123},
      {"2024-04-03T07:05:09", plain, 0},
      {"2024-04-03 07:05:09Z", utcAsLocal, 0},
      {"2024-04-03T07:05:09.999Z", utcAsLocal, 999},
      {"2024-04-03 09:05:09.123456+02", utcAsLocal, 123},
      {"2024-04-03T02:35:09-04:30", utcAsLocal, 0},
      {"4/3/2024 7:05:09", plain, 0},  // the module's own text
  };
  for (const TCase& c : cases) {
    TDateTime parsed = 0;
    ASSERT_TRUE(ParseStampText(c.Text, parsed)) << c.Text;
    // Each expected time is a whole second, so the parsed fraction shows up as the difference in
    // milliseconds.
    EXPECT_EQ(MillisecondsBetween(c.Expected, parsed), c.Ms) << c.Text;
  }
#ifndef _WIN32
  EXPECT_EQ(local.tm_hour, 9);  // the zone was in force: UTC+2 in April
#endif
  // Refused: a named zone, a bare dot, a one-digit offset, missing seconds, a separator other than
  // space or 'T', a 12-hour suffix and an impossible date.
  for (const char* text :
       {"2024-04-03 07:05:09 CET", "2024-04-03 07:05:09.", "2024-04-03 07:05:09+2",
        "2024-04-03 07:05", "2024-04-03X07:05:09", "4/3/2024 7:05:09 PM", "2024-02-30"}) {
    TDateTime parsed = 0;
    EXPECT_FALSE(ParseStampText(text, parsed)) << text;
  }
}

TEST(TimeText, TimeStampCountsDaysFromTheFirstOfJanuaryOfYearOne) {
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDateTime(1, 1, 1)).Date, 1);
  // 1 January of year one is day 1, which makes 1899-12-30 day 693594. Time is milliseconds since
  // midnight, so 1 s and 5 ms give 1005.
  const TTimeStamp ts = DateTimeToTimeStamp(EncodeDateTime(1899, 12, 30, 0, 0, 1, 5));
  EXPECT_EQ(ts.Date, 693594);
  EXPECT_EQ(ts.Time, 1005);
  const TDateTime t = EncodeDateTime(2024, 4, 3, 7, 5, 9, 999);
  EXPECT_EQ(TimeStampToDateTime(DateTimeToTimeStamp(t)), t);
}

TEST(TimeText, DecodeKeepsMillisecondsAcrossMidnight) {
  // 2024 is a leap year, so one millisecond after 29 February 23:59:59.999 is 1 March at midnight
  // with no millisecond left over.
  const TDateTime t = AddMilliseconds(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999), 1);
  const TDateParts p = DecodeDateTime(t);
  EXPECT_EQ(p.Month, 3);
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Hour, 0);
  EXPECT_EQ(p.Millisecond, 0);
}

TEST(TimeText, DurationTextHasAtLeastTwoDigitsAndUnlimitedHours) {
  // A negative duration shows as zero, and hours run past 99 without wrapping.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "00:00:00"}, {3723, "01:02:03"}, {100 * 3600, "100:00:00"}, {-5, "00:00:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(DurationText(seconds), text) << seconds;
}

TEST(Clock, ManualClockMovesOnlyWhenToldOrSlept) {
  TManualClock clock(EncodeDateTime(2024, 1, 1, 8));
  // Now and SleepMs go through the clock installed here until it is cleared at the end of the
  // test.
  SetClock(&clock);
  const TDateTime start = Now();
  EXPECT_EQ(Now(), start);
  // On the manual clock the sleep moves time on by 500 ms instead of waiting, so with the 1500
  // added the difference is 2 s.
  SleepMs(500);
  clock.Advance(1500);
  EXPECT_EQ(SecondsBetween(start, Now()), 2);
  SetClock(nullptr);
}

TEST(Clock, SettingTheCivilTimeLeavesTheMonotonicReadingAlone) {
  TManualClock clock(EncodeDateTime(2024, 10, 27, 3));
  const int64_t before = clock.MonotonicMs();
  // Civil time goes back one hour; the monotonic count must not move with it.
  clock.Set(EncodeDateTime(2024, 10, 27, 2));  // daylight saving ends
  EXPECT_EQ(clock.MonotonicMs(), before);
  clock.Sleep(250);
  clock.Advance(750);
  EXPECT_EQ(clock.MonotonicMs() - before, 1000);
}

TEST(TimeText, WholeSecondsCountOnlyCompleteSeconds) {
  const TDateTime t = EncodeDateTime(2024, 4, 3, 7, 5, 9);
  // SecondsBetween counts whole seconds toward zero: 999 ms gives 0, 70600 ms gives 70 and -1400
  // ms gives -1.
  const std::pair<int64_t, int64_t> cases[] = {{0, 0},      {400, 0},  {600, 0},
                                               {999, 0},    {1000, 1}, {70400, 70},
                                               {70600, 70}, {-600, 0}, {-1400, -1}};
  for (const auto& [ms, seconds] : cases)
    EXPECT_EQ(SecondsBetween(t, AddMilliseconds(t, ms)), seconds) << ms;
}

}  // namespace
}  // namespace zv
