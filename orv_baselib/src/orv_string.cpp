// String values over shared UTF-8 buffers: views, searching, producing and converting.
#include "orv_string.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "orv_error.h"
#include "orv_format.h"
#include "orv_memory.h"
#include "orv_utf.h"

namespace Orvane {

namespace {

using _Orv_Internal_NS_::OutputBlock;

// Zero bytes every buffer keeps after its text, so a view that ends at the buffer's end is
// NUL-terminated and 4-byte reads near the end stay inside the block.
constexpr uint32_t kBufferPadding = 6;
// Largest text a String holds: offsets and lengths are signed 32-bit.
constexpr uint64_t kMaxStringBytes = uint64_t(INT32_MAX) - kBufferPadding;
// Searches switch to Boyer-Moore-Horspool from this needle length and view length on.
constexpr int32_t kHorspoolMinNeedle = 4;
// From this view length on (and a needle of at least kHorspoolMinNeedle bytes) the skip table of
// searchHorspool is worth building; shorter views use the plain scan.
constexpr int32_t kHorspoolMinText = 512;

// Sixteen zero bytes that every unallocated buffer points at, so an empty buffer reads as
// NUL-terminated text with more than kBufferPadding zero bytes behind it and has nothing to free.
alignas(8) const char kZeroBlock[16] = {};

// Owns one malloc'd block of capacity_ bytes, or points at kZeroBlock while capacity_ is 0.
// length_ is the text length, except INT32_MIN between reserve and the write that set finishes
// with.
class ReferableUtf8StringImpl : public ReferableString {
 public:
  ~ReferableUtf8StringImpl() override { clear(); }

  // Null text, zero length or an empty NUL-terminated text all give the shared zero block. A
  // negative len means measure with strlen. For "abc" with len -1, len becomes 3, reserve asks for
  // 9 bytes, and the block holds a, b, c and six zeros.
  void set(const char* text, int32_t len) override {
    if (!text || len == 0 || (len < 0 && text[0] == 0)) {
      clear();
      return;
    }
    if (len < 0) {
      const size_t n = std::strlen(text);
      if (n > kMaxStringBytes) tooLong();
      len = int32_t(n);
    }
    reserve(uint32_t(len) + kBufferPadding);
    std::memcpy(data_, text, size_t(len));
    std::memset(data_ + len, 0, kBufferPadding);
    length_ = len;
  }
  char* getBuffer() override { return data_; }
  int32_t getLength() override { return length_; }
  bool isAllocated() override { return capacity_ != 0; }
  // Grows only when the block is too small, and then wipes and frees the old block without copying
  // it, so the caller must write the whole text afterwards. length_ becomes INT32_MIN in every
  // case.
  void reserve(uint32_t n) override {
    if (capacity_ < n) {
      char* block = static_cast<char*>(std::malloc(n));
      if (!block) ORV_THROW("Orvane::ReferableUtf8StringImpl::reserve", errOutOfMemory, "errOutOfMemory");
      clear();
      data_ = block;
      capacity_ = n;
    }
    length_ = INT32_MIN;
  }

  [[noreturn]] static void tooLong() {
    ORV_THROW("Orvane::String", errOperationFailed, "The text exceeds 2GB!");
  }

 private:
  // The whole capacity is zeroed before the block is freed, so released text does not stay in
  // freed memory.
  void clear() {
    if (capacity_) {
      explicit_bzero(data_, capacity_);
      std::free(data_);
    }
    data_ = const_cast<char*>(kZeroBlock);
    capacity_ = 0;
    length_ = 0;
  }

  char* data_ = const_cast<char*>(kZeroBlock);
  uint32_t capacity_ = 0;
  int32_t length_ = 0;
};

// The function-local static is built once, even with concurrent first calls, as the language
// requires.
ReferableString* emptyBuffer() {
  // Shared by every empty String; made on first use, released at exit.
  static AutoPtr<ReferableString> empty = ReferableString::create();
  return empty.get();
}

// count is in elements, so the wipe covers count * sizeof(C) bytes. The pointer is reset to null
// so that cachedConversion builds the cache again.
template <class C>
void wipeCache(C*& p, uint32_t& count) {
  if (p) {
    explicit_bzero(p, size_t(count) * sizeof(C));
    std::free(p);
  }
  p = nullptr;
  count = 0;
}

// Sizes are computed in 64 bits and checked here before they are narrowed to uint32_t for
// allocateBuffer.
void checkSize(uint64_t n) {
  if (n > kMaxStringBytes) ReferableUtf8StringImpl::tooLong();
}

// Compares four bytes at a time through memcpy, so no alignment is needed, then the tail byte by
// byte. For n = 6 there is one 4-byte compare at 0, then bytes 4 and 5.
inline bool equal4(const char* a, const char* b, int32_t n) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t x, y;
    std::memcpy(&x, a + i, 4);
    std::memcpy(&y, b + i, 4);
    if (x != y) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// First occurrence of needle in text at or after `from`, or -1.
int64_t search(const char* text, int32_t textLen, const char* needle, int32_t needleLen, int32_t from) {
  // An empty needle matches at `from` itself. The result of either searcher is relative to text +
  // from, so `from` is added back. For a 1000-byte text, from 100 and a 5-byte needle, n is 900
  // and Horspool runs; a hit at 20 returns 120.
  if (needleLen == 0) return from <= textLen ? from : -1;
  if (needleLen > textLen - from) return -1;
  const int32_t n = textLen - from;
  const int64_t pos = needleLen >= kHorspoolMinNeedle && n >= kHorspoolMinText
                          ? _Orv_Internal_NS_::searchHorspool(text + from, n, needle, needleLen)
                          : _Orv_Internal_NS_::searchPlain(text + from, n, needle, needleLen);
  return pos < 0 ? -1 : from + pos;
}

// Tab through CR, space, no-break space, U+2000 through U+200B and the ideographic space.
bool isWhiteSpace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || (c >= 0x2000 && c <= 0x200B) || c == 0x3000;
}
// LF through CR, NEL, and the line and paragraph separators; tab is not a line break.
bool isLineBreak(uint32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace

AutoPtr<ReferableString> ReferableString::create() { return AutoPtr<ReferableString>(new ReferableUtf8StringImpl); }

String::String() : buffer_(emptyBuffer()) {}

// Shares the buffer and the view only; the conversion caches are not copied.
String::String(const String& other) : buffer_(other.buffer_), offset_(other.offset_), length_(other.length_) {}

// Takes the buffer and view, and swaps the caches, so the source keeps its view but ends up
// holding this object's caches in exchange.
String::String(String&& other) noexcept : String() {
  buffer_.assign(other.buffer_.get());
  offset_ = other.offset_;
  length_ = other.length_;
  std::swap(utf16_, other.utf16_);
  std::swap(utf16Count_, other.utf16Count_);
  std::swap(utf32_, other.utf32_);
  std::swap(utf32Count_, other.utf32Count_);
  std::swap(codePage_, other.codePage_);
  std::swap(codePageCount_, other.codePageCount_);
}

String::String(Utf8Str text, int32_t len) : buffer_(emptyBuffer()) { setFromUtf8(text.str, len); }

// block.count includes a terminating NUL, which the length passed on leaves out; the converted
// block is freed once setFromUtf8 has copied it.
String::String(const char* codePageText) : buffer_(emptyBuffer()) {
  if (!codePageText || !*codePageText) return;
  OutputBlock<char> block;
  _Orv_Internal_NS_::codePageToUtf8(block, codePageText, -1);
  setFromUtf8(block.data, block.count ? int32_t(block.count - 1) : 0);
  _Orv_Internal_NS_::freeBlock(block);
}

// kStringUpToNul is passed to the converter as -1, meaning the input ends at its first zero unit.
String::String(const char16_t* utf16, int32_t len) : buffer_(emptyBuffer()) {
  if (!utf16 || len == 0) return;
  OutputBlock<char> block;
  _Orv_Internal_NS_::utf16ToUtf8(utf16, len == kStringUpToNul ? -1 : len, block);
  setFromUtf8(block.data, block.count ? int32_t(block.count - 1) : 0);
  _Orv_Internal_NS_::freeBlock(block);
}

String::String(const uint32_t* utf32) : buffer_(emptyBuffer()) {
  if (!utf32 || !*utf32) return;
  OutputBlock<char> block;
  _Orv_Internal_NS_::utf32ToUtf8(utf32, block);
  setFromUtf8(block.data, block.count ? int32_t(block.count - 1) : 0);
  _Orv_Internal_NS_::freeBlock(block);
}

String::~String() { clearCaches(); }

// Caches are cleared first because they belong to the old text. Each non-empty text gets a fresh
// buffer, so other Strings that share the old one are unaffected.
void String::setFromUtf8(const char* text, int32_t len) {
  clearCaches();
  if (!text || len == 0 || (len < 0 && !*text)) {
    buffer_ = emptyBuffer();
    offset_ = 0;
    length_ = 0;
    return;
  }
  AutoPtr<ReferableString> b = ReferableString::create();
  b->set(text, len < 0 ? -1 : len);
  buffer_ = b;
  offset_ = 0;
  length_ = b->getLength();
}

// The self check keeps the caches from being wiped when nothing changes.
String& String::operator=(const String& other) {
  if (this == &other) return *this;
  clearCaches();
  buffer_ = other.buffer_;
  offset_ = other.offset_;
  length_ = other.length_;
  return *this;
}

// Unlike the move constructor, the source's caches stay with the source.
String& String::operator=(String&& other) noexcept {
  if (this == &other) return *this;
  clearCaches();
  buffer_.assign(other.buffer_.get());
  offset_ = other.offset_;
  length_ = other.length_;
  return *this;
}

String& String::operator=(Utf8Str text) {
  setFromUtf8(text.str, -1);
  return *this;
}

void String::clear() {
  clearCaches();
  buffer_ = emptyBuffer();
  offset_ = 0;
  length_ = 0;
}

void String::clearCaches() const {
  wipeCache(utf16_, utf16Count_);
  wipeCache(utf32_, utf32Count_);
  wipeCache(codePage_, codePageCount_);
}

// A negative length_ means unknown. INT32_MIN bounds the scan at INT32_MAX bytes, and -n bounds it
// at n. After allocateBuffer(10), a caller writing "hi" leaves length_ at -10, and this sets it to
// 2.
void String::measure() const {
  if (length_ >= 0) return;
  const char* p = buffer_->getBuffer() + offset_;
  const size_t bound = length_ == INT32_MIN ? size_t(INT32_MAX) : size_t(-int64_t(length_));
  length_ = int32_t(strnlen(p, bound));
}

int32_t String::getLength() const {
  measure();
  return length_;
}

// Does not measure: a view of unknown length is empty when its first byte is NUL, and so is a
// known-length view that starts with NUL.
bool String::isEmpty() const { return length_ == 0 || buffer_->getBuffer()[offset_] == 0; }

const char* String::getBuffer() const { return buffer_->getBuffer() + offset_; }

const char* String::getEnd() const { return getBuffer() + getLength(); }

// A view ends with NUL unless it is a prefix inside a longer text. For substring(0, 3) of "hello",
// p[3] is 'l', so "hel" is copied into a buffer of its own.
const char* String::c_str() const {
  measure();
  const char* p = buffer_->getBuffer() + offset_;
  if (p[length_] == 0) return p;
  // The view ends inside its buffer: give the value a buffer of its own.
  AutoPtr<ReferableString> b = ReferableString::create();
  b->set(p, length_);
  buffer_ = b;
  offset_ = 0;
  return b->getBuffer();
}

// An index outside the text gives 0 rather than a byte.
char String::operator[](int32_t i) const {
  if (i < 0 || i >= getLength()) return 0;
  return getBuffer()[i];
}

// Copies when the buffer is shared, when it is the static zero block, or when the view is not
// NUL-terminated. An empty text still gets a zeroed block of kBufferPadding bytes it may write
// into.
void String::makeExclusive() {
  measure();
  const char* p = buffer_->getBuffer() + offset_;
  if (buffer_->getRefCount() > 1 || !buffer_->isAllocated() || p[length_] != 0) {
    AutoPtr<ReferableString> b = ReferableString::create();
    if (length_ > 0) {
      b->set(p, length_);
    } else {
      b->reserve(kBufferPadding);
      std::memset(b->getBuffer(), 0, kBufferPadding);
    }
    buffer_ = b;
    offset_ = 0;
  }
}

// The caches are cleared because the caller may change the text through the pointer. After a copy,
// offset_ is 0, so i counts from the start of the view.
char* String::getWritablePointer(int32_t i) {
  clearCaches();
  makeExclusive();
  return buffer_->getBuffer() + offset_ + i;
}

// The n + kBufferPadding bytes are zero-filled. length_ = -n records only an upper bound for
// measure; replace and operator+ set the exact length afterwards.
char* String::allocateBuffer(uint32_t n) {
  checkSize(n);
  clearCaches();
  AutoPtr<ReferableString> b = ReferableString::create();
  b->reserve(n + kBufferPadding);
  char* p = b->getBuffer();
  std::memset(p, 0, n + kBufferPadding);
  buffer_ = b;
  offset_ = 0;
  length_ = n ? -int32_t(n) : 0;
  return p;
}

namespace {

// The cached conversion of a string: made by `convert` (which fills an OutputBlock) at the first
// request, kept in `data` and `count` until the text changes.
template <class C, class Convert>
C* cachedConversion(C*& data, uint32_t& count, Convert convert) {
  // Converts only when no cache exists; clearCaches resets it whenever the text changes. If
  // convert leaves data null, the next call tries again.
  if (!data) {
    OutputBlock<C> block;
    convert(block);
    data = block.data;
    count = block.count;
  }
  return data;
}

}  // namespace

// An empty text returns a static zero unit, so no cache is built for it.
const char16_t* String::getUTF16() const {
  static const char16_t kEmpty[1] = {0};
  if (isEmpty()) return kEmpty;
  return cachedConversion(utf16_, utf16Count_, [this](OutputBlock<char16_t>& block) {
    _Orv_Internal_NS_::utf8ToUtf16(getBuffer(), getLength(), block);
  });
}

const uint32_t* String::getUTF32() const {
  static const uint32_t kEmpty[1] = {0};
  if (isEmpty()) return kEmpty;
  return cachedConversion(utf32_, utf32Count_, [this](OutputBlock<uint32_t>& block) {
    _Orv_Internal_NS_::utf8ToUtf32(getBuffer(), getLength(), block);
  });
}

// A null conversion result is also answered with "".
const char* String::getCodePageString() const {
  if (isEmpty()) return "";
  const char* text = cachedConversion(codePage_, codePageCount_, [this](OutputBlock<char>& block) {
    _Orv_Internal_NS_::utf8ToCodePage(getBuffer(), block, getLength());
  });
  return text ? text : "";
}

// Reads only leading ASCII digits, with no sign or blanks: "12ab" gives 12 and " 5" gives 0. The
// arithmetic is unsigned 32-bit, so values above 4294967295 wrap.
uint32_t String::toUInt() const {
  uint32_t v = 0;
  for (const char* p = getBuffer(); p < getEnd() && *p >= '0' && *p <= '9'; ++p) v = v * 10 + uint32_t(*p - '0');
  return v;
}

// errno is restored so range errors from strtol do not leak out. The result is clamped because
// long may be wider than int: "3000000000" gives INT_MAX.
int32_t String::toInt() const {
  const int saved = errno;
  long v = std::strtol(c_str(), nullptr, 10);
  errno = saved;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int32_t(v);
}

double String::toDouble() const { return _Orv_Internal_NS_::utf8ToDouble(c_str()); }

uint64_t String::toUInt64() const { return _Orv_Internal_NS_::decimalToUInt64(getBuffer(), getEnd()); }

namespace {

// Compares the bytes of two strings, each passed through `fold` first, up to the end of the
// shorter one or a NUL byte: below 0, 0 or above 0 as strcmp answers.
template <class Fold>
int compareFolded(const String& a, const String& b, Fold fold) {
  // Lengths bound both sides. Running out of `a` gives -1 when `b` is longer and 0 otherwise, and
  // running out of `b` first gives 1: "ab" against "abc" gives -1. A NUL at the same place in both
  // ends the comparison as equal.
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a.getBuffer());
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b.getBuffer());
  const int32_t la = a.getLength();
  const int32_t lb = b.getLength();
  for (int32_t i = 0;; ++i) {
    if (i == la) return lb > i ? -1 : 0;
    if (i == lb) return 1;
    const int ca = fold(pa[i]);
    const int cb = fold(pb[i]);
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

}  // namespace

int String::compare(const String& a, const String& b) {
  return compareFolded(a, b, [](uint8_t c) -> int { return c; });
}

int String::compareNoCase(const String& a, const String& b) {
  // Only ASCII A to Z are folded; the bytes of other UTF-8 sequences compare unchanged.
  return compareFolded(a, b, [](uint8_t c) -> int { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; });
}

const char* String::find(const String& needle) const {
  const int64_t pos = search(getBuffer(), getLength(), needle.getBuffer(), needle.getLength(), 0);
  return pos < 0 ? nullptr : getBuffer() + pos;
}

int32_t String::indexOf(const String& needle) const {
  const int64_t pos = search(getBuffer(), getLength(), needle.getBuffer(), needle.getLength(), 0);
  return pos < 0 ? kStringNotFound : int32_t(pos);
}

// An empty prefix always matches, because memcmp of 0 bytes returns 0.
bool String::startsWith(const String& prefix) const {
  const int32_t n = prefix.getLength();
  return n <= getLength() && std::memcmp(getBuffer(), prefix.getBuffer(), size_t(n)) == 0;
}

// Decodes the whole view from the front and remembers the last position whose code point matches,
// so the answer points at the first byte of that sequence.
const char* String::findLast(uint32_t codePoint) const {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(getBuffer());
  const uint8_t* end = reinterpret_cast<const uint8_t*>(getEnd());
  const uint8_t* found = nullptr;
  while (p < end) {
    int len = 1;
    if (_Orv_Internal_NS_::decodeUtf8Bounded(p, end, &len) == codePoint) found = p;
    p += len;
  }
  return reinterpret_cast<const char*>(found);
}

int32_t String::lastIndexOf(uint32_t codePoint) const {
  const char* p = findLast(codePoint);
  return p ? int32_t(p - getBuffer()) : kStringNotFound;
}

// Goes through c_str and strlen, so the search stops at the first NUL byte even when the view is
// longer. The answer is the byte offset of the first code point that also occurs in `set`: "a,b"
// with set ",;" gives 1.
int32_t String::findFirstOf(const String& set) const {
  const char* text = c_str();
  const uint8_t* begin = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = begin + std::strlen(text);
  const uint8_t* sb = reinterpret_cast<const uint8_t*>(set.getBuffer());
  const uint8_t* se = reinterpret_cast<const uint8_t*>(set.getEnd());
  for (const uint8_t* p = begin; p < end;) {
    int len = 1;
    const uint32_t c = _Orv_Internal_NS_::decodeUtf8Bounded(p, end, &len);
    for (const uint8_t* q = sb; q < se;) {
      int l2 = 1;
      if (_Orv_Internal_NS_::decodeUtf8Bounded(q, se, &l2) == c) return int32_t(p - begin);
      q += l2;
    }
    p += len;
  }
  return kStringNotFound;
}

// Shares the buffer instead of copying. len is clipped to what remains: "hello".substring(3, 10)
// views "lo". A pos outside the text or a len of 0 or less gives an empty String.
String String::substring(int32_t pos, int32_t len) const {
  const int32_t n = getLength();
  if (len <= 0 || pos < 0 || pos >= n) return String();
  String s;
  s.buffer_ = buffer_;
  s.offset_ = offset_ + pos;
  const int64_t rest = int64_t(n) - pos;
  s.length_ = int32_t(int64_t(len) < rest ? len : rest);
  return s;
}

// The first loop skips leading whitespace; the second records the end of the last non-whitespace
// code point. "  ab  " gives substring(2, 2). All-whitespace text leaves last at p, which gives an
// empty String.
String String::trim() const {
  const uint8_t* begin = reinterpret_cast<const uint8_t*>(getBuffer());
  const uint8_t* end = reinterpret_cast<const uint8_t*>(getEnd());
  const uint8_t* p = begin;
  while (p < end) {
    int len = 1;
    if (!isWhiteSpace(_Orv_Internal_NS_::decodeUtf8Bounded(p, end, &len))) break;
    p += len;
  }
  const uint8_t* last = p;
  for (const uint8_t* q = p; q < end;) {
    int len = 1;
    const bool ws = isWhiteSpace(_Orv_Internal_NS_::decodeUtf8Bounded(q, end, &len));
    q += len;
    if (!ws) last = q;
  }
  return substring(int32_t(p - begin), int32_t(last - p));
}

// Only trailing line breaks go: "ab\r\n" keeps 2 bytes, and leading breaks stay.
String String::trimLineBreaks() const {
  const uint8_t* begin = reinterpret_cast<const uint8_t*>(getBuffer());
  const uint8_t* end = reinterpret_cast<const uint8_t*>(getEnd());
  const uint8_t* last = begin;
  for (const uint8_t* q = begin; q < end;) {
    int len = 1;
    const bool br = isLineBreak(_Orv_Internal_NS_::decodeUtf8Bounded(q, end, &len));
    q += len;
    if (!br) last = q;
  }
  return substring(0, int32_t(last - begin));
}

// All match offsets are found first, each search starting after the previous match, so matches
// never overlap: in "aaa", "aa" matches only at 0. Replacing "X" with "YY" in "aXbX" finds 1 and
// 3, needs 4 + (2 - 1) * 2 = 6 bytes, and yields "aYYbYY".
String String::replace(const String& what, const String& with) const {
  const int32_t wl = what.getLength();
  if (wl == 0) ORV_THROW("Orvane::String::replace", errInvalidParam, "inReplacee is empty!");
  const char* text = getBuffer();
  const int32_t n = getLength();
  SimpleArray<int32_t> matches;
  for (int64_t pos = search(text, n, what.getBuffer(), wl, 0); pos >= 0;
       pos = search(text, n, what.getBuffer(), wl, int32_t(pos + wl))) {
    matches.add(int32_t(pos));
  }
  // With no match the result shares this String's buffer.
  if (matches.isEmpty()) return *this;
  const int32_t rl = with.getLength();
  const uint64_t size = uint64_t(n) + (int64_t(rl) - wl) * int64_t(matches.getSize());
  checkSize(size);
  String out;
  char* dst = out.allocateBuffer(uint32_t(size));
  int32_t from = 0;
  for (int32_t m : matches) {
    std::memcpy(dst, text + from, size_t(m - from));
    dst += m - from;
    std::memcpy(dst, with.getBuffer(), size_t(rl));
    dst += rl;
    from = m + wl;
  }
  std::memcpy(dst, text + from, size_t(n - from));
  // The exact length replaces the -size bound that allocateBuffer left.
  out.length_ = int32_t(size);
  return out;
}

String String::removeAll(const String& what) const { return replace(what, String()); }

// Removes every byte-order mark in the text, not only one at its start.
String String::removeByteOrderMarks() const { return removeAll(String(Utf8Str("\xEF\xBB\xBF"))); }

String operator+(const String& a, const String& b) {
  // An empty operand returns the other operand, sharing its buffer.
  if (a.isEmpty()) return b;
  if (b.isEmpty()) return a;
  const int32_t la = a.getLength();
  const int32_t lb = b.getLength();
  const uint64_t size = uint64_t(la) + uint64_t(lb);
  checkSize(size);
  String out;
  char* dst = out.allocateBuffer(uint32_t(size));
  std::memcpy(dst, a.getBuffer(), size_t(la));
  std::memcpy(dst + la, b.getBuffer(), size_t(lb));
  out.length_ = int32_t(size);
  return out;
}

String operator+(Utf8Str a, const String& b) { return String(a) + b; }

// Builds a new String; the assignment clears the old caches.
String& String::operator+=(const String& other) {
  *this = *this + other;
  return *this;
}

// The formatted text is copied into the String, then zeroed and freed.
String String::vformat(const char* format, va_list args) {
  if (!format) return String();
  char stack[_Orv_Internal_NS_::kFormatStackBuffer];
  char* text = _Orv_Internal_NS_::formatAlloc(stack, args, format);
  if (!text) return String();
  String s(Utf8Str(text), kStringUpToNul);
  explicit_bzero(text, std::strlen(text));
  std::free(text);
  return s;
}

String String::format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  String s = vformat(format, args);
  va_end(args);
  return s;
}

// The same as vformat, except the result is read as code-page text and converted to UTF-8. va_end
// runs as soon as formatting is done, because the arguments are not used after that.
String String::formatCodePage(const char* format, ...) {
  if (!format) return String();
  va_list args;
  va_start(args, format);
  char stack[_Orv_Internal_NS_::kFormatStackBuffer];
  char* text = _Orv_Internal_NS_::formatAlloc(stack, args, format);
  va_end(args);
  if (!text) return String();
  String s(static_cast<const char*>(text));
  explicit_bzero(text, std::strlen(text));
  std::free(text);
  return s;
}

}  // namespace Orvane

namespace _Orv_Internal_NS_ {

// Checks the first byte before the full comparison. When the needle is longer than the text the
// loop bound is negative, so no position is tried.
int64_t searchPlain(const char* text, int32_t textLen, const char* needle, int32_t needleLen) {
  if (needleLen == 0) return 0;
  for (int32_t pos = 0; pos <= textLen - needleLen; ++pos) {
    if (text[pos] == needle[0] && Orvane::equal4(text + pos, needle, needleLen)) return pos;
  }
  return -1;
}

// Bytes absent from the needle's first needleLen - 1 bytes shift by the full length. Others shift
// by their distance from their last place to the needle's end: for "abcd" the shifts are a = 3, b
// = 2, c = 1 and all other bytes 4.
int64_t searchHorspool(const char* text, int32_t textLen, const char* needle, int32_t needleLen) {
  if (needleLen == 0) return 0;
  if (needleLen > textLen) return -1;
  int32_t shift[256];
  for (int32_t& s : shift) s = needleLen;
  for (int32_t j = 0; j < needleLen - 1; ++j) shift[uint8_t(needle[j])] = needleLen - 1 - j;
  const char last = needle[needleLen - 1];
  // The window [pos, pos + needleLen) never passes the end of the text.
  for (int32_t pos = 0; pos <= textLen - needleLen;) {
    const char c = text[pos + needleLen - 1];
    // The last byte is already known to match, so only the first needleLen - 1 bytes are compared.
    if (c == last && Orvane::equal4(text + pos, needle, needleLen - 1)) return pos;
    // The shift comes from the text byte under the needle's last position, whether or not the
    // window matched.
    pos += shift[uint8_t(c)];
  }
  return -1;
}

}  // namespace _Orv_Internal_NS_
