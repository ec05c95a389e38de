// Date-time values and their texts. Every date-time text the module shows or stores for
// people is made here, in one format: month/day/year and H:MM:SS without leading zeros on
// month, day and hour ('4/3/2024 7:05:09').
#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <string>

namespace zv {

struct TDateParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);
TDateParts DecodeDateTime(TDateTime t);
TDateTime AddMilliseconds(TDateTime t, int64_t ms);
// Whole seconds from a to b (b later gives a positive number); a second counts once complete.
int64_t SecondsBetween(TDateTime a, TDateTime b);
int64_t MillisecondsBetween(TDateTime a, TDateTime b);

// Date as days since 1 January of year 1 (that day is 1) and time as milliseconds since
// midnight: the two integers of a system message's Date_Int and Time_Int.
struct TTimeStamp {
  int32_t Date = 0;
  int32_t Time = 0;
  friend bool operator==(const TTimeStamp&, const TTimeStamp&) = default;
};
TTimeStamp DateTimeToTimeStamp(TDateTime t);
TDateTime TimeStampToDateTime(TTimeStamp ts);

std::string DateTimeText(TDateTime t);  // '4/3/2024 7:05:09'
std::string DateText(TDateTime t);      // '4/3/2024'
std::string TimeText(TDateTime t);      // '7:05:09'
// Parses a text made by DateTimeText (or a date alone); answers false when it is not one.
bool ParseDateTimeText(const std::string& text, TDateTime& result);

// ISO-8601 text ('2024-04-03 07:05:09.123') for time columns the database compares.
std::string IsoDateTimeText(TDateTime t);
// Reads 'YYYY-MM-DD', or that date, 'T' or a blank, 'hh:mm:ss' and an optional fraction of any
// number of digits (kept to the millisecond), then optionally a zone ("Z", "+hh", "+hh:mm",
// "-hh", "-hh:mm"): a time with a zone is converted to local time, one without is local
// already. Anything else makes the text unreadable (false).
bool ParseIsoDateTimeText(const std::string& text, TDateTime& result);
// A stamp written by another program or by this module: the ISO form above or the module's
// own date-time text ('4/3/2024 7:05:09').
bool ParseStampText(const std::string& text, TDateTime& result);

// A duration as hours, minutes and seconds, two digits each at least: 3723 -> "01:02:03",
// 100 hours -> "100:00:00". Negative durations read as 0.
std::string DurationText(int64_t seconds);

}  // namespace zv
