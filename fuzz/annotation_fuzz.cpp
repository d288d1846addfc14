// Tokenizes arbitrary bytes as annotation text. Every list that reads must write a text form that
// reads back to the same texts and structure and writes the same bytes again; every token must
// survive escaping and unescaping. Anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "annotation/djv_annotation_syntax.h"
#include "orv_error.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::AnnoParse::Element;
using Orvane::DjVu::AnnoParse::ElementArray;

namespace {

bool sameBytes(const String& a, const String& b) {
  return a.getLength() == b.getLength() &&
         (a.getLength() == 0 || std::memcmp(a.getBuffer(), b.getBuffer(), size_t(a.getLength())) == 0);
}

bool sameTree(const Element* a, const Element* b) {
  const auto* la = dynamic_cast<const ElementArray*>(a);
  const auto* lb = dynamic_cast<const ElementArray*>(b);
  if (!la || !lb) return !la && !lb && sameBytes(a->toString(), b->toString());
  if (la->getItems().getSize() != lb->getItems().getSize()) return false;
  for (uint32_t i = 0; i < la->getItems().getSize(); ++i) {
    if (!sameTree(la->getItems()[i].get(), lb->getItems()[i].get())) return false;
  }
  return true;
}

void checkTokens(const Element* e) {
  if (const auto* l = dynamic_cast<const ElementArray*>(e)) {
    for (uint32_t i = 0; i < l->getItems().getSize(); ++i) checkTokens(l->getItems()[i].get());
    return;
  }
  const String text = e->toString();
  if (!sameBytes(_Orv_Internal_NS_::unescapeAnnoText(_Orv_Internal_NS_::escapeAnnoText(text)), text)) std::abort();
  try {
    _Orv_Internal_NS_::convertColor(text);
  } catch (const Orvane::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AutoPtr<ElementArray> all;
  try {
    all = _Orv_Internal_NS_::tokenizeAnno(reinterpret_cast<const char*>(data), size);
  } catch (const Orvane::Exception&) {
    return 0;
  }
  for (uint32_t i = 0; i < all->getItems().getSize(); ++i) {
    const Element* list = all->getItems()[i].get();
    checkTokens(list);
    const String text = list->toString();
    AutoPtr<ElementArray> back;
    try {
      back = _Orv_Internal_NS_::tokenizeAnno(text);
    } catch (const Orvane::Exception&) {
      std::abort();
    }
    if (back->getItems().getSize() != 1 || !sameTree(back->getItems()[0].get(), list)) std::abort();
    if (!sameBytes(back->getItems()[0]->toString(), text)) std::abort();
  }
  return 0;
}
