// Writes JB2 page and dictionary record streams over the ZP encoder.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "jb2/jb2_coder.h"
#include "orv_cancel.h"
#include "orv_error.h"
#include "orv_stream.h"
#include "orv_string.h"
#include "zpcoder/zpcoder.h"

namespace Orvane::DjVu::JB2 {

namespace {

constexpr const char* kClass = "Orvane::DjVu::JB2::JB2Compressor";
// Bit contexts of the direct template (10 bits) and the cross template (11 bits).
constexpr uint32_t kDirectContexts = 1024;
constexpr uint32_t kCrossContexts = 2048;
// Largest alignment offset between a refinement and its reference that the cross template allows.
constexpr int32_t kMaxCrossShift = 7;
// Byte buffer of the ZP encoder.
constexpr uint32_t kZPBuffer = 16;
// Shapes coded between two checks of the cancel request.
constexpr uint32_t kShapesPerCancelCheck = 1024;

// Pixels of a bitmap as bytes (0/1) with zero margins, so the templates read past every edge.
class PixelPlane {
 public:
  // Margins: rows above and below, columns left and right.
  void reset(uint32_t width, uint32_t height, uint32_t top, uint32_t bottom, uint32_t left, uint32_t right) {
    width_ = width;
    left_ = left;
    top_ = top;
    stride_ = size_t(width) + left + right;
    const size_t bytes = stride_ * (size_t(height) + top + bottom);
    if (bytes > plane_.size()) plane_.resize(bytes);
    std::memset(plane_.data(), 0, bytes);
  }
  void fill(const ShapeBitmap& bm) {
    for (uint32_t r = 0; r < bm.height; ++r) {
      const uint8_t* src = bm.row(int32_t(r));
      uint8_t* dst = at(0, int32_t(r));
      for (uint32_t c = 0; c < bm.width; ++c) dst[c] = (src[c >> 3] >> (7 - (c & 7))) & 1;
    }
  }
  uint8_t* at(int32_t c, int32_t r) { return plane_.data() + size_t(r + int32_t(top_)) * stride_ + size_t(c + int32_t(left_)); }
  size_t stride() const { return stride_; }

 private:
  std::vector<uint8_t> plane_;
  uint32_t width_ = 0, left_ = 0, top_ = 0;
  size_t stride_ = 0;
};

class JB2Compressor final : public JB2CoderImpl {
 public:
  JB2Compressor(Storage* storage, const Compressor::StreamOptions& options) : zp_(kZPBuffer, storage), options_(options) {
    std::memset(directContexts_, 0, sizeof(directContexts_));
    std::memset(crossContexts_, 0, sizeof(crossContexts_));
  }

  int encodeBit(int bit, uint8_t& context) override {
    zp_.encode(context, bit != 0);
    return bit;
  }

  void encodePage(const ShapeList& shapes, int32_t width, int32_t height, const ShapeList* dictionary) {
    if (width < 0 || height < 0 || width > kBigPositive || height > kBigPositive) {
      ORV_THROW(kClass, errInvalidParam, String::format("Page size %dx%d outside the JB2 range", width, height));
    }
    if (dictionary) {
      const uint32_t n = dictionary->getSize();
      if (n > uint32_t(kBigPositive)) {
        ORV_THROW(kClass, errInvalidParam, String::format("Dictionary of %u shapes exceeds %d", n, kBigPositive));
      }
      codeNumber(0, kEndOfData, kRequiredDictOrReset, kRootRecordType);
      codeNumber(0, kBigPositive, int32_t(n), kRootInheritedCount);
      for (uint32_t i = 0; i < n; ++i) ids_[(*dictionary)[i].get()] = int32_t(i);
      lastId_ = int32_t(n) - 1;
    }
    codeNumber(0, kEndOfData, kStartOfData, kRootRecordType);
    encodeImageSize(width, height);
    for (uint32_t i = 0; i < shapes.getSize(); ++i) {
      if (i % kShapesPerCancelCheck == 0) Orvane::throwIfCancelled();
      const Shape* s = shapes[i].get();
      const int32_t type = s->getType();
      if (type == Shape::kNonMark) {
        encodeNonMark(s);
      } else if (type != Shape::kNewMark && type != Shape::kMatchedCopy && type != Shape::kRefinement) {
        ORV_THROW(kClass, errDataBroken, "Invalid shape in a page!");
      } else if (s->getBitmap()->width > uint32_t(kMaxReaderShapeWidth)) {
        // Too wide for a reader's bitmap, in the library as on the page: drawn in pieces only.
        // Shapes this wide are never matched, so nothing refers to it.
        encodeVisiblePart(s);
      } else if (!overhangsLeftOrBottom(s)) {
        if (type == Shape::kNewMark) {
          encodeNewMark(s, true);
        } else if (type == Shape::kMatchedCopy) {
          encodeMatchedCopy(s);
        } else {
          encodeMatchedRefine(s, true);
        }
      } else {
        // ddjvu drops a shape that reaches past the left or the bottom edge of the page, while the
        // top and right edges clip it: the shape enters the library whole (when it enters it at all)
        // and is drawn as its part inside the page.
        if (type == Shape::kNewMark) {
          encodeNewMark(s, false);
        } else if (type == Shape::kRefinement) {
          encodeRefinementIntoLibrary(s);
        }
        resetWhenFull();
        encodeVisiblePart(s);
      }
      resetWhenFull();
    }
    finish();
  }

  void encodeDictionary(const ShapeList& shapes) {
    if (shapes.getSize() > uint32_t(kBigPositive)) {
      ORV_THROW(kClass, errInvalidParam, String::format("Dictionary of %u shapes exceeds %d", shapes.getSize(), kBigPositive));
    }
    codeNumber(0, kEndOfData, kStartOfData, kRootRecordType);
    encodeImageSize(0, 0);
    for (uint32_t i = 0; i < shapes.getSize(); ++i) {
      const Shape* s = shapes[i].get();
      switch (s->getType()) {
        case Shape::kNewMark:
          encodeNewMark(s, false);
          break;
        case Shape::kRefinement:
          encodeMatchedRefine(s, false);
          break;
        default:
          ORV_THROW(kClass, errDataBroken, "Invalid shape in the dictionary!");
      }
      resetWhenFull();
    }
    finish();
  }

 private:
  void finish() {
    codeNumber(0, kEndOfData, kEndOfData, kRootRecordType);
    zp_.flush();
  }

  void resetWhenFull() {
    if (getNextFreeCell() > options_.cellLimit) {
      codeNumber(0, kEndOfData, kRequiredDictOrReset, kRootRecordType);
      if (gotStart_) resetContexts();
      if (options_.resets) ++*options_.resets;
    }
  }

  void encodeImageSize(int32_t w, int32_t h) {
    codeNumber(0, kBigPositive, w, kRootImageSize);
    codeNumber(0, kBigPositive, h, kRootImageSize);
    encodeBit(0, refinementFlagContext_);
    lastLeft_ = w + 1;
    lastRowLeft_ = 0;
    lastRight_ = 0;
    lastRowBottom_ = h;
    lastBottom_ = h;
    shortList_[0] = shortList_[1] = shortList_[2] = h;
    shortIndex_ = 0;
    imageWidth_ = w;
    imageHeight_ = h;
    gotStart_ = true;
  }

  void enterLibrary(const Shape* s) { ids_[s] = ++lastId_; }

  int32_t getShapeId(const Shape* s) const {
    const auto it = ids_.find(s);
    if (it == ids_.end()) ORV_THROW(kClass, errDataBroken, "The shape does not have its Id!");
    return it->second;
  }

  static void checkSize(const ShapeBitmap& bm) {
    if (bm.width > uint32_t(kMaxReaderShapeWidth) || bm.height > uint32_t(kBigPositive)) {
      ORV_THROW(kClass, errInvalidParam, String::format("Shape %ux%u outside the range readers decode (%d pixels wide)", bm.width, bm.height, kMaxReaderShapeWidth));
    }
  }

  void encodeNewMark(const Shape* s, bool toImage) {
    if (s->getReference()) {
      ORV_THROW(kClass, errDataBroken, toImage ? "NewMark with a reference found!" : "NewMarkLibraryOnly with a reference found!");
    }
    const ShapeBitmap& bm = *s->getBitmap();
    encodeDirectRecord(toImage ? kNewMark : kNewMarkLibraryOnly, bm);
    if (toImage) encodePosition(s->getX(), s->getY(), int32_t(bm.width), int32_t(bm.height));
    enterLibrary(s);
  }

  // A refinement's bitmap into the library only, coded by itself: ddjvu refuses a page stream that
  // holds a library-only refinement ("JB2 image dimension is zero").
  void encodeRefinementIntoLibrary(const Shape* s) {
    if (!s->getReference()) ORV_THROW(kClass, errDataBroken, "MatchRefine without a reference found!");
    encodeDirectRecord(kNewMarkLibraryOnly, *s->getBitmap());
    enterLibrary(s);
  }

  // The record type, the size and the pixels of a directly coded bitmap.
  void encodeDirectRecord(RecordType type, const ShapeBitmap& bm) {
    checkSize(bm);
    codeNumber(0, kEndOfData, type, kRootRecordType);
    codeNumber(0, kBigPositive, int32_t(bm.width), kRootAbsoluteWidth);
    codeNumber(0, kBigPositive, int32_t(bm.height), kRootAbsoluteHeight);
    encodeBitmapDirect(bm);
  }

  // The size differences are taken from the whole coded bitmap, so that the reader's bitmap (the
  // reference's tight box grown by them) is the bitmap that is cross-coded.
  void encodeMatchedRefine(const Shape* s, bool toImage) {
    const Shape* ref = s->getReference();
    if (!ref) {
      ORV_THROW(kClass, errDataBroken, toImage ? "MatchRefine without a reference found!" : "MatchedRefineLibraryOnly without a reference found!");
    }
    const int32_t id = getShapeId(ref);
    const ShapeBitmap& bm = *s->getBitmap();
    const ShapeBitmap& refBm = *ref->getBitmap();
    checkSize(bm);
    const Rect r = refBm.getTightBox();
    codeNumber(0, kEndOfData, toImage ? kMatchedRefine : kMatchedRefineLibraryOnly, kRootRecordType);
    codeNumber(0, lastId_, id, kRootMatchIndex);
    codeNumber(kBigNegative, kBigPositive, int32_t(bm.width) - r.width, kRootRefinementWidth);
    codeNumber(kBigNegative, kBigPositive, int32_t(bm.height) - r.height, kRootRefinementHeight);
    encodeBitmapByCrossCoding(refBm, bm, r);
    if (toImage) encodePosition(s->getX(), s->getY(), int32_t(bm.width), int32_t(bm.height));
    enterLibrary(s);
  }

  void encodeMatchedCopy(const Shape* s) {
    const Shape* ref = s->getReference();
    if (!ref) ORV_THROW(kClass, errDataBroken, "MatchedCopy without a reference found!");
    const int32_t id = getShapeId(ref);
    const Rect r = ref->getBitmap()->getTightBox();
    codeNumber(0, kEndOfData, kMatchedCopy, kRootRecordType);
    codeNumber(0, lastId_, id, kRootMatchIndex);
    encodePosition(s->getX() + r.x, s->getY() + r.y, r.width, r.height);
  }

  void encodeNonMark(const Shape* s) {
    const ShapeBitmap& bm = *s->getBitmap();
    checkSize(bm);
    codeNumber(0, kEndOfData, kNonMark, kRootRecordType);
    codeNumber(0, kBigPositive, int32_t(bm.width), kRootAbsoluteWidth);
    codeNumber(0, kBigPositive, int32_t(bm.height), kRootAbsoluteHeight);
    encodeBitmapDirect(bm);
    codeNumber(1, imageWidth_, s->getX() + 1, kRootAbsoluteX);
    codeNumber(1, imageHeight_, imageHeight_ - s->getY(), kRootAbsoluteY);
  }

  // Whether the bitmap of a shape on the page lies partly left of column 0 or below the last row.
  // A matched copy is coded as its reference's tight box, any other shape as its whole bitmap.
  bool overhangsLeftOrBottom(const Shape* s) const {
    const ShapeBitmap& bm = *s->getBitmap();
    Rect r{0, 0, int32_t(bm.width), int32_t(bm.height)};
    if (s->getType() == Shape::kMatchedCopy) r = bm.getTightBox();
    return int64_t(s->getX()) + r.x < 0 || int64_t(s->getY()) + r.y + r.height > imageHeight_;
  }

  // The part of a shape's bitmap inside the page, as new marks (record 1) side by side in pieces of
  // at most kMaxReaderShapeWidth columns; nothing when no part of it is inside. Each piece takes a
  // library identifier that nothing refers to: minidjvu keeps an image-only new mark (record 3) in
  // its library as well, so after one of those its identifiers would no longer be ddjvu's.
  void encodeVisiblePart(const Shape* s) {
    const ShapeBitmap& bm = *s->getBitmap();
    const int64_t x = s->getX(), y = s->getY();
    const int64_t left = std::max<int64_t>(0, -x), top = std::max<int64_t>(0, -y);
    const int64_t right = std::min<int64_t>(bm.width, int64_t(imageWidth_) - x);
    const int64_t bottom = std::min<int64_t>(bm.height, int64_t(imageHeight_) - y);
    for (int64_t from = left; from < right && top < bottom; from += kMaxReaderShapeWidth) {
      const int64_t to = std::min<int64_t>(right, from + kMaxReaderShapeWidth);
      ShapeBitmap part = ShapeBitmap::make(uint32_t(to - from), uint32_t(bottom - top));
      for (int64_t r = top; r < bottom; ++r) {
        for (int64_t c = from; c < to; ++c) {
          if (bm.get(uint32_t(c), int32_t(r))) part.set(uint32_t(c - from), int32_t(r - top));
        }
      }
      encodeDirectRecord(kNewMark, part);
      encodePosition(int32_t(x + from), int32_t(y + top), int32_t(part.width), int32_t(part.height));
      ++lastId_;
      resetWhenFull();
    }
  }

  // Relative location of a w x h shape at (x, y), y from the top row.
  void encodePosition(int32_t x, int32_t y, int32_t w, int32_t h) {
    const int32_t left = x + 1;
    const int32_t bottom = imageHeight_ - y - h + 1;
    const int32_t right = left + w - 1;
    const int32_t top = bottom + h - 1;
    const bool newRow = left < lastLeft_;
    encodeBit(newRow ? 1 : 0, offsetTypeContext_);
    if (newRow) {
      codeNumber(kBigNegative, kBigPositive, left - lastRowLeft_, kRootNewRowX);
      codeNumber(kBigNegative, kBigPositive, top - lastRowBottom_, kRootNewRowY);
      lastLeft_ = lastRowLeft_ = left;
      lastRight_ = right;
      lastBottom_ = lastRowBottom_ = bottom;
      shortList_[0] = shortList_[1] = shortList_[2] = bottom;
      shortIndex_ = 0;
    } else {
      codeNumber(kBigNegative, kBigPositive, left - lastRight_, kRootSameRowX);
      codeNumber(kBigNegative, kBigPositive, bottom - lastBottom_, kRootSameRowY);
      lastLeft_ = left;
      lastRight_ = right;
      shortList_[shortIndex_] = bottom;
      shortIndex_ = shortIndex_ == 2 ? 0 : shortIndex_ + 1;
      const int32_t a = shortList_[0], b = shortList_[1], c = shortList_[2];
      lastBottom_ = a > b ? (b > c ? b : (a > c ? c : a)) : (a > c ? a : (b > c ? c : b));
    }
  }

  // Ten-pixel template: two rows up at c-1..c+1, one row up at c-2..c+2, this row at c-2, c-1.
  void encodeBitmapDirect(const ShapeBitmap& bm) {
    const int32_t w = int32_t(bm.width);
    const int32_t h = int32_t(bm.height);
    if (w == 0 || h == 0) return;
    plane_.reset(bm.width, bm.height, 2, 0, 2, 3);
    plane_.fill(bm);
    for (int32_t r = 0; r < h; ++r) {
      const uint8_t* up2 = plane_.at(0, r - 2);
      const uint8_t* up1 = plane_.at(0, r - 1);
      const uint8_t* cur = plane_.at(0, r);
      uint32_t a = (uint32_t(up2[-1]) << 2) | (uint32_t(up2[0]) << 1) | up2[1];
      uint32_t b = (uint32_t(up1[-2]) << 4) | (uint32_t(up1[-1]) << 3) | (uint32_t(up1[0]) << 2) | (uint32_t(up1[1]) << 1) | up1[2];
      uint32_t c = 0;
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t bit = cur[x];
        zp_.encode(directContexts_[(a << 7) | (b << 2) | c], bit != 0);
        a = ((a << 1) & 7) | up2[x + 2];
        b = ((b << 1) & 31) | up1[x + 3];
        c = ((c << 1) & 3) | bit;
      }
    }
  }

  // Eleven-pixel template: this bitmap's row above at c-1..c+1 and this row at c-1; the reference's
  // row r'-1 at c', row r' at c'-1..c'+1 and row r'+1 at c'-1..c'+1, the reference aligned by its
  // tight box R. Reference pixels outside its bitmap read 0.
  void encodeBitmapByCrossCoding(const ShapeBitmap& ref, const ShapeBitmap& bm, const Rect& r) {
    const int32_t w = int32_t(bm.width);
    const int32_t h = int32_t(bm.height);
    const int32_t xd2c = r.x + r.width - r.width / 2 - (w - w / 2);
    const int32_t yd2c = r.y + r.height / 2 - h / 2;
    if (xd2c < -kMaxCrossShift || xd2c > kMaxCrossShift || yd2c < -kMaxCrossShift || yd2c > kMaxCrossShift) {
      ORV_THROW(kClass, errOperationFailed,
                String::format("JB2Decompressor::decodeBitmapByCrossCoding: Unexpected value: xd2c=%d,yd2c=%d\n", xd2c, yd2c));
    }
    if (w == 0 || h == 0) return;
    plane_.reset(bm.width, bm.height, 1, 0, 1, 2);
    plane_.fill(bm);
    // The reference resampled onto this bitmap's grid, one pixel of margin on every side.
    refPlane_.reset(bm.width, bm.height, 1, 1, 1, 2);
    for (int32_t y = -1; y <= h; ++y) {
      const int32_t ry = y + yd2c;
      if (ry < 0 || ry >= int32_t(ref.height)) continue;
      const uint8_t* src = ref.row(ry);
      uint8_t* dst = refPlane_.at(0, y);
      for (int32_t x = -1; x <= w + 1; ++x) {
        const int32_t rx = x + xd2c;
        if (rx >= 0 && rx < int32_t(ref.width)) dst[x] = (src[rx >> 3] >> (7 - (rx & 7))) & 1;
      }
    }
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* up = plane_.at(0, y - 1);
      const uint8_t* cur = plane_.at(0, y);
      const uint8_t* rUp = refPlane_.at(0, y - 1);
      const uint8_t* rCur = refPlane_.at(0, y);
      const uint8_t* rDown = refPlane_.at(0, y + 1);
      uint32_t a = (uint32_t(up[-1]) << 2) | (uint32_t(up[0]) << 1) | up[1];
      uint32_t c = 0;
      uint32_t m = (uint32_t(rCur[-1]) << 2) | (uint32_t(rCur[0]) << 1) | rCur[1];
      uint32_t d = (uint32_t(rDown[-1]) << 2) | (uint32_t(rDown[0]) << 1) | rDown[1];
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t bit = cur[x];
        const uint32_t ctx = (a << 8) | (c << 7) | (uint32_t(rUp[x]) << 6) | (m << 3) | d;
        zp_.encode(crossContexts_[ctx], bit != 0);
        a = ((a << 1) & 7) | up[x + 2];
        c = bit;
        m = ((m << 1) & 7) | rCur[x + 2];
        d = ((d << 1) & 7) | rDown[x + 2];
      }
    }
  }

  ZPEncoder zp_;
  const Compressor::StreamOptions options_;
  uint8_t directContexts_[kDirectContexts];
  uint8_t crossContexts_[kCrossContexts];
  uint8_t offsetTypeContext_ = 0;
  uint8_t refinementFlagContext_ = 0;
  int32_t lastBottom_ = 0, lastLeft_ = 0, lastRight_ = 0, lastRowBottom_ = 0, lastRowLeft_ = 0;
  int32_t shortList_[3] = {0, 0, 0};
  int32_t shortIndex_ = 0;
  int32_t imageWidth_ = 0, imageHeight_ = 0;
  bool gotStart_ = false;
  int32_t lastId_ = -1;
  std::unordered_map<const Shape*, int32_t> ids_;
  PixelPlane plane_;
  PixelPlane refPlane_;
};

}  // namespace

namespace Compressor {

void encodeSjbz(Storage* storage, const ShapeList& shapes, int32_t width, int32_t height, const ShapeList* dictionary,
                const StreamOptions& options) {
  JB2Compressor coder(storage, options);
  coder.encodePage(shapes, width, height, dictionary);
}

void encodeDjbz(Storage* storage, const ShapeList& dictionary, const StreamOptions& options) {
  JB2Compressor coder(storage, options);
  coder.encodeDictionary(dictionary);
}

}  // namespace Compressor

}  // namespace Orvane::DjVu::JB2
