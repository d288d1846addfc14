// Feeds arbitrary bytes to every text conversion and to the decimal parser, as UTF-8, as UTF-16
// and UTF-32 units and as text in a few legacy charsets, checking each block's count and NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orv_utf.h"

namespace in = _Orv_Internal_NS_;

namespace {

template <class C>
void checkBlock(const in::OutputBlock<C>& block, uint32_t count) {
  if (!block.data || block.count != count || count == 0 || block.data[count - 1] != 0) std::abort();
}

// True when every surrogate is part of a pair, no unit is NUL (C0 80 decodes to one) and the first
// unit is not a byte order mark: such units come back unchanged from UTF-8.
bool survivesRoundTrip(const char16_t* units, uint32_t n) {
  if (n && (units[0] == 0xFEFF || units[0] == 0xFFFE)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const char16_t u = units[i];
    if (u == 0) return false;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  in::OutputBlock<char> bytes;
  in::OutputBlock<char16_t> units;
  in::OutputBlock<uint32_t> wide;

  checkBlock(units, in::utf8ToUtf16(text, int64_t(size), units));
  checkBlock(bytes, in::utf16ToUtf8(units.data, int64_t(units.count - 1), bytes));
  if (survivesRoundTrip(units.data, units.count - 1)) {
    in::OutputBlock<char16_t> again;
    checkBlock(again, in::utf8ToUtf16(bytes.data, -1, again));
    if (again.count != units.count || std::memcmp(again.data, units.data, size_t(units.count) * 2) != 0) std::abort();
    in::freeBlock(again);
  }
  checkBlock(wide, in::utf8ToUtf32(text, int64_t(size), wide));
  checkBlock(bytes, in::utf32ToUtf8(wide.data, bytes));

  // The same bytes as UTF-16 units (exactly sized, so an over-read is caught).
  std::vector<char16_t> u16(size / 2);
  if (!u16.empty()) std::memcpy(u16.data(), data, u16.size() * 2);
  checkBlock(bytes, in::utf16ToUtf8(u16.data(), int64_t(u16.size()), bytes));

  std::vector<uint32_t> u32(size / 4 + 1, 0);
  if (size >= 4) std::memcpy(u32.data(), data, (size / 4) * 4);
  checkBlock(bytes, in::utf32ToUtf8(u32.data(), bytes));

  for (const char* charset : {"ISO-8859-1", "SHIFT_JIS", "ISO-2022-JP", "UTF-16LE"}) {
    checkBlock(bytes, in::charsetToUtf8(charset, bytes, text, int64_t(size)));
    checkBlock(bytes, in::utf8ToCharset(charset, text, bytes, int64_t(size)) + 1);
  }

  std::vector<char> terminated(data, data + size);
  terminated.push_back(0);
  volatile double v = in::utf8ToDouble(terminated.data());
  (void)v;

  in::freeBlock(bytes);
  in::freeBlock(units);
  in::freeBlock(wide);
  return 0;
}
