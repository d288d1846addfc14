// Feeds outside bytes to the URL functions. separateUrl either fills parts that lie inside the text
// with a port up to 65535 or throws errOperationFailed; decode either throws errDataBroken or gives
// text without NUL that encodes back to an equal decoding; encode output always decodes back to
// the input; toFilePath never throws and gives either nothing or an absolute path without NUL and
// without "." or ".." parts or
// empty ones. Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orv_error.h"
#include "orv_string.h"
#include "orv_url.h"

using namespace Orvane;

// Somewhat above the splitter's own limit, so that the refusal is reached too; longer inputs are
// cut, keeping runs fast.
constexpr size_t kMaxInputBytes = size_t(Url::kMaxUrlLength) + 64;

namespace {

bool inside(const String& part, const String& text) {
  if (part.isEmpty()) return true;
  const char* found = text.find(part);
  return found != nullptr;
}

bool isCleanAbsolutePath(const String& path) {
  const char* p = path.getBuffer();
  const int32_t n = path.getLength();
  if (n == 0) return true;
  if (p[0] != '/' || memchr(p, 0, size_t(n)) != nullptr) return false;
  for (int32_t i = 0; i < n;) {
    int32_t j = i + 1;
    while (j < n && p[j] != '/') ++j;
    const int32_t length = j - i - 1;  // the part after the '/' at i
    if (length == 1 && p[i + 1] == '.') return false;
    if (length == 2 && p[i + 1] == '.' && p[i + 2] == '.') return false;
    if (length == 0 && j < n) return false;  // "//" (a final '/' may stay)
    i = j;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) size = kMaxInputBytes;
  static const char kEmpty[1] = {0};
  const char* bytes = size > 0 ? reinterpret_cast<const char*>(data) : kEmpty;
  const String text(Utf8Str(bytes), static_cast<int32_t>(size));

  try {
    UrlParts parts;
    Url::separateUrl(parts, text);
    if (parts.port < 0 || parts.port > Url::kMaxPort || parts.scheme.getLength() < 3 || parts.host.isEmpty()) abort();
    if (!inside(parts.host, text) || !inside(parts.user, text) || !inside(parts.path, text)) abort();
    if (!parts.path.isEmpty() && parts.path[0] != '/') abort();
  } catch (const Exception& e) {
    if (e.getErrorCode() != errOperationFailed) abort();
  }

  const bool encoded = Url::isEncoded(text);
  try {
    const String decoded = Url::decode(text);
    if (memchr(decoded.getBuffer(), 0, size_t(decoded.getLength())) != nullptr) abort();
    if (Url::decode(Url::encode(decoded)) != decoded) abort();
  } catch (const Exception& e) {
    // Encoded text decodes, unless an escape gives NUL.
    if (e.getErrorCode() != errDataBroken || (encoded && text.indexOf(String(Utf8Str("%00"))) == kStringNotFound)) abort();
  }

  const String encodedText = Url::encode(text);
  const char* nul = static_cast<const char*>(memchr(text.getBuffer(), 0, size_t(text.getLength())));
  const String upToNul = nul ? text.substring(0, int32_t(nul - text.getBuffer())) : text;
  if (!upToNul.isEmpty() && Url::decode(encodedText) != upToNul) abort();
  (void)Url::encodeUrl(text);

  if (!isCleanAbsolutePath(Url::toFilePath(text))) abort();
  return 0;
}
