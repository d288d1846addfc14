// The decimal parsers: utf8ToDouble against the C library's strtod_l in the C locale, and
// decimalToUInt64.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "orv_misc.h"
#include "orv_utf.h"

namespace {

using _Orv_Internal_NS_::utf8ToDouble;

double oracle(const char* text) {
  static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text, nullptr, c);
}

// Distance in units in the last place between two finite doubles of the same sign.
uint64_t ulps(double a, double b) {
  int64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x > y ? uint64_t(x - y) : uint64_t(y - x);
}

TEST(Number, RandomDecimalsWithinOneUlpOfStrtod) {
  std::mt19937_64 random(20397);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + int(random() % 15);
    std::string mantissa;
    mantissa += char('1' + random() % 9);
    for (int d = 1; d < digits; ++d) mantissa += char('0' + random() % 10);
    // Decimal exponent of the first digit, so the value lies in [1e-38, 1e300).
    const int lead = -38 + int(random() % 338);
    char text[64];
    switch (random() % 3) {
      case 0:  // d.ddde+X
        std::snprintf(text, sizeof text, "%c.%se%d", mantissa[0], mantissa.c_str() + 1, lead);
        break;
      case 1:  // ddd e X, the point left out
        std::snprintf(text, sizeof text, "%sE%+d", mantissa.c_str(), lead - digits + 1);
        break;
      default: {  // plain fixed-point where it is short enough
        if (lead >= 0 && lead < 20) {
          std::string fixed = mantissa;
          if (lead + 1 < digits) fixed.insert(size_t(lead + 1), ".");
          else fixed.append(size_t(lead + 1 - digits), '0');
          std::snprintf(text, sizeof text, "-%s", fixed.c_str());
        } else if (lead < 0 && lead > -20) {
          std::snprintf(text, sizeof text, "0.%s%s", std::string(size_t(-lead - 1), '0').c_str(), mantissa.c_str());
        } else {
          std::snprintf(text, sizeof text, "  %se%d", mantissa.c_str(), lead - digits + 1);
        }
      }
    }
    const double expected = oracle(text);
    const double got = utf8ToDouble(text);
    ASSERT_TRUE(std::signbit(expected) == std::signbit(got)) << text;
    ASSERT_LE(ulps(got, expected), 1u) << text << ": " << got << " against " << expected;
    ++checked;
  }
  EXPECT_EQ(checked, 20000);
}

TEST(Number, Utf8ToDoubleRules) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double expected;
  } rows[] = {
      {"-12.5", -12.5},
      {"1.5e3", 1500},
      {"+3", 3},
      {"   7x", 7},
      {"2.5E-1", 0.25},
      {"-.5", -0.5},
      {"1e-50", 0},
      {"1e-41", 0},  // digit count + exponent below -39
      {"abc", 0},
      {"", 0},
      {".", 0},
      {"-", 0},
      {"e5", 0},
      {"1e99999999999", inf},
      {"-1e99999999999", -inf},
      {"1e-99999999999", 0},
      {"0e99999999999", 0},  // zero times a huge power stays zero
      {"1e400", inf},
      {"9007199254740993", 9007199254740992.0},
  };
  for (const auto& r : rows) EXPECT_EQ(utf8ToDouble(r.text), r.expected) << r.text;
  // 1e-40 is just inside the rule: one digit and exponent -40 make -39.
  EXPECT_NEAR(utf8ToDouble("1e-40"), 1e-40, 1e-52);
  // Digits past 2^56 only move the exponent.
  const std::string many = "1234567890123456789012345678901234567890";
  EXPECT_LE(ulps(utf8ToDouble(many.c_str()), oracle(many.c_str())), 2u);
  EXPECT_LE(ulps(utf8ToDouble(("0." + many).c_str()), oracle(("0." + many).c_str())), 2u);
  const std::string huge = "1" + std::string(400, '0');
  EXPECT_EQ(utf8ToDouble(huge.c_str()), inf);
  EXPECT_EQ(Orvane::String("  -2.25e2").toDouble(), -225);
}

TEST(Number, DecimalToUInt64Wraps) {
  const struct {
    std::string text;
    size_t length;
    uint64_t expected;
  } rows[] = {
      {"42abc", 5, 42},
      {"abc", 3, 0},
      {"12345", 3, 123},  // the end pointer bounds the digits
      {"18446744073709551615", 20, UINT64_MAX},
      {"18446744073709551616", 20, 0},
      {"-5", 2, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(_Orv_Internal_NS_::decimalToUInt64(r.text.data(), r.text.data() + r.length), r.expected) << r.text;
  }
}

}  // namespace
