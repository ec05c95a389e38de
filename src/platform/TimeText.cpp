// Date-time arithmetic on day numbers and the module's time texts.
#include "platform/TimeText.h"

#include "platform/System.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace zv {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Days from 1 January of year 1 (day 1) to 30 December 1899 (day 0 of TDateTime).
constexpr int32_t kDateDelta = 693594;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) noexcept {
  // Years are counted from March, so February and its leap day end the year: March is month 0 of
  // that year and February month 11.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The day count is whole 400-year eras of 146097 days plus the day within the era; the last
  // constant makes 1970-01-01 come out as 0.
  return era * 146097 + doe - 719468;
}

// This is the reverse of DaysFromCivil: it recovers the era, the year and the day within the
// March-based year, then moves month and year back to a January start.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Day 0 of TDateTime, counted from 1970, is -25569; DecodeDateTime adds it to turn a TDateTime day
// into the day count that CivilFromDays takes.
constexpr int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

// The value is rounded to the nearest millisecond, so a time stored slightly low as a double does
// not decode one millisecond early.
int64_t TotalMs(TDateTime t) { return std::llround(t * kMsPerDay); }

TDateTime FromTotalMs(int64_t ms) { return static_cast<double>(ms) / kMsPerDay; }

// Rounds towards minus infinity, unlike '/': FloorDiv(-21600000, 86400000) is -1, where '/' gives
// 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  // 1 January 1970 gives 0 - (-25569) = 25569 days.
  const int64_t days = DaysFromCivil(year, month, day) - kEpochOffset;
  const int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  return FromTotalMs(days * kMsPerDay + ms);
}

TDateParts DecodeDateTime(TDateTime t) {
  const int64_t total = TotalMs(t);
  // Floor division keeps the time of day in 0..86399999 for moments before 30 December 1899: -0.25
  // days gives day -1 and 64800000 ms, which is 18:00 on 29 December 1899.
  const int64_t days = FloorDiv(total, kMsPerDay);
  int64_t ms = total - days * kMsPerDay;
  TDateParts p;
  CivilFromDays(days + kEpochOffset, p.Year, p.Month, p.Day);
  p.Millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.Second = static_cast<int>(ms % 60);
  ms /= 60;
  p.Minute = static_cast<int>(ms % 60);
  p.Hour = static_cast<int>(ms / 60);
  return p;
}

TDateTime AddMilliseconds(TDateTime t, int64_t ms) { return FromTotalMs(TotalMs(t) + ms); }

int64_t MillisecondsBetween(TDateTime a, TDateTime b) { return TotalMs(b) - TotalMs(a); }

int64_t SecondsBetween(TDateTime a, TDateTime b) {
  // Whole seconds that have passed: a second counts once it is complete.
  return MillisecondsBetween(a, b) / 1000;
}

TTimeStamp DateTimeToTimeStamp(TDateTime t) {
  const int64_t total = TotalMs(t);
  const int64_t days = FloorDiv(total, kMsPerDay);
  // Only the day count shifts, by kDateDelta: 30 December 1899 at 00:00:01 gives {693594, 1000}.
  return TTimeStamp{static_cast<int32_t>(days + kDateDelta),
                    static_cast<int32_t>(total - days * kMsPerDay)};
}

TDateTime TimeStampToDateTime(TTimeStamp ts) {
  return FromTotalMs((static_cast<int64_t>(ts.Date) - kDateDelta) * kMsPerDay + ts.Time);
}

std::string DateText(TDateTime t) {
  const TDateParts p = DecodeDateTime(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d/%d/%d", p.Month, p.Day, p.Year);
  return buf;
}

std::string TimeText(TDateTime t) {
  const TDateParts p = DecodeDateTime(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", p.Hour, p.Minute, p.Second);
  return buf;
}

std::string DateTimeText(TDateTime t) { return DateText(t) + " " + TimeText(t); }

bool ParseDateTimeText(const std::string& text, TDateTime& result) {
  int mo = 0, d = 0, y = 0, h = 0, mi = 0, s = 0;
  int dateEnd = -1, timeEnd = -1;
  // %n stores how many characters have been read so far and is not counted in the answer, so n is
  // 3 for a date alone and 6 for a date with a time.
  const int n = std::sscanf(text.c_str(), "%d/%d/%d%n %d:%d:%d%n", &mo, &d, &y, &dateEnd, &h, &mi,
                            &s, &timeEnd);
  // The whole text is the date, or the date and the time: nothing may follow.
  const auto size = static_cast<int>(text.size());
  // A date alone leaves the time fields at 0, which means midnight. A trailing blank with no time
  // after it leaves dateEnd short of the size, so the text fails.
  if (!(n == 3 && dateEnd == size) && !(n == 6 && timeEnd == size)) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 59)
    return false;
  result = EncodeDateTime(y, mo, d, h, mi, s);
  return true;
}

std::string IsoDateTimeText(TDateTime t) {
  const TDateParts p = DecodeDateTime(t);
  char buf[40];
  // Fixed widths with leading zeros make the texts for years 0 to 9999 sort as strings in time
  // order.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                p.Hour, p.Minute, p.Second, p.Millisecond);
  return buf;
}

namespace {

// Reads exactly `count` digits at `pos` into `value`.
bool ReadDigits(const std::string& text, std::size_t& pos, int count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool ReadChar(const std::string& text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

bool ParseIsoDateTimeText(const std::string& text, TDateTime& result) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!ReadDigits(text, pos, 4, y) || !ReadChar(text, pos, '-') || !ReadDigits(text, pos, 2, mo) ||
      !ReadChar(text, pos, '-') || !ReadDigits(text, pos, 2, d))
    return false;
  // The day is checked against its month, leap years included: 2023-02-29 fails and 2024-02-29
  // passes.
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo)) return false;
  if (pos == text.size()) {  // a date alone
    result = EncodeDateTime(y, mo, d);
    return true;
  }
  if (!ReadChar(text, pos, 'T') && !ReadChar(text, pos, ' ')) return false;
  if (!ReadDigits(text, pos, 2, h) || !ReadChar(text, pos, ':') || !ReadDigits(text, pos, 2, mi) ||
      !ReadChar(text, pos, ':') || !ReadDigits(text, pos, 2, s))
    return false;
  if (h > 23 || mi > 59 || s > 59) return false;
  // The fraction of a second, to the millisecond (further digits are cut off).
  int ms = 0;
  if (ReadChar(text, pos, '.')) {
    int digits = 0;
    // Each digit is worth a tenth of the one before: .1234 gives 100 + 20 + 3 + 0 = 123 ms,
    // because scale is 0 from the fourth digit on.
    int scale = 100;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      ms += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
      ++digits;
    }
    if (digits == 0) return false;
  }
  if (pos == text.size()) {  // local time
    result = EncodeDateTime(y, mo, d, h, mi, s, ms);
    return true;
  }
  // A zone: "Z", "+hh" or "+hh:mm" (or "-"); the moment is given as local time.
  int offsetMinutes = 0;
  if (!ReadChar(text, pos, 'Z')) {
    // pos is inside the text here, because a text that ended after the seconds or the fraction has
    // already returned above.
    const char sign = text[pos];
    if (sign != '+' && sign != '-') return false;
    ++pos;
    int zh = 0, zm = 0;
    if (!ReadDigits(text, pos, 2, zh)) return false;
    // The colon is optional, but when it is there two minute digits must follow it.
    if (ReadChar(text, pos, ':') && !ReadDigits(text, pos, 2, zm)) return false;
    if (zh > 23 || zm > 59) return false;
    offsetMinutes = (sign == '-' ? -1 : 1) * (zh * 60 + zm);
  }
  if (pos != text.size()) return false;
  // The wall-clock fields are counted as if they were UTC, and subtracting the offset gives the
  // true UTC second: 07:05:09+02:00 becomes 05:05:09 UTC, which LocalTime then turns into local
  // civil time.
  const int64_t utcSeconds = ((DaysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60 + s;
  const std::tm local = LocalTime(static_cast<std::time_t>(utcSeconds - offsetMinutes * 60LL));
  // time_t holds whole seconds, so the milliseconds read above are added back here.
  result = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, ms);
  return true;
}

bool ParseStampText(const std::string& text, TDateTime& result) {
  // The ISO form is tried first. Neither parser writes `result` unless it succeeds, so on false
  // `result` is left as it was.
  return ParseIsoDateTimeText(text, result) || ParseDateTimeText(text, result);
}

std::string DurationText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return buf;
}

}  // namespace zv
