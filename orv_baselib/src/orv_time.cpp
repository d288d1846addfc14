// Time values, their text forms and the HTTP date reader.
#include "orv_time.h"

#include "orv_error.h"
#include "posix/orv_posix.h"

namespace Orvane {

namespace {

using _Orv_Internal_NS_::BrokenDownTime;

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01, and per second.
constexpr int64_t kFileTimeEpochOffset = 116444736000000000;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
// The latest time the C run-time of the design renders: 3000-12-31 23:59:59 UTC.
constexpr int64_t kLatestRenderableTime = 32535215999;
// The earliest year the date forms accept.
constexpr int kEarliestYear = 1900;
// RFC 850 two-digit years below this are 20yy, the others 19yy.
constexpr int kRfc850CenturyPivot = 70;

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// The ranges every date form must meet: year from 1900, the day inside its month, a leap second.
bool fieldsInRange(const BrokenDownTime& f) {
  return f.year >= kEarliestYear && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
         f.day <= daysInMonth(f.year, f.month) && f.hour >= 0 && f.hour <= 23 && f.minute >= 0 &&
         f.minute <= 59 && f.second >= 0 && f.second <= 60;
}

// A bounded reader over [p, end): every step reads a limited run and never copies more than the
// three letters of a name.
class DateCursor {
 public:
  DateCursor(const char* begin, const char* end) : p_(begin), end_(end) {}

  void skipBlanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
  }
  bool literal(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // A run of minLen..maxLen decimal digits, not followed by another digit.
  bool number(int minLen, int maxLen, int& value) {
    int len = 0;
    int v = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      if (++len > maxLen) return false;
      v = v * 10 + (*p_ - '0');
      ++p_;
    }
    value = v;
    return len >= minLen;
  }
  // A run of minLen..maxLen ASCII letters; the first three (when maxLen is 3) go to `name`.
  bool word(int minLen, int maxLen, char (*name)[4] = nullptr) {
    int len = 0;
    while (p_ < end_ && ((*p_ >= 'A' && *p_ <= 'Z') || (*p_ >= 'a' && *p_ <= 'z'))) {
      if (++len > maxLen) return false;
      if (name && len <= 3) (*name)[len - 1] = *p_;
      ++p_;
    }
    if (name) (*name)[len < 3 ? len : 3] = '\0';
    return len >= minLen;
  }
  bool month(int& value) {
    char name[4];
    if (!word(3, 3, &name)) return false;
    value = Time::getMonthFromName(name);
    return value > 0;
  }
  // hh:mm:ss after optional blanks.
  bool clock(BrokenDownTime& f) {
    skipBlanks();
    return number(1, 2, f.hour) && literal(':') && number(1, 2, f.minute) && literal(':') &&
           number(1, 2, f.second);
  }

 private:
  const char* p_;
  const char* end_;
};

// "YYYY-MM-DD hh:mm:ss" (numbers of at most 4, 2, 2, 2, 2, 2 digits); the rest is not read.
bool readNumericForm(const char* begin, const char* end, BrokenDownTime& f) {
  DateCursor c(begin, end);
  c.skipBlanks();
  if (!c.number(1, 4, f.year) || !c.literal('-')) return false;
  c.skipBlanks();
  if (!c.number(1, 2, f.month) || !c.literal('-')) return false;
  c.skipBlanks();
  return c.number(1, 2, f.day) && c.clock(f);
}

// IMF-fixdate / RFC 822: "Sun, 06 Nov 1994 08:49:37 GMT"; the weekday and the zone are not used.
bool readImfForm(const char* begin, const char* end, BrokenDownTime& f) {
  DateCursor c(begin, end);
  c.skipBlanks();
  if (!c.word(3, 3) || !c.literal(',')) return false;
  c.skipBlanks();
  if (!c.number(1, 2, f.day)) return false;
  c.skipBlanks();
  if (!c.month(f.month)) return false;
  c.skipBlanks();
  return c.number(4, 4, f.year) && c.clock(f);
}

// RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT".
bool readRfc850Form(const char* begin, const char* end, BrokenDownTime& f) {
  DateCursor c(begin, end);
  c.skipBlanks();
  if (!c.word(6, 9) || !c.literal(',')) return false;
  c.skipBlanks();
  int yy = 0;
  if (!c.number(2, 2, f.day) || !c.literal('-') || !c.month(f.month) || !c.literal('-') ||
      !c.number(2, 2, yy) || !c.clock(f))
    return false;
  f.year = yy < kRfc850CenturyPivot ? 2000 + yy : 1900 + yy;
  return true;
}

// asctime: "Sun Nov  6 08:49:37 1994".
bool readAsctimeForm(const char* begin, const char* end, BrokenDownTime& f) {
  DateCursor c(begin, end);
  c.skipBlanks();
  if (!c.word(3, 3)) return false;
  c.skipBlanks();
  if (!c.month(f.month)) return false;
  c.skipBlanks();
  if (!c.number(1, 2, f.day) || !c.clock(f)) return false;
  c.skipBlanks();
  return c.number(4, 4, f.year);
}

// ASCII comparison ignoring case; the month names are ASCII whatever the locale.
bool equalsNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    const char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

[[noreturn]] void throwUnparsedDate(const String& text) {
  ORV_THROW("Orvane::Time::parseDateString", errOperationFailed,
            String::format("parseDateString \"%s\" could not be parsed.\n", text.c_str()));
}

}  // namespace

Time::Time(int year, int month, int day, int hour, int minute, int second, bool gmt) {
  const BrokenDownTime f{year, month, day, hour, minute, second, 0, 0};
  int64_t seconds = -1;
  const bool ok = gmt ? _Orv_Internal_NS_::secondsFromUTC(f, seconds)
                      : _Orv_Internal_NS_::secondsFromLocal(f, seconds);
  t_ = ok ? seconds : -1;
}

Time Time::now() { return Time(_Orv_Internal_NS_::getWallClockSeconds()); }

Time Time::fromFileTime(const FILETIME& ft) {
  const uint64_t units = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return Time((static_cast<int64_t>(units) - kFileTimeEpochOffset) / kFileTimeUnitsPerSecond);
}

Time Time::fromSystemTime(const SYSTEMTIME& st) {
  // The range SystemTimeToFileTime accepts.
  constexpr int kFirstYear = 1601;
  constexpr int kLastYear = 30827;
  const BrokenDownTime f{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, 0, 0};
  int64_t seconds = 0;
  if (f.year < kFirstYear || f.year > kLastYear || !fieldsInRange(f) || f.second > 59 ||
      st.wMilliseconds > 999 || !_Orv_Internal_NS_::secondsFromUTC(f, seconds))
    ORV_THROW("Orvane::Time::fromSystemTime", errInvalidParam, "Invalid time format!");
  return Time(seconds);
}

String Time::toGMTString() const {
  BrokenDownTime f;
  if (!_Orv_Internal_NS_::breakDownUTC(t_, f)) ORV_THROW_CODE("Orvane::Time::toGMTString", errOperationFailed);
  return String::format("%04u-%02u-%02u %02d:%02d:%02d", static_cast<unsigned>(f.year),
                        static_cast<unsigned>(f.month), static_cast<unsigned>(f.day), f.hour, f.minute,
                        f.second);
}

Time Time::fromGMTStr(const String& text) {
  BrokenDownTime f{};
  int64_t seconds = 0;
  if (!readNumericForm(text.getBuffer(), text.getBuffer() + text.getLength(), f) || !fieldsInRange(f) ||
      !_Orv_Internal_NS_::secondsFromUTC(f, seconds))
    ORV_THROW("Orvane::Time::fromGMTStr", errInvalidParam, "Invalid time format!");
  return Time(seconds);
}

String Time::getRFC822timeString() const {
  BrokenDownTime f;
  if (!_Orv_Internal_NS_::breakDownLocal(t_, f) || f.month < 1 || f.month > 12 || f.weekday < 0 ||
      f.weekday > 6)
    ORV_THROW_CODE("Orvane::Time::getRFC822timeString", errOperationFailed);
  // The offset in force at that moment, daylight saving included.
  const long east = f.gmtOffset;
  const long magnitude = east < 0 ? -east : east;
  const String zone = String::format("%c%02d%02d", east < 0 ? '-' : '+', static_cast<int>(magnitude / 3600),
                                     static_cast<int>(magnitude % 3600 / 60));
  return String::format("%3s, %2d %3s %04d %02d:%02d:%02d %s", kWeekdayNames[f.weekday], f.day,
                        kMonthNames[f.month - 1], f.year, f.hour, f.minute, f.second, zone.c_str());
}

Time Time::parseDateString(const String& text) {
  const char* begin = text.getBuffer();
  const char* end = begin + text.getLength();
  BrokenDownTime f{};
  if (!readImfForm(begin, end, f) && !readNumericForm(begin, end, f) && !readRfc850Form(begin, end, f) &&
      !readAsctimeForm(begin, end, f))
    throwUnparsedDate(text);
  int64_t seconds = 0;
  if (!fieldsInRange(f) || !_Orv_Internal_NS_::secondsFromUTC(f, seconds) || seconds < 0 ||
      seconds > kLatestRenderableTime)
    throwUnparsedDate(text);
  return Time(seconds);
}

int Time::getMonthFromName(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < 12; ++i)
    if (equalsNoCase(name, kMonthNames[i])) return i + 1;
  return -1;
}

String Time::toCTimeString() const {
  char text[26];
  if (t_ < 0 || t_ > kLatestRenderableTime || !_Orv_Internal_NS_::formatCTime(t_, text)) return String();
  text[24] = '\0';  // drop the line break
  return String(Utf8Str(text));
}

int64_t Time::getPerformanceFrequency() {
  constexpr int64_t kNanosecondsPerSecond = 1000000000;
  return kNanosecondsPerSecond;
}

int64_t Time::getPerformanceCounter() { return _Orv_Internal_NS_::getMonotonicNanoseconds(); }

}  // namespace Orvane
