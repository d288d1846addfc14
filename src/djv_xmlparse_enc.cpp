// Escaping text for XML attribute values.
#include <cstring>

#include "djv_xmlparse.h"
#include "orv_memory.h"
#include "orv_utf.h"

namespace Orvane::DjVu::XmlParse {

namespace {

constexpr uint32_t kMaxCodePoint = 0x10FFFF;  // the last code point of Unicode

// Sequence length announced by a lead byte: 1 to 6, or 0 for a byte that cannot start one
// (a continuation byte, 0xFE, 0xFF).
int sequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  if (lead < 0xFE) return 6;
  return 0;
}

// Code points written as "?": noncharacters, and those no XML document can carry, not even as a
// character reference (controls other than tab, line feed and carriage return, surrogates).
bool isUnwritable(uint32_t c) {
  if (c < 0x20) return c != 0x09 && c != 0x0A && c != 0x0D;
  return (c >= 0xD800 && c <= 0xDFFF) || c > kMaxCodePoint || (c >= 0xFDD0 && c <= 0xFDEF) ||
         (c & 0xFFFE) == 0xFFFE;
}

void append(ByteArray& out, const char* text) {
  out.add(reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text)));
}

}  // namespace

String escapeXml(const String& text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.getBuffer());
  const uint8_t* end = p + text.getLength();
  ByteArray out(0, 0, nullptr, 256);
  while (p < end) {
    const int length = sequenceLength(*p);
    // A sequence must fit and every byte after the lead must be a continuation byte: a lead byte
    // must never swallow a following '<', '&' or quote into a code point written unescaped.
    bool valid = length > 0 && end - p >= length;
    uint32_t c = length == 1 ? *p : uint32_t(*p) & (0x7Fu >> length);
    for (int i = 1; valid && i < length; ++i) {
      valid = (p[i] & 0xC0) == 0x80;
      c = (c << 6) | (p[i] & 0x3Fu);
    }
    if (!valid) {
      append(out, "?");
      ++p;
      continue;
    }
    p += length;
    // Overlong forms decode to their code point, which is then written in its shortest form.
    if (isUnwritable(c)) {
      append(out, "?");
    } else if (c == '<') {
      append(out, "&lt;");
    } else if (c == '>') {
      append(out, "&gt;");
    } else if (c == '&') {
      append(out, "&amp;");
    } else if (c == '"') {
      append(out, "&quot;");
    } else if (c == '\'') {
      append(out, "&apos;");
    } else if (c < 0x20 || c == 0x7F) {
      // Tab, line feed and carriage return would be read back as blanks inside an attribute.
      append(out, String::format("&#%u;", c).c_str());
    } else {
      uint8_t bytes[6];
      out.add(bytes, uint32_t(_Orv_Internal_NS_::encodeUtf8(c, bytes)));
    }
  }
  if (out.isEmpty()) return String();
  return String(Utf8Str(reinterpret_cast<const char*>(out.getBuffer())), int32_t(out.getSize()));
}

}  // namespace Orvane::DjVu::XmlParse
