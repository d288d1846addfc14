// The formatting engine: the conversion parser, the number and text conversions, and the
// growing output buffer.
#include "orv_format.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "orv_error.h"
#include "orv_string.h"

namespace _Orv_Internal_NS_ {

namespace {

std::atomic<FormatAllocHook> allocHook{nullptr};

constexpr int kMaxWidth = 990;            // widths beyond this are cut to it
constexpr int kMaxPrecision = 960;        // precisions beyond this are cut to it
constexpr int kMaxFloatPrecision = 990;   // the floating conversions' own limit
constexpr int kMaxDecimalExponent = 350;  // beyond this a double is taken as not a number
constexpr int kFixedLimit = 970;          // exponent + precision from here use exponent output
constexpr int kSignificantDigits = 16;    // digits after these print as "0"
constexpr uint32_t kPadPiece = 50;        // padding is written in pieces of this many bytes
// Largest converted field: zero padding up to kMaxWidth, or kFixedLimit digits with sign, point
// and exponent, or kMaxPrecision digits with a 64-bit number's prefix.
constexpr size_t kScratch = 1100;

void wipeAndFree(char* block, size_t n) {
  if (!block) return;
  explicit_bzero(block, n);
  std::free(block);
}

// Conversion table, searched in this order.
enum class Kind { Integer, String, Refused, Quoted, QuotedOrNull, Char, Float, Exponent, General, Count, Percent, Pointer };
struct Conversion {
  char letter;
  Kind kind;
  uint8_t base;
  bool isSigned;
  const char* digits;
  const char* prefix;  // alternate-form prefix
};
constexpr Conversion kConversions[] = {
    {'d', Kind::Integer, 10, true, "0123456789", ""},
    {'s', Kind::String, 0, false, "", ""},
    {'z', Kind::Refused, 0, false, "", ""},
    {'q', Kind::Quoted, 0, false, "", ""},
    {'Q', Kind::QuotedOrNull, 0, false, "", ""},
    {'c', Kind::Char, 0, false, "", ""},
    {'o', Kind::Integer, 8, false, "01234567", "0"},
    {'u', Kind::Integer, 10, false, "0123456789", ""},
    {'x', Kind::Integer, 16, false, "0123456789abcdef", "0x"},
    {'X', Kind::Integer, 16, false, "0123456789ABCDEF", "0X"},
    {'f', Kind::Float, 0, true, "", ""},
    {'e', Kind::Exponent, 0, true, "e", ""},
    {'E', Kind::Exponent, 0, true, "E", ""},
    {'g', Kind::General, 0, true, "e", ""},
    {'G', Kind::General, 0, true, "E", ""},
    {'i', Kind::Integer, 10, true, "0123456789", ""},
    {'n', Kind::Count, 0, false, "", ""},
    {'%', Kind::Percent, 0, false, "", ""},
    {'p', Kind::Pointer, 10, false, "0123456789", ""},
};

const Conversion* findConversion(char letter) {
  if (!letter) return nullptr;
  for (const Conversion& c : kConversions) {
    if (c.letter == letter) return c.kind == Kind::Refused ? nullptr : &c;
  }
  return nullptr;
}

struct Options {
  bool left = false;
  bool plus = false;
  bool blank = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
  bool wide = false;  // "l" or "ll": a 64-bit argument
};

int capped(int64_t v, int cap) { return v > cap ? cap : int(v); }

// Digits of `value` in `base`, zero-extended to `precision`, then sign and alternate prefixes;
// written backwards from `end`. Returns the first byte.
char* integerText(uint64_t value, const char* sign, const Conversion& conv, Options opt, char* end) {
  if (value == 0) opt.alternate = false;
  if (opt.zero) {
    const int least = opt.width - (*sign ? 1 : 0);
    if (opt.precision < least) opt.precision = least;
  }
  char* p = end;
  do {
    *--p = conv.digits[value % conv.base];
    value /= conv.base;
  } while (value);
  while (end - p < opt.precision) *--p = '0';
  if (*sign) *--p = *sign;
  if (opt.alternate) {
    const size_t n = std::strlen(conv.prefix);
    if (*p != conv.prefix[0]) {
      p -= n;
      std::memcpy(p, conv.prefix, n);
    }
  }
  return p;
}

// Takes digits one at a time from a value normalised to [0, 10): after kSignificantDigits of them
// every further digit is "0".
struct DigitSource {
  double value;
  int taken = 0;
  char next() {
    if (taken++ >= kSignificantDigits) return '0';
    int d = int(value);
    if (d > 9) d = 9;
    value = (value - d) * 10;
    return char('0' + d);
  }
};

// Writes a floating conversion to `out` (at least kScratch bytes); returns its length.
size_t floatText(double value, const Conversion& conv, const Options& opt, char* out) {
  char* p = out;
  if (!std::isfinite(value)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  const char* sign = "";
  if (value < 0) {
    sign = "-";
    value = -value;
  } else if (opt.plus) {
    sign = "+";
  } else if (opt.blank) {
    sign = " ";
  }
  int precision = opt.precision < 0 ? 6 : opt.precision;
  if (precision > kMaxFloatPrecision) precision = kMaxFloatPrecision;
  if (conv.kind == Kind::General && precision > 0) --precision;

  // The rounding term 0.5 x 10^-precision (0 once 10^precision overflows).
  double scale = 1;
  for (int i = 0; i < precision; ++i) scale *= 10;
  const double rounding = 0.5 / scale;

  if (conv.kind == Kind::Float) value += rounding;
  int exponent = 0;
  if (value > 0) {
    while (value >= 1e8 && exponent <= kMaxDecimalExponent) {
      value /= 1e8;
      exponent += 8;
    }
    while (value >= 10 && exponent <= kMaxDecimalExponent) {
      value /= 10;
      ++exponent;
    }
    while (value < 1e-8 && exponent >= -kMaxDecimalExponent) {
      value *= 1e8;
      exponent -= 8;
    }
    while (value < 1 && exponent >= -kMaxDecimalExponent) {
      value *= 10;
      --exponent;
    }
  }
  if (exponent > kMaxDecimalExponent || exponent < -kMaxDecimalExponent) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  if (conv.kind != Kind::Float) {
    value += rounding;
    if (value >= 10) {
      value /= 10;
      ++exponent;
    }
  }

  bool fixed = conv.kind == Kind::Float;
  bool trim = false;
  if (conv.kind == Kind::General) {
    trim = !opt.alternate;
    if (exponent >= -4 && exponent <= precision) {
      fixed = true;
      precision -= exponent;
    }
  }
  if (fixed && exponent + precision >= kFixedLimit) fixed = false;

  const size_t signLength = std::strlen(sign);
  std::memcpy(p, sign, signLength);
  p += signLength;
  char* const digitsStart = p;
  DigitSource digits{value};
  const bool point = precision > 0 || opt.alternate;
  if (fixed) {
    if (exponent < 0) {
      *p++ = '0';
    } else {
      for (int i = 0; i <= exponent; ++i) *p++ = digits.next();
    }
    if (point) *p++ = '.';
    int written = 0;
    for (; written < precision && written < -exponent - 1; ++written) *p++ = '0';
    for (; written < precision; ++written) *p++ = digits.next();
  } else {
    *p++ = digits.next();
    if (point) *p++ = '.';
    for (int i = 0; i < precision; ++i) *p++ = digits.next();
  }
  if (trim && std::memchr(digitsStart, '.', size_t(p - digitsStart))) {
    while (p[-1] == '0') --p;
    if (p[-1] == '.') --p;
  }
  if (!fixed && (exponent != 0 || conv.kind == Kind::Exponent)) {
    *p++ = conv.kind == Kind::Float ? 'e' : conv.digits[0];
    *p++ = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    if (e >= 100) *p++ = char('0' + e / 100);
    *p++ = char('0' + e / 10 % 10);
    *p++ = char('0' + e % 10);
  }
  size_t length = size_t(p - out);
  if (opt.zero && !opt.left && length < size_t(opt.width)) {
    const size_t zeros = size_t(opt.width) - length;
    std::memmove(digitsStart + zeros, digitsStart, size_t(p - digitsStart));
    std::memset(digitsStart, '0', zeros);
    length += zeros;
  }
  return length;
}

// Length of `text` with every "'" doubled.
uint64_t quotedLength(const char* text, size_t n) {
  uint64_t length = n;
  for (size_t i = 0; i < n; ++i) length += text[i] == '\'';
  return length;
}

void appendQuoted(FormatBuffer& out, const char* text, size_t n) {
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\'') {
      out.append(text + start, int64_t(i + 1 - start));
      start = i;  // the quote is written again with the next run
    }
  }
  out.append(text + start, int64_t(n - start));
}

class FormatState {
 public:
  FormatState(va_list args, FormatBuffer& out) : out_(out), start_(out.total()) { va_copy(args_, args); }
  FormatState(const FormatState&) = delete;
  FormatState& operator=(const FormatState&) = delete;
  ~FormatState() {
    va_end(args_);
    explicit_bzero(scratch_, sizeof scratch_);
  }

  int run(const char* format);

 private:
  void convert(const Conversion& conv, Options opt);
  // The width or precision at p, moving p past it: '*' takes the next int argument (`negative` tells
  // its sign, the value is its magnitude), else the decimal digits there (none give 0); at most cap.
  int widthOrPrecision(const char*& p, int cap, bool* negative);
  // Writes a converted field of n bytes (`write` emits it) padded with blanks to the width.
  template <class Write>
  void field(const Options& opt, uint64_t n, Write write) {
    const uint64_t pad = uint64_t(opt.width) > n ? uint64_t(opt.width) - n : 0;
    if (!opt.left) out_.appendRepeated(' ', int64_t(pad));
    write();
    if (opt.left) out_.appendRepeated(' ', int64_t(pad));
  }
  void field(const Options& opt, const char* text, size_t n) {
    field(opt, n, [&] { out_.append(text, int64_t(n)); });
  }

  FormatBuffer& out_;
  const uint32_t start_;
  va_list args_;
  char scratch_[kScratch];
};

int FormatState::widthOrPrecision(const char*& p, int cap, bool* negative) {
  *negative = false;
  if (*p == '*') {
    ++p;
    const int64_t v = va_arg(args_, int);
    *negative = v < 0;
    return capped(v < 0 ? -v : v, cap);
  }
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = capped(v * 10 + (*p - '0'), cap);
  return int(v);
}

int FormatState::run(const char* format) {
  const char* p = format;
  for (;;) {
    const char* run = p;
    while (*p && *p != '%') ++p;
    out_.append(run, p - run);
    if (!*p) break;
    ++p;
    if (!*p) {
      out_.append("%", 1);
      return -1;
    }
    Options opt;
    for (;; ++p) {
      if (*p == '-') opt.left = true;
      else if (*p == '+') opt.plus = true;
      else if (*p == ' ') opt.blank = true;
      else if (*p == '#') opt.alternate = true;
      else if (*p == '0') opt.zero = true;
      else break;
    }
    bool negative = false;
    opt.width = widthOrPrecision(p, kMaxWidth, &negative);
    if (negative) opt.left = true;
    if (*p == '.') {
      ++p;
      opt.precision = widthOrPrecision(p, kMaxPrecision, &negative);
    }
    if (*p == 'l') {
      opt.wide = true;
      ++p;
      if (*p == 'l') ++p;
    }
    const Conversion* conv = findConversion(*p);
    if (!conv) {
      // Unknown: the "%" and the letter as they are; at the end of the format only the "%".
      out_.append("%", 1);
      if (!*p) break;
      out_.append(p, 1);
      ++p;
      continue;
    }
    ++p;
    convert(*conv, opt);
  }
  return int(out_.total() - start_);
}

void FormatState::convert(const Conversion& conv, Options opt) {
  char* const end = scratch_ + kScratch;
  switch (conv.kind) {
    case Kind::Integer:
    case Kind::Pointer: {
      uint64_t magnitude;
      const char* sign = "";
      if (conv.kind == Kind::Pointer) {
        magnitude = reinterpret_cast<uintptr_t>(va_arg(args_, void*));
      } else if (conv.isSigned) {
        const int64_t v = opt.wide ? int64_t(va_arg(args_, long long)) : int64_t(va_arg(args_, int));
        // Negated as unsigned, so the smallest value has a magnitude too.
        magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
        sign = v < 0 ? "-" : opt.plus ? "+" : opt.blank ? " " : "";
      } else {
        magnitude = opt.wide ? uint64_t(va_arg(args_, unsigned long long)) : uint64_t(va_arg(args_, unsigned));
      }
      const char* text = integerText(magnitude, sign, conv, opt, end);
      field(opt, text, size_t(end - text));
      break;
    }
    case Kind::Float:
    case Kind::Exponent:
    case Kind::General: {
      const double v = va_arg(args_, double);
      field(opt, scratch_, floatText(v, conv, opt, scratch_));
      break;
    }
    case Kind::String: {
      const char* s = va_arg(args_, const char*);
      if (!s) s = "";
      // A width also cuts the text to that many bytes; nothing past the NUL is read.
      size_t limit = SIZE_MAX;
      if (opt.precision >= 0) limit = size_t(opt.precision);
      if (opt.width > 0 && size_t(opt.width) < limit) limit = size_t(opt.width);
      field(opt, s, strnlen(s, limit));
      break;
    }
    case Kind::Quoted:
    case Kind::QuotedOrNull: {
      const char* s = va_arg(args_, const char*);
      if (!s) {
        const char* none = conv.kind == Kind::Quoted ? "(NULL)" : "NULL";
        field(opt, none, std::strlen(none));
        break;
      }
      const size_t n = strnlen(s, opt.precision >= 0 ? size_t(opt.precision) : SIZE_MAX);
      const bool outer = conv.kind == Kind::QuotedOrNull;
      field(opt, quotedLength(s, n) + (outer ? 2 : 0), [&] {
        if (outer) out_.append("'", 1);
        appendQuoted(out_, s, n);
        if (outer) out_.append("'", 1);
      });
      break;
    }
    case Kind::Char: {
      const char c = char(va_arg(args_, int));
      const int count = opt.precision < 0 ? 1 : opt.precision;
      field(opt, uint64_t(count), [&] { out_.appendRepeated(c, count); });
      break;
    }
    case Kind::Count:
      *va_arg(args_, int*) = int(out_.total() - start_);
      break;
    case Kind::Percent:
      field(opt, "%", 1);
      break;
    case Kind::Refused:
      break;
  }
}

}  // namespace

void setFormatAllocHook(FormatAllocHook hook) { allocHook.store(hook); }

FormatBuffer::FormatBuffer(char* stackBuffer, uint32_t size)
    : initial_(stackBuffer), buffer_(stackBuffer), capacity_(size), initialSize_(size) {
  buffer_[0] = 0;
}

FormatBuffer::~FormatBuffer() {
  if (buffer_ != initial_) wipeAndFree(buffer_, capacity_);
  explicit_bzero(initial_, initialSize_);
}

void FormatBuffer::grow(uint64_t needed) {
  if (needed > kMaxFormatBytes) {
    ORV_THROW("_Orv_Internal_NS_::FormatBuffer::append", Orvane::errOutOfMemory,
              "formatted text exceeds 2147483647 bytes");
  }
  // length + 2n + 1, as long as that stays countable.
  uint64_t capacity = 2 * needed - length_ - 1;
  if (capacity > uint64_t(kMaxFormatBytes) + 1) capacity = uint64_t(kMaxFormatBytes) + 1;
  const FormatAllocHook hook = allocHook.load();
  char* block = static_cast<char*>(hook ? hook(capacity) : std::malloc(capacity));
  if (!block) ORV_THROW_CODE("_Orv_Internal_NS_::FormatBuffer::append", Orvane::errOutOfMemory);
  std::memcpy(block, buffer_, length_ + 1);
  if (buffer_ != initial_) wipeAndFree(buffer_, capacity_);
  buffer_ = block;
  capacity_ = uint32_t(capacity);
}

void FormatBuffer::append(const char* bytes, int64_t n) {
  if (n <= 0) return;
  const uint64_t needed = uint64_t(length_) + uint64_t(n) + 1;
  if (needed > capacity_) grow(needed);
  std::memcpy(buffer_ + length_, bytes, size_t(n));
  length_ += uint32_t(n);
  total_ += uint32_t(n);
  buffer_[length_] = 0;
}

void FormatBuffer::appendRepeated(char byte, int64_t n) {
  char piece[kPadPiece];
  std::memset(piece, byte, sizeof piece);
  while (n > 0) {
    const int64_t k = n < int64_t(kPadPiece) ? n : int64_t(kPadPiece);
    append(piece, k);
    n -= k;
  }
  explicit_bzero(piece, sizeof piece);
}

char* FormatBuffer::detach() {
  if (buffer_ != initial_ && capacity_ <= uint64_t(length_) + 10) {
    char* text = buffer_;
    buffer_ = initial_;
    capacity_ = initialSize_;
    length_ = 0;
    return text;
  }
  // Copied out of the stack buffer, or out of a heap block much larger than the text.
  char* text = static_cast<char*>(std::malloc(size_t(length_) + 1));
  if (text) std::memcpy(text, buffer_, size_t(length_) + 1);
  return text;
}

int formatToBuffer(va_list args, const char* format, FormatBuffer& out) {
  FormatState state(args, out);
  return state.run(format);
}

char* formatAlloc(char* stackBuffer, va_list args, const char* format) {
  FormatBuffer out(stackBuffer, kFormatStackBuffer);
  formatToBuffer(args, format, out);
  return out.detach();
}

char* vformat(va_list args, const char* format) {
  char stack[kFormatStackBuffer];
  return formatAlloc(stack, args, format);
}

}  // namespace _Orv_Internal_NS_
