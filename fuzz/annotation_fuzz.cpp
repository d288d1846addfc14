// Tokenizes arbitrary bytes as annotation text. Every list that reads must write a text form that
// reads back to the same texts and structure and writes the same bytes again; every token must
// survive escaping and unescaping, and print headers read from the text must write a form that
// reads back to the same form. Anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "annotation/djv_annotation_syntax.h"
#include "annotation/djv_print_header.h"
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

bool isKeyword(const Element* list, const char* word) {
  const auto* l = dynamic_cast<const ElementArray*>(list);
  if (!l || l->getItems().isEmpty()) return false;
  const String k = l->getItems()[0]->toString();
  return size_t(k.getLength()) == std::strlen(word) && std::memcmp(k.getBuffer(), word, std::strlen(word)) == 0;
}

// Reads the print header and footer lists of `all` as the annotation parser does.
void readHeaders(const ElementArray* all, AutoPtr<Orvane::DjVu::PrintHeader>& head,
                 AutoPtr<Orvane::DjVu::PrintHeader>& foot) {
  for (uint32_t i = 0; i < all->getItems().getSize(); ++i) {
    const Element* e = all->getItems()[i].get();
    const auto* list = dynamic_cast<const ElementArray*>(e);
    if (isKeyword(e, "phead")) _Orv_Internal_NS_::parsePrintHeader(head, list);
    if (isKeyword(e, "pfoot")) _Orv_Internal_NS_::parsePrintHeader(foot, list);
    if (isKeyword(e, "print")) _Orv_Internal_NS_::parsePrintEntry(head, foot, list);
  }
}

String headerText(const AutoPtr<Orvane::DjVu::PrintHeader>& head, const AutoPtr<Orvane::DjVu::PrintHeader>& foot) {
  return _Orv_Internal_NS_::PrintHeaderImpl::toString(head.get(), "head") +
         _Orv_Internal_NS_::PrintHeaderImpl::toString(foot.get(), "foot");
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
  // Print headers read from the text write a form that reads back to the same form.
  AutoPtr<Orvane::DjVu::PrintHeader> head, foot;
  readHeaders(all.get(), head, foot);
  const String written = headerText(head, foot);
  AutoPtr<Orvane::DjVu::PrintHeader> head2, foot2;
  try {
    readHeaders(_Orv_Internal_NS_::tokenizeAnno(written).get(), head2, foot2);
  } catch (const Orvane::Exception&) {
    std::abort();
  }
  if (!sameBytes(headerText(head2, foot2), written)) std::abort();
  return 0;
}
