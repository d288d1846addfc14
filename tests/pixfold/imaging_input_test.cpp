// Resolutions, colour profiles and hostile or broken input files of the image-file layer.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "imaging/imaging.h"
#include "djv_resample.h"
#include "imaging_fixtures.h"

using namespace Orvane;
using namespace Orvane::DjVu::ImageFiles;
using pixfold_test::TempDir;

namespace {

// Opens a file and decodes frame 0 completely; the first failure's code, or kOk.
HRESULT decodeFirstFrame(const std::string& path, AutoPtr<Frame>* out = nullptr) {
  AutoPtr<ImagingFactory> factory = ImagingFactory::create();
  AutoPtr<Decoder> decoder;
  HRESULT hr = factory->createDecoderFromFilename(String(path.c_str()), &decoder);
  if (failed(hr)) return hr;
  uint32_t count = 0;
  hr = decoder->getFrameCount(&count);
  if (failed(hr)) return hr;
  for (uint32_t i = 0; i < count; ++i) {
    AutoPtr<Frame> frame;
    hr = decoder->getFrame(i, &frame);
    if (failed(hr)) return hr;
    AutoPtr<BitmapSource> bgr;
    hr = factory->createFormatConverter(frame.get(), &bgr);
    if (failed(hr)) return hr;
    uint32_t w, h;
    bgr->getSize(&w, &h);
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    hr = bgr->copyAllPixels(w * 3, pixels.size(), pixels.data());
    if (failed(hr)) return hr;
    if (out && i == 0) *out = frame;
  }
  return kOk;
}

struct ResolutionRow {
  const char* name;
  const char* options;  // ImageMagick options; OUT is the file
  double dpiX, dpiY;    // 0: unreadable
};

const ResolutionRow kResolutions[] = {
    {"res.tif", "-units PixelsPerCentimeter -density 118x59", 118 * 2.54, 59 * 2.54},
    {"res-inch.tif", "-units PixelsPerInch -density 300x150", 300, 150},
    {"res-none.tif", "-units Undefined -density 72", 0, 0},
    {"res.png", "-units PixelsPerInch -density 300", 11811 * 0.0254, 11811 * 0.0254},
    {"res-none.png", "-strip", 0, 0},
    {"res-dpi.jpg", "-units PixelsPerInch -density 200x100", 200, 100},
    {"res-dpcm.jpg", "-units PixelsPerCentimeter -density 80", 80 * 2.54, 80 * 2.54},
    {"res-aspect.jpg", "-units Undefined -density 2x1", 0, 0},
    {"res.bmp", "-units PixelsPerInch -density 300 BMP3", 11811 * 0.0254, 11811 * 0.0254},
    {"res.pnm", "PPM", 0, 0},
};

TEST(ImagingResolution, ReadFromEveryContainer) {
  if (!pixfold_test::requireTool("convert")) return;
  TempDir dir;
  for (const ResolutionRow& row : kResolutions) {
    SCOPED_TRACE(row.name);
    std::string options = row.options;
    std::string prefix;
    // A trailing coder name ("BMP3", "PPM") forces the container.
    const size_t space = options.rfind(' ');
    const std::string last = space == std::string::npos ? options : options.substr(space + 1);
    if (last == "BMP3" || last == "PPM") {
      prefix = last + ":";
      options = space == std::string::npos ? "" : options.substr(0, space);
    }
    const std::string file = dir.file(row.name);
    ASSERT_TRUE(pixfold_test::run("convert -size 8x8 xc:gray " + options + " " + prefix + "'" + file + "'"));
    AutoPtr<Frame> frame;
    ASSERT_FALSE(failed(decodeFirstFrame(file, &frame))) << getLastErrorText().c_str();
    double x = 0, y = 0;
    const HRESULT hr = frame->getResolution(&x, &y);
    if (row.dpiX == 0) {
      EXPECT_TRUE(failed(hr)) << "read " << x << "x" << y;
    } else {
      ASSERT_FALSE(failed(hr));
      EXPECT_NEAR(x, row.dpiX, 0.01);
      EXPECT_NEAR(y, row.dpiY, 0.01);
    }
  }
}

// A PNG chunk with its CRC.
void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  auto be32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
  };
  be32(uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  be32(uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

std::vector<uint8_t> pngBomb() {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr = {0, 0, 0xEA, 0x60, 0, 0, 0xEA, 0x60, 8, 0, 0, 0, 0};  // 60000 x 60000 grey
  pngChunk(png, "IHDR", ihdr);
  std::vector<uint8_t> idat(100 * 1024, 0);
  pngChunk(png, "IDAT", idat);
  pngChunk(png, "IEND", {});
  return png;
}

// A little-endian TIFF with one directory: 1 x 2^20 rows of one strip each, whose strip tables
// point far past the end of the file.
std::vector<uint8_t> tiffHugeStripCount() {
  std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto le16 = [&](uint16_t v) {
    t.push_back(uint8_t(v));
    t.push_back(uint8_t(v >> 8));
  };
  auto le32 = [&](uint32_t v) {
    for (int s = 0; s < 32; s += 8) t.push_back(uint8_t(v >> s));
  };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    le16(tag);
    le16(type);
    le32(count);
    le32(value);
  };
  const uint32_t rows = 1u << 20;
  le16(8);
  entry(256, 3, 1, 1);           // width
  entry(257, 4, 1, rows);        // height
  entry(258, 3, 1, 8);           // bits per sample
  entry(262, 3, 1, 1);           // min-is-black
  entry(273, 4, rows, 0x10000);  // strip offsets, out of the file
  entry(277, 3, 1, 1);           // samples per pixel
  entry(278, 4, 1, 1);           // rows per strip
  entry(279, 4, rows, 0x20000);  // strip byte counts, out of the file
  le32(0);
  return t;
}

TEST(ImagingBadInput, EveryBrokenFileIsAClearError) {
  for (const char* tool : {"convert", "cwebp"}) {
    if (!pixfold_test::requireTool(tool)) return;
  }
  TempDir dir;
  const std::string src = dir.file("src.png");
  ASSERT_TRUE(pixfold_test::run("convert -size 97x83 -seed 5 plasma:fractal -depth 8 '" + src + "'"));
  struct Made {
    const char* name;
    const char* command;
  } made[] = {
      {"full.jpg", "convert SRC -quality 85 OUT"},
      {"full.png", "convert SRC OUT"},
      {"full.tif", "convert SRC -compress LZW OUT"},
      {"full.gif", "convert SRC OUT"},
      {"full.webp", "cwebp -quiet SRC -o OUT"},
      {"full.bmp", "convert SRC BMP3:OUT"},
      {"full.ppm", "convert SRC PPM:OUT"},
      {"rle.bmp", "convert SRC -colors 16 -type Palette -compress RLE BMP3:OUT"},
  };
  for (const Made& m : made) {
    std::string cmd = m.command;
    cmd.replace(cmd.find("SRC"), 3, "'" + src + "'");
    cmd.replace(cmd.find("OUT"), 3, "'" + dir.file(m.name) + "'");
    if (cmd.rfind("convert ", 0) == 0) cmd.insert(8, "+dither ");  // dithering is slow and not needed
    ASSERT_TRUE(pixfold_test::run(cmd));
  }
  std::vector<std::string> bad;
  for (const char* full : {"full.jpg", "full.png", "full.tif", "full.gif", "full.webp", "full.bmp", "full.ppm"}) {
    std::vector<uint8_t> bytes = pixfold_test::readFile(dir.file(full));
    ASSERT_GT(bytes.size(), 64u);
    bytes.resize(bytes.size() / 2);
    const std::string name = dir.file(std::string("truncated-") + full);
    pixfold_test::writeFile(name, bytes);
    bad.push_back(name);
  }
  bad.push_back(dir.file("rle.bmp"));
  pixfold_test::writeFile(dir.file("text.txt"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', '\n'}));
  bad.push_back(dir.file("text.txt"));
  pixfold_test::writeFile(dir.file("empty.png"), {});
  bad.push_back(dir.file("empty.png"));
  pixfold_test::writeFile(dir.file("bomb.png"), pngBomb());
  bad.push_back(dir.file("bomb.png"));
  const std::string pnmBomb = "P5\n60000 60000\n255\n";
  pixfold_test::writeFile(dir.file("bomb.pgm"), std::vector<uint8_t>(pnmBomb.begin(), pnmBomb.end()));
  bad.push_back(dir.file("bomb.pgm"));
  pixfold_test::writeFile(dir.file("strips.tif"), tiffHugeStripCount());
  bad.push_back(dir.file("strips.tif"));
  ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
  bad.push_back(dir.file("fifo.png"));
  bad.push_back(dir.file("missing.png"));

  for (const std::string& path : bad) {
    SCOPED_TRACE(path);
    const HRESULT hr = decodeFirstFrame(path);
    EXPECT_TRUE(failed(hr));
    const String text = getLastErrorText();
    EXPECT_NE(text.indexOf(String(path.c_str())), kStringNotFound) << "the error names the file: " << text.c_str();
  }
}

TEST(ImagingBadInput, BombsFailBeforeAllocating) {
  TempDir dir;
  pixfold_test::writeFile(dir.file("bomb.png"), pngBomb());
  EXPECT_EQ(decodeFirstFrame(dir.file("bomb.png")), kErrTooLarge);
  EXPECT_NE(getLastErrorText().indexOf(String(Utf8Str("60000x60000"))), kStringNotFound) << getLastErrorText().c_str();
}

TEST(ImagingColour, EmbeddedProfileGoesToSrgb) {
  if (!pixfold_test::requireTool("convert")) return;
  TempDir dir;
  // An sRGB profile made by lcms2 itself: transforming through it must keep the pixels.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsUInt32Number bytes = 0;
  cmsSaveProfileToMem(srgb, nullptr, &bytes);
  std::vector<uint8_t> icc(bytes);
  cmsSaveProfileToMem(srgb, icc.data(), &bytes);
  cmsCloseProfile(srgb);
  pixfold_test::writeFile(dir.file("srgb.icc"), icc);
  const std::string file = dir.file("profiled.png");
  ASSERT_TRUE(pixfold_test::run("convert -size 16x8 gradient:red-blue -alpha set -channel A -evaluate set 60% +channel -profile '" +
                                dir.file("srgb.icc") + "' PNG32:'" + file + "'"));
  AutoPtr<ImagingFactory> factory = ImagingFactory::create();
  AutoPtr<Decoder> decoder;
  ASSERT_FALSE(failed(factory->createDecoderFromFilename(String(file.c_str()), &decoder)));
  AutoPtr<Frame> frame;
  ASSERT_FALSE(failed(decoder->getFrame(0, &frame)));
  ASSERT_EQ(frame->getColorContextCount(), 1u);
  AutoPtr<ColorContext> from, to;
  ASSERT_FALSE(failed(frame->getColorContext(0, &from)));
  ASSERT_FALSE(failed(factory->createColorContextFromExifColorSpace(1, &to)));
  AutoPtr<BitmapSource> transformed, converted;
  ASSERT_FALSE(failed(factory->createColorTransform(frame.get(), from.get(), to.get(), &transformed)));
  ASSERT_FALSE(failed(factory->createFormatConverter(frame.get(), &converted)));
  PixelFormat format;
  transformed->getPixelFormat(&format);
  EXPECT_EQ(format, PixelFormat::Bgr24);
  std::vector<uint8_t> a(16 * 8 * 3), b(16 * 8 * 3);
  ASSERT_FALSE(failed(transformed->copyAllPixels(48, a.size(), a.data())));
  ASSERT_FALSE(failed(converted->copyAllPixels(48, b.size(), b.data())));
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  EXPECT_LE(worst, 2) << "an sRGB profile keeps the composited pixels";

  // A profile that lcms2 cannot read is ignored: the pixels come through the plain conversion.
  class JunkContext : public ColorContext {
   public:
    JunkContext() {
      for (int i = 0; i < 200; ++i) bytes_.add(uint8_t(0x5A));
    }
    const ByteArray& getProfile() const override { return bytes_; }
    bool isSrgb() const override { return false; }

   private:
    ByteArray bytes_;
  };
  AutoPtr<ColorContext> junk(new JunkContext);
  AutoPtr<BitmapSource> fallback;
  ASSERT_FALSE(failed(factory->createColorTransform(frame.get(), junk.get(), to.get(), &fallback)));
  std::vector<uint8_t> c(16 * 8 * 3);
  ASSERT_FALSE(failed(fallback->copyAllPixels(48, c.size(), c.data())));
  EXPECT_EQ(c, b);
}

}  // namespace

namespace {

TEST(ImagingScaler, BlackAndWhiteStaysBitonalAndColourMatchesTheResampler) {
  if (!pixfold_test::requireTool("convert")) return;
  TempDir dir;
  ASSERT_TRUE(pixfold_test::run("convert -size 41x29 -seed 9 plasma:fractal -depth 8 '" + dir.file("c.png") + "'"));
  ASSERT_TRUE(pixfold_test::run("convert '" + dir.file("c.png") + "' -threshold 50% -compress Group4 '" + dir.file("b.tif") + "'"));
  AutoPtr<ImagingFactory> factory = ImagingFactory::create();

  // Black and white scaled x2: still BlackWhite, and equal to the thresholded grey resampling.
  AutoPtr<Decoder> decoder;
  AutoPtr<Frame> frame;
  ASSERT_FALSE(failed(factory->createDecoderFromFilename(String(dir.file("b.tif").c_str()), &decoder)));
  ASSERT_FALSE(failed(decoder->getFrame(0, &frame)));
  AutoPtr<BitmapSource> scaled;
  ASSERT_FALSE(failed(factory->createBitmapScaler(frame.get(), 82, 58, &scaled)));
  PixelFormat format;
  scaled->getPixelFormat(&format);
  EXPECT_EQ(format, PixelFormat::BlackWhite);
  uint32_t w = 0, h = 0;
  scaled->getSize(&w, &h);
  EXPECT_EQ(w, 82u);
  EXPECT_EQ(h, 58u);
  std::vector<uint8_t> bits(11 * 58), srcBits(6 * 29), grey(41 * 29), greyScaled(82 * 58);
  ASSERT_FALSE(failed(scaled->copyAllPixels(11, bits.size(), bits.data())));
  ASSERT_FALSE(failed(frame->copyAllPixels(6, srcBits.size(), srcBits.data())));
  for (uint32_t y = 0; y < 29; ++y)
    for (uint32_t x = 0; x < 41; ++x) grey[y * 41 + x] = (srcBits[y * 6 + x / 8] >> (7 - x % 8) & 1) ? 255 : 0;
  DjVu::Imaging::Rect all;
  all.width = 82;
  all.height = 58;
  DjVu::Imaging::resample(2, grey.data(), 41, 41, 29, greyScaled.data(), 82, 82, 58, all);
  int mismatches = 0;
  for (uint32_t y = 0; y < 58; ++y)
    for (uint32_t x = 0; x < 82; ++x) mismatches += ((bits[y * 11 + x / 8] >> (7 - x % 8) & 1) != 0) != (greyScaled[y * 82 + x] >= 128);
  EXPECT_EQ(mismatches, 0);

  // RGB scaled x1.5 equals the resampler on the same pixels.
  ASSERT_FALSE(failed(factory->createDecoderFromFilename(String(dir.file("c.png").c_str()), &decoder)));
  ASSERT_FALSE(failed(decoder->getFrame(0, &frame)));
  frame->getPixelFormat(&format);
  ASSERT_EQ(format, PixelFormat::Rgb24);
  ASSERT_FALSE(failed(factory->createBitmapScaler(frame.get(), 61, 43, &scaled)));
  std::vector<uint8_t> rgb(41 * 29 * 3), mine(61 * 43 * 3), theirs(61 * 43 * 3);
  ASSERT_FALSE(failed(frame->copyAllPixels(41 * 3, rgb.size(), rgb.data())));
  ASSERT_FALSE(failed(scaled->copyAllPixels(61 * 3, mine.size(), mine.data())));
  DjVu::Imaging::Rect rect;
  rect.width = 61;
  rect.height = 43;
  DjVu::Imaging::resample(0, rgb.data(), 41 * 3, 41, 29, theirs.data(), 61 * 3, 61, 43, rect);
  EXPECT_EQ(mine, theirs);
}

}  // namespace
