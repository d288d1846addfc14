// Annotation elements: creation, the whitespace set and the code-point walk.
#include "annotation/djv_annotation_syntax_impl.h"

#include "orv_utf.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::AnnoParse::Element;
using Orvane::DjVu::AnnoParse::ElementArray;

namespace Orvane::DjVu::AnnoParse {

AutoPtr<Element> Element::create(const String& text, bool quoted) {
  return new _Orv_Internal_NS_::ElementImpl(text, quoted);
}

AutoPtr<ElementArray> ElementArray::create() { return new _Orv_Internal_NS_::ElementArrayImpl(); }

}  // namespace Orvane::DjVu::AnnoParse

namespace _Orv_Internal_NS_ {

bool isAnnoWhitespace(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || (c >= 0x2000 && c <= 0x200B) || c == 0x3000;
}

int annoCodePointStep(const char* p, const char* end, uint32_t* codePoint) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(p);
  const int n = utf8CheckedLength(u, reinterpret_cast<const uint8_t*>(end));
  *codePoint = u[0];
  if (n <= 1) return n < 0 ? 1 : n;
  int length = 0;
  const uint32_t decoded = decodeUtf8(u, &length);
  // An over-long form of an ASCII character is no delimiter: it is walked byte by byte.
  if (decoded < 0x80) return 1;
  *codePoint = decoded;
  return n;
}

String annoNestingMessage() {
  return String::format("Annotation lists are nested deeper than %d levels!", kMaxAnnoNesting);
}

}  // namespace _Orv_Internal_NS_
