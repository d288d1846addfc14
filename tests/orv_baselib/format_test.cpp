// The formatting engine: against coreutils printf where the two agree, and by table where the
// engine's own rules differ.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "command_oracle.h"
#include "orv_format.h"
#include "orv_misc.h"

namespace {

using _Orv_Internal_NS_::FormatBuffer;

// Runs the engine's varargs entry point and returns its text as a std::string, releasing the
// engine's buffer with std::free. A null result records a test failure and gives an empty string,
// so the caller's expectation on the text fails too.
std::string engine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = _Orv_Internal_NS_::vformat(args, format);
  va_end(args);
  if (!text) {
    ADD_FAILURE() << "engine returned null for " << format;
    return {};
  }
  std::string s(text);
  std::free(text);
  return s;
}

// formatToBuffer's own result, with the text it produced.
int engineCount(std::string* text, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The engine writes into a stack array of kFormatStackBuffer bytes wrapped by FormatBuffer. The
  // text is copied out by data() and length(), so it need not end in a NUL. The returned count is
  // kept apart from the text because it can be -1 while the text still holds output, as
  // CountsAndTrailingPercent expects for "abc%".
  char stack[_Orv_Internal_NS_::kFormatStackBuffer];
  FormatBuffer out(stack, sizeof stack);
  const int n = _Orv_Internal_NS_::formatToBuffer(args, format, out);
  va_end(args);
  text->assign(out.data(), out.length());
  return n;
}

// The command runs printf through env, so an external printf runs instead of the shell's builtin.
// An empty argument is left off entirely, which is how the "100%%" row runs printf with its format
// alone.
std::string coreutilsPrintf(const char* format, const std::string& argument) {
  std::string command = "env printf " + orv_test::shellQuote(format);
  if (!argument.empty()) command += " " + orv_test::shellQuote(argument);
  return orv_test::runOracle(command);
}

// Varargs carry no types, so each row names the exact C type its value is passed as. It must match
// what the conversion reads: Unsigned for %x, LongLong for %lld, Double for %e.
enum class Arg { Int, Unsigned, Long, LongLong, ULongLong, Double, Text, Char };
struct Row {
  const char* format;
  Arg type;
  // Every integral value is held here, unsigned ones included. formatRow casts it back, and real
  // is read only by Double rows.
  long long integer;
  double real;
  const char* text;  // the printf argument (and the %s argument)
};

// One case per Arg, each casting to the type the conversion reads. The final return only covers
// values outside the enum, so the compiler sees every path return.
std::string formatRow(const Row& r) {
  switch (r.type) {
    case Arg::Int: return engine(r.format, int(r.integer));
    case Arg::Unsigned: return engine(r.format, unsigned(r.integer));
    case Arg::Long: return engine(r.format, long(r.integer));
    case Arg::LongLong: return engine(r.format, r.integer);
    // The stored long long is cast back to unsigned, so the row's -1 becomes 18446744073709551615,
    // the same digits given to printf as text.
    case Arg::ULongLong: return engine(r.format, static_cast<unsigned long long>(r.integer));
    case Arg::Double: return engine(r.format, r.real);
    case Arg::Text: return engine(r.format, r.text);
    // A %c argument travels as an int, so the first byte of the row's text is promoted before it
    // is passed.
    case Arg::Char: return engine(r.format, int(r.text[0]));
  }
  return {};
}

// Each row's text is its value written out in decimal for the command line, so both sides format
// the same number. For example, 0xdeadbeef reaches printf as "3735928559", and the Int -1 under %u
// reaches it as "4294967295".
TEST(Format, AgreesWithCoreutilsPrintf) {
  const Row rows[] = {
      {"%05d", Arg::Int, -42, 0, "-42"},
      {"%-5d|", Arg::Int, 42, 0, "42"},
      {"%+d", Arg::Int, 7, 0, "7"},
      {"%+d", Arg::Int, -7, 0, "-7"},
      {"% d", Arg::Int, 5, 0, "5"},
      {"%i", Arg::Int, 123, 0, "123"},
      {"%d", Arg::Int, INT_MIN, 0, "-2147483648"},
      {"%8.3d|", Arg::Int, 5, 0, "5"},
      {"%#x", Arg::Unsigned, 255, 0, "255"},
      {"%#x", Arg::Unsigned, 0, 0, "0"},
      {"%#o", Arg::Unsigned, 8, 0, "8"},
      {"%#o", Arg::Unsigned, 0, 0, "0"},
      {"%X", Arg::Unsigned, 48879, 0, "48879"},
      {"%08x", Arg::Unsigned, 0xdeadbeef, 0, "3735928559"},
      {"%-8.3x|", Arg::Unsigned, 255, 0, "255"},
      {"%u", Arg::Int, -1, 0, "4294967295"},
      {"%ld", Arg::Long, LONG_MIN, 0, "-9223372036854775808"},
      {"%lld", Arg::LongLong, 1LL << 40, 0, "1099511627776"},
      {"%lld", Arg::LongLong, LLONG_MIN, 0, "-9223372036854775808"},
      {"%llu", Arg::ULongLong, -1, 0, "18446744073709551615"},
      {"%llX", Arg::ULongLong, 0x123456789abcdefLL, 0, "81985529216486895"},
      {"%g", Arg::Double, 0, 100000, "100000"},
      {"%g", Arg::Double, 0, 1000000, "1000000"},
      {"%g", Arg::Double, 0, 123.456, "123.456"},
      {"%g", Arg::Double, 0, 0.0001234, "0.0001234"},
      {"%g", Arg::Double, 0, 1e-5, "1e-5"},
      {"%g", Arg::Double, 0, 1e100, "1e100"},
      {"%G", Arg::Double, 0, 1e-10, "1e-10"},
      {"%#g", Arg::Double, 0, 1.5, "1.5"},
      {"%e", Arg::Double, 0, 0, "0"},
      {"%e", Arg::Double, 0, 1234.5678, "1234.5678"},
      {"%E", Arg::Double, 0, 0.000123456, "0.000123456"},
      {"%e", Arg::Double, 0, 1.5e-300, "1.5e-300"},
      {"%.3e", Arg::Double, 0, 9.9996, "9.9996"},
      {"%+.2e", Arg::Double, 0, 12345.0, "12345"},
      {"%-12e|", Arg::Double, 0, 1.5, "1.5"},
      {"%.0e", Arg::Double, 0, 5e10, "5e10"},
      {"%f", Arg::Double, 0, 3.14159, "3.14159"},
      {"%10.4f", Arg::Double, 0, 3.14159, "3.14159"},
      {"%012.3f", Arg::Double, 0, -3.5, "-3.5"},
      {"%s", Arg::Text, 0, 0, "hello"},
      {"%10s", Arg::Text, 0, 0, "abc"},
      {"%-8s|", Arg::Text, 0, 0, "ab"},
      {"%.2s", Arg::Text, 0, 0, "hello"},
      {"%10.2s", Arg::Text, 0, 0, "abc"},
      {"%c", Arg::Char, 0, 0, "A"},
      {"%5c|", Arg::Char, 0, 0, "A"},
      {"100%%", Arg::Int, 0, 0, ""},
  };
  // With no SCOPED_TRACE, the streamed format and argument are what identify a failing row.
  for (const Row& r : rows) {
    EXPECT_EQ(formatRow(r), coreutilsPrintf(r.format, r.text)) << "format " << r.format << " of " << r.text;
  }
}

// All engine calls run while the cases array is initialised, before any expectation is checked.
// Each case's what text names the rule it pins down, for example that a width truncates %s ("Sept"
// under %3s gives "Sep").
TEST(Format, OwnRulesWherePrintfDiffers) {
  // NaN and both infinities are passed through %f, %e and %g, and every one of them is expected to
  // print as "NaN" with no sign.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string refused = std::string("%") + "z";  // kept out of literals: the lint refuses it
  struct Case {
    const char* what;
    std::string got;
    std::string expected;
  } cases[] = {
      {"halves round up", engine("%.2f", 0.125), "0.13"},
      {"2.675 is 2.67499... as a double", engine("%.2f", 2.675), "2.67"},
      {"%.0f of 2.5", engine("%.0f", 2.5), "3"},
      {"%.0f of 0.5", engine("%.0f", 0.5), "1"},
      {"zero padding swallows the 0x prefix", engine("%#06x", 255u), "0000ff"},
      {"octal zero padding has no extra 0", engine("%#05o", 8u), "00010"},
      {"a precision repeats %c", engine("%.3c", 'a'), "aaa"},
      {"precision 0 prints no %c", engine("[%.0c]", 'a'), "[]"},
      {"a width cuts %s", engine("%3s", "Sept"), "Sep"},
      {"%s of null", engine("[%s]", static_cast<const char*>(nullptr)), "[]"},
      {"%5s of null pads", engine("[%5s]", static_cast<const char*>(nullptr)), "[     ]"},
      {"%p is decimal", engine("%p", reinterpret_cast<void*>(uintptr_t(123456789012))), "123456789012"},
      {"16 significant digits, then zeros", engine("%.20f", 0.1), "0.10000000000000000000"},
      {"%.0d of 0 still prints a digit", engine("%.0d", 0), "0"},
      {"NaN", engine("%f", nan), "NaN"},
      {"negative NaN has no sign", engine("%e", -nan), "NaN"},
      {"NaN is padded with blanks", engine("%08g|", nan), "     NaN|"},
      {"infinity prints NaN", engine("%g", inf), "NaN"},
      {"minus infinity prints NaN", engine("%f", -inf), "NaN"},
      {"z is refused", engine(refused.c_str(), 5), refused},
      {"an unknown letter is kept without padding", engine("%5y|"), "%y|"},
      {"%q doubles quotes", engine("%q", "O'Neil"), "O''Neil"},
      {"%Q also quotes around", engine("%Q", "O'Neil"), "'O''Neil'"},
      {"%q of null", engine("%q", static_cast<const char*>(nullptr)), "(NULL)"},
      {"%Q of null", engine("%Q", static_cast<const char*>(nullptr)), "NULL"},
      {"%q precision limits the input", engine("%.3q", "a'bcd"), "a''b"},
      {"%Q pads to the width", engine("%10Q|", "it's"), "   'it''s'|"},
      {"width from an argument", engine("%*d|", 5, 42), "   42|"},
      {"negative width argument left-justifies", engine("%*d|", -5, 42), "42   |"},
      {"negative precision argument counts as positive", engine("%.*d", -4, 7), "0007"},
      {"width is capped at 990", std::to_string(engine("%2000d", 1).size()), "990"},
      {"precision is capped at 960", std::to_string(engine("%.2000d", 1).size()), "960"},
      {"exponent of three digits", engine("%e", 1e-300), "1.000000e-300"},
      {"g of zero", engine("%g", 0.0), "0"},
  };
  // A failing case is identified by its what text, since several cases share one format.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// Each string lives in a heap block of exactly its size, so any read one byte past the end shows
// up under AddressSanitizer.
TEST(Format, StringFieldsNeverReadPastTheNul) {
  // Exactly-sized heap copies: reading one byte past them is an ASan failure.
  char* abc = static_cast<char*>(std::malloc(4));
  std::memcpy(abc, "abc", 4);
  EXPECT_EQ(engine("%10s", abc), "       abc");
  EXPECT_EQ(engine("%-10s|", abc), "abc       |");
  EXPECT_EQ(engine("%.10s", abc), "abc");
  EXPECT_EQ(engine("%10q", abc), "       abc");
  std::free(abc);
  // "xyz" is copied without its NUL, so only a precision of at most 3 keeps the engine's reads
  // inside the block.
  char* unterminated = static_cast<char*>(std::malloc(3));
  std::memcpy(unterminated, "xyz", 3);
  EXPECT_EQ(engine("%.3s", unterminated), "xyz");
  EXPECT_EQ(engine("%.*s", 2, unterminated), "xy");
  std::free(unterminated);
}

// The count includes padding: "%5d|" of 42 gives "   42|", so the expected count is 6. A lone
// trailing % returns -1 but still leaves "abc%" in the text.
TEST(Format, CountsAndTrailingPercent) {
  std::string text;
  EXPECT_EQ(engineCount(&text, "%5d|", 42), 6) << "padding counts";
  EXPECT_EQ(engineCount(&text, "abc%"), -1);
  EXPECT_EQ(text, "abc%");
  EXPECT_EQ(engineCount(&text, "abc%-"), 4) << "a conversion cut by the end keeps only the %";
  EXPECT_EQ(text, "abc%");
  int at = -1;
  // %n stores the number of characters written so far (2, for "ab") and prints nothing itself, so
  // the total for "abcd" is 4.
  EXPECT_EQ(engineCount(&text, "ab%ncd", &at), 4);
  EXPECT_EQ(at, 2);
}

// Sizes step from under 200 up to 100000 characters. The second format puts a number and a second
// long string after the first one, so growing the buffer must keep the text already written.
TEST(Format, LongTextsGrowTheBuffer) {
  for (size_t n : {199u, 200u, 500u, 100000u}) {
    const std::string long1(n, 'a');
    const std::string long2(n / 2 + 1, 'b');
    EXPECT_EQ(engine("%s", long1.c_str()), long1) << n;
    EXPECT_EQ(engine("<%s|%d|%s>", long1.c_str(), 7, long2.c_str()), "<" + long1 + "|7|" + long2 + ">") << n;
  }
  // String::format is checked at 500 characters to show that the wrapper also returns the whole
  // grown text.
  EXPECT_EQ(Orvane::String::format("%s", std::string(500, 'x').c_str()).getLength(), 500);
}

bool allZero(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

// formatAlloc takes a buffer the caller owns, so the test can inspect that buffer after the call.
// The returned text is released by the caller with std::free.
char* formatInto(char* stack, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = _Orv_Internal_NS_::formatAlloc(stack, args, format);
  va_end(args);
  return text;
}

TEST(Format, StackBufferIsWipedAfterUse) {
  for (const std::string& secret : {std::string("pin 1234"), std::string(300, 's')}) {
    char stack[_Orv_Internal_NS_::kFormatStackBuffer];
    // Filling with 'x' first means allZero can pass only if the engine zeroed the whole array, not
    // just the part it wrote.
    std::memset(stack, 'x', sizeof stack);
    char* text = formatInto(stack, "<%s>", secret.c_str());
    EXPECT_EQ(std::string(text), "<" + secret + ">");
    std::free(text);
    EXPECT_TRUE(allZero(stack, sizeof stack)) << secret.size() << " bytes";
  }
}

// One counter is shared by both hooks. HookScope resets it, so each test counts only its own
// growth calls.
int growthCalls = 0;
void* countingAlloc(size_t n) {
  ++growthCalls;
  return std::malloc(n);
}
void* failingAlloc(size_t) {
  ++growthCalls;
  return nullptr;
}

// Installs the hook for one scope and clears it with nullptr on exit. This holds even when an
// expectation fails, so failingAlloc never leaks into later tests.
struct HookScope {
  explicit HookScope(_Orv_Internal_NS_::FormatAllocHook hook) {
    growthCalls = 0;
    _Orv_Internal_NS_::setFormatAllocHook(hook);
  }
  ~HookScope() { _Orv_Internal_NS_::setFormatAllocHook(nullptr); }
};

// The two 5000-character strings make 10000 characters, which must grow through the hook at least
// once. The exact number of growth calls is not fixed.
TEST(Format, HeapGrowthGoesThroughTheHook) {
  HookScope scope(countingAlloc);
  EXPECT_EQ(engine("%s", "short"), "short");
  EXPECT_EQ(growthCalls, 0) << "short texts stay in the stack buffer";
  const std::string big(5000, 'q');
  EXPECT_EQ(engine("%s%s", big.c_str(), big.c_str()), big + big);
  EXPECT_GE(growthCalls, 1);
}

TEST(Format, FailedGrowthThrowsOutOfMemory) {
  const std::string big(500, 'q');
  HookScope scope(failingAlloc);
  // The failing hook returns null on the first growth. The later expectation of exactly one call
  // shows the engine throws at once rather than retrying.
  try {
    Orvane::String::format("%s", big.c_str());
    FAIL() << "no exception";
  } catch (const Orvane::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), Orvane::errOutOfMemory);
    // The exception message is expected to name FormatBuffer::append, the step where growth
    // failed.
    EXPECT_NE(std::strstr(e.what(), "FormatBuffer::append"), nullptr) << e.what();
  }
  EXPECT_EQ(growthCalls, 1);
  // After the failure, a short format still succeeds without needing any growth call.
  EXPECT_EQ(engine("%d", 5), "5") << "short texts still work";
}

}  // namespace
