// Shapes, their bitmaps, and the shape lists of pages and dictionaries.
#include <bit>
#include <utility>

#include "jb2/jb2_page_impl.h"
#include "jb2/jb2_shape.h"
#include "orv_error.h"
#include "orv_string.h"

namespace Orvane::DjVu::JB2 {

namespace {

// Largest bitmap block: the byte array refuses 2 GiB, and a 65535 x 65535 bitmap needs 537 MB.
constexpr uint64_t kMaxBitmapBytes = uint64_t(1) << 31;

// Shape with two storage forms. A new mark or a refinement owns a heap bitmap. A matched copy has
// no bitmap and reads its size and bitmap from the shape it references.
class ShapeImpl final : public Shape {
 public:
  // Moves the caller's bitmap into a heap copy that this shape owns and deletes in its destructor.
  ShapeImpl(ShapeBitmap&& bitmap, int32_t x, int32_t y) : kind_(kNewMark), x_(x), y_(y), bitmap_(new ShapeBitmap(std::move(bitmap))) {}
  ShapeImpl(Shape* reference, int32_t x, int32_t y) : kind_(kMatchedCopy), reference_(reference), x_(x), y_(y) {}
  ~ShapeImpl() override { delete bitmap_; }

  int32_t getType() const override { return kind_; }
  // When bitmap_ is null (a matched copy), size and bitmap come from reference_, so the reference
  // must be set in that case.
  uint32_t getWidth() const override { return bitmap_ ? bitmap_->width : reference_->getWidth(); }
  uint32_t getHeight() const override { return bitmap_ ? bitmap_->height : reference_->getHeight(); }
  int32_t getX() const override { return x_; }
  int32_t getY() const override { return y_; }
  void setPosition(int32_t x, int32_t y) override {
    x_ = x;
    y_ = y;
  }
  Rect getRect() const override { return Rect{getX(), getY(), int32_t(getWidth()), int32_t(getHeight())}; }
  const ShapeBitmap* getBitmap() const override { return bitmap_ ? bitmap_ : reference_->getBitmap(); }
  // The new copy is made before the old bitmap is deleted. If the copy throws, the shape keeps its
  // old bitmap, and passing this shape's own bitmap stays valid.
  void replaceBitmap(const ShapeBitmap& bitmap) override {
    if (!bitmap_) ORV_THROW("Orvane::DjVu::JB2::ShapeImpl::replaceBitmap", errOperationFailed, "Could not replace the bitmap");
    ShapeBitmap* copy = new ShapeBitmap(bitmap);
    delete bitmap_;
    bitmap_ = copy;
  }
  // Both checks run before kind_ or reference_ change, so a throw leaves the shape as it was. A
  // refinement keeps its own bitmap next to the reference.
  void setRefinement(Shape* target) override {
    checkTarget(target, "Orvane::DjVu::JB2::ShapeImpl::setRefinement");
    if (!bitmap_) {
      ORV_THROW("Orvane::DjVu::JB2::ShapeImpl::setRefinement", errOperationFailed, "Could not refine due to lack of bitmap!");
    }
    kind_ = kRefinement;
    reference_.assign(target);
  }
  // Turns the shape into a matched copy and frees its bitmap. Afterwards bitmap_ is null, so later
  // calls to setRefinement, setMatch or replaceBitmap throw.
  void setMatch(Shape* target) override {
    checkTarget(target, "Orvane::DjVu::JB2::ShapeImpl::setMatch");
    if (!bitmap_) ORV_THROW("Orvane::DjVu::JB2::ShapeImpl::setMatch", errOperationFailed, "Could not match due to lack of bitmap!");
    kind_ = kMatchedCopy;
    reference_.assign(target);
    delete bitmap_;
    bitmap_ = nullptr;
  }
  Color getColor() const override { return colour_; }
  void setColor(Color colour) override { colour_ = colour; }
  Shape* getReference() const override { return reference_.get(); }

 private:
  static void checkTarget(Shape* target, const char* function) {
    if (!target || target->getType() == kMatchedCopy) {
      ORV_THROW(function, errOperationFailed, "Refinement target should not be matched shape!");
    }
  }

  int32_t kind_;
  AutoPtr<Shape> reference_;
  int32_t x_;
  int32_t y_;
  Color colour_ = 0;
  // Null exactly while the shape is a matched copy, whether built from a reference or after
  // setMatch.
  ShapeBitmap* bitmap_ = nullptr;
};

}  // namespace

// The size is computed in 64 bits so it cannot wrap. One zeroed row beyond height is allocated;
// for example, height 10 with 4 bytes per row gives 44 bytes.
ShapeBitmap ShapeBitmap::make(uint32_t width, uint32_t height) {
  if (width > kMaxBitmapSide || height > kMaxBitmapSide) {
    ORV_THROW("Orvane::DjVu::JB2::ShapeBitmap::make", errInvalidParam,
              String::format("Shape bitmap %ux%u exceeds %u pixels a side", width, height, kMaxBitmapSide));
  }
  ShapeBitmap b;
  b.width = width;
  b.height = height;
  b.bytesPerRow = rowBytesFor(width);
  const uint64_t bytes = uint64_t(height + 1) * b.bytesPerRow;
  if (bytes >= kMaxBitmapBytes) {
    ORV_THROW("Orvane::DjVu::JB2::ShapeBitmap::make", errInvalidParam, "Shape bitmap too large");
  }
  b.bytes.setSize(uint32_t(bytes), uint32_t(bytes));
  std::memset(b.bytes.getBuffer(), 0, size_t(bytes));
  return b;
}

// For each row that is not all zero, finds its first and last non-zero bytes. It keeps the
// smallest leading and trailing zero-bit counts over all rows. Example: 2 bytes per row and a row
// of 0x00 0x30 gives lead 8+2=10 and trail 4, a box 16-10-4=2 columns wide starting at column 10.
// An all-zero bitmap returns a zero-sized box at (width, height).
Rect ShapeBitmap::getTightBox() const {
  int32_t first = -1;
  int32_t last = -1;
  // OR of all rows as big-endian bytes: the leading and trailing zero bits give the columns.
  uint32_t leading = bytesPerRow * 8;
  uint32_t trailing = bytesPerRow * 8;
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* p = row(int32_t(r));
    uint32_t lead = 0;
    uint32_t i = 0;
    while (i < bytesPerRow && p[i] == 0) ++i;
    if (i == bytesPerRow) continue;
    if (first < 0) first = int32_t(r);
    last = int32_t(r);
    lead = i * 8 + uint32_t(std::countl_zero(p[i]));
    uint32_t j = bytesPerRow - 1;
    while (p[j] == 0) --j;
    const uint32_t trail = (bytesPerRow - 1 - j) * 8 + uint32_t(std::countr_zero(p[j]));
    if (lead < leading) leading = lead;
    if (trail < trailing) trailing = trail;
  }
  if (first < 0) return Rect{int32_t(width), int32_t(height), 0, 0};
  return Rect{int32_t(leading), first, int32_t(bytesPerRow * 8 - leading - trailing), last - first + 1};
}

// Reads height rows as one run starting at row(0), so the spare row from make is not counted.
uint64_t ShapeBitmap::countBits() const {
  uint64_t n = 0;
  const uint8_t* p = row(0);
  const size_t count = size_t(height) * bytesPerRow;
  for (size_t i = 0; i < count; ++i) n += uint64_t(std::popcount(p[i]));
  return n;
}

AutoPtr<Shape> Shape::create(const ShapeBitmap& bitmap, int32_t x, int32_t y) { return create(ShapeBitmap(bitmap), x, y); }

AutoPtr<Shape> Shape::create(ShapeBitmap&& bitmap, int32_t x, int32_t y) {
  return AutoPtr<Shape>(new ShapeImpl(std::move(bitmap), x, y));
}

AutoPtr<Shape> Shape::create(Shape* reference, int32_t x, int32_t y) {
  if (!reference) ORV_THROW("Orvane::DjVu::JB2::Shape::create", errInvalidParam, "A matched copy needs a reference");
  return AutoPtr<Shape>(new ShapeImpl(reference, x, y));
}

}  // namespace Orvane::DjVu::JB2

namespace _Orv_Internal_NS_ {

using namespace Orvane::DjVu::JB2;

// Reallocates the list to exactly its size. It returns early if the list is already tight and
// frees the storage if the list is empty.
void compactShapeList(ShapeList& shapes) {
  const uint32_t n = shapes.getSize();
  if (n == shapes.getCapacity()) return;
  if (n == 0) {
    shapes.free();
    return;
  }
  ShapeList tight(0, n, nullptr, shapes.getAllocationUnit());
  tight.add(shapes.getBuffer(), n);
  shapes = std::move(tight);
}

JB2DictionaryImpl::JB2DictionaryImpl() : shapes_(0, kReservedDictionaryShapes, nullptr, kShapeAllocationUnit) {}

JB2PageImpl::JB2PageImpl(int32_t width, int32_t height)
    : width_(width), height_(height), shapes_(0, kReservedPageShapes, nullptr, kShapeAllocationUnit) {}

// The dictionary is compacted first, then the page's own shape list.
void JB2PageImpl::compact() {
  if (dictionary_) dictionary_->compact();
  compactShapeList(shapes_);
}

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu::JB2 {

AutoPtr<JB2Dictionary> JB2Dictionary::create() { return AutoPtr<JB2Dictionary>(new _Orv_Internal_NS_::JB2DictionaryImpl()); }

// Negative sizes are rejected before the unsigned casts, so the casts only compare values from 0
// on.
AutoPtr<JB2Page> JB2Page::create(int32_t width, int32_t height) {
  if (width < 0 || height < 0 || uint32_t(width) > kMaxBitmapSide || uint32_t(height) > kMaxBitmapSide) {
    ORV_THROW("Orvane::DjVu::JB2::JB2Page::create", errInvalidParam,
              String::format("Page size %dx%d outside 0..%u", width, height, kMaxBitmapSide));
  }
  return AutoPtr<JB2Page>(new _Orv_Internal_NS_::JB2PageImpl(width, height));
}

}  // namespace Orvane::DjVu::JB2
