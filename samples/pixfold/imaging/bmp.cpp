// Windows bitmap files: 1, 4, 8, 16, 24 and 32 bits, bottom-up and top-down, with bit fields (an
// alpha field of 16 or 32 bits gives RGBA), and run-length compressed 4- and 8-bit ones. A 1-bit
// bitmap whose two colours are black and white is read as black and white; other palettes give
// palette indices.
#include <algorithm>
#include <cstring>

#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kCoreHeaderBytes = 12;   // OS/2 1.x header: 16-bit sizes, 3-byte palette entries
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kOs2InfoHeaderBytes = 64;  // OS/2 2.x header, whose compressions 3 and 4 are its own
constexpr uint32_t kMaxHeaderBytes = 124;   // version 5 header
constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4, kBiPng = 5, kBiAlphaBitfields = 6;
// OS/2 2.x writes Huffman 1-D coded bilevel rows as compression 3, the number of bit fields, which
// only 16- and 32-bit pixels can have; and 24-bit run lengths as 4.
constexpr uint32_t kOs2Huffman1D = 3, kOs2Rle24 = 4;
// Run-length codes: two bytes; a zero count escapes to an end of line, the end of the bitmap, a
// delta, or an absolute block of 3 to 255 indices.
constexpr uint32_t kRleCodeBytes = 2;
constexpr uint32_t kRleEndOfLine = 0, kRleEndOfBitmap = 1, kRleFirstLiteral = 3;
constexpr uint32_t kMaxRleLiteralBytes = 256;  // 255 indices, padded to an even count

inline uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Shift and width of a bit-field mask, to scale its value to 8 bits.
struct Field {
  uint32_t mask = 0, shift = 0, bits = 0;
  explicit Field(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!(m & 1)) {
      m >>= 1;
      ++shift;
    }
    while (m & 1) {
      m >>= 1;
      ++bits;
    }
  }
  uint8_t get(uint32_t v) const {
    if (!bits) return 0;
    const uint32_t x = (v & mask) >> shift;
    const uint32_t top = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    return uint8_t((uint64_t(x) * 255 + top / 2) / top);
  }
};

// The palette colour of index i as the format converter reads it: an index past the palette is
// opaque black.
uint32_t paletteColour(const SimpleArray<uint32_t>& palette, uint32_t i) {
  return i < palette.getSize() ? palette[i] : packRgba(0, 0, 0, 255);
}

// The index (0 or 1) that is white when the two colours of a 1-bit palette are black and white,
// else -1.
int blackWhiteIndex(const SimpleArray<uint32_t>& palette) {
  const uint32_t black = packRgba(0, 0, 0, 255), white = packRgba(255, 255, 255, 255);
  const uint32_t c0 = paletteColour(palette, 0), c1 = paletteColour(palette, 1);
  if (c0 == black && c1 == white) return 1;
  if (c0 == white && c1 == black) return 0;
  return -1;
}

// The first `width` bits of a stored row as a black-and-white row (1 = white), inverted when index
// 0 is the white one; the bits past the width are cleared.
void copyBits(const uint8_t* src, uint32_t width, bool invert, uint8_t* dst) {
  const uint32_t bytes = (width + 7) / 8;
  if (invert) {
    for (uint32_t i = 0; i < bytes; ++i) dst[i] = uint8_t(~src[i]);
  } else {
    std::memcpy(dst, src, bytes);
  }
  if (width & 7) dst[bytes - 1] &= uint8_t(0xFF00 >> (width & 7));
}

// The name of a compression this reader does not decode, or null.
const char* compressionName(uint32_t compression, bool os2) {
  if (os2 && compression == kOs2Huffman1D) return "Huffman 1-D";
  if (os2 && compression == kOs2Rle24) return "RLE24";
  if (compression == kBiJpeg) return "JPEG";
  if (compression == kBiPng) return "PNG";
  return nullptr;
}

class BmpDecoder : public SingleFrameDecoder {
 public:
  explicit BmpDecoder(InputFile* file) : SingleFrameDecoder(file) {}
  const char* getFormatName() const override { return "BMP"; }

 protected:
  HRESULT bad(const char* what) const { return fail(kErrBadImage, String::format("%s: %s", file_->name().c_str(), what)); }

  HRESULT decode(AutoPtr<MemoryFrame>* out) override {
    uint8_t head[kFileHeaderBytes + kMaxHeaderBytes] = {};
    if (!file_->readAt(0, head, kFileHeaderBytes + 4)) return bad("truncated BMP header");
    const uint32_t dataOffset = le32(head + 10);
    const uint32_t dibBytes = le32(head + 14);
    if (dibBytes < kCoreHeaderBytes || dibBytes > kMaxHeaderBytes) return bad("unknown BMP header size");
    if (!file_->readAt(kFileHeaderBytes, head + kFileHeaderBytes, dibBytes)) return bad("truncated BMP header");
    const uint8_t* d = head + kFileHeaderBytes;
    int64_t width, height;
    uint32_t bits, compression = kBiRgb, colours = 0, paletteEntryBytes = 4;
    Resolution res;
    if (dibBytes == kCoreHeaderBytes) {
      width = le16(d + 4);
      height = int16_t(le16(d + 6));
      bits = le16(d + 10);
      paletteEntryBytes = 3;
    } else {
      if (dibBytes < kInfoHeaderBytes) return bad("unknown BMP header size");
      width = int32_t(le32(d + 4));
      height = int32_t(le32(d + 8));
      bits = le16(d + 14);
      compression = le32(d + 16);
      const int32_t xppm = int32_t(le32(d + 24)), yppm = int32_t(le32(d + 28));
      res = Resolution::fromDotsPerMetre(xppm, yppm);
      colours = le32(d + 32);
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0) return fail(kErrBadHeader, String::format("%s: bad BMP size", file_->name().c_str()));
    const bool rle = compression == kBiRle4 || compression == kBiRle8;
    if (rle && bits != (compression == kBiRle4 ? 4u : 8u)) {
      return fail(kErrBadHeader, String::format("%s: BMP run-length compression %u with %u bits a pixel", file_->name().c_str(),
                                                compression, bits));
    }
    const bool os2 = dibBytes == kOs2InfoHeaderBytes || (compression == kBiBitfields && bits < 16);
    const bool bitFields = !os2 && (compression == kBiBitfields || compression == kBiAlphaBitfields);
    if (!rle && compression != kBiRgb && !bitFields) {
      const char* name = compressionName(compression, os2);
      return fail(kErrUnsupported, name ? String::format("%s: BMP compression %u (%s) is not supported",
                                                         file_->name().c_str(), compression, name)
                                        : String::format("%s: BMP compression %u is not supported",
                                                         file_->name().c_str(), compression));
    }

    // Bit-field masks: after the 40-byte header for BI_BITFIELDS, inside the larger headers.
    uint32_t masks[4] = {0, 0, 0, 0};
    bool haveMasks = false;
    if (compression != kBiRgb && !rle) {
      if (dibBytes >= 52) {
        for (int i = 0; i < 4; ++i) masks[i] = dibBytes >= uint32_t(40 + 4 * (i + 1)) ? le32(d + 40 + 4 * i) : 0;
      } else {
        uint8_t m[16] = {};
        if (!file_->readAt(kFileHeaderBytes + dibBytes, m, compression == kBiAlphaBitfields ? 16 : 12)) return bad("truncated BMP masks");
        for (int i = 0; i < 4; ++i) masks[i] = le32(m + 4 * i);
      }
      haveMasks = true;
    } else if (bits == 16) {
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
      haveMasks = true;
    }

    PixelFormat format;
    switch (bits) {
      case 1:
      case 4:
      case 8: format = PixelFormat::Indexed8; break;
      case 16: format = masks[3] ? PixelFormat::Rgba32 : PixelFormat::Rgb24; break;
      case 24: format = PixelFormat::Bgr24; break;
      case 32: format = haveMasks ? (masks[3] ? PixelFormat::Rgba32 : PixelFormat::Rgb24) : PixelFormat::Bgr24; break;
      default: return fail(kErrUnsupported, String::format("%s: %u-bit bitmaps are not supported", file_->name().c_str(), bits));
    }
    HRESULT hr = checkFrameSize(file_->name(), uint64_t(width), uint64_t(height), format, nullptr);
    if (failed(hr)) return hr;
    const uint32_t w = uint32_t(width), h = uint32_t(height);
    const uint64_t srcRow = (uint64_t(w) * bits + 31) / 32 * 4;
    // Run-length data holds at least its end-of-bitmap code; plain rows are all there.
    const uint64_t leastData = rle ? kRleCodeBytes : srcRow * h;
    if (dataOffset > file_->size() || leastData > file_->size() - dataOffset) return bad("the BMP pixel data runs past the end of the file");

    SimpleArray<uint32_t> palette;
    if (format == PixelFormat::Indexed8) {
      const uint32_t maxColours = 1u << bits;
      if (colours == 0 || colours > maxColours) colours = maxColours;
      ByteArray pal(colours * paletteEntryBytes, colours * paletteEntryBytes);
      const uint64_t palOffset = kFileHeaderBytes + dibBytes + (compression == kBiBitfields && dibBytes == kInfoHeaderBytes ? 12 : 0);
      if (!file_->readAt(palOffset, pal.getBuffer(), pal.getSize())) return bad("truncated BMP palette");
      for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t* e = pal.getBuffer() + i * paletteEntryBytes;
        palette.add(packRgba(e[2], e[1], e[0], 255));
      }
    }
    // A 1-bit bitmap of black and white stays bits, whichever index is white.
    const int whiteIndex = bits == 1 ? blackWhiteIndex(palette) : -1;
    if (whiteIndex >= 0) format = PixelFormat::BlackWhite;
    AutoPtr<MemoryFrame> f = MemoryFrame::create(w, h, format);
    f->setResolution(res);
    if (format == PixelFormat::Indexed8) f->palette() = std::move(palette);
    if (rle) {
      hr = decodeRle(f.get(), dataOffset, compression == kBiRle4, topDown);
      if (failed(hr)) return hr;
      *out = f;
      return kOk;
    }
    const Field fr(masks[0]), fg(masks[1]), fb(masks[2]), fa(masks[3]);
    ByteArray raw{uint32_t(srcRow), uint32_t(srcRow)};
    // The rows follow each other: read through a buffer, not a system call a row.
    FileReader rows(file_.get(), dataOffset);
    for (uint32_t y = 0; y < h; ++y) {
      throwIfCancelled();
      if (!rows.read(raw.getBuffer(), srcRow)) return bad("the BMP pixel data runs past the end of the file");
      uint8_t* dst = f->row(topDown ? y : h - 1 - y);
      const uint8_t* s = raw.getBuffer();
      switch (bits) {
        case 1:
          if (whiteIndex >= 0) {
            copyBits(s, w, whiteIndex == 0, dst);
          } else {
            for (uint32_t x = 0; x < w; ++x) dst[x] = s[x >> 3] >> (7 - (x & 7)) & 1;
          }
          break;
        case 4:
          for (uint32_t x = 0; x < w; ++x) dst[x] = x & 1 ? s[x >> 1] & 0x0F : s[x >> 1] >> 4;
          break;
        case 8: std::memcpy(dst, s, w); break;
        case 24: std::memcpy(dst, s, size_t(w) * 3); break;
        case 16:
        case 32:
          if (!haveMasks) {
            for (uint32_t x = 0; x < w; ++x) std::memcpy(dst + 3 * x, s + 4 * x, 3);
            break;
          }
          for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = bits == 16 ? le16(s + 2 * x) : le32(s + 4 * x);
            uint8_t* p = dst + x * (masks[3] ? 4 : 3);
            p[0] = fr.get(v), p[1] = fg.get(v), p[2] = fb.get(v);
            if (masks[3]) p[3] = fa.get(v);
          }
          break;
      }
    }
    *out = f;
    return kOk;
  }

  // Run-length codes into palette indices (pixels no code reaches keep index 0). Rows are stored
  // bottom-up, top-down for a negative height. Codes may fill a row up to its padding to 32 bits,
  // as ImageMagick writes them; the pixels past the width are dropped. A run, an absolute block or
  // a delta that leaves the padded row or the image fails, and so does data that ends before the
  // image is complete.
  HRESULT decodeRle(MemoryFrame* f, uint64_t offset, bool four, bool topDown) const {
    const uint32_t w = f->width(), h = f->height();
    const uint32_t padded = uint32_t(four ? (uint64_t(w) * 4 + 31) / 32 * 8 : (uint64_t(w) * 8 + 31) / 32 * 4);
    FileReader r(file_.get(), offset);
    uint8_t literal[kMaxRleLiteralBytes];
    uint32_t x = 0, y = 0;
    auto rowAt = [&](uint32_t stored) { return f->row(topDown ? stored : h - 1 - stored); };
    for (;;) {
      uint8_t code[kRleCodeBytes];
      if (!r.read(code, sizeof code)) {
        // The end-of-bitmap code is optional once every row is there.
        if (y == h || (y + 1 == h && x >= w)) return kOk;
        return bad("the BMP run-length data is truncated");
      }
      const uint32_t count = code[0], value = code[1];
      if (count > 0 || value >= kRleFirstLiteral) {
        const bool run = count > 0;
        const uint32_t n = run ? count : value;
        if (y >= h || n > padded - x) return bad("a BMP run-length code runs past the end of a row");
        const uint8_t* src = nullptr;
        if (!run) {
          // Absolute block: n indices, padded to a 16-bit boundary.
          const uint32_t bytes = four ? (n + 1) / 2 : n;
          if (!r.read(literal, (bytes + 1) & ~1u)) return bad("the BMP run-length data is truncated");
          src = literal;
        }
        const uint32_t shown = x < w ? std::min(n, w - x) : 0;
        uint8_t* dst = shown ? rowAt(y) + x : nullptr;
        for (uint32_t i = 0; i < shown; ++i) {
          if (four) {
            const uint8_t pair = run ? uint8_t(value) : src[i / 2];
            dst[i] = i & 1 ? pair & 0x0F : pair >> 4;
          } else {
            dst[i] = run ? uint8_t(value) : src[i];
          }
        }
        x += n;
      } else if (value == kRleEndOfLine) {
        if (y >= h) return bad("BMP run-length rows run past the end of the image");
        x = 0;
        ++y;
      } else if (value == kRleEndOfBitmap) {
        return kOk;
      } else {  // delta: right and down
        uint8_t step[2];
        if (!r.read(step, sizeof step)) return bad("the BMP run-length data is truncated");
        if (step[0] > padded - x || step[1] > h - y) return bad("a BMP run-length delta moves past the image");
        x += step[0];
        y += step[1];
      }
    }
  }
};

}  // namespace

HRESULT openBmpDecoder(InputFile* file, AutoPtr<Decoder>* out) {
  *out = AutoPtr<Decoder>(new BmpDecoder(file));
  return kOk;
}

}  // namespace Orvane::DjVu::ImageFiles
