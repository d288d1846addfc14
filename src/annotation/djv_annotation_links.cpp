// Renaming the links of an annotation's map areas in its text, every other byte kept.
#include <string>
#include <vector>

#include "annotation/djv_annotation.h"
#include "orv_error.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::AnnoParse::Element;
using Orvane::DjVu::AnnoParse::ElementArray;
using Orvane::DjVu::AnnoParse::ElementItems;

namespace _Orv_Internal_NS_ {

namespace {

// The url token of a "maparea" list: item 1, or item 1 of an item (url "link" "target"); null
// when there is none or it is a list.
const Element* urlToken(const ElementItems& items) {
  if (items.getSize() < 2) return nullptr;
  const Element* link = items[1].get();
  if (const auto* url = dynamic_cast<const ElementArray*>(link)) {
    if (url->getItems().getSize() != 3) return nullptr;
    link = url->getItems()[1].get();
  }
  return dynamic_cast<const ElementArray*>(link) ? nullptr : link;
}

struct UrlChange {
  size_t begin;
  size_t end;
  String url;
};

}  // namespace

bool renameMapAreaUrls(const char* text, size_t length, UrlRename rename, void* user, String& out) {
  AutoPtr<ElementArray> all = tokenizeAnno(text, length);
  std::vector<UrlChange> changes;
  for (const AutoPtr<Element>& item : all->getItems()) {
    const ElementItems& items = static_cast<const ElementArray*>(item.get())->getItems();
    if (items.isEmpty() || !isAnnoWord(items[0]->toString(), "maparea")) continue;
    const Element* token = urlToken(items);
    if (!token) continue;
    UrlChange change;
    change.url = token->toString();
    if (!rename(user, change.url)) continue;
    if (getAnnoTokenSpan(token, &change.begin, &change.end)) changes.push_back(change);
  }
  if (changes.empty()) return false;
  std::string result;
  size_t at = 0;
  for (const UrlChange& c : changes) {
    result.append(text + at, c.begin - at);
    result += '"';
    const String escaped = escapeAnnoText(c.url);
    result.append(escaped.getBuffer(), size_t(escaped.getLength()));
    result += '"';
    at = c.end;
  }
  result.append(text + at, length - at);
  if (result.size() > size_t(INT32_MAX)) {
    ORV_THROW("_Orv_Internal_NS_::renameMapAreaUrls", Orvane::errInvalidParam,
              "The annotation text is too long for a String!");
  }
  out = String(Utf8Str(result.data()), int32_t(result.size()));
  return true;
}

}  // namespace _Orv_Internal_NS_
