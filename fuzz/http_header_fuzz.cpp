// Feeds outside bytes to the HTTP header parser and the challenge realm. Every entry has a token
// name and a value without line breaks that holds a visible character, the entries are sorted by
// name, and every realm is a piece of its challenge. Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orv_error.h"
#include "orv_http.h"
#include "orv_string.h"

using namespace Orvane;

// Far above a real header block (curl's own limit on a header line is 100 KiB).
constexpr size_t kMaxInputBytes = 256 * 1024;

namespace {

bool isTokenName(const String& name) {
  if (name.isEmpty()) return false;
  for (const char* p = name.getBuffer(); p < name.getEnd(); ++p) {
    const auto c = static_cast<uint8_t>(*p);
    if (c <= 0x20 || c >= 0x7F || strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  }
  return true;
}

bool cleanValue(const String& value) {
  bool visible = false;
  for (const char* p = value.getBuffer(); p < value.getEnd(); ++p) {
    if (*p == '\r' || *p == '\n') return false;
    visible = visible || (static_cast<uint8_t>(*p) > 0x20 && *p != 0x7F);
  }
  return visible;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) size = kMaxInputBytes;
  const char* raw = reinterpret_cast<const char*>(data);
  HttpHeader header;
  header.parse(raw, size);
  for (uint32_t i = 0; i < header.getCount(); ++i) {
    const HttpHeaderEntry& e = header.getNth(i);
    if (!isTokenName(e.name) || !cleanValue(e.value)) abort();
    if (i > 0 && String::compare(header.getNth(i - 1).name, e.name) > 0) abort();
    const String realm = _Orv_Internal_NS_::challengeRealm(e.value);
    if (!realm.isEmpty() && e.value.find(realm) == nullptr) abort();
    String first;
    if (!header.findFirstLine(e.name, first)) abort();
  }
  try {
    header.getNth(header.getCount());
    abort();
  } catch (const Exception& e) {
    if (e.getErrorCode() != errInvalidParam) abort();
  }
  // The whole input as one challenge.
  const String challenge(Utf8Str(size ? raw : ""), int32_t(size));
  const String realm = _Orv_Internal_NS_::challengeRealm(challenge);
  if (!realm.isEmpty() && challenge.find(realm) == nullptr) abort();
  return 0;
}
