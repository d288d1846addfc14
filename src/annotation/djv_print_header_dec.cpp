// Print headers: reading "phead", "pfoot" and "print" lists.
#include <cstring>

#include "annotation/djv_print_header.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::PrintHeader;
using Orvane::DjVu::PrintHeaderEntry;
using Orvane::DjVu::AnnoParse::ElementArray;
using Orvane::DjVu::AnnoParse::ElementItems;

namespace _Orv_Internal_NS_ {

namespace {

// The entry index of a position word, or -1.
int positionOf(const String& word) {
  // Returns the entry index of the first position word that isAnnoWord matches, so the index can
  // be passed straight to entry().
  for (int i = 0; i < PrintHeaderImpl::kEntries; ++i) {
    if (isAnnoWord(word, kPrintHeaderPositions[i])) return i;
  }
  return -1;
}

// Replaces a null slot, or one holding another implementation, with a fresh empty header; an
// existing PrintHeaderImpl keeps its entries.
PrintHeaderImpl* implOf(AutoPtr<PrintHeader>& slot) {
  if (!dynamic_cast<PrintHeaderImpl*>(slot.get())) slot = PrintHeader::create();
  return static_cast<PrintHeaderImpl*>(slot.get());
}

}  // namespace

void parsePrintHeader(AutoPtr<PrintHeader>& slot, const ElementArray* list) {
  // Starts from a fresh header: entries the list does not name stay empty, and whatever the slot
  // held is dropped.
  slot = PrintHeader::create();
  PrintHeaderImpl* header = static_cast<PrintHeaderImpl*>(slot.get());
  const ElementItems& items = list->getItems();
  // Item 0 is the list's own name, so the "position::text" items start at 1.
  for (uint32_t i = 1; i < items.getSize(); ++i) {
    const String text = items[i]->toString();
    const char* s = text.getBuffer();
    const int32_t n = text.getLength();
    // Splits at the first "::"; items shorter than two bytes or without it are skipped. Example:
    // "center::Page 3" splits at 6, giving the word "center" and the text "Page 3".
    const void* at = n >= 2 ? memmem(s, size_t(n), "::", 2) : nullptr;
    if (!at) continue;
    const int32_t split = int32_t(static_cast<const char*>(at) - s);
    const int position = positionOf(text.substring(0, split));
    // Unknown position words are ignored; a repeated position overwrites the earlier one because
    // the entry is reset below.
    if (position < 0) continue;
    PrintHeaderEntry& entry = header->entry(position);
    // The reset clears any font, since list items carry none.
    entry = PrintHeaderEntry();
    entry.text = text.substring(split + 2);
  }
}

void parsePrintEntry(AutoPtr<PrintHeader>& header, AutoPtr<PrintHeader>& footer, const ElementArray* list) {
  const ElementItems& items = list->getItems();
  // Only the five-item form (print head|foot position "text" (font ...)) is read; any other count
  // is ignored.
  if (items.getSize() != 5) return;
  const String which = items[1]->toString();
  AutoPtr<PrintHeader>* slot = isAnnoWord(which, "head") ? &header : isAnnoWord(which, "foot") ? &footer : nullptr;
  if (!slot) return;
  // The header or footer is created on first use, even when the position word below turns out
  // unknown.
  if (!*slot) *slot = PrintHeader::create();
  const int position = positionOf(items[2]->toString());
  if (position < 0) return;
  PrintHeaderEntry& entry = implOf(*slot)->entry(position);
  entry = PrintHeaderEntry();
  entry.text = unescapeAnnoText(items[3]->toString());
  // The font is taken only from a three-item list whose first item is the word font; otherwise the
  // entry keeps an empty font name and size 0.
  const ElementArray* font = dynamic_cast<const ElementArray*>(items[4].get());
  if (font && font->getItems().getSize() == 3 && isAnnoWord(font->getItems()[0]->toString(), "font")) {
    entry.fontName = font->getItems()[1]->toString();
    entry.fontSize = font->getItems()[2]->toString().toUInt();
  }
}

}  // namespace _Orv_Internal_NS_
