// Document outlines: a tree of bookmarks (title and link), read from and written to "NAVM" chunks.
#pragma once

#include <cstdint>

#include "chunkmanager/chunk.h"
#include "orv_autoptr.h"
#include "orv_memory.h"
#include "orv_stream.h"
#include "orv_string.h"

namespace Orvane::DjVu {

class Bookmark;

using BookmarkArray = SimpleArray<AutoPtr<Bookmark>>;

// The NAVM payload stores the number of bookmarks of an outline in 16 bits.
constexpr uint32_t kMaxBookmarkCount = 65535;
// The NAVM payload stores a bookmark's number of direct children in 8 bits.
constexpr uint32_t kMaxBookmarkChildren = 255;
// Longest title or link written. The NAVM field holds 24 bits, but djvulibre's viewers and tools
// take only its low 16 bits (and write only those): a longer text would make them misread the rest
// of the outline. Reading accepts the full 24 bits.
constexpr uint32_t kMaxBookmarkTextLength = 0xFFFF;
// Deepest nesting read or written (top-level bookmarks are at depth 1): reading and writing recurse
// once per level, and real outlines are a handful of levels deep. A deeper tree (or one that holds
// itself) is refused rather than exhausting the stack.
constexpr uint32_t kMaxBookmarkDepth = 1024;
// Most bytes of titles and links together in one outline. The format would allow 65535 bookmarks
// with two 16 MiB texts each (2 TiB from a few compressed bytes) to be read; 64 MiB is 65535
// bookmarks with 1 KiB of text each, far beyond real outlines.
constexpr uint64_t kMaxOutlineTextBytes = 64ull << 20;

// One bookmark: a title, a link (a URL or a "#" reference to a page or component) and its
// children in outline order. The root of an outline has an empty title and link; its children are
// the top-level bookmarks. Counted; belongs to one thread at a time.
class Bookmark : public Referable {
 public:
  ~Bookmark() override = default;

  // Writes the uncompressed NAVM payload: the 2-byte count of the bookmarks below the root, then
  // each top-level bookmark depth first (1-byte child count, 3-byte title length, title, 3-byte
  // link length, link, children). A bookmark whose title and link are both empty is the root;
  // any other is written as an outline whose only top-level bookmark it is.
  // The whole tree is checked before anything is written: a bookmark with more than 255 children
  // throws errTooMany "Too many bookmark children!" (the root stores no child count: its children
  // are not limited); more than 65535 bookmarks, nesting deeper than kMaxBookmarkDepth or more
  // than kMaxOutlineTextBytes of text throw errTooMany; a title or link of more than
  // kMaxBookmarkTextLength bytes and a null child throw errInvalidParam. Stream failures propagate.
  virtual void encode(Stream* stream) = 0;
  // A new "NAVM" leaf holding the BZZ-compressed payload of `encode`; encode's failures and
  // compression failures propagate and no chunk is made.
  virtual AutoPtr<Chunk> toNAVM() = 0;

  // The children in outline order; the caller may add, remove and reorder them.
  virtual BookmarkArray& getChildren() = 0;
  virtual String getTitle() const = 0;
  virtual String getLink() const = 0;
  virtual void setTitle(const String& title) = 0;
  virtual void setLink(const String& link) = 0;

  // A bookmark without children holding copies of `title` and `link` (UTF-8, any bytes kept).
  static AutoPtr<Bookmark> create(const String& title, const String& link);
  // The root of the outline held in the BZZ-compressed payload of `chunk` (any id is accepted),
  // read as `decode` reads it.
  // Throws errInvalidParam for a null chunk or a chunk without payload (collections throw
  // errNotPermitted); BZZ errors and those of `decode` propagate.
  static AutoPtr<Bookmark> createFromNAVM(Chunk* chunk);
  // The root of the outline held in an uncompressed NAVM payload read from `stream`. A link that
  // starts with "#file://" becomes "#" followed by what follows its last '/'; other texts keep
  // their bytes as stored (not checked for UTF-8). Bytes after the last counted bookmark are not
  // read. A payload that ends inside the count or a length field throws the stream's read error,
  // one that ends inside a title or link errDataBroken. Hostile contents throw errDataBroken: more
  // bookmarks than the count says, nesting deeper than kMaxBookmarkDepth, more than
  // kMaxOutlineTextBytes of text. A claimed length costs only the bytes present. A null stream
  // throws errInvalidParam.
  static AutoPtr<Bookmark> decode(Stream* stream);
};

}  // namespace Orvane::DjVu
