// Escaping text for XML attribute values.
#include <cstring>

#include "djv_xmlparse.h"
#include "orv_memory.h"
#include "orv_utf.h"

namespace Orvane::DjVu::XmlParse {

namespace {

constexpr uint32_t kMaxCodePoint = 0x10FFFF;  // the last code point of Unicode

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
    // A sequence must fit and every byte after the lead must be a continuation byte: a lead byte
    // must never swallow a following '<', '&' or quote into a code point written unescaped.
    if (_Orv_Internal_NS_::utf8CheckedLength(p, end) <= 0) {
      append(out, "?");
      ++p;
      continue;
    }
    int length = 0;
    const uint32_t c = _Orv_Internal_NS_::decodeUtf8(p, &length);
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
