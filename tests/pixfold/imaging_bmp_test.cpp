// BMP files: run-length compressed ones (BI_RLE8, BI_RLE4) against PIL, and the codes that would
// leave the image; alpha in 16-bit bit fields; compressions the reader does not decode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/imaging.h"
#include "imaging_fixtures.h"

using namespace Orvane;
using namespace Orvane::DjVu::ImageFiles;
using pixfold_test::TempDir;

namespace {

// A BMP of `bits` (4 or 8) a pixel run-length compressed into `codes`, over a palette in which
// index i is red i * 15, green 255 - i * 15, blue i * 7 (16 entries for 4 bits, 256 for 8).
std::vector<uint8_t> rleBmp(int32_t width, int32_t height, uint32_t bits, const std::vector<uint8_t>& codes) {
  std::vector<uint32_t> palette;
  for (uint32_t i = 0; i < (1u << bits); ++i) {
    palette.push_back(((i * 15) & 0xFF) << 16 | ((255 - i * 15) & 0xFF) << 8 | ((i * 7) & 0xFF));
  }
  return pixfold_test::bmpFile(width, height, bits, bits == 4 ? 2 : 1, palette, codes);  // BI_RLE4, BI_RLE8
}

// Opens and decodes frame 0; on success its pixels in the frame's own layout.
HRESULT decode(const std::string& path, std::vector<uint8_t>* pixels, PixelFormat convertTo) {
  AutoPtr<ImagingFactory> factory = ImagingFactory::create();
  AutoPtr<Decoder> decoder;
  AutoPtr<Frame> frame;
  HRESULT hr = factory->createDecoderFromFilename(String(path.c_str()), &decoder);
  if (!failed(hr)) hr = decoder->getFrame(0, &frame);
  if (failed(hr)) return hr;
  AutoPtr<BitmapSource> source(frame.get());
  if (convertTo == PixelFormat::Bgr24) factory->createFormatConverter(frame.get(), &source);
  uint32_t w = 0, h = 0;
  PixelFormat format;
  source->getSize(&w, &h);
  source->getPixelFormat(&format);
  EXPECT_EQ(format, convertTo);
  const uint32_t stride = w * bytesPerPixel(format);
  pixels->assign(size_t(stride) * h, 0);
  return source->copyAllPixels(stride, pixels->size(), pixels->data());
}

std::vector<uint8_t> toRgb(std::vector<uint8_t> bgr) {
  for (size_t i = 0; i + 2 < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  return bgr;
}

TEST(ImagingBmp, RunLengthBitmapsMatchPil) {
  if (!pixfold_test::requireTool("convert")) return;
  TempDir dir;
  const std::string cd = "cd '" + dir.path() + "' && ";
  // ImageMagick writes 8-bit codes whatever the palette, filling each row up to its 32-bit padding.
  ASSERT_TRUE(pixfold_test::run(cd + "convert -size 97x83 -seed 5 plasma:fractal -depth 8 src.png && "
                                "convert src.png +dither -colors 200 -type Palette -compress RLE BMP3:rle8.bmp && "
                                "convert src.png +dither -colors 16 -type Palette -compress RLE BMP3:rle8-16.bmp"));
  // 4-bit codes by hand (PIL reads absolute blocks of an even length only): runs of two
  // alternating indices, absolute blocks, an end of line after a full row and an end of bitmap.
  pixfold_test::writeFile(dir.file("rle4.bmp"), rleBmp(12, 3, 4,
                                                       {5, 0x12, 0, 4, 0x34, 0x56, 3, 0x77, 0, 0,    // 1 2 1 2 1 3 4 5 6 7 7 7
                                                        12, 0xAB, 0, 0,                              // A B A B ...
                                                        0, 6, 0xCD, 0xEF, 0x01, 0, 6, 0x23, 0, 1}));  // C D E F 0 1 2 3 ...
  for (const char* name : {"rle8.bmp", "rle8-16.bmp", "rle4.bmp"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> ours;
    ASSERT_EQ(decode(dir.file(name), &ours, PixelFormat::Bgr24), kOk) << getLastErrorText().c_str();
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> theirs = pixfold_test::pilRgb(dir.file(name), &w, &h);
    EXPECT_EQ(toRgb(ours), theirs);
  }
}

struct RleCase {
  const char* what;
  int32_t width, height;  // a negative height stores the rows top-down
  uint32_t bits;
  std::vector<uint8_t> codes;
  std::vector<uint8_t> indices;  // the frame's indices, top row first; empty when decoding fails
};

TEST(ImagingBmp, RunLengthCodesStayInsideTheImage) {
  const RleCase cases[] = {
      {"a delta skips pixels, which keep index 0", 4, 3, 8, {2, 5, 0, 2, 1, 1, 1, 7, 0, 0, 4, 9, 0, 1},
       {9, 9, 9, 9, 0, 0, 0, 7, 5, 5, 0, 0}},
      {"an early end of bitmap leaves the rest at index 0", 3, 2, 8, {3, 4, 0, 1}, {0, 0, 0, 4, 4, 4}},
      {"an odd 4-bit absolute block is padded to 16 bits", 5, 2, 4, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 5, 0x66},
       {6, 6, 6, 6, 6, 1, 2, 3, 4, 5}},
      {"top-down rows", 2, -2, 8, {2, 1, 0, 0, 2, 2}, {1, 1, 2, 2}},
      {"a complete image may end without an end of bitmap", 4, 1, 8, {4, 3}, {3, 3, 3, 3}},
      {"a run past the padded row", 4, 1, 8, {5, 1, 0, 1}, {}},
      {"an absolute block past the padded row", 4, 1, 8, {0, 6, 1, 2, 3, 4, 5, 6}, {}},
      {"a delta past the right edge", 4, 2, 8, {0, 2, 5, 0}, {}},
      {"a delta past the last row", 4, 2, 8, {0, 2, 0, 3}, {}},
      {"codes after the last row", 4, 1, 8, {4, 1, 0, 0, 1, 1}, {}},
      {"data cut inside an absolute block", 8, 1, 8, {0, 6, 1, 2}, {}},
      {"data that ends before the last row", 4, 2, 8, {4, 1, 0, 0}, {}},
      {"8-bit codes in a 4-bit bitmap", 4, 1, 4, {4, 0x11}, {}},
  };
  TempDir dir;
  for (const RleCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = rleBmp(c.width, c.height, c.bits, c.codes);
    if (std::string(c.what) == "8-bit codes in a 4-bit bitmap") bytes[30] = 1;  // BI_RLE8 over 4 bits
    const std::string path = dir.file("case.bmp");
    pixfold_test::writeFile(path, bytes);
    std::vector<uint8_t> indices;
    const HRESULT hr = decode(path, &indices, PixelFormat::Indexed8);
    if (c.indices.empty()) {
      EXPECT_TRUE(failed(hr));
      EXPECT_EQ(std::string(getLastErrorText().c_str()).rfind(path + ": ", 0), 0u) << getLastErrorText().c_str();
    } else {
      ASSERT_EQ(hr, kOk) << getLastErrorText().c_str();
      EXPECT_EQ(indices, c.indices);
    }
  }
}

// A BMP whose header is `headerBytes` long (40; 64, the OS/2 2.x one; 108 or 124) at 2835 dots a
// metre, with `masks` (red, green, blue, alpha) inside the header from byte 40 on, or after a 40-byte
// one (three for BI_BITFIELDS, four for BI_ALPHABITFIELDS), then `palette` (0x00RRGGBB) and `data`.
std::vector<uint8_t> headedBmp(uint32_t headerBytes, int32_t width, int32_t height, uint32_t bits, uint32_t compression,
                               const std::vector<uint32_t>& masks, const std::vector<uint32_t>& palette,
                               const std::vector<uint8_t>& data) {
  std::vector<uint8_t> dib;
  pixfold_test::put32le(dib, headerBytes);
  pixfold_test::put32le(dib, uint32_t(width));
  pixfold_test::put32le(dib, uint32_t(height));
  pixfold_test::put16le(dib, 1);
  pixfold_test::put16le(dib, bits);
  for (uint32_t v : {compression, uint32_t(data.size()), 2835u, 2835u, uint32_t(palette.size()), 0u}) {
    pixfold_test::put32le(dib, v);
  }
  if (headerBytes == 40) {
    for (size_t i = 0; i < masks.size() && i < (compression == 6 ? 4u : 3u); ++i) pixfold_test::put32le(dib, masks[i]);
  } else {
    for (size_t i = 0; i < masks.size() && dib.size() + 4 <= headerBytes; ++i) pixfold_test::put32le(dib, masks[i]);
    dib.resize(headerBytes, 0);
  }
  for (uint32_t rgb : palette) pixfold_test::put32le(dib, rgb);
  const uint32_t offset = 14 + uint32_t(dib.size());
  std::vector<uint8_t> b = {'B', 'M'};
  pixfold_test::put32le(b, offset + uint32_t(data.size()));
  pixfold_test::put32le(b, 0);
  pixfold_test::put32le(b, offset);
  b.insert(b.end(), dib.begin(), dib.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A channel's 8-bit value in a bit field of `mask`, exact for 0 and 255 and for the multiples of
// 255 / (2^bits - 1) the picture below uses.
uint32_t inField(uint8_t value, uint32_t mask) {
  uint32_t shift = 0, top = mask;
  while (!(top & 1)) top >>= 1, ++shift;
  return (uint32_t(value) * top + 127) / 255 << shift;
}

struct AlphaLayout {
  const char* what;
  uint32_t headerBytes, compression;
  std::vector<uint32_t> masks;  // red, green, blue, alpha
};

// 16-bit pixels with an alpha field are composited over white, as 32-bit ones are: each layout
// against ImageMagick's decoding of a 32-bit BMP of the same picture.
TEST(ImagingBmp, SixteenBitAlphaIsCompositedAsThirtyTwoBitAlphaIs) {
  if (!pixfold_test::requireTool("convert")) return;
  // Opaque, clear and half-covered colours, all exact in 4 bits (136 = 8 x 17) and at 0 and 255 in any width.
  struct Rgba {
    uint8_t r, g, b, a;
  };
  const std::vector<std::vector<Rgba>> picture = {
      {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 255}, {255, 255, 255, 0}, {0, 0, 0, 255}},
      {{0, 0, 0, 136}, {255, 0, 255, 136}, {0, 255, 255, 255}, {255, 255, 0, 0}, {255, 0, 0, 136}},
  };
  const std::vector<AlphaLayout> layouts = {
      {"4444 in a version 5 header", 124, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}},
      {"1924 in a version 4 header", 108, 3, {0x8000, 0x7FC0, 0x0030, 0x000F}},
      {"4444 under BI_ALPHABITFIELDS", 40, 6, {0x00F0, 0x000F, 0xF000, 0x0F00}},
  };
  const std::vector<uint32_t> rgba32 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  TempDir dir;
  for (const AlphaLayout& l : layouts) {
    SCOPED_TRACE(l.what);
    const int32_t w = int32_t(picture[0].size()), h = int32_t(picture.size());
    std::vector<uint8_t> data16, data32;
    for (auto row = picture.rbegin(); row != picture.rend(); ++row) {  // bottom-up
      for (const Rgba& p : *row) {
        pixfold_test::put16le(data16, inField(p.r, l.masks[0]) | inField(p.g, l.masks[1]) | inField(p.b, l.masks[2]) |
                                          inField(p.a, l.masks[3]));
        pixfold_test::put32le(data32, uint32_t(p.a) << 24 | uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b);
      }
      data16.resize((data16.size() + 3) / 4 * 4, 0);
    }
    pixfold_test::writeFile(dir.file("a16.bmp"), headedBmp(l.headerBytes, w, h, 16, l.compression, l.masks, {}, data16));
    pixfold_test::writeFile(dir.file("a32.bmp"), headedBmp(124, w, h, 32, 3, rgba32, {}, data32));
    std::vector<uint8_t> ours;
    ASSERT_EQ(decode(dir.file("a16.bmp"), &ours, PixelFormat::Bgr24), kOk) << getLastErrorText().c_str();
    uint32_t mw = 0, mh = 0;
    const std::vector<uint8_t> theirs = pixfold_test::magickRgb(dir.file("a32.bmp"), 0, &mw, &mh);
    ASSERT_EQ(theirs.size(), ours.size());
    const std::vector<uint8_t> rgb = toRgb(ours);
    for (size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(rgb[i], theirs[i], 1) << "byte " << i;
  }
}

struct RefusedCompression {
  const char* what;
  uint32_t headerBytes, bits, compression;
  const char* text;
};

// A compression the reader does not decode is refused naming the file and the compression: OS/2's
// Huffman 1-D bilevel rows (compression 3, under its own header or a 40-byte one) are not bit
// fields, which only 16- and 32-bit pixels have.
TEST(ImagingBmp, CompressionsItDoesNotDecodeAreRefusedNamingThem) {
  const RefusedCompression cases[] = {
      {"Huffman 1-D under the OS/2 2.x header", 64, 1, 3, "BMP compression 3 (Huffman 1-D) is not supported"},
      {"Huffman 1-D under a 40-byte header", 40, 1, 3, "BMP compression 3 (Huffman 1-D) is not supported"},
      {"8-bit pixels in bit fields", 40, 8, 3, "BMP compression 3 (Huffman 1-D) is not supported"},
      {"OS/2 run lengths of 24 bits", 64, 24, 4, "BMP compression 4 (RLE24) is not supported"},
      {"JPEG", 40, 24, 4, "BMP compression 4 (JPEG) is not supported"},
      {"PNG", 124, 24, 5, "BMP compression 5 (PNG) is not supported"},
  };
  TempDir dir;
  for (const RefusedCompression& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> palette;
    if (c.bits <= 8) {
      for (uint32_t i = 0; i < (1u << c.bits); ++i) palette.push_back(i * 0x010101 * (255 / ((1u << c.bits) - 1)));
    }
    // Rows enough for 16 x 8 pixels at any of the depths, as coded data of some other scheme.
    const std::vector<uint8_t> data(16 * 8 * 3, 0x5A);
    const std::string path = dir.file("case.bmp");
    pixfold_test::writeFile(path, headedBmp(c.headerBytes, 16, 8, c.bits, c.compression, {0xFF0000, 0xFF00, 0xFF},
                                            palette, data));
    std::vector<uint8_t> pixels;
    EXPECT_EQ(decode(path, &pixels, PixelFormat::Bgr24), kErrUnsupported);
    EXPECT_EQ(std::string(getLastErrorText().c_str()), path + ": " + c.text);
  }
}

}  // namespace
