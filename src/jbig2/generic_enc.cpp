// Generic-region coding of one symbol bitmap with template 0 and its nominal AT pixels.
#include <cstring>

#include "jbig2/jbig2_coder.h"
#include "orv_error.h"

namespace Orvane::DjVu::JBIG2 {

namespace {

// Zero pixels around the symbol in the work buffer: the template reaches 4 columns left and right
// and 2 rows up.
constexpr uint32_t kBorder = 4;
// Bits kept when the context shifts by one column: the new pixels of the two rows above enter at bits
// 11 and 4, the coded pixel at bit 0.
constexpr uint32_t kShiftMask = 0xF7EE;

}  // namespace

void encodeGenericBitmap(MQEncoder& mq, uint8_t* contexts, const JB2::ShapeBitmap& bitmap, ByteArray& work) {
  const uint32_t width = bitmap.width;
  const uint32_t height = bitmap.height;
  const size_t stride = size_t(width) + 2 * kBorder;
  const uint64_t bytes = uint64_t(stride) * (uint64_t(height) + 2 * kBorder);
  if (bytes > UINT32_MAX) ORV_THROW("Orvane::DjVu::JBIG2::encodeGenericBitmap", errInvalidParam, "Symbol bitmap too large");
  work.resize(uint32_t(bytes));
  uint8_t* plane = work.getBuffer();
  std::memset(plane, 0, size_t(bytes));
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* src = bitmap.row(int32_t(r));
    uint8_t* dst = plane + (r + kBorder) * stride + kBorder;
    for (uint32_t c = 0; c < width; ++c) dst[c] = (src[c >> 3] >> (7 - (c & 7))) & 1;
  }
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* row0 = plane + (r + kBorder) * stride + kBorder;
    const uint8_t* row1 = row0 - stride;
    const uint8_t* row2 = row1 - stride;
    // Bits 15..11: row -2, columns -2..2; bits 10..4: row -1, columns -3..3; bits 3..0: columns -4..-1.
    uint32_t cx = 0;
    for (int32_t k = -2; k <= 2; ++k) cx = (cx << 1) | row2[k];
    for (int32_t k = -3; k <= 3; ++k) cx = (cx << 1) | row1[k];
    for (int32_t k = -4; k <= -1; ++k) cx = (cx << 1) | row0[k];
    for (uint32_t c = 0; c < width; ++c) {
      const int bit = row0[c];
      mq.encode(contexts[cx], bit);
      cx = ((cx << 1) & kShiftMask) | (uint32_t(row2[c + 3]) << 11) | (uint32_t(row1[c + 4]) << 4) | uint32_t(bit);
    }
  }
}

}  // namespace Orvane::DjVu::JBIG2
