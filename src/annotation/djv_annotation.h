// Page annotations: display settings, hyperlink map areas, metadata, print header and footer and
// the expressions kept as text, read from and written to "ANTa" and "ANTz" chunks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "annotation/djv_maparea.h"
#include "annotation/djv_print_header.h"
#include "chunkmanager/chunk.h"
#include "chunkmanager/page_info.h"
#include "djv_propertyset.h"
#include "orv_autoptr.h"
#include "orv_memory.h"
#include "orv_stream.h"
#include "orv_string.h"

namespace Orvane::DjVu {

// Most bytes of annotation text read from a stream or chunk. A few KiB of "ANTz" can inflate to
// gigabytes; 64 MiB is the text budget of a whole outline, far beyond any page's annotation.
constexpr uint64_t kMaxAnnotationTextBytes = 64ull << 20;
// A stream is read in pieces of this size.
constexpr size_t kAnnotationReadPiece = 1 << 20;

// The annotation of one page. The operations without a PageInfo use the default PageInfo, whose
// width and height are 0: they neither read nor write map areas. Counted; belongs to one thread at
// a time.
class Annotation : public Referable {
 public:
  // Horizontal alignment 0 none, 1 left, 2 center, 3 right; vertical 0 none, 1 top, 2 center,
  // 3 bottom.
  int32_t horizontalAlignment = 0;
  int32_t verticalAlignment = 0;
  // 0xRRGGBB; kNoMapColor and above: none.
  uint32_t backgroundColor = 0xFFFFFFFF;
  // 0 none; -4 stretch, -3 one2one, -2 width, -1 page; any other value a zoom factor ("d<value>").
  int32_t zoom = 0;
  // 0 none, 1 color, 2 bw, 3 fore, 4 back.
  int32_t displayMode = 0;
  // In the order read or added, in the annotation's rotation.
  MapAreaArray mapAreas;
  // Null until the first reset.
  AutoPtr<PropertySet> metadata;
  AutoPtr<PrintHeader> printHeader;  // null: none
  AutoPtr<PrintHeader> printFooter;  // null: none
  // The text of each top-level expression that parse did not take, in order.
  SimpleArray<String> uninterpreted;

  ~Annotation() override = default;

  // Stores the five values and empties the rest: no map areas, a new empty metadata set, no print
  // header or footer, no kept expressions. An alignment or mode outside its table throws
  // errInvalidParam, the annotation unchanged.
  virtual void reset(int32_t horizontal, int32_t vertical, uint32_t background, int32_t zoomValue,
                     int32_t mode) = 0;
  // No alignment, colour, zoom, mode, map area, print header or footer, metadata entry or kept
  // expression.
  virtual bool isEmpty() const = 0;

  // Replaces the content with the interpretation of annotation text for a page of `info` (stored
  // as the annotation's page information, which gives its rotation): reset to mode 1 (color),
  // then every top-level expression is taken or kept as text. A syntax error throws errDataBroken
  // before anything is taken (the annotation is then reset); a bad colour or keyword throws
  // errDataBroken, the expressions before it taken. Null text with a length throws errInvalidParam.
  virtual void parse(const char* text, size_t length) = 0;
  virtual void parse(const char* text, size_t length, const PageInfo& info) = 0;
  virtual void parse(const String& text) = 0;
  virtual void parse(const String& text, const PageInfo& info) = 0;
  // Reads the stream to its end, then parses what it read. More than kMaxAnnotationTextBytes
  // throws errDataBroken as soon as it is seen; a null stream throws errInvalidParam; stream
  // failures propagate. The annotation is unchanged until the whole stream is read.
  virtual void parse(Stream* stream) = 0;
  virtual void parse(Stream* stream, const PageInfo& info) = 0;
  // Parses the text of an "ANTa" chunk or the inflated text of an "ANTz" chunk. Another id throws
  // errInvalidParam "Not a ANT* chunk!", a null chunk or one without payload errInvalidParam,
  // and BZZ failures propagate; the annotation is then unchanged.
  virtual void decode(Chunk* chunk) = 0;
  virtual void decode(Chunk* chunk, const PageInfo& info) = 0;

  // The annotation text for a page of `info`: background, zoom, mode, alignment, metadata, print
  // header and footer, the kept expressions, then (when the page has a width and a height) the
  // map areas turned from the annotation's rotation to that of `info`. A field outside its table
  // throws errInvalidParam; map-area failures propagate.
  virtual String toString() const = 0;
  virtual String toString(const PageInfo& info) const = 0;
  // Writes the bytes of toString in one writeBytes call.
  virtual void write(Stream* stream) const = 0;
  virtual void write(Stream* stream, const PageInfo& info) const = 0;
  // A new "ANTa" leaf holding the text, or a new "ANTz" leaf holding it BZZ-compressed; failures
  // propagate and no chunk is returned.
  virtual AutoPtr<Chunk> writeANTa() const = 0;
  virtual AutoPtr<Chunk> writeANTa(const PageInfo& info) const = 0;
  virtual AutoPtr<Chunk> writeANTz() const = 0;
  virtual AutoPtr<Chunk> writeANTz(const PageInfo& info) const = 0;

  // Takes the other's alignments, zoom, mode and background colour where `overwrite` is set or this
  // one has none; appends clones of its map areas; merges its metadata into this set (or takes a
  // clone); takes a clone of its print header and footer where `overwrite` is set or this one has
  // none or an empty one; takes its kept expressions where `overwrite` is set or this one has none.
  // The page information stays. A null other does nothing.
  virtual void merge(const Annotation* other, bool overwrite) = 0;

  // Quarter turns counter-clockwise, from the stored page information (0 before version 22).
  virtual int32_t getRotation() const = 0;
  // Turns every map area from the current rotation to `rotation` (0 to 3), raises a version below
  // 22 to 25 and sets the low three bits of the flags to 1, 6, 2 or 5. A rotation outside 0 to 3,
  // or an area whose turned coordinates would leave the 32-bit range, throws errInvalidParam and
  // changes nothing.
  virtual void setRotation(int32_t rotation) = 0;
  // The stored page information: that of the last parse, with the flags and version of the last
  // setRotation; the INFO of the page the annotation is written for.
  virtual PageInfo getPageInfo() const = 0;

  // A new annotation decoded from `chunk` for a page of `info` (decode's failures propagate).
  static AutoPtr<Annotation> create(Chunk* chunk, const PageInfo& info);
};

}  // namespace Orvane::DjVu

namespace _Orv_Internal_NS_ {

// The whole text of an "ANTa" chunk or the inflated text of an "ANTz" chunk, read as
// Annotation::decode reads it, with its checks and failures.
Orvane::ByteArray readAnnotationText(Orvane::DjVu::Chunk* chunk);

// A new "ANTa" leaf holding the bytes of `text`, or with `compressed` an "ANTz" leaf holding them
// BZZ-compressed; failures propagate and no chunk is returned.
Orvane::AutoPtr<Orvane::DjVu::Chunk> createAnnotationChunk(const Orvane::String& text, bool compressed);

// Reads a "phead" or "pfoot" list into the annotation's print header or footer: a new header
// replaces the old one, and each item from 1 on of the form "left::text", "center::text" or
// "right::text" sets that entry's text; other items are ignored.
void parsePrintHeader(Orvane::DjVu::Annotation* annotation, const Orvane::DjVu::AnnoParse::ElementArray* list);
// Reads a "print" list (print head|foot left|center|right "text" (font "name" size)) into the
// header or footer, creating it when there is none; lists of another shape are ignored.
void parsePrintEntry(Orvane::DjVu::Annotation* annotation, const Orvane::DjVu::AnnoParse::ElementArray* list);

// Calls `rename` with the url of every top-level "maparea" list of `text` (item 1, or item 1 of an
// item (url "link" "target")); `rename` may change the url and tells whether it did. When at least
// one changed, `out` becomes the text with each changed url replaced by a quoted, escaped token of
// its new value, every other byte kept, and the result is true; else `out` is untouched. Syntax
// errors throw as tokenizeAnno does.
typedef bool (*UrlRename)(void* user, Orvane::String& url);
bool renameMapAreaUrls(const char* text, size_t length, UrlRename rename, void* user, Orvane::String& out);

}  // namespace _Orv_Internal_NS_
