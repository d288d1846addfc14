// Header lines of an HTTP answer, and the realm of an authentication challenge.
#include <cstring>

#include "orv_error.h"
#include "orv_http.h"

namespace Orvane {

namespace {

// RFC 9110 token characters: the bytes a header name may hold.
struct TokenTable {
  bool token[256] = {};
  constexpr TokenTable() {
    for (int c = '0'; c <= '9'; ++c) token[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) token[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) token[c] = true;
    for (const char* p = "!#$%&'*+-.^_`|~"; *p; ++p) token[static_cast<uint8_t>(*p)] = true;
  }
};
constexpr TokenTable kToken;

bool isToken(char c) { return kToken.token[static_cast<uint8_t>(c)]; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isVisible(char c) { return static_cast<uint8_t>(c) > 0x20 && c != 0x7F; }

String bytes(const char* p, const char* end) { return String(Utf8Str(p), int32_t(end - p)); }

// [begin, end) without blanks at either end.
void trimBlanks(const char*& begin, const char*& end) {
  while (begin < end && isBlank(*begin)) ++begin;
  while (end > begin && isBlank(end[-1])) --end;
}

bool hasVisible(const char* p, const char* end) {
  for (; p < end; ++p)
    if (isVisible(*p)) return true;
  return false;
}

}  // namespace

void HttpHeader::parse(const char* raw, size_t length) {
  entries_.setSize(0, 0);
  // Lines of one header gathered with their continuations; inserted when the next one starts.
  const char* name = nullptr;
  const char* nameEnd = nullptr;
  String value;
  auto flush = [&]() {
    if (name && !value.isEmpty()) {
      HttpHeaderEntry entry{bytes(name, nameEnd), value};
      uint32_t at = 0;
      while (at < entries_.getSize() && String::compare(entries_[at].name, entry.name) < 0) ++at;
      entries_.insert(at);
      entries_[at] = entry;
    }
    name = nullptr;
    value.clear();
  };
  const char* const end = raw + length;
  for (const char* line = raw; line < end;) {
    const char* eol = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
    const char* next = eol ? eol + 1 : end;
    if (!eol) eol = end;
    if (eol > line && eol[-1] == '\r') --eol;
    if (line < eol && isBlank(*line)) {
      // A folded line: its text joins the value with one blank.
      const char* b = line;
      const char* e = eol;
      trimBlanks(b, e);
      if (name && b < e && hasVisible(b, e)) {
        value = value.isEmpty() ? bytes(b, e) : value + String(Utf8Str(" ")) + bytes(b, e);
      }
      line = next;
      continue;
    }
    flush();
    const char* p = line;
    while (p < eol && isToken(*p)) ++p;
    if (p > line && p < eol && *p == ':') {
      const char* b = p + 1;
      const char* e = eol;
      trimBlanks(b, e);
      name = line;
      nameEnd = p;
      if (hasVisible(b, e)) value = bytes(b, e);
    }
    line = next;
  }
  flush();
}

const HttpHeaderEntry& HttpHeader::getNth(uint32_t index) const {
  if (index >= entries_.getSize()) ORV_THROW_CODE("Orvane::HttpHeader::getNth", errInvalidParam);
  return entries_[index];
}

const String& HttpHeader::operator[](const String& name) const {
  for (const HttpHeaderEntry& e : entries_) {
    if (String::compareNoCase(e.name, name) == 0) return e.value;
  }
  ORV_THROW("Orvane::HttpHeader::operator []", errNotFound,
            String::format("\"%s\" not found from HTTP header.", name.c_str()));
}

bool HttpHeader::findFirstLine(const String& name, String& value) const {
  // Among equal names the later line comes first, so the first line is the last match.
  bool found = false;
  for (const HttpHeaderEntry& e : entries_) {
    if (String::compareNoCase(e.name, name) == 0) {
      value = e.value;
      found = true;
    }
  }
  return found;
}

}  // namespace Orvane

namespace _Orv_Internal_NS_ {

Orvane::String challengeRealm(const Orvane::String& challenge) {
  const char* const text = challenge.getBuffer();
  const char* const end = challenge.getEnd();
  static constexpr char kRealm[] = "realm";
  constexpr size_t kRealmLength = sizeof kRealm - 1;
  // Every '="' in turn: the parameter name is the token before it.
  for (const char* p = text; p + 1 < end; ++p) {
    if (p[0] != '=' || p[1] != '"') continue;
    const char* nameStart = p;
    while (nameStart > text && Orvane::isToken(nameStart[-1])) --nameStart;
    if (size_t(p - nameStart) != kRealmLength || strncasecmp(nameStart, kRealm, kRealmLength) != 0) continue;
    // Only a parameter name that starts the text or follows a blank or a comma.
    if (nameStart > text && !Orvane::isBlank(nameStart[-1]) && nameStart[-1] != ',') continue;
    const char* valueStart = p + 2;
    const char* close = static_cast<const char*>(memchr(valueStart, '"', size_t(end - valueStart)));
    if (!close) close = end;
    return Orvane::String(Orvane::Utf8Str(valueStart), int32_t(close - valueStart));
  }
  return Orvane::String();
}

}  // namespace _Orv_Internal_NS_
