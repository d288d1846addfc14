// Reads arbitrary bytes as annotation text. Every list that tokenizes must write a text form that
// reads back to the same texts and structure and writes the same bytes again, and every token must
// survive escaping and unescaping. As an annotation (no page, and pages of 100x200 upright and
// turned a quarter): what parses writes a text that parses to the same text, its print header and
// footer among it. With every map-area url renamed, the text tokenizes to the same tree but those
// urls. The bytes are also decoded as an "ANTz" payload. Anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "annotation/djv_annotation.h"
#include "annotation/djv_annotation_syntax.h"
#include "annotation/djv_print_header.h"
#include "orv_error.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::Annotation;
using Orvane::DjVu::PageInfo;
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

AutoPtr<Annotation> emptyAnnotation() {
  AutoPtr<Orvane::DjVu::Chunk> chunk = Orvane::DjVu::Chunk::create(String(Orvane::Utf8Str("ANTa")));
  chunk->setData(Orvane::DjVu::MemoryData::create().get());
  return Annotation::create(chunk.get(), PageInfo());
}

String headerText(const Annotation* a) {
  return _Orv_Internal_NS_::PrintHeaderImpl::toString(a->printHeader.get(), "head") +
         _Orv_Internal_NS_::PrintHeaderImpl::toString(a->printFooter.get(), "foot");
}

// Print headers read from the text (up to a failing expression) write a form that reads back to
// the same form.
void checkPrintHeaders(Annotation* annotation, const uint8_t* data, size_t size) {
  try {
    annotation->parse(reinterpret_cast<const char*>(data), size);
  } catch (const Orvane::Exception&) {
  }
  const String written = headerText(annotation);
  try {
    annotation->parse(written);
  } catch (const Orvane::Exception&) {
    std::abort();
  }
  if (!sameBytes(headerText(annotation), written)) std::abort();
}

// What parses for a page of `info` writes a text that parses to the same text.
void checkAnnotation(Annotation* annotation, const uint8_t* data, size_t size, const PageInfo& info) {
  try {
    annotation->parse(reinterpret_cast<const char*>(data), size, info);
  } catch (const Orvane::Exception&) {
    return;
  }
  try {
    const String text = annotation->toString(info);
    annotation->parse(text, info);
    if (!sameBytes(annotation->toString(info), text)) std::abort();
  } catch (const Orvane::Exception&) {
    std::abort();
  }
}

// The url token of a top-level "maparea" list, as the renaming finds it, or null.
const Element* urlToken(const Element* list) {
  const auto* l = dynamic_cast<const ElementArray*>(list);
  if (!l || l->getItems().getSize() < 2 || !_Orv_Internal_NS_::isAnnoWord(l->getItems()[0]->toString(), "maparea")) {
    return nullptr;
  }
  const Element* link = l->getItems()[1].get();
  if (const auto* url = dynamic_cast<const ElementArray*>(link)) {
    if (url->getItems().getSize() != 3) return nullptr;
    link = url->getItems()[1].get();
  }
  return dynamic_cast<const ElementArray*>(link) ? nullptr : link;
}

// The same tree, but that `skip` (an item of `a`) is not compared.
bool sameTreeBut(const Element* a, const Element* b, const Element* skip) {
  if (a == skip) return !dynamic_cast<const ElementArray*>(b);
  const auto* la = dynamic_cast<const ElementArray*>(a);
  const auto* lb = dynamic_cast<const ElementArray*>(b);
  if (!la || !lb) return !la && !lb && sameBytes(a->toString(), b->toString()) && a->isQuoted() == b->isQuoted();
  if (la->getItems().getSize() != lb->getItems().getSize()) return false;
  for (uint32_t i = 0; i < la->getItems().getSize(); ++i) {
    if (!sameTreeBut(la->getItems()[i].get(), lb->getItems()[i].get(), skip)) return false;
  }
  return true;
}

// Gives every url a new value holding a quote and a backslash, and remembers it.
bool renameEvery(void* user, String& url) {
  url = url + String(Orvane::Utf8Str("-\"renamed\\"));
  static_cast<std::vector<String>*>(user)->push_back(url);
  return true;
}

void checkUrlRenaming(const ElementArray* all, const uint8_t* data, size_t size) {
  std::vector<String> urls;
  String renamed;
  const bool changed =
      _Orv_Internal_NS_::renameMapAreaUrls(reinterpret_cast<const char*>(data), size, renameEvery, &urls, renamed);
  if (changed != !urls.empty()) std::abort();
  if (!changed) return;
  AutoPtr<ElementArray> back;
  try {
    back = _Orv_Internal_NS_::tokenizeAnno(renamed);
  } catch (const Orvane::Exception&) {
    std::abort();
  }
  if (back->getItems().getSize() != all->getItems().getSize()) std::abort();
  size_t next = 0;
  for (uint32_t i = 0; i < all->getItems().getSize(); ++i) {
    const Element* before = all->getItems()[i].get();
    const Element* after = back->getItems()[i].get();
    const Element* url = urlToken(before);
    if (!sameTreeBut(before, after, url)) std::abort();
    if (!url) continue;
    const Element* newUrl = urlToken(after);
    if (!newUrl || next >= urls.size() || !sameBytes(newUrl->toString(), urls[next++])) std::abort();
  }
  if (next != urls.size()) std::abort();
}

// The bytes as the payload of an "ANTz" chunk: BZZ and size failures are errors, never crashes.
void decodeAsANTz(Annotation* annotation, const uint8_t* data, size_t size) {
  AutoPtr<Orvane::DjVu::Chunk> chunk = Orvane::DjVu::Chunk::create(String(Orvane::Utf8Str("ANTz")));
  AutoPtr<Orvane::DjVu::MemoryData> payload = Orvane::DjVu::MemoryData::create();
  payload->getArray().add(data, uint32_t(size));
  chunk->setData(payload.get());
  PageInfo info;
  info.width = 100;
  info.height = 200;
  try {
    annotation->decode(chunk.get(), info);
  } catch (const Orvane::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AutoPtr<ElementArray> all;
  try {
    all = _Orv_Internal_NS_::tokenizeAnno(reinterpret_cast<const char*>(data), size);
  } catch (const Orvane::Exception&) {
    AutoPtr<Annotation> annotation = emptyAnnotation();
    decodeAsANTz(annotation.get(), data, size);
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
  AutoPtr<Annotation> annotation = emptyAnnotation();
  checkPrintHeaders(annotation.get(), data, size);
  PageInfo page;
  page.width = 100;
  page.height = 200;
  checkAnnotation(annotation.get(), data, size, PageInfo());
  checkAnnotation(annotation.get(), data, size, page);
  page.flags = 6;
  checkAnnotation(annotation.get(), data, size, page);
  checkUrlRenaming(all.get(), data, size);
  decodeAsANTz(annotation.get(), data, size);
  return 0;
}
