// NAVM writer: checks a bookmark tree against the limits of the payload, writes it depth first and
// compresses it into a "NAVM" leaf.
#include "blocksortcoder/bzz.h"
#include "bookmark/bookmark_impl.h"
#include "chunkmanager/chunk_payload.h"
#include "orv_error.h"

namespace _Orv_Internal_NS_ {

namespace {

using Orvane::DjVu::Bookmark;

constexpr const char* kEncodeFunction = "Orvane::DjVu::Bookmark::encode";

// What the check of a tree found: the bookmarks below the root and the bytes of their texts.
struct OutlineSize {
  uint64_t count = 0;
  uint64_t textBytes = 0;
};

void checkText(const Orvane::String& text, const char* what) {
  const uint32_t length = uint32_t(text.getLength());
  if (length > Orvane::DjVu::kMaxBookmarkTextLength) {
    ORV_THROW(kEncodeFunction, Orvane::errInvalidParam,
              Orvane::String::format("Bookmark %s of %u bytes exceeds %u", what, length,
                                     Orvane::DjVu::kMaxBookmarkTextLength));
  }
}

// Checks the children of `parent` (at depth `depth`, the root at 0) and everything below them
// against the payload's fields, adding them to `size`.
void checkSubtree(Bookmark* parent, uint32_t depth, OutlineSize& size) {
  Orvane::DjVu::BookmarkArray& children = parent->getChildren();
  // The root's children are counted by the outline count alone, not by a field of their own.
  if (depth > 0 && children.getSize() > Orvane::DjVu::kMaxBookmarkChildren) {
    ORV_THROW(kEncodeFunction, Orvane::errTooMany, "Too many bookmark children!");
  }
  if (children.getSize() != 0 && depth >= Orvane::DjVu::kMaxBookmarkDepth) {
    ORV_THROW(kEncodeFunction, Orvane::errTooMany,
              Orvane::String::format("Bookmarks nested deeper than %u levels", Orvane::DjVu::kMaxBookmarkDepth));
  }
  for (Orvane::AutoPtr<Bookmark>& child : children) {
    if (!child) ORV_THROW(kEncodeFunction, Orvane::errInvalidParam, "A bookmark child is null");
    const Orvane::String title = child->getTitle();
    const Orvane::String link = child->getLink();
    checkText(title, "title");
    checkText(link, "link");
    size.count += 1;
    size.textBytes += uint64_t(title.getLength()) + uint64_t(link.getLength());
    checkSubtree(child.get(), depth + 1, size);
  }
}

// The 3-byte length field followed by the text.
void writeText(Orvane::Stream* stream, const Orvane::String& text) {
  const uint32_t length = uint32_t(text.getLength());
  const uint8_t field[3] = {uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)};
  stream->writeBytes(field, sizeof field);
  if (length) stream->writeBytes(text.getBuffer(), length);
}

// One bookmark in the form of the payload, then its children; the tree has been checked.
void writeBookmark(Orvane::Stream* stream, Bookmark* bookmark) {
  Orvane::DjVu::BookmarkArray& children = bookmark->getChildren();
  const uint8_t childCount = uint8_t(children.getSize());
  stream->writeBytes(&childCount, 1);
  writeText(stream, bookmark->getTitle());
  writeText(stream, bookmark->getLink());
  for (Orvane::AutoPtr<Bookmark>& child : children) writeBookmark(stream, child.get());
}

// The payload of the outline below `root`.
void writeOutline(Orvane::Stream* stream, Bookmark* root) {
  OutlineSize size;
  checkSubtree(root, 0, size);
  if (size.count > Orvane::DjVu::kMaxBookmarkCount) {
    ORV_THROW(kEncodeFunction, Orvane::errTooMany,
              Orvane::String::format("Outline of %llu bookmarks exceeds %u",
                                     static_cast<unsigned long long>(size.count), Orvane::DjVu::kMaxBookmarkCount));
  }
  if (size.textBytes > Orvane::DjVu::kMaxOutlineTextBytes) {
    ORV_THROW(kEncodeFunction, Orvane::errTooMany,
              Orvane::String::format("Outline text of %llu bytes exceeds %llu",
                                     static_cast<unsigned long long>(size.textBytes),
                                     static_cast<unsigned long long>(Orvane::DjVu::kMaxOutlineTextBytes)));
  }
  const uint8_t count[2] = {uint8_t(size.count >> 8), uint8_t(size.count)};
  stream->writeBytes(count, sizeof count);
  for (Orvane::AutoPtr<Bookmark>& child : root->getChildren()) writeBookmark(stream, child.get());
}

}  // namespace

void BookmarkImpl::encode(Orvane::Stream* stream) {
  if (!stream) ORV_THROW(kEncodeFunction, Orvane::errInvalidParam, "The stream is null");
  if (title_.isEmpty() && link_.isEmpty()) {
    writeOutline(stream, this);
    return;
  }
  // A bookmark other than a root is written as the only top-level bookmark of an outline.
  Orvane::AutoPtr<Bookmark> root = Bookmark::create(Orvane::String(), Orvane::String());
  root->getChildren().add(Orvane::AutoPtr<Bookmark>(this));
  writeOutline(stream, root.get());
}

Orvane::AutoPtr<Orvane::DjVu::Chunk> BookmarkImpl::toNAVM() {
  return chunkWith(Orvane::DjVu::Chunk::create(Orvane::String(Orvane::Utf8Str("NAVM"))), [this](Orvane::Storage* out) {
    Orvane::AutoPtr<Orvane::DjVu::DeflateStream> bzz = Orvane::DjVu::DeflateStream::create(out);
    encode(bzz.get());
    // Completes the compressed data here, where a failure is reported (a release ignores it).
    bzz->flushBuffer();
  });
}

}  // namespace _Orv_Internal_NS_
