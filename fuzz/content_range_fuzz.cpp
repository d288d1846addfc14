// Feeds outside bytes to the Content-Range reader. What it accepts is "bytes", blanks, first '-'
// last '/' (total or '*') and blanks, with numbers that fit 64 bits: written again in that form
// it reads back the same. Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "orv_cachedstorage.h"
#include "orv_string.h"

using namespace Orvane;

// Far above a header value's real length.
constexpr size_t kMaxInputBytes = 4096;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) size = kMaxInputBytes;
  const String text(Utf8Str(size ? reinterpret_cast<const char*>(data) : ""), int32_t(size));
  _Orv_Internal_NS_::ContentRange range;
  if (!_Orv_Internal_NS_::parseContentRange(text, range)) return 0;
  const std::string again = "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                            (range.totalKnown ? std::to_string(range.total) : std::string("*"));
  _Orv_Internal_NS_::ContentRange second;
  if (!_Orv_Internal_NS_::parseContentRange(String(Utf8Str(again.c_str())), second)) abort();
  if (second.first != range.first || second.last != range.last || second.totalKnown != range.totalKnown ||
      second.total != range.total) {
    abort();
  }
  if (text.find(String(Utf8Str("-"))) == nullptr || text.find(String(Utf8Str("/"))) == nullptr) abort();
  return 0;
}
