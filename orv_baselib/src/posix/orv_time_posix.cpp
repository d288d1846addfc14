// Time conversions of the C library and the system clocks.
#include <time.h>

#include <cerrno>
#include <climits>

#include "posix/orv_posix.h"

namespace _Orv_Internal_NS_ {

namespace {

// Only year, month, day and time are set; zeroing first leaves tm_isdst at 0. For example, March
// 2024 becomes tm_year 124 and tm_mon 2.
void toTm(const BrokenDownTime& f, struct tm& tm) {
  tm = {};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
}

// Undoes toTm's offsets and also copies the weekday (0 is Sunday) and tm_gmtoff, the zone's offset
// east of UTC in seconds.
void fromTm(const struct tm& tm, BrokenDownTime& f) {
  f.year = tm.tm_year + 1900;
  f.month = tm.tm_mon + 1;
  f.day = tm.tm_mday;
  f.hour = tm.tm_hour;
  f.minute = tm.tm_min;
  f.second = tm.tm_sec;
  f.weekday = tm.tm_wday;
  f.gmtOffset = tm.tm_gmtoff;
}

// time_t is 64 bits on the targets; the test keeps the conversion honest elsewhere.
bool fitsTimeT(int64_t seconds) {
  // A round trip through time_t, false whenever the cast would truncate the value.
  return static_cast<int64_t>(static_cast<time_t>(seconds)) == seconds;
}

}  // namespace

bool secondsFromUTC(const BrokenDownTime& fields, int64_t& seconds) {
  struct tm tm;
  toTm(fields, tm);
  // -1 is also a real result (one second before the epoch), so errno is cleared first and only -1
  // with EOVERFLOW counts as failure.
  errno = 0;
  const time_t t = timegm(&tm);
  if (t == static_cast<time_t>(-1) && errno == EOVERFLOW) return false;
  seconds = t;
  return true;
}

bool secondsFromLocal(const BrokenDownTime& fields, int64_t& seconds) {
  struct tm tm;
  toTm(fields, tm);
  tm.tm_isdst = -1;  // let the zone rules decide whether daylight saving is in force
  // mktime normalises out-of-range fields, so day 32 of January comes out as February 1.
  const time_t t = mktime(&tm);
  seconds = t;
  return true;
}

bool breakDownUTC(int64_t seconds, BrokenDownTime& out) {
  if (!fitsTimeT(seconds)) return false;
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (!gmtime_r(&t, &tm)) return false;
  fromTm(tm, out);
  return true;
}

bool breakDownLocal(int64_t seconds, BrokenDownTime& out) {
  if (!fitsTimeT(seconds)) return false;
  // localtime_r need not reread the TZ setting itself, so tzset is called first.
  tzset();
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return false;
  fromTm(tm, out);
  return true;
}

bool formatCTime(int64_t seconds, char (&out)[26]) {
  if (!fitsTimeT(seconds)) return false;
  tzset();
  const time_t t = static_cast<time_t>(seconds);
  // ctime_r writes a fixed layout such as "Thu Jan  1 00:00:00 1970\n" plus NUL, which is 26
  // bytes.
  return ctime_r(&t, out) != nullptr;
}

int64_t getWallClockSeconds() { return static_cast<int64_t>(time(nullptr)); }

int64_t getMonotonicNanoseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // An int64_t of nanoseconds holds about 292 years, so the sum cannot overflow for any real
  // uptime.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace _Orv_Internal_NS_
