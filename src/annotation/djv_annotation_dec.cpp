// Annotation reader: the text of "ANTa" and "ANTz" chunks and streams, bounded, and the
// interpretation of its top-level expressions, print headers included.
#include <algorithm>
#include <cstring>

#include "annotation/djv_annotation_impl.h"
#include "blocksortcoder/bzz.h"
#include "orv_error.h"

using Orvane::AutoPtr;
using Orvane::ByteArray;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::Annotation;
using Orvane::DjVu::PageInfo;
using Orvane::DjVu::PrintHeader;
using Orvane::DjVu::PrintHeaderEntry;
using Orvane::DjVu::AnnoParse::Element;
using Orvane::DjVu::AnnoParse::ElementArray;
using Orvane::DjVu::AnnoParse::ElementItems;

namespace _Orv_Internal_NS_ {

namespace {

// Reads annotation text and turns it into AnnotationImpl fields. readAnnotationText checks a
// chunk's id, copies its payload and reads it with readWholeStream, through a BZZ InflateStream
// for "ANTz". readWholeStream bounds what any stream may yield to kMaxAnnotationTextBytes. parse
// resets the annotation, tokenizes the text and dispatches each top-level list by its first word:
// to a field, to parseMapArea, to the metadata set or to the two print-header readers, keeping
// anything else as text. The stream and chunk forms read every byte first, so a read failure
// leaves the annotation as it was.
constexpr const char* kParseFunction = "Orvane::DjVu::Annotation::parse";

// The whole stream, read until a read gives nothing (a short read may come anywhere in a stream),
// refused as soon as it holds more than the annotation text budget. Reads ask for at most a piece;
// the array starts small and doubles, so a short text costs no piece-sized block.
ByteArray readWholeStream(Orvane::Stream* stream) {
  if (!stream) ORV_THROW(kParseFunction, Orvane::errInvalidParam, "The stream is null");
  using Orvane::DjVu::kAnnotationReadPiece;
  using Orvane::DjVu::kMaxAnnotationTextBytes;
  constexpr uint32_t kFirstRoom = 4096;
  ByteArray bytes(0, kFirstRoom);
  for (;;) {
    const uint32_t size = bytes.getSize();
    if (size == bytes.getCapacity()) bytes.setAllocationUnit(size);  // the next growth doubles
    // One byte past the budget is enough to see that it is exceeded.
    const uint64_t room = std::min<uint64_t>({kAnnotationReadPiece, kMaxAnnotationTextBytes + 1 - size,
                                              std::max<uint64_t>(bytes.getCapacity() - size, kFirstRoom)});
    // room is the least of a piece, the bytes left until one past the budget, and the spare
    // capacity (but at least 4096). At a size of 64 MiB - 10 it is 11, so the size can pass the
    // budget by one byte at most.
    bytes.resize(size + uint32_t(room));
    const size_t got = stream->readBytes(bytes.getBuffer() + size, size_t(room), false);
    // Trims the unread part of the room, so a short read leaves no unread bytes in the array.
    bytes.resize(size + uint32_t(got));
    // Checked before the end test, so a stream of exactly the budget is returned, and one byte
    // more throws.
    if (bytes.getSize() > kMaxAnnotationTextBytes) {
      ORV_THROW(kParseFunction, Orvane::errDataBroken,
                String::format("Annotation text exceeds %llu bytes!", (unsigned long long)kMaxAnnotationTextBytes));
    }
    // Only an empty read ends the loop; a short read just leads to another request.
    if (got == 0) return bytes;
  }
}

// The entry index of a print-header position word, or -1.
int positionOf(const String& word) {
  // The first matching word wins, and its index is the PrintHeaderImpl entry it selects.
  for (int i = 0; i < PrintHeaderImpl::kEntries; ++i) {
    if (isAnnoWord(word, kPrintHeaderPositions[i])) return i;
  }
  return -1;
}

PrintHeaderImpl* implOf(AutoPtr<PrintHeader>& slot) {
  // A null slot, or a header that is not a PrintHeaderImpl, is replaced by a new one from
  // PrintHeader::create, losing its old content.
  if (!dynamic_cast<PrintHeaderImpl*>(slot.get())) slot = PrintHeader::create();
  return static_cast<PrintHeaderImpl*>(slot.get());
}

// The zoom words from -4 on; their index minus 4 is the zoom value.
const char* const kZoomWords[] = {"stretch", "one2one", "width", "page", "none", nullptr};
// "width" is index 2, so zoom -2; "none" is index 4, so zoom 0.
constexpr int32_t kZoomWordOffset = 4;

}  // namespace

ByteArray readAnnotationText(Orvane::DjVu::Chunk* chunk) {
  constexpr const char* kDecodeFunction = "Orvane::DjVu::Annotation::decode";
  if (!chunk) ORV_THROW(kDecodeFunction, Orvane::errInvalidParam, "The chunk is null");
  const String id = chunk->getId();
  // The id decides the path: "ANTz" is inflated and "ANTa" is read as it is; a collection with
  // either id is refused.
  const bool compressed = isAnnoWord(id, "ANTz");
  if ((!compressed && !isAnnoWord(id, "ANTa")) || chunk->isCollection()) {
    ORV_THROW(kDecodeFunction, Orvane::errInvalidParam, "Not a ANT* chunk!");
  }
  Orvane::DjVu::Data* data = chunk->getData();
  if (!data) ORV_THROW(kDecodeFunction, Orvane::errInvalidParam, "The chunk has no payload");
  // A copy of the payload read through a storage over it, as getStorage(true) gives, but without
  // the large growth block of a storage that owns its array.
  ByteArray payload;
  payload.add(data->getBuffer(), data->getSize());
  AutoPtr<Orvane::MemoryStorage> storage = Orvane::MemoryStorage::createReadOnly(payload);
  if (!compressed) return readWholeStream(storage.get());
  // The budget applies to the inflated bytes, so a small compressed payload cannot yield more than
  // kMaxAnnotationTextBytes plus one.
  AutoPtr<Orvane::DjVu::InflateStream> bzz = Orvane::DjVu::InflateStream::create(storage.get());
  return readWholeStream(bzz.get());
}

void parsePrintHeader(Annotation* annotation, const ElementArray* list) {
  const ElementItems& items = list->getItems();
  // An empty list, or any first word other than "pfoot", selects the header.
  const bool footer = !items.isEmpty() && isAnnoWord(items[0]->toString(), "pfoot");
  AutoPtr<PrintHeader>& slot = footer ? annotation->printFooter : annotation->printHeader;
  // The new header replaces the old one even when no item sets an entry.
  slot = PrintHeader::create();
  PrintHeaderImpl* header = static_cast<PrintHeaderImpl*>(slot.get());
  for (uint32_t i = 1; i < items.getSize(); ++i) {
    const String text = items[i]->toString();
    const char* s = text.getBuffer();
    const int32_t n = text.getLength();
    // Splits at the first "::": "center::Page 3" gives split 6, the position word "center" and the
    // text "Page 3"; items without "::" are skipped.
    const void* at = n >= 2 ? memmem(s, size_t(n), "::", 2) : nullptr;
    if (!at) continue;
    const int32_t split = int32_t(static_cast<const char*>(at) - s);
    const int position = positionOf(text.substring(0, split));
    if (position < 0) continue;
    PrintHeaderEntry& entry = header->entry(position);
    // The entry is cleared first so no font from an earlier entry survives; the text is taken as
    // written, without unescaping.
    entry = PrintHeaderEntry();
    entry.text = text.substring(split + 2);
  }
}

void parsePrintEntry(Annotation* annotation, const ElementArray* list) {
  const ElementItems& items = list->getItems();
  // The list must hold exactly print, head or foot, a position, the text and a font list; any
  // other count is ignored.
  if (items.getSize() != 5) return;
  const String which = items[1]->toString();
  AutoPtr<PrintHeader>* slot = isAnnoWord(which, "head")   ? &annotation->printHeader
                               : isAnnoWord(which, "foot") ? &annotation->printFooter
                                                           : nullptr;
  if (!slot) return;
  // The slot is filled before the position is checked, so an unknown position still leaves an
  // empty header in place.
  if (!*slot) *slot = PrintHeader::create();
  const int position = positionOf(items[2]->toString());
  if (position < 0) return;
  PrintHeaderEntry& entry = implOf(*slot)->entry(position);
  entry = PrintHeaderEntry();
  entry.text = unescapeAnnoText(items[3]->toString());
  // Without a three-item (font name size) list, only the text is set and the font keeps its
  // cleared values.
  const ElementArray* font = dynamic_cast<const ElementArray*>(items[4].get());
  if (font && font->getItems().getSize() == 3 && isAnnoWord(font->getItems()[0]->toString(), "font")) {
    entry.fontName = font->getItems()[1]->toString();
    entry.fontSize = font->getItems()[2]->toString().toUInt();
  }
}

void AnnotationImpl::parse(const char* text, size_t length, const PageInfo& info) {
  if (!text && length) ORV_THROW(kParseFunction, Orvane::errInvalidParam, "The text is null");
  // The reset comes first, so a tokenizer error leaves the annotation reset, and the page
  // information is stored before getRotation reads it.
  reset(0, 0, 0xFFFFFFFF, 0, 1);
  pageInfo_ = info;
  const int32_t rotation = getRotation();
  // With a width or height of 0, maparea lists are dropped, neither parsed nor kept as text.
  const bool withAreas = info.width != 0 && info.height != 0;
  AutoPtr<ElementArray> all = tokenizeAnno(text, length);
  for (const AutoPtr<Element>& item : all->getItems()) {
    const ElementArray* list = static_cast<const ElementArray*>(item.get());
    const ElementItems& items = list->getItems();
    if (items.isEmpty()) continue;
    const String keyword = items[0]->toString();
    const uint32_t n = items.getSize();
    auto is = [&](const char* word) { return isAnnoWord(keyword, word); };
    // Each keyword is taken only with its expected item count; otherwise the list falls through to
    // the kept text, as "(zoom)" alone does.
    if (is("align") && n == 3) {
      // The horizontal value is held until the vertical one converts, so a failing second
      // conversion changes neither field.
      const int32_t horizontal = convertString(items[1]->toString(), kHorizontalAlignWords);
      verticalAlignment = convertString(items[2]->toString(), kVerticalAlignWords);
      horizontalAlignment = horizontal;
    } else if (is("background") && n == 2) {
      backgroundColor = convertColor(items[1]->toString());
    } else if (is("mode") && n == 2) {
      displayMode = convertString(items[1]->toString(), kModeWords);
    } else if (is("zoom") && n == 2) {
      const String value = items[1]->toString();
      // "d150" gives 150; a word such as "page" gives index 3 - 4 = -1.
      if (value.isEmpty() || value[0] != 'd') {
        zoom = convertString(value, kZoomWords) - kZoomWordOffset;
      } else {
        zoom = value.substring(1).toInt();
      }
    } else if (is("maparea")) {
      if (withAreas) parseMapArea(mapAreas, list, info, rotation);
    } else if (is("metadata") && n >= 2) {
      // Items that are not two-item (key value) lists are skipped.
      for (uint32_t i = 1; i < n; ++i) {
        const auto* entry = dynamic_cast<const ElementArray*>(items[i].get());
        if (entry && entry->getItems().getSize() == 2) {
          metadata->set(entry->getItems()[0]->toString(), entry->getItems()[1]->toString());
        }
      }
    } else if (is("property") && n == 3) {
      metadata->set(items[1]->toString(), items[2]->toString());
    } else if (is("phead") || is("pfoot")) {
      parsePrintHeader(this, list);
    } else if (is("print")) {
      parsePrintEntry(this, list);
    } else {
      // The list's own text form is kept, in order, for writing back out.
      uninterpreted.add(list->toString());
    }
  }
}

void AnnotationImpl::parse(Orvane::Stream* stream, const PageInfo& info) {
  // The whole stream is read, and its budget enforced, before parse resets anything.
  const ByteArray bytes = readWholeStream(stream);
  parse(reinterpret_cast<const char*>(bytes.getBuffer()), bytes.getSize(), info);
}

void AnnotationImpl::decode(Orvane::DjVu::Chunk* chunk, const PageInfo& info) {
  const ByteArray bytes = readAnnotationText(chunk);
  parse(reinterpret_cast<const char*>(bytes.getBuffer()), bytes.getSize(), info);
}

}  // namespace _Orv_Internal_NS_
