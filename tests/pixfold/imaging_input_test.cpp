// Resolutions, colour profiles and hostile or broken input files of the image-file layer.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "imaging/imaging.h"
#include "imaging/imaging_internal.h"
#include "djv_resample.h"
#include "imaging_fixtures.h"
#include "orv_cancel.h"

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
  // Every frame the decoder reports, not only frame 0, is pulled through the format converter at 3
  // bytes a pixel, so a failure in any frame is returned. out receives frame 0 only once all its
  // pixels have been copied.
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

// One container, and how ImageMagick is told to write its resolution.
struct ResolutionRow {
  const char* name;
  const char* options;  // ImageMagick options; OUT is the file
  double dpiX, dpiY;    // 0: unreadable
};

// Expected values are in dpi: 118 px/cm x 2.54 = 299.72. Rows with undefined units or a PPM
// container expect getResolution to fail.
const ResolutionRow kResolutions[] = {
    {"res.tif", "-units PixelsPerCentimeter -density 118x59", 118 * 2.54, 59 * 2.54},
    {"res-inch.tif", "-units PixelsPerInch -density 300x150", 300, 150},
    {"res-none.tif", "-units Undefined -density 72", 0, 0},
    {"res.png", "-units PixelsPerInch -density 300", 300, 300},  // 11811 a metre, 299.9994 dpi
    {"res-none.png", "-strip", 0, 0},
    {"res-dpi.jpg", "-units PixelsPerInch -density 200x100", 200, 100},
    {"res-dpcm.jpg", "-units PixelsPerCentimeter -density 80", 80 * 2.54, 80 * 2.54},
    {"res-aspect.jpg", "-units Undefined -density 2x1", 0, 0},
    {"res.bmp", "-units PixelsPerInch -density 300 BMP3", 300, 300},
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
    // '-units PixelsPerInch -density 300 BMP3' becomes the options '-units PixelsPerInch -density
    // 300' with prefix 'BMP3:'. A lone 'PPM' has no space, so its options become empty.
    if (last == "BMP3" || last == "PPM") {
      prefix = last + ":";
      options = space == std::string::npos ? "" : options.substr(0, space);
    }
    const std::string file = dir.file(row.name);
    ASSERT_TRUE(pixfold_test::run("convert -size 8x8 xc:gray " + options + " " + prefix + "'" + file + "'"));
    AutoPtr<Frame> frame;
    // The resolution is read from the frame that decodeFirstFrame kept after decoding all its
    // pixels.
    ASSERT_FALSE(failed(decodeFirstFrame(file, &frame))) << getLastErrorText().c_str();
    double x = 0, y = 0;
    const HRESULT hr = frame->getResolution(&x, &y);
    // A zero row expects failure rather than some default resolution; whatever was read goes into
    // the message.
    if (row.dpiX == 0) {
      EXPECT_TRUE(failed(hr)) << "read " << x << "x" << y;
    } else {
      ASSERT_FALSE(failed(hr));
      EXPECT_NEAR(x, row.dpiX, 0.01);
      EXPECT_NEAR(y, row.dpiY, 0.01);
    }
  }
}

TEST(ImagingBadInput, EveryBrokenFileIsAClearError) {
  // Returns at the first missing tool and leaves it to requireTool to report it.
  for (const char* tool : {"convert", "cwebp"}) {
    if (!pixfold_test::requireTool(tool)) return;
  }
  TempDir dir;
  const std::string src = dir.file("src.png");
  // A fixed seed makes the plasma image the same on every run.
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
  };
  for (const Made& m : made) {
    std::string cmd = m.command;
    // Each command names SRC and OUT once, and both are replaced with quoted paths.
    cmd.replace(cmd.find("SRC"), 3, "'" + src + "'");
    cmd.replace(cmd.find("OUT"), 3, "'" + dir.file(m.name) + "'");
    // Only ImageMagick commands get +dither, inserted right after the 8 characters of 'convert '.
    if (cmd.rfind("convert ", 0) == 0) cmd.insert(8, "+dither ");  // dithering is slow and not needed
    ASSERT_TRUE(pixfold_test::run(cmd));
  }
  std::vector<std::string> bad;
  for (const char* full : {"full.jpg", "full.png", "full.tif", "full.gif", "full.webp", "full.bmp", "full.ppm"}) {
    std::vector<uint8_t> bytes = pixfold_test::readFile(dir.file(full));
    // More than 64 bytes, so the halved file keeps at least 32 leading bytes and loses the rest.
    ASSERT_GT(bytes.size(), 64u);
    bytes.resize(bytes.size() / 2);
    const std::string name = dir.file(std::string("truncated-") + full);
    pixfold_test::writeFile(name, bytes);
    bad.push_back(name);
  }
  pixfold_test::writeFile(dir.file("text.txt"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', '\n'}));
  bad.push_back(dir.file("text.txt"));
  pixfold_test::writeFile(dir.file("empty.png"), {});
  bad.push_back(dir.file("empty.png"));
  // A FIFO with no writer: opening it for reading would wait for a writer, so the decode has to
  // fail instead of hanging.
  ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
  bad.push_back(dir.file("fifo.png"));
  // missing.png is never created.
  bad.push_back(dir.file("missing.png"));

  for (const std::string& path : bad) {
    SCOPED_TRACE(path);
    const HRESULT hr = decodeFirstFrame(path);
    EXPECT_TRUE(failed(hr));
    const String text = getLastErrorText();
    // The failure text must contain the path for every kind of bad input: truncated, text, empty,
    // FIFO and missing alike.
    EXPECT_NE(text.indexOf(String(path.c_str())), kStringNotFound) << "the error names the file: " << text.c_str();
  }
}

// A toolkit exception thrown while the layer decodes (here the cancel request, checked between rows)
// reaches the caller with its own code, not as an allocation failure.
TEST(ImagingBadInput, AToolkitExceptionInsideTheLayerKeepsItsCode) {
  for (const char* tool : {"convert", "cwebp"}) {
    if (!pixfold_test::requireTool(tool)) return;
  }
  TempDir dir;
  const std::string src = dir.file("src.png");
  ASSERT_TRUE(pixfold_test::run("convert -size 300x200 xc:white -fill black -draw 'rectangle 20,20 80,90' '" + src +
                                "'"));
  const std::vector<std::string> files = {"page.png", "page.jpg", "page.tif", "page.gif", "page.bmp", "page.ppm"};
  for (const std::string& name : files) {
    ASSERT_TRUE(pixfold_test::run("convert '" + src + "' '" + dir.file(name) + "'"));
  }
  ASSERT_TRUE(pixfold_test::run("cwebp -quiet '" + src + "' -o '" + dir.file("page.webp") + "'"));
  std::vector<std::string> all = files;
  all.push_back("page.webp");
  for (const std::string& name : all) {
    SCOPED_TRACE(name);
    // Set before each decode and cleared straight after it, so the following decode of the same
    // file runs without the request.
    requestCancel(15);
    const HRESULT hr = decodeFirstFrame(dir.file(name));
    clearCancelRequest();
    // The cancel comes back as the operation-failed code, with its reason carried in the error
    // text.
    EXPECT_EQ(hr, hresultFromErrorCode(errOperationFailed));
    EXPECT_NE(getLastErrorText().indexOf(String("Cancelled (reason 15).")), kStringNotFound)
        << getLastErrorText().c_str();
    EXPECT_EQ(decodeFirstFrame(dir.file(name)), kOk) << "the request withdrawn, the same file decodes";
  }
  // The two codes differ, so the equality above shows the cancel was not turned into an
  // out-of-memory error.
  EXPECT_NE(hresultFromErrorCode(errOperationFailed), kErrOutOfMemory);
  EXPECT_EQ(hresultFromErrorCode(errOutOfMemory), kErrOutOfMemory);
}

TEST(ImagingBadInput, HostileHeadersFailWithTheirReason) {
  if (!pixfold_test::requireTool("convert")) return;
  TempDir dir;
  for (const pixfold_test::HostileFile& f : pixfold_test::makeHostileHeaders(dir.path())) {
    SCOPED_TRACE(f.what);
    const std::string path = dir.file(f.name);
    const HRESULT hr = decodeFirstFrame(path);
    const std::string text = getLastErrorText().c_str();
    // Each hostile file must be refused as too large or as a bad image, whichever the layer
    // reports.
    EXPECT_TRUE(hr == kErrTooLarge || hr == kErrBadImage) << std::hex << hr << " " << text;
    // rfind starting at position 0 can only match at the start, which makes this a starts-with
    // test.
    EXPECT_EQ(text.rfind(path + ": ", 0), 0u) << "the reason names the file first: " << text;
    if (hr == kErrTooLarge) {
      // A size refusal must state its reason, using either 'exceed' or 'more than 2 GB'.
      EXPECT_TRUE(text.find("exceed") != std::string::npos || text.find("more than 2 GB") != std::string::npos) << text;
    }
  }
}

// One call to checkFrameSize: the frame's size, its stored format, whether it carries a profile,
// and whether it should pass.
struct FrameLimitRow {
  const char* what;
  uint64_t width, height;
  PixelFormat format;
  bool withProfile;
  bool fits;
};

// The frame limit counts the pixels the converter hands the page encoder: a frame whose own bytes
// fit may still be refused, as the format converter would make 24-bit BGR of it.
TEST(ImagingBadInput, TheFrameLimitCountsWhatTheConverterMakesOfTheFrame) {
  // The limit lies between the second and third rows. 26754 x 26755 x 3 = 2,147,409,810 bytes
  // passes and 26755 x 26755 x 3 = 2,147,490,075 is refused, bracketing 2^31 = 2,147,483,648.
  const std::vector<FrameLimitRow> rows = {
      {"8-bit palette of 30000x30000: 900 MB, 2.7 GB as 24-bit BGR", 30000, 30000, PixelFormat::Indexed8, false, false},
      {"8-bit palette just under 2 GB as 24-bit BGR", 26754, 26755, PixelFormat::Indexed8, false, true},
      {"24-bit RGB just over 2 GB", 26755, 26755, PixelFormat::Rgb24, false, false},
      {"16-bit grey of 30000x30000 without a profile becomes 24-bit BGR", 30000, 30000, PixelFormat::Gray16, false,
       false},
      {"16-bit grey of 30000x30000 with a profile becomes 8-bit grey", 30000, 30000, PixelFormat::Gray16, true, true},
      {"8-bit grey of 46000x46000 (2.1 GB) is taken as it is", 46000, 46000, PixelFormat::Gray8, false, true},
      {"a mask of 60000x60000 counts a byte a pixel", 60000, 60000, PixelFormat::BlackWhite, false, false},
      {"32-bit CMYK of 23171x23171 is refused for its own 2 GB, though 24-bit BGR would fit", 23171, 23171, PixelFormat::Cmyk32, true, false},
  };
  // The other rows in numbers: Gray16 30000² is counted as 2.7e9 bytes of BGR without a profile
  // and 9e8 of grey with one. Gray8 46000² is 2,116,000,000 and passes, and BlackWhite 60000²
  // counts 3.6e9. CMYK 23171² is 2,147,580,964 bytes of its own, though at 3 a pixel it would be
  // only 1,610,685,723.
  for (const FrameLimitRow& r : rows) {
    SCOPED_TRACE(r.what);
    // The frame is only described, not decoded, so sizes far beyond memory can be checked. The
    // name appears at the start of the error text.
    const HRESULT hr = checkFrameSize(String("big.img"), r.width, r.height, r.format, nullptr, r.withProfile);
    if (r.fits) {
      EXPECT_EQ(hr, kOk) << getLastErrorText().c_str();
      continue;
    }
    EXPECT_EQ(hr, kErrTooLarge);
    const std::string text = getLastErrorText().c_str();
    EXPECT_EQ(text.rfind("big.img: ", 0), 0u) << text;
    EXPECT_NE(text.find("more than 2 GB"), std::string::npos) << text;
  }
}

// A black 8-bit grey PNG whose IDAT is deflate at its densest: every row a zero filter byte and
// zero pixels, 1028 to 1 at zlib's level 9, close to the 1032 that a header's claim is held to.
std::vector<uint8_t> densestPng(uint32_t side) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  pixfold_test::put32be(ihdr, side);
  pixfold_test::put32be(ihdr, side);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  pixfold_test::pngChunk(png, "IHDR", ihdr);
  // Each row is a zero filter byte plus side zero pixels, which for side 2048 is 2048 x 2049 =
  // 4,196,352 bytes.
  const std::vector<uint8_t> rows(size_t(side) * (side + 1), 0);
  std::vector<uint8_t> idat(compressBound(uLong(rows.size())));
  uLongf n = uLongf(idat.size());
  // The buffer was sized by compressBound, so Z_OK is expected, and n is then cut to the real
  // deflated length.
  EXPECT_EQ(compress2(idat.data(), &n, rows.data(), uLong(rows.size()), 9), Z_OK);
  idat.resize(n);
  pixfold_test::pngChunk(png, "IDAT", idat);
  pixfold_test::pngChunk(png, "IEND", {});
  return png;
}

TEST(ImagingBadInput, FramesAtTheLargestExpansionStillDecode) {
  for (const char* tool : {"pgmmake", "pbmmake", "pnmtotiff"}) {
    if (!pixfold_test::requireTool(tool)) return;
  }
  TempDir dir;
  // 2048 a side gives 4,194,304 pixels in each file.
  constexpr uint32_t kSide = 2048;
  pixfold_test::writeFile(dir.file("densest.png"), densestPng(kSide));
  const std::string side = std::to_string(kSide) + " " + std::to_string(kSide);
  const std::string cd = "cd '" + dir.path() + "' && ";
  // One strip each, so the whole frame is one stream at the scheme's best ratio; PackBits and G4
  // reach their bounds exactly (128 bytes in 2, one bit a row).
  ASSERT_TRUE(pixfold_test::run(cd + "pgmmake 0.5 " + side + " > flat.pgm && pbmmake -white " + side + " > white.pbm && "
                                "pnmtotiff -flate -rowsperstrip " + std::to_string(kSide) + " flat.pgm > flate.tif && "
                                "pnmtotiff -lzw -rowsperstrip " + std::to_string(kSide) + " flat.pgm > lzw.tif && "
                                "pnmtotiff -packbits -rowsperstrip " + std::to_string(kSide) + " flat.pgm > packbits.tif && "
                                "pnmtotiff -g4 -rowsperstrip " + std::to_string(kSide) + " white.pbm > g4.tif"));
  // Only the decoder and frame 0 are created and the size read, with no pixels copied. This checks
  // that the header-against-data test made when a file is opened accepts these ratios.
  for (const char* name : {"densest.png", "flate.tif", "lzw.tif", "packbits.tif", "g4.tif"}) {
    SCOPED_TRACE(name);
    AutoPtr<ImagingFactory> factory = ImagingFactory::create();
    AutoPtr<Decoder> decoder;
    AutoPtr<Frame> frame;
    ASSERT_EQ(factory->createDecoderFromFilename(String(dir.file(name).c_str()), &decoder), kOk) << getLastErrorText().c_str();
    ASSERT_EQ(decoder->getFrame(0, &frame), kOk) << getLastErrorText().c_str();
    uint32_t w = 0, h = 0;
    frame->getSize(&w, &h);
    EXPECT_EQ(w, kSide);
    EXPECT_EQ(h, kSide);
  }
}

TEST(ImagingColour, EmbeddedProfileGoesToSrgb) {
  if (!pixfold_test::requireTool("convert")) return;
  TempDir dir;
  // An sRGB profile made by lcms2 itself: transforming through it must keep the pixels.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // The first call reports the size and the second writes the bytes.
  cmsUInt32Number bytes = 0;
  cmsSaveProfileToMem(srgb, nullptr, &bytes);
  std::vector<uint8_t> icc(bytes);
  cmsSaveProfileToMem(srgb, icc.data(), &bytes);
  cmsCloseProfile(srgb);
  pixfold_test::writeFile(dir.file("srgb.icc"), icc);
  const std::string file = dir.file("profiled.png");
  // A red-to-blue gradient at 60% alpha, saved as PNG32 so the alpha survives and the profile is
  // embedded.
  ASSERT_TRUE(pixfold_test::run("convert -size 16x8 gradient:red-blue -alpha set -channel A -evaluate set 60% +channel -profile '" +
                                dir.file("srgb.icc") + "' PNG32:'" + file + "'"));
  AutoPtr<ImagingFactory> factory = ImagingFactory::create();
  AutoPtr<Decoder> decoder;
  ASSERT_FALSE(failed(factory->createDecoderFromFilename(String(file.c_str()), &decoder)));
  AutoPtr<Frame> frame;
  ASSERT_FALSE(failed(decoder->getFrame(0, &frame)));
  // Exactly one colour context is expected: the embedded profile.
  ASSERT_EQ(frame->getColorContextCount(), 1u);
  AutoPtr<ColorContext> from, to;
  ASSERT_FALSE(failed(frame->getColorContext(0, &from)));
  // EXIF colour space 1 is sRGB, the target of the transform.
  ASSERT_FALSE(failed(factory->createColorContextFromExifColorSpace(1, &to)));
  AutoPtr<BitmapSource> transformed, converted;
  ASSERT_FALSE(failed(factory->createColorTransform(frame.get(), from.get(), to.get(), &transformed)));
  // The same frame through the plain converter is the reference that the sRGB-to-sRGB transform
  // should reproduce.
  ASSERT_FALSE(failed(factory->createFormatConverter(frame.get(), &converted)));
  PixelFormat format;
  transformed->getPixelFormat(&format);
  EXPECT_EQ(format, PixelFormat::Bgr24);
  // 16 x 8 pixels at 3 bytes each, giving a stride of 48.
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
      // 200 bytes of one repeated value, which lcms2 cannot parse as a profile.
      for (int i = 0; i < 200; ++i) bytes_.add(uint8_t(0x5A));
    }
    const ByteArray& getProfile() const override { return bytes_; }
    bool isSrgb() const override { return false; }

   private:
    ByteArray bytes_;
  };
  AutoPtr<ColorContext> junk(new JunkContext);
  AutoPtr<BitmapSource> fallback;
  // The transform is still created with the unreadable profile, and its pixels must equal the
  // plain conversion byte for byte.
  ASSERT_FALSE(failed(factory->createColorTransform(frame.get(), junk.get(), to.get(), &fallback)));
  std::vector<uint8_t> c(16 * 8 * 3);
  ASSERT_FALSE(failed(fallback->copyAllPixels(48, c.size(), c.data())));
  EXPECT_EQ(c, b);
}

// Frame 0 of `path` through its embedded profile to sRGB (through) or plainly converted, as RGB.
std::vector<uint8_t> decodedRgb(const std::string& path, bool through) {
  AutoPtr<ImagingFactory> factory = ImagingFactory::create();
  AutoPtr<Decoder> decoder;
  AutoPtr<Frame> frame;
  EXPECT_FALSE(failed(factory->createDecoderFromFilename(String(path.c_str()), &decoder)));
  // Returns empty when the decoder or frame cannot be made; the EXPECT above has already recorded
  // the failure.
  if (!decoder || failed(decoder->getFrame(0, &frame))) return {};
  EXPECT_EQ(frame->getColorContextCount(), 1u) << "the file carries its profile";
  AutoPtr<ColorContext> from, to;
  AutoPtr<BitmapSource> out;
  // When through is set and the context can be read, the frame goes through the transform to sRGB;
  // otherwise it goes through the plain converter.
  if (through && !failed(frame->getColorContext(0, &from))) {
    factory->createColorContextFromExifColorSpace(1, &to);
    EXPECT_FALSE(failed(factory->createColorTransform(frame.get(), from.get(), to.get(), &out)));
  } else {
    factory->createFormatConverter(frame.get(), &out);
  }
  if (!out) return {};
  uint32_t w = 0, h = 0;
  PixelFormat format;
  out->getSize(&w, &h);
  out->getPixelFormat(&format);
  // The output may be one byte a pixel of grey or three of BGR. Both are widened to RGB so the
  // result compares directly with PIL's.
  const uint32_t bpp = bytesPerPixel(format);
  std::vector<uint8_t> pixels(size_t(w) * h * bpp), rgb;
  out->copyAllPixels(w * bpp, pixels.size(), pixels.data());
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    const uint8_t* p = &pixels[i * bpp];
    if (format == PixelFormat::Gray8) {
      rgb.insert(rgb.end(), {p[0], p[0], p[0]});
    } else {
      EXPECT_EQ(format, PixelFormat::Bgr24);
      // BGR bytes are reordered to RGB.
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  }
  return rgb;
}

TEST(ImagingColour, RgbAndGreyProfilesMatchPilsSrgbConversion) {
  if (!pixfold_test::requireTool("convert")) return;
  TempDir dir;
  pixfold_test::writeFile(dir.file("wide.icc"), pixfold_test::wideRgbProfile());
  pixfold_test::writeFile(dir.file("linear.icc"), pixfold_test::linearGreyProfile());
  // Patches of 8 pixels make a 48 x 24 chart.
  pixfold_test::writeFile(dir.file("chart.ppm"), pixfold_test::colourChart(8));
  const std::string cd = "cd '" + dir.path() + "' && ";
  // -profile on a file without one embeds it and leaves the pixels as they are; 8-bit RGB and
  // grey, the layouts the converter once took without their profile.
  ASSERT_TRUE(pixfold_test::run(cd + "convert chart.ppm -type TrueColor -profile wide.icc PNG24:rgb.png && "
                                "convert chart.ppm -quality 95 -profile wide.icc rgb.jpg && "
                                "convert chart.ppm -colorspace Gray -depth 8 -type Grayscale -profile linear.icc grey.png && "
                                "convert chart.ppm -colorspace Gray -depth 8 -quality 95 -profile linear.icc grey.jpg"));
  for (const char* name : {"rgb.png", "rgb.jpg", "grey.png", "grey.jpg"}) {
    SCOPED_TRACE(name);
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> srgb = pixfold_test::pilRgb(dir.file(name), &w, &h, true);
    ASSERT_FALSE(srgb.empty());
    // The two bounds leave a gap: ignoring the profile must score under 35 dB against PIL and
    // applying it at least 40 dB. A decoder that skipped the profile therefore fails the second
    // check.
    EXPECT_LT(pixfold_test::psnr(decodedRgb(dir.file(name), false), srgb), 35.0) << "the profile moves the colours";
    EXPECT_GE(pixfold_test::psnr(decodedRgb(dir.file(name), true), srgb), 40.0);
  }
}

}  // namespace

namespace {

TEST(ImagingScaler, BlackAndWhiteStaysBitonalAndColourMatchesTheResampler) {
  if (!pixfold_test::requireTool("convert")) return;
  TempDir dir;
  // A 41 x 29 plasma with a fixed seed, thresholded at 50% and stored as Group 4 to give a one-bit
  // frame.
  ASSERT_TRUE(pixfold_test::run("convert -size 41x29 -seed 9 plasma:fractal -depth 8 '" + dir.file("c.png") + "'"));
  ASSERT_TRUE(pixfold_test::run("convert '" + dir.file("c.png") + "' -threshold 50% -compress Group4 '" + dir.file("b.tif") + "'"));
  AutoPtr<ImagingFactory> factory = ImagingFactory::create();

  // Black and white scaled x2: still BlackWhite, and equal to the thresholded grey resampling.
  AutoPtr<Decoder> decoder;
  AutoPtr<Frame> frame;
  ASSERT_FALSE(failed(factory->createDecoderFromFilename(String(dir.file("b.tif").c_str()), &decoder)));
  ASSERT_FALSE(failed(decoder->getFrame(0, &frame)));
  AutoPtr<BitmapSource> scaled;
  // Doubles the image to 82 x 58.
  ASSERT_FALSE(failed(factory->createBitmapScaler(frame.get(), 82, 58, &scaled)));
  PixelFormat format;
  scaled->getPixelFormat(&format);
  EXPECT_EQ(format, PixelFormat::BlackWhite);
  uint32_t w = 0, h = 0;
  scaled->getSize(&w, &h);
  EXPECT_EQ(w, 82u);
  EXPECT_EQ(h, 58u);
  // Bit rows round up to whole bytes: 82 pixels need 11 and 41 need 6.
  std::vector<uint8_t> bits(11 * 58), srcBits(6 * 29), grey(41 * 29), greyScaled(82 * 58);
  ASSERT_FALSE(failed(scaled->copyAllPixels(11, bits.size(), bits.data())));
  ASSERT_FALSE(failed(frame->copyAllPixels(6, srcBits.size(), srcBits.data())));
  for (uint32_t y = 0; y < 29; ++y)
    for (uint32_t x = 0; x < 41; ++x) grey[y * 41 + x] = (srcBits[y * 6 + x / 8] >> (7 - x % 8) & 1) ? 255 : 0;
  DjVu::Imaging::Rect all;
  all.width = 82;
  all.height = 58;
  // The grey expansion is resampled to the same 82 x 58. The scaler's bit must be set exactly
  // where this grey is at least 128.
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
  // Scales 41 x 29 to 61 x 43, about 1.5 times in each direction.
  ASSERT_FALSE(failed(factory->createBitmapScaler(frame.get(), 61, 43, &scaled)));
  std::vector<uint8_t> rgb(41 * 29 * 3), mine(61 * 43 * 3), theirs(61 * 43 * 3);
  ASSERT_FALSE(failed(frame->copyAllPixels(41 * 3, rgb.size(), rgb.data())));
  ASSERT_FALSE(failed(scaled->copyAllPixels(61 * 3, mine.size(), mine.data())));
  DjVu::Imaging::Rect rect;
  rect.width = 61;
  rect.height = 43;
  DjVu::Imaging::resample(0, rgb.data(), 41 * 3, 41, 29, theirs.data(), 61 * 3, 61, 43, rect);
  // Byte-for-byte equality, with no tolerance.
  EXPECT_EQ(mine, theirs);
}

}  // namespace
