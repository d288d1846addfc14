// NAVM reader: decompresses a chunk's payload and rebuilds the bookmark tree, bounded by the count,
// the nesting limit and the text budget so that hostile bytes cost no more than they hold.
#include "blocksortcoder/bzz.h"
#include "bookmark/bookmark_impl.h"
#include "chunkmanager/canonical_names.h"
#include "orv_error.h"

namespace _Orv_Internal_NS_ {

namespace {

using Orvane::DjVu::Bookmark;

constexpr const char* kDecodeFunction = "Orvane::DjVu::Bookmark::decode";

// Largest piece of a title or link read at a time: a claimed length costs only the bytes the
// stream really holds, never an allocation of the whole length up front.
constexpr uint32_t kBookmarkReadStep = 64 * 1024;

[[noreturn]] void throwBroken(const Orvane::String& text) { ORV_THROW(kDecodeFunction, Orvane::errDataBroken, text); }

uint32_t be24(const uint8_t* b) { return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]; }

class OutlineReader {
 public:
  explicit OutlineReader(Orvane::Stream* stream) : stream_(stream) {}

  Orvane::AutoPtr<Bookmark> read() {
    uint8_t field[2];
    stream_->readBytes(field, sizeof field, true);
    count_ = uint32_t(field[0]) << 8 | field[1];
    Orvane::AutoPtr<Bookmark> root = Bookmark::create(Orvane::String(), Orvane::String());
    while (read_ < count_) root->getChildren().add(readBookmark(1));
    return root;
  }

 private:
  // One bookmark at `depth` (top level 1) and its children.
  Orvane::AutoPtr<Bookmark> readBookmark(uint32_t depth) {
    if (read_ >= count_) {
      throwBroken(Orvane::String::format("NAVM data holds more bookmarks than its count of %u", count_));
    }
    if (depth > Orvane::DjVu::kMaxBookmarkDepth) {
      throwBroken(
          Orvane::String::format("NAVM bookmarks nested deeper than %u levels", Orvane::DjVu::kMaxBookmarkDepth));
    }
    uint8_t field[4];
    stream_->readBytes(field, sizeof field, true);
    const uint32_t childCount = field[0];
    const Orvane::String title = readText(be24(field + 1), "title");
    stream_->readBytes(field, 3, true);
    const Orvane::String link = readText(be24(field), "link");
    Orvane::AutoPtr<Bookmark> bookmark = Bookmark::create(title, shortenFileLink(link));
    ++read_;
    for (uint32_t i = 0; i < childCount; ++i) bookmark->getChildren().add(readBookmark(depth + 1));
    return bookmark;
  }

  Orvane::String readText(uint32_t length, const char* what) {
    textBytes_ += length;
    if (textBytes_ > Orvane::DjVu::kMaxOutlineTextBytes) {
      throwBroken(Orvane::String::format("NAVM titles and links exceed %llu bytes",
                                         static_cast<unsigned long long>(Orvane::DjVu::kMaxOutlineTextBytes)));
    }
    if (length == 0) return Orvane::String();
    bytes_.resize(0);
    uint32_t done = 0;
    while (done < length) {
      const uint32_t step = length - done < kBookmarkReadStep ? length - done : kBookmarkReadStep;
      bytes_.resize(done + step);
      const size_t got = stream_->readBytes(bytes_.getBuffer() + done, step, false);
      if (got == 0) {
        throwBroken(Orvane::String::format("NAVM data ends inside a bookmark %s of %u bytes", what, length));
      }
      done += uint32_t(got);
    }
    return Orvane::String(Orvane::Utf8Str(reinterpret_cast<const char*>(bytes_.getBuffer())), int32_t(length));
  }

  Orvane::Stream* stream_;
  uint32_t count_ = 0;
  uint32_t read_ = 0;
  uint64_t textBytes_ = 0;
  Orvane::ByteArray bytes_;
};

}  // namespace

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu {

AutoPtr<Bookmark> Bookmark::decode(Stream* stream) {
  if (!stream) ORV_THROW("Orvane::DjVu::Bookmark::decode", errInvalidParam, "The stream is null");
  return _Orv_Internal_NS_::OutlineReader(stream).read();
}

AutoPtr<Bookmark> Bookmark::createFromNAVM(Chunk* chunk) {
  if (!chunk) ORV_THROW("Orvane::DjVu::Bookmark::createFromNAVM", errInvalidParam, "The chunk is null");
  Data* data = chunk->getData();
  if (!data) ORV_THROW("Orvane::DjVu::Bookmark::createFromNAVM", errInvalidParam, "The chunk has no payload");
  AutoPtr<Storage> storage = data->getStorage(true);
  AutoPtr<InflateStream> bzz = InflateStream::create(storage.get());
  return decode(bzz.get());
}

}  // namespace Orvane::DjVu
