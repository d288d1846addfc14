// Annotation writer: the annotation text and the "ANTa" and "ANTz" chunks that hold it.
#include <cstring>
#include <string>

#include "annotation/djv_annotation_impl.h"
#include "blocksortcoder/bzz.h"
#include "chunkmanager/chunk_payload.h"
#include "orv_error.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::MapArea;
using Orvane::DjVu::PageInfo;

namespace _Orv_Internal_NS_ {

namespace {

constexpr const char* kToStringFunction = "Orvane::DjVu::Annotation::toString";

void append(std::string& out, const String& text) { out.append(text.getBuffer(), size_t(text.getLength())); }

const char* wordOf(const char* const* words, int32_t count, int32_t value, const char* what) {
  if (value < 0 || value >= count) {
    ORV_THROW(kToStringFunction, Orvane::errInvalidParam, String::format("The %s %d has no text form", what, value));
  }
  return words[value];
}

// A key that the metadata form can carry: it is written bare (unquoted) there, so it must read
// back as the same bare token, and unescaped, so it may hold no backslash. Other keys, the empty
// one included, take the property form, whose key is quoted.
bool isMetadataKey(const String& key) {
  return canWriteAnnoBare(key) && !memchr(key.getBuffer(), '\\', size_t(key.getLength()));
}

// The metadata text: the entries with plain keys in one "metadata" list, then a "property" list
// for each other entry. Entries are separated by a blank counted over the whole set.
void appendMetadata(std::string& out, Orvane::DjVu::PropertySet* metadata) {
  if (!metadata || metadata->isEmpty()) return;
  AutoPtr<Orvane::DjVu::PropertySetIterator> it = metadata->createIterator();
  std::string entries;
  for (uint32_t i = 0; it->next(); ++i) {
    if (!isMetadataKey(it->getKey())) continue;
    if (i) entries += ' ';
    entries += '(';
    append(entries, escapeAnnoText(it->getKey()));
    entries += " \"";
    append(entries, escapeAnnoText(it->getValue()));
    entries += "\")";
  }
  if (!entries.empty()) out += "(metadata " + entries + ")\n";
  it->reset();
  for (uint32_t i = 0; it->next(); ++i) {
    if (isMetadataKey(it->getKey())) continue;
    if (i) out += ' ';
    out += "(property \"";
    append(out, escapeAnnoText(it->getKey()));
    out += "\" \"";
    append(out, escapeAnnoText(it->getValue()));
    out += "\")";
  }
}

}  // namespace

String AnnotationImpl::toString(const PageInfo& info) const {
  static const char* const kZoomWords[] = {"stretch", "one2one", "width", "page"};
  static const char* const kWrittenHorizontal[] = {"center", "left", "center", "right"};
  static const char* const kWrittenVertical[] = {"center", "top", "center", "bottom"};
  std::string out;
  if (backgroundColor < Orvane::DjVu::kNoMapColor) append(out, String::format("(background #%06X)\n", backgroundColor));
  if (zoom >= -4 && zoom <= -1) {
    out += "(zoom ";
    out += kZoomWords[zoom + 4];
    out += ")\n";
  } else if (zoom != 0) {
    append(out, String::format("(zoom d%d)\n", zoom));
  }
  if (displayMode != 0) {
    out += "(mode ";
    out += wordOf(kModeWords, kModeWordCount, displayMode, "display mode");
    out += ")\n";
  }
  if (horizontalAlignment != 0 || verticalAlignment != 0) {
    out += "(align ";
    out += wordOf(kWrittenHorizontal, kAlignWordCount, horizontalAlignment, "horizontal alignment");
    out += ' ';
    out += wordOf(kWrittenVertical, kAlignWordCount, verticalAlignment, "vertical alignment");
    out += ")\n";
  }
  appendMetadata(out, metadata.get());
  append(out, PrintHeaderImpl::toString(printHeader.get(), "head"));
  append(out, PrintHeaderImpl::toString(printFooter.get(), "foot"));
  for (const String& expression : uninterpreted) {
    append(out, expression);
    out += '\n';
  }
  if (info.width != 0 && info.height != 0) {
    const int32_t rotation = getRotation();
    for (const AutoPtr<MapArea>& area : mapAreas) {
      if (!area) ORV_THROW(kToStringFunction, Orvane::errInvalidParam, "A map area is null!");
      append(out, area->getANTString(info, rotation));
      out += '\n';
    }
  }
  if (out.size() > size_t(INT32_MAX)) {
    ORV_THROW(kToStringFunction, Orvane::errInvalidParam, "The annotation text is too long for a String!");
  }
  return String(Utf8Str(out.data()), int32_t(out.size()));
}

void AnnotationImpl::write(Orvane::Stream* stream, const PageInfo& info) const {
  if (!stream) ORV_THROW("Orvane::DjVu::Annotation::write", Orvane::errInvalidParam, "The stream is null");
  const String text = toString(info);
  stream->writeBytes(text.getBuffer(), size_t(text.getLength()));
}

AutoPtr<Chunk> createAnnotationChunk(const String& text, bool compressed) {
  const char* bytes = text.getBuffer();
  const size_t length = size_t(text.getLength());
  if (!compressed) {
    return chunkWith(Chunk::create(String(Utf8Str("ANTa"))),
                     [&](Orvane::Storage* out) { out->writeBytes(bytes, length); });
  }
  return chunkWith(Chunk::create(String(Utf8Str("ANTz"))), [&](Orvane::Storage* out) {
    AutoPtr<Orvane::DjVu::DeflateStream> bzz = Orvane::DjVu::DeflateStream::create(out);
    bzz->writeBytes(bytes, length);
    // Completes the compressed data here, where a failure is reported (a release ignores it).
    bzz->flushBuffer();
  });
}

AutoPtr<Chunk> AnnotationImpl::writeANTa(const PageInfo& info) const { return createAnnotationChunk(toString(info), false); }

AutoPtr<Chunk> AnnotationImpl::writeANTz(const PageInfo& info) const { return createAnnotationChunk(toString(info), true); }

}  // namespace _Orv_Internal_NS_
