// URL texts: percent-encoding and decoding, splitting and re-encoding URLs.
#include "orv_url.h"

#include <cstring>

#include "orv_error.h"
#include "orv_hex.h"
#include "orv_hex_digit.h"
#include "orv_regex.h"

namespace Orvane {

namespace {

using _Orv_Internal_NS_::hexDigitValue;

// Bytes copied as they are: 33 to 125 except % ^ & ` { } | [ ] " < > and backslash.
struct KeepTable {
  bool keep[256] = {};
  constexpr KeepTable() {
    for (int c = 33; c <= 125; ++c) keep[c] = true;
    for (const char* p = "%^&`{}|[]\"<>\\"; *p; ++p) keep[static_cast<uint8_t>(*p)] = false;
  }
};
constexpr KeepTable kKeep;

// Scheme, user, password, host, port, path, rest. The user information ends before the authority
// does ('/', '?', '#'), and so does the host, so a '@' or '?' in the path or query never moves
// the host. '#' is escaped: the pattern is compiled in extended mode.
// The scheme is at least three word characters and hyphens, beginning and ending with a word
// character. Since ':' follows it, it always ends where its run of word characters and hyphens
// ends, and the leftmost match begins at the run's first word character: so the search enters a
// run only at its start (skipping leading hyphens) and takes it whole without backtracking, which
// keeps it linear on long runs.
constexpr char kUrlPattern[] =
    "(?<![\\w-])-*+(\\w[\\w-](?>[\\w-]+)(?<=\\w)):\\/\\/(?:([^:/?\\#]+)(?::(\\w+))?@)?+([^/:?\\#]+)(?::(\\d*))?"
    "([^\\#?]*)(.*)";

String group(const Region& region, int32_t i) {
  if (region.getBegin(i) < 0) return String();
  return String(Utf8Str(region.getBeginPtr(i)), region.getLength(i));
}

// True when the bytes are well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF, no sequence cut short.
bool isUtf8(const uint8_t* p, int32_t n) {
  for (int32_t i = 0; i < n;) {
    const uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int32_t length;
    uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i < length || p[i + 1] < low || p[i + 1] > high) return false;
    for (int32_t k = 2; k < length; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

[[noreturn]] void refuseUrl(const char* why) { ORV_THROW("Orvane::Url::separateUrl", errOperationFailed, why); }

// The port digits as a number, refusing anything but ASCII digits up to kMaxPort; empty gives 0.
int32_t parsePort(const char* p, int32_t length) {
  int32_t value = 0;
  for (int32_t i = 0; i < length; ++i) {
    if (p[i] < '0' || p[i] > '9') refuseUrl("URL port is not a decimal number");
    value = value * 10 + (p[i] - '0');
    if (value > Url::kMaxPort) refuseUrl("URL port exceeds 65535");
  }
  return value;
}

}  // namespace

namespace Url {

String encode(const String& text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.getBuffer());
  const uint8_t* nul = static_cast<const uint8_t*>(memchr(p, 0, size_t(text.getLength())));
  const uint8_t* end = nul ? nul : p + text.getLength();
  uint64_t length = 0;
  for (const uint8_t* q = p; q < end; ++q) length += kKeep.keep[*q] ? 1 : 3;
  if (length > uint64_t(INT32_MAX) - 1)
    ORV_THROW("Orvane::Url::encode", errInvalidParam, "The encoded text would be too long!");
  static constexpr char kDigits[] = "0123456789abcdef";
  String out;
  char* w = out.allocateBuffer(static_cast<uint32_t>(length));
  for (; p < end; ++p) {
    if (kKeep.keep[*p]) {
      *w++ = static_cast<char>(*p);
    } else {
      *w++ = '%';
      *w++ = kDigits[*p >> 4];
      *w++ = kDigits[*p & 0x0F];
    }
  }
  *w = '\0';
  return out;
}

bool isEncoded(const String& text) {
  const char* p = text.getBuffer();
  const int32_t n = text.getLength();
  bool escaped = false;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(p[i]);
    if (c < 0x20 || c > 0x7E) return false;
    if (c != '%') continue;
    if (n - i < 3 || hexDigitValue(p[i + 1]) < 0 || hexDigitValue(p[i + 2]) < 0) return false;
    escaped = true;
    i += 2;
  }
  return escaped;
}

String decode(const String& text) {
  const char* p = text.getBuffer();
  const int32_t n = text.getLength();
  String out;
  char* w = out.allocateBuffer(static_cast<uint32_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    if (p[i] != '%') {
      // A NUL in the text itself would end the result as well.
      if (p[i] == '\0') ORV_THROW("Orvane::Url::decode", errDataBroken, "NUL byte in a URL text");
      *w++ = p[i];
      continue;
    }
    // The view need not end in a NUL: never read past it.
    if (n - i < 3) ORV_THROW_CODE("Orvane::Url::decode", errDataBroken);
    const uint8_t c = Hex::fromStrToInt(p + i + 1);
    if (c == 0) ORV_THROW("Orvane::Url::decode", errDataBroken, "Escape %00 in a URL text");
    *w++ = static_cast<char>(c);
    i += 2;
  }
  *w = '\0';
  return out;
}

String decodeIfEncoded(const String& text) { return isEncoded(text) ? decode(text) : text; }

void separateUrl(UrlParts& parts, const String& url) {
  const char* text = url.getBuffer();
  const int32_t n = url.getLength();
  if (n > kMaxUrlLength) refuseUrl("URL longer than 65536 bytes");
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c < 0x20 || c == 0x7F) refuseUrl("Control byte in a URL");
  }
  // The pattern reads UTF-8, and the regular-expression library trusts its input to be UTF-8.
  if (!isUtf8(reinterpret_cast<const uint8_t*>(text), n)) refuseUrl("URL is not UTF-8");
  // Without "://" nothing can match: answer at once instead of searching every position.
  if (url.indexOf(String(Utf8Str("://"))) == kStringNotFound) ORV_THROW_CODE("Orvane::Url::separateUrl", errOperationFailed);

  // Compiled per call: a match belongs to one thread.
  RegExMatcher matcher{String(Utf8Str(kUrlPattern))};
  bool found;
  try {
    found = matcher.search(url);
  } catch (const Exception& e) {
    // The library gave up (its retry limit): the text is not a URL we can split.
    if (e.getErrorCode() != errInternalError) throw;
    refuseUrl("URL too complex to split");
  }
  if (!found) ORV_THROW_CODE("Orvane::Url::separateUrl", errOperationFailed);
  const AutoPtr<Region>& region = matcher.getRegion();

  // After the authority comes "/", "?", "#" or the end: anything else (":-1/", ":80x", an IPv6
  // literal) means the host and port were not what the text meant.
  const int32_t pathBegin = region->getBegin(6);
  if (pathBegin < region->getEnd(6) && text[pathBegin] != '/') refuseUrl("URL authority is malformed");
  UrlParts result;
  result.port = region->getBegin(5) < 0 ? 0 : parsePort(region->getBeginPtr(5), region->getLength(5));
  result.scheme = group(*region, 1);
  result.user = group(*region, 2);
  result.password = group(*region, 3);
  result.host = group(*region, 4);
  result.path = group(*region, 6);
  result.extra = group(*region, 7);
  parts = result;
}

String encodeUrl(const String& url) {
  const String separator(Utf8Str("://"));
  const int32_t found = url.indexOf(separator);
  const int32_t start = found == kStringNotFound ? 0 : found + separator.getLength();
  const char* p = url.getBuffer();
  const int32_t n = url.getLength();
  // The authority runs to the first '/', '?' or '#'.
  int32_t tail = start;
  while (tail < n && p[tail] != '/' && p[tail] != '?' && p[tail] != '#') ++tail;
  int32_t host = start;
  for (int32_t i = start; i < tail; ++i)
    if (p[i] == '@') {
      host = i + 1;
      break;
    }
  int32_t port = host;
  while (port < tail && p[port] != ':') ++port;
  return url.substring(0, port) + encode(url.substring(port));
}

}  // namespace Url

}  // namespace Orvane
