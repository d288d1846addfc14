/*
 * Raster helpers for the page encoder. SimpleImage owns a buffer with no gap between rows.
 * packAnyToBits thresholds colour or grey pixels into a packed mask. blackCompensation stretches
 * an image's dark end to black. The internal routines convert between packed masks and byte masks,
 * and erode them. Each routine walks rows top down using the caller's strides. Every row loop
 * except blackCompensation's calls Orvane::throwIfCancelled once per row, so a cancel can leave
 * the output partly written.
 */
#include "djv_imageutils.h"

#include <bit>
#include <cstring>
#include <utility>

#include "orv_cancel.h"

namespace Orvane::DjVu::ImageUtils {

namespace {

// packAnyToBits thresholds: a pixel exactly at the threshold is ink.
constexpr int32_t kRgbWhiteAbove = 1280;  // 3R + 6G + B, i.e. a mean of about 128
constexpr int32_t kLumaWhiteAbove = 128;

}  // namespace

// The unsigned cast makes a negative code huge, so one comparison rejects both ends; -1 becomes
// 0xFFFFFFFF and throws.
int32_t SimpleImage::getBpp(int32_t photometric) {
  if (uint32_t(photometric) >= kPhotometricCount) {
    ORV_THROW("Orvane::DjVu::ImageUtils::SimpleImage::getBpp", errInvalidParam, "Unknown photometric!");
  }
  return kPhotometricBpp[photometric];
}

SimpleImage::SimpleImage(int32_t w, int32_t h, int32_t pm) {
  allocate(w, h, pm);
}

// The buffer is built in a local array and the members are assigned only after every check and the
// allocation succeed, so any throw leaves the image as it was. The products are 64-bit, so they
// cannot wrap: 40000 × 20000 RGB gives rows of 120000 bytes and a total of 2.4e9 bytes, which
// reaches the limit and throws.
void SimpleImage::allocate(int32_t w, int32_t h, int32_t pm) {
  const int32_t bpp = getBpp(pm);
  if (w < 0 || h < 0) {
    ORV_THROW("Orvane::DjVu::ImageUtils::SimpleImage::allocate", errInvalidParam,
              String::format("SimpleImage: negative size %dx%d", w, h));
  }
  const uint64_t rowBytes = uint64_t(w) * uint64_t(bpp);
  const uint64_t total = rowBytes * uint64_t(h);
  if (rowBytes >= _Orv_Internal_NS_array::kMaxBlockBytes || total >= _Orv_Internal_NS_array::kMaxBlockBytes) {
    ORV_THROW("Orvane::DjVu::ImageUtils::SimpleImage::allocate", errOperationFailed,
              String::format("SimpleImage: %dx%d pixels of %d bytes reach 2GB", w, h, bpp));
  }
  Orvane::ByteArray fresh;
  // A zero total (width or height 0) allocates nothing, and the image ends with an empty buffer.
  if (total) fresh.setSize(uint32_t(total), uint32_t(total));
  buffer = std::move(fresh);
  width = w;
  height = h;
  photometric = pm;
  stride = int32_t(rowBytes);
}

void packAnyToBits(uint8_t* mask, int32_t maskStride, const uint8_t* pixels, int32_t stride, int32_t width,
                   int32_t height, int32_t photometric) {
  if (uint32_t(photometric) >= kColorPhotometricCount) {
    ORV_THROW("Orvane::DjVu::ImageUtils::packAnyToBits", errOperationFailed, "packAnyToBits: Unknown photometric!");
  }
  // The whole mask is zeroed first so that the tail loops can OR single bits into a cleared byte,
  // and the spare bits stay 0. The guard keeps a zero or negative height or stride from becoming a
  // huge size_t.
  if (height > 0 && maskStride > 0) std::memset(mask, 0, size_t(height) * size_t(maskStride));
  for (int32_t y = 0; y < height; ++y) {
    Orvane::throwIfCancelled();
    const uint8_t* p = pixels + ptrdiff_t(y) * stride;
    uint8_t* m = mask + ptrdiff_t(y) * maskStride;
    if (photometric == kPhotometricGray || photometric == kPhotometricYCbCr) {
      const int32_t step = photometric == kPhotometricGray ? 1 : 3;
      int32_t x = 0;
      // Eight pixels make one byte, and the first pixel is shifted furthest, ending in bit 7. Gray
      // 200, 10, 10, 10, 10, 10, 10, 10 gives 0x80.
      for (; x + 8 <= width; x += 8, p += 8 * step) {
        uint32_t bits = 0;
        for (int32_t k = 0; k < 8; ++k) bits = (bits << 1) | uint32_t(p[k * step] > kLumaWhiteAbove);
        *m++ = uint8_t(bits);
      }
      // After the whole bytes, m points at the partial byte and k restarts at bit 7. Width 11 sets
      // bits 7, 6 and 5 of the second byte from pixels 8 to 10.
      for (int32_t k = 0; x < width; ++x, ++k, p += step) {
        if (p[0] > kLumaWhiteAbove) *m |= uint8_t(0x80 >> k);
      }
    } else {
      // Red sits at byte 0 for RGB and at byte 2 for BGR; blue sits at the other end and green
      // always at 1. The weighted sum spans 0 to 2550.
      const int32_t ri = photometric == kPhotometricRGB ? 0 : 2;
      const int32_t bi = 2 - ri;
      int32_t x = 0;
      for (; x + 8 <= width; x += 8, p += 24) {
        uint32_t bits = 0;
        for (int32_t k = 0; k < 8; ++k) {
          const uint8_t* q = p + 3 * k;
          bits = (bits << 1) | uint32_t(3 * q[ri] + 6 * q[1] + q[bi] > kRgbWhiteAbove);
        }
        *m++ = uint8_t(bits);
      }
      for (int32_t k = 0; x < width; ++x, ++k, p += 3) {
        if (3 * p[ri] + 6 * p[1] + p[bi] > kRgbWhiteAbove) *m |= uint8_t(0x80 >> k);
      }
    }
  }
}

}  // namespace Orvane::DjVu::ImageUtils

namespace Orvane::DjVu::Imaging {

namespace {

constexpr int32_t kDarkBins = 128;  // pixels below this luminance form the dark histogram

// Luminance of the pixel at p for a colour code (the caller validated it).
inline int32_t luminance(const uint8_t* p, int32_t photometric) {
  // Only RGB and BGR are weighted; grey and YCbCr already carry luminance in their first byte.
  switch (photometric) {
    case ImageUtils::kPhotometricRGB:
      return ImageUtils::luminance(p[0], p[1], p[2]);
    case ImageUtils::kPhotometricBGR:
      return ImageUtils::luminance(p[2], p[1], p[0]);
    default:
      return p[0];  // grey byte or the Y of YCbCr
  }
}

}  // namespace

// The black level is the mean minus the mean absolute deviation of the pixels darker than 128. If
// half the dark pixels are 20 and half are 40, the mean is 30, the deviation 10 and black 20. The
// scale is then 255/235, so 20 maps to 0, 40 to 21 and 255 to 255.
bool blackCompensation(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                       int32_t height, int32_t photometric) {
  if (uint32_t(photometric) >= ImageUtils::kColorPhotometricCount) {
    ORV_THROW("Orvane::DjVu::Imaging::blackCompensation", errOperationFailed,
              String::format("Imaging::blackCompensation: Unknown photometric! PM=%u", uint32_t(photometric)));
  }
  const int32_t bpp = ImageUtils::colorBpp(photometric);
  // The counts are 64-bit so that they cannot overflow on large images.
  uint64_t hist[kDarkBins] = {};
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = src + ptrdiff_t(y) * srcStride;
    for (int32_t x = 0; x < width; ++x, p += bpp) {
      const int32_t l = luminance(p, photometric);
      if (l < kDarkBins) ++hist[l];
    }
  }
  uint64_t count = 0, sum = 0;
  for (int32_t b = 0; b < kDarkBins; ++b) {
    count += hist[b];
    sum += hist[b] * uint64_t(b);
  }
  if (count == 0) return false;
  // Integer division truncates the mean. Because every counted luminance is below 128, black is
  // also below 128 and 255 − black is never 0.
  const int64_t mean = int64_t(sum / count);
  uint64_t spread = 0;
  for (int32_t b = 0; b < kDarkBins; ++b) spread += hist[b] * uint64_t(b > mean ? b - mean : mean - b);
  const int64_t black = mean - int64_t(spread / count);
  if (black <= 0) return false;

  // One table for every byte that carries light: (byte - black) × scale in single precision, clamped, truncated.
  const float scale = float(255.0 / double(255 - black));
  uint8_t map[256];
  for (int32_t v = 0; v < 256; ++v) {
    // Bytes at or below black become 0; the clamp keeps float rounding from going past 255.
    float f = float(v - black) * scale;
    if (f < 0.0f) f = 0.0f;
    if (f > 255.0f) f = 255.0f;
    map[v] = uint8_t(int32_t(f));
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = src + ptrdiff_t(y) * srcStride;
    uint8_t* q = dst + ptrdiff_t(y) * dstStride;
    // Grey maps its one byte and YCbCr maps only Y, copying the chroma. RGB and BGR put all 3 ×
    // width bytes through the same table.
    if (photometric == ImageUtils::kPhotometricGray) {
      for (int32_t x = 0; x < width; ++x) q[x] = map[p[x]];
    } else if (photometric == ImageUtils::kPhotometricYCbCr) {
      for (int32_t x = 0; x < width; ++x, p += 3, q += 3) {
        q[0] = map[p[0]];
        q[1] = p[1];
        q[2] = p[2];
      }
    } else {
      for (int32_t i = 0; i < 3 * width; ++i) q[i] = map[p[i]];
    }
  }
  return true;
}

}  // namespace Orvane::DjVu::Imaging

namespace _Orv_Internal_NS_ {

namespace {

// One 8-byte expansion of every packed byte: bit 7 first, set bits give `white`.
struct ExpandTable {
  uint64_t bytes[256];
  // Entry v holds pixel k in byte k, set to white when bit 0x80 >> k of v is set. With white 0xFF,
  // v = 0xA0 gives 0x0000000000FF00FF. Both tables are built at compile time.
  constexpr explicit ExpandTable(uint8_t white) : bytes() {
    for (int v = 0; v < 256; ++v) {
      uint64_t e = 0;
      for (int k = 0; k < 8; ++k) {
        if (v & (0x80 >> k)) e |= uint64_t(white) << (8 * k);
      }
      bytes[v] = e;
    }
  }
};
constexpr ExpandTable kFlagTable(1);
constexpr ExpandTable kByteTable(0xFF);

void expandBits(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                int32_t dstStride, const ExpandTable& table, uint8_t white) {
  // Width 10 gives one whole byte from the table and 2 pixels read from bits 7 and 6 of the second
  // byte, so the spare bits are never read.
  const int32_t whole = width / 8;
  const int32_t rest = width % 8;
  for (int32_t y = 0; y < height; ++y) {
    Orvane::throwIfCancelled();
    const uint8_t* s = src + ptrdiff_t(y) * srcStride;
    uint8_t* d = dst + ptrdiff_t(y) * dstStride;
    for (int32_t j = 0; j < whole; ++j, d += 8) {
      // Byte k of the table entry is pixel k; stored in memory order on a little-endian machine.
      const uint64_t e = table.bytes[s[j]];
      // A little-endian store puts byte 0 at d[0]. The big-endian branch extracts the bytes in the
      // same pixel order.
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(d, &e, 8);
      } else {
        for (int k = 0; k < 8; ++k) d[k] = uint8_t(e >> (8 * k));
      }
    }
    // The partial byte is read only when it exists, so a width that is a multiple of 8 reads no
    // byte past the row.
    const uint8_t last = rest ? s[whole] : 0;
    for (int32_t k = 0; k < rest; ++k) d[k] = (last & (0x80 >> k)) ? white : 0;
  }
}

}  // namespace

void expandBitsToFlags(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                       int32_t dstStride) {
  expandBits(src, srcStride, width, height, dst, dstStride, kFlagTable, 1);
}

void expandBitsToBytes(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                       int32_t dstStride) {
  expandBits(src, srcStride, width, height, dst, dstStride, kByteTable, 0xFF);
}

void packBytesToBits(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                     int32_t dstStride) {
  const int32_t whole = width / 8;
  const int32_t rest = width % 8;
  for (int32_t y = 0; y < height; ++y) {
    Orvane::throwIfCancelled();
    const uint8_t* s = src + ptrdiff_t(y) * srcStride;
    uint8_t* d = dst + ptrdiff_t(y) * dstStride;
    for (int32_t j = 0; j < whole; ++j, s += 8) {
      // Any non-zero byte becomes a set (white) bit, and the first pixel goes to bit 7.
      d[j] = uint8_t((s[0] != 0) << 7 | (s[1] != 0) << 6 | (s[2] != 0) << 5 | (s[3] != 0) << 4 |
                     (s[4] != 0) << 3 | (s[5] != 0) << 2 | (s[6] != 0) << 1 | (s[7] != 0));
    }
    if (rest) {
      uint32_t bits = 0;
      // The bits start from 0, so the spare bits of the last byte come out cleared; s already
      // points past the whole groups.
      for (int32_t k = 0; k < rest; ++k) bits |= uint32_t(s[k] != 0) << (7 - k);
      d[whole] = uint8_t(bits);
    }
  }
}

namespace {

// Packed erosion of one row: cur is the row itself (spare bits already forced white), up the row above (or
// all white), down the row below (or null). Left and right neighbours cross byte boundaries.
void erodePackedRow(const uint8_t* up, const uint8_t* cur, const uint8_t* down, uint8_t* out, int32_t bytes) {
  // Within a byte, the pixel to the left sits one bit higher. left moves each pixel's left
  // neighbour into its position, taking bit 0 of the previous byte for bit 7. right does the
  // mirror, taking bit 7 of the next byte. The 0xFF starts and ends make outside pixels white.
  uint32_t prev = 0xFF;  // left of the row is white
  for (int32_t j = 0; j < bytes; ++j) {
    const uint32_t b = cur[j];
    const uint32_t next = j + 1 < bytes ? cur[j + 1] : 0xFF;
    const uint32_t left = (b >> 1) | ((prev & 1) << 7);
    const uint32_t right = ((b << 1) & 0xFF) | (next >> 7);
    uint32_t v = up[j] & b & left & right;
    // A null down marks the bottom row, where the pixel below is outside and counts as white.
    if (down) v &= down[j];
    out[j] = uint8_t(v);
    prev = b;
  }
}

}  // namespace

void erodeMask(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
               int32_t height, int32_t isPacked) {
  if (width <= 0 || height <= 0) return;
  if (isPacked == 1) {
    const int32_t bytes = (width + 7) / 8;
    // Working rows with the spare bits of the last byte forced white, so the right border counts as white.
    const uint8_t spare = uint8_t(width % 8 ? 0xFF >> (width % 8) : 0);
    // Three working rows, up, current and down, are copied from src so that the spare bits can be
    // forced without writing to src.
    Orvane::ByteArray rows(uint32_t(3 * bytes), uint32_t(3 * bytes));
    uint8_t* work[3] = {rows.getBuffer(), rows.getBuffer() + bytes, rows.getBuffer() + 2 * bytes};
    auto load = [&](uint8_t* w, int32_t y) {
      std::memcpy(w, src + ptrdiff_t(y) * srcStride, size_t(bytes));
      w[bytes - 1] |= spare;
    };
    std::memset(work[0], 0xFF, size_t(bytes));
    load(work[1], 0);
    for (int32_t y = 0; y < height; ++y) {
      Orvane::throwIfCancelled();
      const bool hasDown = y + 1 < height;
      if (hasDown) load(work[2], y + 1);
      erodePackedRow(work[0], work[1], hasDown ? work[2] : nullptr, dst + ptrdiff_t(y) * dstStride, bytes);
      // The rows rotate: current becomes up, down becomes current, and the old up row is reused
      // for the next load.
      uint8_t* t = work[0];
      work[0] = work[1];
      work[1] = work[2];
      work[2] = t;
    }
    return;
  }
  // Each output byte starts as the byte above, or 0xFF on the top row, and is ANDed with its row
  // neighbours and the byte below; positions outside the image are left out.
  for (int32_t y = 0; y < height; ++y) {
    Orvane::throwIfCancelled();
    const uint8_t* cur = src + ptrdiff_t(y) * srcStride;
    const uint8_t* up = y > 0 ? cur - srcStride : nullptr;
    const uint8_t* down = y + 1 < height ? cur + srcStride : nullptr;
    uint8_t* out = dst + ptrdiff_t(y) * dstStride;
    if (up) {
      std::memcpy(out, up, size_t(width));
    } else {
      std::memset(out, 0xFF, size_t(width));
    }
    // A single-column row has no horizontal neighbours, and reading cur[1] would leave the row.
    if (width == 1) {
      out[0] &= cur[0];
    } else {
      out[0] &= cur[0] & cur[1];
      for (int32_t x = 1; x + 1 < width; ++x) out[x] &= cur[x - 1] & cur[x] & cur[x + 1];
      out[width - 1] &= cur[width - 2] & cur[width - 1];
    }
    if (down) {
      for (int32_t x = 0; x < width; ++x) out[x] &= down[x];
    }
  }
}

}  // namespace _Orv_Internal_NS_
