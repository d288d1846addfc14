// Time: text forms, HTTP dates, zones and the Windows time structures, checked against date(1).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "orv_error.h"
#include "orv_test_util.h"
#include "orv_time.h"

using namespace Orvane;
using orv_test::runCommand;

namespace {

int64_t utcSecondsFromDate(const std::string& when) {
  const std::string out = runCommand("date -u -d '" + when + "' +%s");
  return out.empty() ? INT64_MIN : std::stoll(out);
}

// Expects `fn` to throw `code` and returns the exception's message.
template <class Fn>
std::string expectThrows(Fn fn, int32_t code) {
  try {
    fn();
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), code) << e.what();
    return e.what();
  }
  ADD_FAILURE() << "no exception";
  return std::string();
}

}  // namespace

TEST(Time, ParseDateStringReadsEveryHttpFormAsUtc) {
  struct Case {
    const char* what;
    const char* text;
    const char* dateInput;  // the same moment for date -u -d
  };
  const Case cases[] = {
      {"IMF-fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"RFC 850 with yy >= 70 in the 1900s", "Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06 08:49:37"},
      {"RFC 850 with yy < 70 in the 2000s", "Thursday, 01-Jul-10 12:00:00 GMT", "2010-07-01 12:00:00"},
      {"asctime with a blank-padded day", "Sun Nov  6 08:49:37 1994", "Sun Nov  6 08:49:37 1994"},
      {"ISO numbers", "2010-01-02 03:04:05", "2010-01-02 03:04:05"},
      {"the zone word is not used", "Sat, 02 Jan 2010 03:04:05 +0100", "2010-01-02 03:04:05"},
      {"no zone word at all", "Sat, 02 Jan 2010 03:04:05", "2010-01-02 03:04:05"},
      {"month names in any case", "sat, 02 JAN 2010 03:04:05 GMT", "2010-01-02 03:04:05"},
      {"a leap day in a leap year", "Wed, 29 Feb 2012 00:00:00 GMT", "2012-02-29 00:00:00"},
      {"a leap day in 2000", "2000-02-29 23:59:59", "2000-02-29 23:59:59"},
      {"the epoch", "Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01 00:00:00"},
      {"the last second of 3000", "3000-12-31 23:59:59", "3000-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Time t;
    EXPECT_NO_THROW(t = Time::parseDateString(String(Utf8Str(c.text)))) << c.text;
    EXPECT_EQ(t.getTime(), utcSecondsFromDate(c.dateInput)) << c.text;
  }
  // All three HTTP forms of the same moment agree.
  EXPECT_EQ(Time::parseDateString(String("Sunday, 06-Nov-94 08:49:37 GMT")).getTime(), 784111777);
}

TEST(Time, ParseDateStringRefusesWhatItCannotRead) {
  const std::string letters(64 * 1024, 'x');
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"garbage", "garbage"},
      {"empty text", ""},
      {"one second before the epoch (timegm gives -1)", "Wed, 31 Dec 1969 23:59:59 GMT"},
      {"a date in 3001", "Mon, 01 Jan 3001 00:00:00 GMT"},
      {"February 29 of a common year", "Mon, 29 Feb 2010 00:00:00 GMT"},
      {"February 30 in ISO form", "2010-02-30 00:00:00"},
      {"April 31 in asctime form", "Sat Apr 31 00:00:00 2010"},
      {"an unknown month", "Sun, 06 Foo 1994 08:49:37 GMT"},
      {"hour 24", "Sun, 06 Nov 1994 24:00:00 GMT"},
      {"minute 60", "1994-11-06 08:60:00"},
      {"a year before 1900", "1899-12-31 00:00:00"},
      {"a two-digit year in IMF form", "Sun, 06 Nov 94 08:49:37 GMT"},
      {"a truncated clock", "Sun, 06 Nov 1994 08:49"},
      {"64 KiB of letters", letters},
      {"64 KiB of letters after a weekday", "Sun, 06 " + letters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message =
        expectThrows([&] { Time::parseDateString(String(Utf8Str(c.text.c_str()))); }, errOperationFailed);
    EXPECT_NE(message.find("parseDateString \"" + c.text + "\" could not be parsed.\n"), std::string::npos)
        << message.substr(0, 200);
  }
}

TEST(Time, GmtStringRoundTripAndRanges) {
  const Time t = Time::fromGMTStr(String("2010-01-02 03:04:05"));
  EXPECT_EQ(t.getTime(), 1262401445);
  EXPECT_STREQ(t.toGMTString().c_str(), "2010-01-02 03:04:05");
  EXPECT_STREQ(Time(0).toGMTString().c_str(), "1970-01-01 00:00:00");
  EXPECT_EQ(Time::fromGMTStr(String("2012-02-29 12:00:00")).getTime(), utcSecondsFromDate("2012-02-29 12:00:00"));

  const char* refused[] = {
      "2010-13-02 03:04:05",  // month 13
      "2010-00-02 03:04:05",  // month 0
      "2010-02-29 00:00:00",  // not a leap year
      "2010-04-31 00:00:00",  // April has 30 days
      "2010-01-02 03:04",     // five numbers
      "1899-01-01 00:00:00",  // before 1900
      "2010/01/02 03:04:05",  // wrong separators
      "",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    const std::string message = expectThrows([&] { Time::fromGMTStr(String(text)); }, errInvalidParam);
    EXPECT_NE(message.find("Invalid time format!"), std::string::npos) << message;
  }
}

TEST(Time, Rfc822StringMatchesDateInEveryZone) {
  const char* zones[] = {"UTC0", "JST-9", "IST-5:30", "EST5EDT,M3.2.0,M11.1.0", "NST3:30NDT,M3.2.0,M11.1.0"};
  const int64_t times[] = {0, 784111777, 1262401445, 1278000000, 32535215999};
  for (const char* zone : zones) {
    orv_test::ScopedTimeZone tz(zone);
    for (int64_t t : times) {
      SCOPED_TRACE(std::string(zone) + " at " + std::to_string(t));
      const std::string expected = runCommand(std::string("TZ='") + zone + "' LC_ALL=C date -d @" +
                                              std::to_string(t) + " '+%a, %e %b %Y %H:%M:%S %z'");
      EXPECT_EQ(Time(t).getRFC822timeString().c_str(), expected);
    }
  }
  orv_test::ScopedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_STREQ(Time(1278000000).getRFC822timeString().c_str(), "Thu,  1 Jul 2010 12:00:00 -0400");
  // The local constructor applies daylight saving the same way.
  EXPECT_EQ(Time(2010, 7, 1, 12, 0, 0, false).getTime(), 1278000000);
  EXPECT_EQ(Time(2010, 1, 2, 3, 4, 5, true).getTime(), 1262401445);
}

TEST(Time, TimesThatCannotBeBrokenDownThrow) {
  for (int64_t t : {INT64_MAX, INT64_MIN}) {
    SCOPED_TRACE(t);
    expectThrows([&] { Time(t).toGMTString(); }, errOperationFailed);
    expectThrows([&] { Time(t).getRFC822timeString(); }, errOperationFailed);
    EXPECT_STREQ(Time(t).toCTimeString().c_str(), "");
  }
}

TEST(Time, CTimeStringOnlyInsideTheRenderableRange) {
  orv_test::ScopedTimeZone tz("UTC0");
  EXPECT_STREQ(Time(0).toCTimeString().c_str(), "Thu Jan  1 00:00:00 1970");
  EXPECT_STREQ(Time(32535215999).toCTimeString().c_str(), "Wed Dec 31 23:59:59 3000");
  EXPECT_STREQ(Time(-1).toCTimeString().c_str(), "");
  EXPECT_STREQ(Time(32535216000).toCTimeString().c_str(), "");
}

TEST(Time, WindowsTimeStructures) {
  EXPECT_EQ(Time::fromFileTime(FILETIME{0xD53E8000u, 0x019DB1DEu}).getTime(), 0);  // 116444736000000000
  EXPECT_EQ(Time::fromFileTime(FILETIME{0, 0}).getTime(), -11644473600);
  // Both halves count: 2^32 units and one second more than the epoch.
  const uint64_t units = 116444736000000000ull + 10000000ull * 784111777;
  EXPECT_EQ(Time::fromFileTime(FILETIME{static_cast<uint32_t>(units), static_cast<uint32_t>(units >> 32)}).getTime(),
            784111777);
  EXPECT_EQ(Time::fromSystemTime(SYSTEMTIME{1994, 11, 0, 6, 8, 49, 37, 500}).getTime(), 784111777);
  expectThrows([] { Time::fromSystemTime(SYSTEMTIME{2010, 2, 0, 29, 0, 0, 0, 0}); }, errInvalidParam);
  expectThrows([] { Time::fromSystemTime(SYSTEMTIME{2010, 13, 0, 1, 0, 0, 0, 0}); }, errInvalidParam);
}

TEST(Time, MonthNames) {
  const struct {
    const char* name;
    int month;
  } cases[] = {{"Jan", 1}, {"jan", 1}, {"DEC", 12}, {"Sep", 9}, {"January", -1}, {"Ja", -1}, {"", -1}, {nullptr, -1}};
  for (const auto& c : cases) EXPECT_EQ(Time::getMonthFromName(c.name), c.month) << (c.name ? c.name : "null");
}

TEST(Time, PerformanceCounterCountsNanoseconds) {
  ASSERT_EQ(Time::getPerformanceFrequency(), 1000000000);
  const int64_t before = Time::getPerformanceCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t elapsed = Time::getPerformanceCounter() - before;
  EXPECT_GE(elapsed, Time::getPerformanceFrequency() / 50);
  EXPECT_LT(elapsed, Time::getPerformanceFrequency() * 5);
  const int64_t drift = Time::now().getTime() - std::stoll(runCommand("date +%s"));
  EXPECT_TRUE(drift <= 0 && drift >= -5) << drift;
}
