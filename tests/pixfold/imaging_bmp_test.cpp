// Run-length compressed BMP files (BI_RLE8, BI_RLE4): against PIL, and the codes that would leave
// the image.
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

}  // namespace
