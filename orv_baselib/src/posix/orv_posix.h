// Internal interface of the Linux layer used by the portable base-library code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Orvane {
class String;
}

namespace _Orv_Internal_NS_ {

// A broken-down time: month 1-12, weekday 0 = Sunday, offset in seconds east of UTC.
struct BrokenDownTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int weekday;
  long gmtOffset;
};

// Seconds of the fields as UTC (timegm) or as local time (mktime, daylight saving from the rules);
// false when the system cannot convert them.
bool secondsFromUTC(const BrokenDownTime& fields, int64_t& seconds);
bool secondsFromLocal(const BrokenDownTime& fields, int64_t& seconds);
// Breaks `seconds` down as UTC or as local time (after tzset); false when it cannot.
bool breakDownUTC(int64_t seconds, BrokenDownTime& out);
bool breakDownLocal(int64_t seconds, BrokenDownTime& out);
// The 24 characters of ctime_r plus a NUL into `out`; false when the system refuses the value.
bool formatCTime(int64_t seconds, char (&out)[26]);

// A zero-filled block of at least `bytes` mapped straight from the system, aligned to and rounded
// up to whole huge pages and advised to take transparent huge pages; null when the system refuses
// the mapping. *mappedBytes receives the length to give back to unmapLargeBlock.
void* mapLargeBlock(size_t bytes, size_t* mappedBytes);
void unmapLargeBlock(void* block, size_t mappedBytes);

int64_t getWallClockSeconds();
// CLOCK_MONOTONIC in nanoseconds.
int64_t getMonotonicNanoseconds();

// Fills `size` bytes from getrandom, looping on short reads and EINTR; false with errno set when
// the system fails.
bool fillRandomBytes(void* buffer, size_t size);

// Appends the `size` bytes to the file at `path` in one write (retried only when interrupted),
// so records of concurrent writers never mix: the file is created mode 0600 when missing and
// never opened through a symbolic link. Nothing happens when it cannot be opened.
void appendRecord(const char* path, const char* bytes, size_t size);
// Writes the bytes to standard error, stopping at the first failed write.
void writeStandardError(const char* bytes, size_t size);
uint32_t getProcessId();
// The system's name and machine from uname ("Linux", "x86_64"); both unchanged when uname fails.
void getSystemAndMachine(Orvane::String& system, Orvane::String& machine);

}  // namespace _Orv_Internal_NS_
