// Points in time as seconds since 1970, their text forms and the performance counter.
#pragma once

#include <cstdint>

#include "orv_string.h"

namespace Orvane {

// Windows file time: 100-nanosecond intervals since 1601-01-01 00:00:00 UTC, in two 32-bit halves.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

// Windows broken-down UTC time (month 1-12, day of week 0 = Sunday).
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// A signed 64-bit count of seconds since 1970-01-01 00:00:00 UTC; -1 marks a failed conversion.
class Time {
 public:
  Time() = default;
  explicit Time(int64_t seconds) : t_(seconds) {}
  // Month 1-12. With `gmt` the fields are UTC, else local time (daylight saving decided by the
  // zone rules). Fields that cannot be converted give -1.
  Time(int year, int month, int day, int hour, int minute, int second, bool gmt);

  static Time now();
  // (count - 116444736000000000) / 10000000.
  static Time fromFileTime(const FILETIME& ft);
  // Throws errInvalidParam (7) when a field is outside its range or the day outside its month.
  static Time fromSystemTime(const SYSTEMTIME& st);

  // "YYYY-MM-DD hh:mm:ss" in UTC; a time that cannot be broken down throws errOperationFailed (26).
  String toGMTString() const;
  // Reads the six numbers of toGMTString's form (year >= 1900, the day inside its month); fewer
  // numbers or a field out of range throw errInvalidParam (7) "Invalid time format!".
  static Time fromGMTStr(const String& text);
  // "Www, dd Mmm YYYY hh:mm:ss +hhmm" in local time with the offset in force at that time; a time
  // that cannot be broken down throws errOperationFailed (26).
  String getRFC822timeString() const;
  // Reads an HTTP date (IMF-fixdate, RFC 850, asctime) or "YYYY-MM-DD hh:mm:ss", all as UTC.
  // Text that is none of these, an impossible date, or a time outside 1970..3000 throws
  // errOperationFailed (26) "parseDateString \"<text>\" could not be parsed.\n".
  static Time parseDateString(const String& text);
  // 1-12 for "Jan".."Dec" (any case, the whole text), -1 otherwise.
  static int getMonthFromName(const char* name);
  // The 24-character ctime text in local time; "" outside 0..32535215999 (up to year 3000).
  String toCTimeString() const;

  static int64_t getPerformanceFrequency();
  static int64_t getPerformanceCounter();

  int64_t getTime() const { return t_; }
  bool operator==(const Time& o) const { return t_ == o.t_; }
  bool operator!=(const Time& o) const { return t_ != o.t_; }
  bool operator<(const Time& o) const { return t_ < o.t_; }

 private:
  int64_t t_ = 0;
};

}  // namespace Orvane
