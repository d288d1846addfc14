// String: UTF-8 text seen through a view on a shared, counted buffer, with wiped conversion caches.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "orv_autoptr.h"

namespace Orvane {

class Stream;
template <class T, int N>
class SimpleArray;

// Marks a const char* as UTF-8 text (a plain const char* is text in the process code page).
struct Utf8Str {
  explicit Utf8Str(const char* s) : str(s) {}
  const char* str;
};

// Length value meaning "up to the NUL" for the constructors that take a length.
constexpr int32_t kStringUpToNul = INT32_MIN;
// Position returned by the searches when nothing is found.
constexpr int32_t kStringNotFound = INT32_MIN;

// The counted byte buffer behind String values.
class ReferableString : public Referable {
 public:
  // Copies `len` bytes (negative: up to the NUL) followed by six zero bytes; null or empty clears.
  virtual void set(const char* text, int32_t len) = 0;
  virtual char* getBuffer() = 0;
  // Byte length, or INT32_MIN until measured.
  virtual int32_t getLength() = 0;
  virtual bool isAllocated() = 0;
  // Makes room for n bytes; the contents are not kept, the length becomes unmeasured.
  virtual void reserve(uint32_t n) = 0;
  static AutoPtr<ReferableString> create();
};

class String {
 public:
  String();
  String(const String& other);
  String(String&& other) noexcept;
  // UTF-8 bytes; `len` kStringUpToNul means up to the NUL. Embedded NULs are kept with a length.
  String(Utf8Str text, int32_t len = kStringUpToNul);
  // Text in the process code page, converted to UTF-8.
  String(const char* codePageText);  // NOLINT(google-explicit-constructor)
  // UTF-16 with a length in units (kStringUpToNul: up to the NUL).
  String(const char16_t* utf16, int32_t len = kStringUpToNul);
  // NUL-terminated UTF-32.
  String(const uint32_t* utf32);
  ~String();

  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  String& operator=(Utf8Str text);
  void clear();

  int32_t getLength() const;
  bool isEmpty() const;
  // NUL-terminated UTF-8; may give the value a buffer of its own when the view is not terminated.
  const char* c_str() const;
  const char* getBuffer() const;
  const char* getEnd() const;
  // The byte at i, or 0 at or past the end.
  char operator[](int32_t i) const;
  // Makes the buffer exclusive, then returns a pointer to byte i.
  char* getWritablePointer(int32_t i = 0);
  // A new exclusive buffer with room for n bytes and a NUL; the length is measured later.
  char* allocateBuffer(uint32_t n);
  // NUL-terminated UTF-16 of the view, cached until the value changes.
  const char16_t* getUTF16() const;
  // NUL-terminated UTF-32 of the view, cached until the value changes.
  const uint32_t* getUTF32() const;
  // NUL-terminated code-page text of the view, cached until the value changes.
  const char* getCodePageString() const;

  // Value of the leading decimal digits (wrapping); 0 when there are none.
  uint32_t toUInt() const;
  // strtol clamped to the int range.
  int32_t toInt() const;
  double toDouble() const;
  uint64_t toUInt64() const;

  // Byte comparison: <0, 0 or >0. A NUL shared at the same place ends it as equal.
  static int compare(const String& a, const String& b);
  static int compareNoCase(const String& a, const String& b);
  bool operator==(const String& o) const { return compare(*this, o) == 0; }
  bool operator!=(const String& o) const { return compare(*this, o) != 0; }
  bool operator<(const String& o) const { return compare(*this, o) < 0; }

  // Pointer to the first occurrence, or null.
  const char* find(const String& needle) const;
  // Byte position of the first occurrence, or kStringNotFound.
  int32_t indexOf(const String& needle) const;
  bool startsWith(const String& prefix) const;
  const char* findLast(uint32_t codePoint) const;
  int32_t lastIndexOf(uint32_t codePoint) const;
  // Position of the first code point that is one of the set's, or kStringNotFound.
  int32_t findFirstOf(const String& set) const;

  // A view on the same buffer: empty when len is 0 or pos is not below the length.
  String substring(int32_t pos, int32_t len = INT32_MAX) const;
  String trim() const;
  String trimLineBreaks() const;
  // Every non-overlapping occurrence of `what`, left to right, replaced; empty `what` throws 7.
  String replace(const String& what, const String& with) const;
  String removeAll(const String& what) const;
  String removeByteOrderMarks() const;

  String& operator+=(const String& other);
  friend String operator+(const String& a, const String& b);
  friend String operator+(Utf8Str a, const String& b);

  // printf-style formatting by the library's own engine; the result is taken as UTF-8.
  static String format(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static String vformat(const char* format, va_list args);
  // The same, the result taken as process-code-page text; a null format gives "".
  static String formatCodePage(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // The byte length as 4 bytes, most significant first, then the bytes (orv_string_io.cpp).
  void writeTo(Stream* stream) const;
  // A 4-byte big-endian length, then that many bytes; a stream that ends early fails with its own
  // read error, having cost only the bytes it held.
  void readFrom(Stream* stream);

  // Cuts `subject` at every match of `pattern` (a built-in pattern, see RegEx) into `out`, emptied
  // first; with `skipEmpty` the empty pieces are left out. False, with `out` empty, when nothing matches.
  static bool split(const String& subject, const String& pattern, SimpleArray<String, 1>& out, bool skipEmpty);

  // Ordering for map keys.
  struct Less {
    bool operator()(const String& a, const String& b) const { return compare(a, b) < 0; }
  };

 private:
  void measure() const;
  void clearCaches() const;
  void setFromUtf8(const char* text, int32_t len);
  void makeExclusive();

  mutable AutoPtr<ReferableString> buffer_;
  mutable int32_t offset_ = 0;
  mutable int32_t length_ = 0;
  mutable char16_t* utf16_ = nullptr;
  mutable uint32_t utf16Count_ = 0;
  mutable uint32_t* utf32_ = nullptr;
  mutable uint32_t utf32Count_ = 0;
  mutable char* codePage_ = nullptr;
  mutable uint32_t codePageCount_ = 0;
};

}  // namespace Orvane

namespace _Orv_Internal_NS_ {
// The two substring searches behind String's find, indexOf and replace (String picks Horspool
// from a 4-byte needle in a 512-byte text up): the first position of needle in text, or -1.
// Exposed for tests and benchmarks.
int64_t searchPlain(const char* text, int32_t textLen, const char* needle, int32_t needleLen);
int64_t searchHorspool(const char* text, int32_t textLen, const char* needle, int32_t needleLen);
}  // namespace _Orv_Internal_NS_
