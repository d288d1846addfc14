// The process code page: the locale's charset, converted to and from UTF-8 through iconv.
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "orv_error.h"
#include "orv_string.h"
#include "orv_utf.h"

namespace _Orv_Internal_NS_ {

namespace {

const char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD, for input the charset does not allow
constexpr size_t kMinConversionBuffer = 64;  // room for shift sequences and a few replacements on short input

// Charsets whose bytes are taken as UTF-8 unchanged: UTF-8 itself, and the C locale's ASCII, so
// that UTF-8 names still pass through a program that never called setlocale.
bool isIdentityCharset(const char* charset) {
  return !strcasecmp(charset, "UTF-8") || !strcasecmp(charset, "UTF8") || !std::strcmp(charset, "ANSI_X3.4-1968");
}

const char* processCharset() {
  const char* charset = nl_langinfo(CODESET);
  return charset && *charset ? charset : "ANSI_X3.4-1968";
}

// An explicit length takes every byte (a charset such as UTF-16 has NUL bytes inside its text).
int64_t measure(const char* text, int64_t length) {
  if (!text) return 0;
  return length < 0 ? int64_t(std::strlen(text)) : length;
}

uint32_t copyBytes(OutputBlock<char>& out, const char* text, int64_t length, const char* function) {
  char* dst = allocBlock(out, uint64_t(length) + 1, function);
  if (length) std::memcpy(dst, text, size_t(length));
  dst[length] = 0;
  return uint32_t(length);
}

// One iconv conversion into a heap buffer that grows by doubling (each old buffer wiped).
class Converter {
 public:
  Converter(const char* to, const char* from, uint64_t inputBytes, const char* function)
      : function_(function), cd_(iconv_open(to, from)) {
    if (cd_ == iconv_t(-1)) {
      ORV_THROW(function, Orvane::errInvalidParam,
                Orvane::String::format("charset conversion from %s to %s is not available", from, to));
    }
    reserve(inputBytes * 2 + kMinConversionBuffer);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    iconv_close(cd_);
    if (data_) {
      explicit_bzero(data_, used_);
      std::free(data_);
    }
  }

  // Converts as much of [*in, *in + *left) as the charsets allow; 0 when all of it went, else
  // EILSEQ (*in points at the bad sequence) or EINVAL (the input ends inside a sequence).
  // A null `in` writes what ends a shifted state.
  int feed(const char** in, size_t* left) {
    for (;;) {
      char* o = data_ + used_;
      size_t room = capacity_ - used_;
      const size_t r = in ? iconv(cd_, const_cast<char**>(in), left, &o, &room) : iconv(cd_, nullptr, nullptr, &o, &room);
      used_ = size_t(o - data_);
      if (r != size_t(-1)) return 0;
      if (errno == E2BIG) {
        reserve(uint64_t(capacity_) * 2);
        continue;
      }
      if (errno == EILSEQ || errno == EINVAL) return errno;
      ORV_THROW_ERRNO("on iconv");
    }
  }
  void appendRaw(const char* bytes, size_t n) {
    if (capacity_ - used_ < n) reserve(uint64_t(capacity_) * 2 + n);
    std::memcpy(data_ + used_, bytes, n);
    used_ += n;
  }
  // Moves the result into `out` (NUL added); returns its byte count.
  uint32_t finish(OutputBlock<char>& out) { return copyBytes(out, data_, int64_t(used_), function_); }

 private:
  void reserve(uint64_t capacity) {
    char* block = capacity <= SIZE_MAX ? static_cast<char*>(std::malloc(size_t(capacity))) : nullptr;
    if (!block) ORV_THROW_CODE(function_, Orvane::errOutOfMemory);
    if (data_) {
      std::memcpy(block, data_, used_);
      explicit_bzero(data_, used_);
      std::free(data_);
    }
    data_ = block;
    capacity_ = size_t(capacity);
  }

  const char* function_;
  iconv_t cd_;
  char* data_ = nullptr;
  size_t used_ = 0;
  size_t capacity_ = 0;
};

}  // namespace

uint32_t charsetToUtf8(const char* charset, OutputBlock<char>& out, const char* text, int64_t length) {
  static const char kFunction[] = "_Orv_Internal_NS_::codePageToUtf8";
  length = measure(text, length);
  if (length == 0 || isIdentityCharset(charset)) return copyBytes(out, text, length, kFunction) + 1;
  Converter conv("UTF-8", charset, uint64_t(length), kFunction);
  const char* in = text;
  size_t left = size_t(length);
  while (left) {
    const int err = conv.feed(&in, &left);
    if (!err) break;
    conv.appendRaw(kReplacementUtf8, 3);
    if (err == EINVAL) break;
    ++in;
    --left;
  }
  conv.feed(nullptr, nullptr);
  return conv.finish(out) + 1;
}

uint32_t utf8ToCharset(const char* charset, const char* text, OutputBlock<char>& out, int64_t length) {
  static const char kFunction[] = "_Orv_Internal_NS_::utf8ToCodePage";
  length = measure(text, length);
  if (length == 0 || isIdentityCharset(charset)) return copyBytes(out, text, length, kFunction);
  Converter conv(charset, "UTF-8", uint64_t(length), kFunction);
  const char* in = text;
  size_t left = size_t(length);
  while (left) {
    const int err = conv.feed(&in, &left);
    if (!err) break;
    // Invalid UTF-8 or a character the charset lacks: one "?" in its place (itself converted, so
    // it is right in any charset and shift state).
    const char* mark = "?";
    size_t markLeft = 1;
    conv.feed(&mark, &markLeft);
    if (err == EINVAL) break;
    // Skip the lead byte and the continuation bytes that follow it within its sequence.
    const size_t announced = size_t(utf8SequenceLength(uint8_t(*in)));
    size_t skip = 1;
    while (skip < announced && skip < left && (uint8_t(in[skip]) & 0xC0) == 0x80) ++skip;
    in += skip;
    left -= skip;
  }
  conv.feed(nullptr, nullptr);
  return conv.finish(out);
}

uint32_t codePageToUtf8(OutputBlock<char>& out, const char* text, int64_t length) {
  return charsetToUtf8(processCharset(), out, text, length);
}

uint32_t utf8ToCodePage(const char* text, OutputBlock<char>& out, int64_t length) {
  return utf8ToCharset(processCharset(), text, out, length);
}

}  // namespace _Orv_Internal_NS_
