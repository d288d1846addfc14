// Annotation text writer: the text form of element lists and the escaping of quoted texts.
#include <string>

#include "annotation/djv_annotation_syntax_impl.h"
#include "orv_error.h"

using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::AnnoParse::Element;
using Orvane::DjVu::AnnoParse::ElementArray;
using Orvane::DjVu::AnnoParse::ElementItems;

namespace _Orv_Internal_NS_ {

namespace {

void appendEscaped(const char* s, int32_t n, std::string& out) {
  for (int32_t i = 0; i < n; ++i) {
    if (s[i] == '\\' || s[i] == '"') out.push_back('\\');
    out.push_back(s[i]);
  }
}

// Whether the text reads back as the same bare token: not empty, and no byte or code point that
// ends a plain token or starts a quoted one. Any quote counts, as other readers of annotation
// text start a quoted text at a quote inside a token.
bool canWriteBare(const char* s, int32_t n) {
  if (n <= 0) return false;
  const char* end = s + n;
  for (const char* p = s; p < end;) {
    uint32_t c = 0;
    const int step = annoCodePointStep(p, end, &c);
    if (c == '(' || c == ')' || c == '"' || isAnnoWhitespace(c)) return false;
    p += step > 0 ? step : 1;
  }
  return true;
}

void appendToken(const Element* token, std::string& out) {
  const String text = token->toString();
  const char* s = text.getBuffer();
  const int32_t n = text.getLength();
  if (!token->isQuoted() && canWriteBare(s, n)) {
    out.append(s, size_t(n));
    return;
  }
  out.push_back('"');
  appendEscaped(s, n, out);
  out.push_back('"');
}

void appendList(const ElementArray* list, int depth, std::string& out) {
  if (depth > kMaxAnnoNesting) {
    ORV_THROW("_Orv_Internal_NS_::ElementArrayImpl::toString", Orvane::errInvalidParam, annoNestingMessage());
  }
  out.push_back('(');
  const ElementItems& items = list->getItems();
  for (uint32_t i = 0; i < items.getSize(); ++i) {
    if (i) out.push_back(' ');
    const Element* item = items[i].get();
    if (!item) {
      ORV_THROW("_Orv_Internal_NS_::ElementArrayImpl::toString", Orvane::errInvalidParam, "A list item is null!");
    }
    if (const ElementArray* nested = dynamic_cast<const ElementArray*>(item)) {
      appendList(nested, depth + 1, out);
    } else {
      appendToken(item, out);
    }
  }
  out.push_back(')');
}

}  // namespace

String ElementArrayImpl::toString() const {
  std::string out;
  appendList(this, 1, out);
  if (out.size() > size_t(INT32_MAX)) {
    ORV_THROW("_Orv_Internal_NS_::ElementArrayImpl::toString", Orvane::errInvalidParam,
              "The annotation text is too long for a String!");
  }
  return String(Utf8Str(out.data()), int32_t(out.size()));
}

bool canWriteAnnoBare(const String& text) { return canWriteBare(text.getBuffer(), text.getLength()); }

String escapeAnnoText(const String& text) {
  std::string out;
  out.reserve(size_t(text.getLength()) + 8);
  appendEscaped(text.getBuffer(), text.getLength(), out);
  return String(Utf8Str(out.data()), int32_t(out.size()));
}

}  // namespace _Orv_Internal_NS_
