// The image-file decoding layer against ImageMagick's decoding of the same files.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "imaging/imaging.h"
#include "imaging_fixtures.h"

using namespace Orvane;
using namespace Orvane::DjVu::ImageFiles;
using pixfold_test::TempDir;

namespace {

// One decoded frame: its size and native pixel format as the frame reports them, plus its pixels
// converted to 24-bit RGB, so that every source format is compared the same way against
// ImageMagick's output.
struct Decoded {
  uint32_t width = 0, height = 0;
  PixelFormat format = PixelFormat::Gray8;
  std::vector<uint8_t> rgb;  // after the format converter, as R, G, B
};

// Decodes every frame; fails the test on any error.
std::vector<Decoded> decodeAll(const std::string& path) {
  // Failures are recorded with non-fatal EXPECTs and end the loop early, so the caller gets a
  // short or empty vector, and its frame-count assertion then reports the problem.
  std::vector<Decoded> frames;
  AutoPtr<ImagingFactory> factory = ImagingFactory::create();
  AutoPtr<Decoder> decoder;
  HRESULT hr = factory->createDecoderFromFilename(String(path.c_str()), &decoder);
  EXPECT_FALSE(failed(hr)) << getLastErrorText().c_str();
  if (failed(hr)) return frames;
  uint32_t count = 0;
  // The return value is not checked; if the call leaves count at 0, no frames are decoded and an
  // empty vector is returned.
  decoder->getFrameCount(&count);
  for (uint32_t i = 0; i < count; ++i) {
    AutoPtr<Frame> frame;
    hr = decoder->getFrame(i, &frame);
    EXPECT_FALSE(failed(hr)) << path << " frame " << i << ": " << std::hex << hr << " " << getLastErrorText().c_str();
    // Frames decoded before the failure are kept, so the caller's frame-count check still fails on
    // a short result.
    if (failed(hr)) break;
    Decoded d;
    frame->getSize(&d.width, &d.height);
    frame->getPixelFormat(&d.format);
    AutoPtr<BitmapSource> bgr;
    // The converter writes 3 bytes per pixel with blue first, which is why the bytes are reordered
    // below before the comparison with ImageMagick's R, G, B.
    hr = factory->createFormatConverter(frame.get(), &bgr);
    EXPECT_FALSE(failed(hr)) << getLastErrorText().c_str();
    // The multiplication is done in size_t so that large frames do not overflow 32-bit arithmetic.
    // The stride passed next is width*3 with no padding, so the buffer holds every row exactly.
    d.rgb.resize(size_t(d.width) * d.height * 3);
    hr = bgr->copyAllPixels(d.width * 3, d.rgb.size(), d.rgb.data());
    EXPECT_FALSE(failed(hr));
    // Swaps the first and third byte of each pixel, turning B,G,R into R,G,B. For example, the
    // bytes 10,20,30 become 30,20,10.
    for (size_t p = 0; p + 2 < d.rgb.size(); p += 3) std::swap(d.rgb[p], d.rgb[p + 2]);
    frames.push_back(std::move(d));
  }
  return frames;
}

// Returns the largest absolute difference between bytes at the same position. A size mismatch
// returns 256, which is above any real byte difference (at most 255) and above every tolerance, so
// it always fails the caller's EXPECT_LE. For example, bytes 200 and 198 give 2.
int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// The source pictures of the fixtures, made only when a row's command names them: a plasma with
// edges, odd-sized so rows do not align (SRC), the same with a gradient alpha (SRCA), and a
// second plasma of other sides (SRC2).
void makeSources(const TempDir& dir, const std::string& command) {
  // Paths are wrapped in single quotes because they are pasted into shell commands.
  const std::string src = "'" + dir.file("src.png") + "'";
  // "SRC" is also a substring of "SRCA" and "SRC2", so any command naming either one also builds
  // src.png. SRCA needs that file, because it is composed from src.png below.
  if (command.find("SRC") != std::string::npos) {
    pixfold_test::run("convert -size 61x47 -seed 7 plasma:fractal -blur 0x1 -depth 8 " + src);
  }
  if (command.find("SRCA") != std::string::npos) {
    // With the gradient's own alpha switched off, CopyOpacity turns its grey levels into the alpha
    // channel of src.png. PNG32 forces an 8-bit RGBA file.
    pixfold_test::run("convert " + src + " \\( -size 61x47 gradient:white-black \\) -alpha off -compose CopyOpacity -composite -depth 8 PNG32:'" +
                      dir.file("srca.png") + "'");
  }
  if (command.find("SRC2") != std::string::npos) {
    pixfold_test::run("convert -size 47x61 -seed 3 plasma:fractal -depth 8 '" + dir.file("src2.png") + "'");
  }
}

struct FixtureRow {
  const char* name;    // file name: its extension tells nothing to the decoder
  const char* make;    // shell command; SRC, SRCA, SRC2 and OUT are replaced
  // The exact number of frames the decoder must report for the file.
  uint32_t frames;
  PixelFormat format;  // of frame 0
  int tolerance;       // largest difference per channel against ImageMagick
  bool coalesce;       // compare with ImageMagick's coalesced animation
};

// Replaces each placeholder with a quoted path. The search for a key resumes after the inserted
// value, so text inside a replacement is not scanned again for that same key.
std::string expand(std::string s, const TempDir& dir, const std::string& out) {
  auto sub = [&](const std::string& key, const std::string& value) {
    for (size_t at = 0; (at = s.find(key, at)) != std::string::npos; at += value.size()) s.replace(at, key.size(), value);
  };
  // SRCA and SRC2 must be replaced before SRC. Otherwise "SRC" would match their prefix and leave
  // the path to src.png followed by a stray "A" or "2".
  sub("SRCA", "'" + dir.file("srca.png") + "'");
  sub("SRC2", "'" + dir.file("src2.png") + "'");
  sub("SRC", "'" + dir.file("src.png") + "'");
  sub("OUT", "'" + out + "'");
  sub("DIR", "'" + dir.path() + "'");
  // Dithered quantisation (palettes, GIF, bilevel) costs ImageMagick seconds per tiny file.
  sub("convert ", "convert +dither ");
  return s;
}

// Each row builds one file from the shared sources and checks four things: the frame count, the
// format of frame 0, the per-channel difference from ImageMagick, and, for anim.gif, a comparison
// against coalesced frames. Rows with a zero tolerance must decode exactly like ImageMagick.
// mixed.tif holds three pages with different sizes and compressions, and its tolerance of 2 covers
// its JPEG page.
const FixtureRow kRows[] = {
    {"g4.tif", "convert SRC -threshold 50% -compress Group4 OUT", 1, PixelFormat::BlackWhite, 0, false},
    {"g3.tif", "convert SRC -threshold 50% -compress Fax OUT", 1, PixelFormat::BlackWhite, 0, false},
    {"miniswhite.tif", "convert SRC -threshold 50% -type bilevel -depth 1 -define quantum:polarity=min-is-white -compress None OUT", 1,
     PixelFormat::BlackWhite, 0, false},
    {"minisblack.tif", "convert SRC -threshold 50% -type bilevel -depth 1 -define quantum:polarity=min-is-black -compress None OUT", 1,
     PixelFormat::BlackWhite, 0, false},
    {"lzw.tif", "convert SRC -compress LZW OUT", 1, PixelFormat::Rgb24, 0, false},
    {"deflate-grey.tif", "convert SRC -colorspace Gray -compress Zip OUT", 1, PixelFormat::Gray8, 0, false},
    {"packbits.tif", "convert SRC -compress RLE OUT", 1, PixelFormat::Rgb24, 0, false},
    {"jpeg.tif", "convert SRC -compress JPEG -quality 90 OUT", 1, PixelFormat::Rgb24, 2, false},
    {"tiled.tif", "convert SRC -compress LZW DIR/strip.tif && tiffcp -t -w 16 -l 16 DIR/strip.tif OUT", 1, PixelFormat::Rgb24, 0, false},
    {"tiled-g4.tif", "convert SRC -threshold 50% -compress Group4 DIR/g4s.tif && tiffcp -t -w 16 -l 16 DIR/g4s.tif OUT", 1,
     PixelFormat::BlackWhite, 0, false},
    {"16bit.tif", "convert SRC -depth 16 -compress None OUT", 1, PixelFormat::Rgb48, 1, false},
    {"cmyk.tif", "convert SRC -colorspace CMYK -compress None OUT", 1, PixelFormat::Cmyk32, 1, false},
    // libtiff truncates 16-bit colour maps to 8 bits where ImageMagick rounds.
    {"palette.tif", "convert SRC -colors 16 -type Palette -compress None OUT", 1, PixelFormat::Rgb24, 1, false},
    {"rgba.tif", "convert SRCA -compress None OUT", 1, PixelFormat::Rgba32, 1, false},
    {"mixed.tif",
     "convert SRC -threshold 50% -compress Group4 DIR/m1.tif && convert SRC -colorspace Gray -compress LZW DIR/m2.tif && "
     "convert SRC2 -compress JPEG DIR/m3.tif && tiffcp DIR/m1.tif DIR/m2.tif DIR/m3.tif OUT",
     3, PixelFormat::BlackWhite, 2, false},
    {"grey1.png", "convert SRC -threshold 50% -define png:bit-depth=1 -define png:color-type=0 OUT", 1, PixelFormat::BlackWhite, 0,
     false},
    {"bw-palette.png", "convert SRC -monochrome -define png:color-type=3 -define png:bit-depth=1 OUT", 1,
     PixelFormat::BlackWhite, 0, false},
    {"grey8.png", "convert SRC -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 OUT", 1, PixelFormat::Gray8, 0,
     false},
    {"grey16.png", "convert SRC -colorspace Gray -depth 16 -define png:color-type=0 OUT", 1, PixelFormat::Gray16, 1, false},
    {"palette-trns.png", "convert SRCA -colors 32 PNG8:OUT", 1, PixelFormat::Rgba32, 1, false},
    {"rgba.png", "cp SRCA OUT", 1, PixelFormat::Rgba32, 1, false},
    {"rgb48.png", "convert SRC -depth 16 PNG48:OUT", 1, PixelFormat::Rgb48, 1, false},
    {"interlaced.png", "convert SRC -interlace PNG PNG24:OUT", 1, PixelFormat::Rgb24, 0, false},
    {"grey.jpg", "convert SRC -colorspace Gray -quality 90 OUT", 1, PixelFormat::Gray8, 1, false},
    {"rgb.jpg", "convert SRC -quality 90 OUT", 1, PixelFormat::Rgb24, 1, false},
    {"progressive.jpg", "convert SRC -quality 90 -interlace JPEG OUT", 1, PixelFormat::Rgb24, 1, false},
    {"cmyk.jpg", "convert SRC -colorspace CMYK -quality 95 OUT", 1, PixelFormat::Cmyk32, 2, false},
    {"anim.gif",
     "convert -dispose none -size 20x16 xc:red -dispose background -page +4+3 -size 8x6 xc:blue -dispose previous -page +10+8 "
     "-size 6x5 xc:green -page +1+1 -size 3x3 xc:yellow -loop 0 OUT",
     4, PixelFormat::Rgba32, 0, true},
    {"plasma.gif", "convert SRC -colors 64 -interlace GIF OUT", 1, PixelFormat::Rgba32, 0, false},
    {"lossy.webp", "cwebp -quiet -q 90 SRC -o OUT", 1, PixelFormat::Rgb24, 1, false},
    {"lossless.webp", "cwebp -quiet -lossless SRCA -o OUT", 1, PixelFormat::Rgba32, 1, false},
    {"bw.bmp", "convert SRC -monochrome BMP3:OUT", 1, PixelFormat::BlackWhite, 0, false},
    {"palette.bmp", "convert SRC -colors 200 -type Palette -compress None BMP3:OUT", 1, PixelFormat::Indexed8, 0, false},
    {"rgb.bmp", "convert SRC -type TrueColor BMP3:OUT", 1, PixelFormat::Bgr24, 0, false},
    {"rgba.bmp", "convert SRCA -type TrueColorAlpha BMP:OUT", 1, PixelFormat::Rgba32, 1, false},
    {"p1.pnm", "convert SRC -threshold 50% -compress none PBM:OUT", 1, PixelFormat::BlackWhite, 0, false},
    {"p4.pnm", "convert SRC -threshold 50% PBM:OUT", 1, PixelFormat::BlackWhite, 0, false},
    {"p2.pnm", "convert SRC -colorspace Gray -compress none PGM:OUT", 1, PixelFormat::Gray8, 0, false},
    {"p5.pnm", "convert SRC -colorspace Gray PGM:OUT", 1, PixelFormat::Gray8, 0, false},
    {"p5-16.pnm", "convert SRC -colorspace Gray -depth 16 PGM:OUT", 1, PixelFormat::Gray16, 1, false},
    {"p3.pnm", "convert SRC -compress none PPM:OUT", 1, PixelFormat::Rgb24, 0, false},
    {"p6.pnm", "convert SRC PPM:OUT", 1, PixelFormat::Rgb24, 0, false},
    {"p6-16.pnm", "convert SRC -depth 16 PPM:OUT", 1, PixelFormat::Rgb48, 1, false},
    {"concatenated.pnm", "convert SRC PPM:DIR/c1.ppm && convert SRC2 -colorspace Gray PGM:DIR/c2.pgm && cat DIR/c1.ppm DIR/c2.pgm > OUT", 2,
     PixelFormat::Rgb24, 0, false},
};

// One test instance runs for each row of kRows.
class ImagingFormats : public ::testing::TestWithParam<FixtureRow> {};

TEST_P(ImagingFormats, EveryFrameMatchesImageMagick) {
  const FixtureRow& row = GetParam();
  // If any of the three tools is missing, the row stops before any file is made. Every row
  // requires all three tools, even rows that use only convert.
  for (const char* tool : {"convert", "tiffcp", "cwebp"}) {
    if (!pixfold_test::requireTool(tool)) return;
  }
  TempDir dir;
  // The sources have to exist before the row's command runs, because the command reads them.
  makeSources(dir, row.make);
  const std::string file = dir.file(row.name);
  ASSERT_TRUE(pixfold_test::run(expand(row.make, dir, file)));
  std::vector<Decoded> frames = decodeAll(file);
  // This is an assertion so that frames[0] is never read from an empty vector.
  ASSERT_EQ(frames.size(), row.frames);
  EXPECT_EQ(pixelFormatName(frames[0].format), std::string(pixelFormatName(row.format)));
  for (uint32_t i = 0; i < frames.size(); ++i) {
    uint32_t w = 0, h = 0;
    // For anim.gif, the coalesce flag asks for whole-canvas frames with disposal applied, because
    // the GIF's later frames are smaller rectangles placed at page offsets.
    std::vector<uint8_t> expected = pixfold_test::magickRgb(file, int(i), &w, &h, row.coalesce);
    // The sizes are asserted first because unequal buffers would only yield 256 from maxDifference
    // and give no useful message.
    ASSERT_EQ(frames[i].width, w) << "frame " << i;
    ASSERT_EQ(frames[i].height, h) << "frame " << i;
    EXPECT_LE(maxDifference(frames[i].rgb, expected), row.tolerance) << row.name << " frame " << i;
  }
}

// Test names may hold only letters, digits and underscores, so other characters are replaced; for
// example, "palette-trns.png" becomes "palette_trns_png". The file names in kRows are unique, so
// the generated names are too.
INSTANTIATE_TEST_SUITE_P(Imaging, ImagingFormats, ::testing::ValuesIn(kRows), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(uint8_t(c))) c = '_';
  return n;
});

struct TileKind {
  const char* name;
  // The command that builds the strip file each layout retiles.
  const char* make;  // the strip source, from SRC or SRCA to OUT
  int tolerance;     // largest difference per channel against tiff2rgba
};

struct TileLayout {
  // Matches a TileKind name and selects the strip file that is retiled.
  const char* kind;
  const char* tiffcp;  // the layout's tiffcp options
};

// Every tiled layout of every sample layout, uncompressed and compressed, tiles smaller than, across
// and larger than the 61x47 picture, decodes to tiff2rgba's pixels (libtiff's own RGBA reading,
// through a mapped file; read through the file's procedures, libtiff refuses every uncompressed tile
// whose size is not a multiple of 1024 bytes).
TEST(ImagingTiledTiff, EveryTileLayoutMatchesTiff2rgba) {
  // Unlike the per-format test, a missing tool here fails the test outright.
  for (const char* tool : {"convert", "tiffcp", "tiff2rgba"}) ASSERT_TRUE(pixfold_test::requireTool(tool));
  const std::vector<TileKind> kinds = {
      {"bilevel", "convert SRC -threshold 50% -type bilevel -depth 1 -compress None OUT", 0},
      {"grey4", "convert SRC -colorspace Gray -depth 4 -compress None OUT", 0},
      {"grey8", "convert SRC -colorspace Gray -depth 8 -compress None OUT", 0},
      {"grey16", "convert SRC -colorspace Gray -depth 16 -compress None OUT", 0},
      {"palette", "convert SRC -colors 16 -type Palette -compress None OUT", 0},
      {"rgb8", "convert SRC -type TrueColor -depth 8 -compress None OUT", 0},
      {"rgb16", "convert SRC -type TrueColor -depth 16 -compress None OUT", 0},
      {"rgba", "convert SRCA -depth 8 -compress None OUT", 1},
      {"cmyk", "convert SRC -colorspace CMYK -depth 8 -compress None OUT", 0},
  };
  // There are 9 kinds times 4 tile shapes, giving 36 uncompressed layouts. Counting the 11
  // compressed layouts below, 47 layouts run in all. A 16x48 tile is taller than the 47 rows, and
  // a 64x64 tile covers the whole 61x47 picture.
  std::vector<TileLayout> layouts;
  for (const TileKind& k : kinds) {
    for (const char* tiles : {"-w 16 -l 16", "-w 32 -l 16", "-w 16 -l 48", "-w 64 -l 64"}) {
      layouts.push_back({k.name, tiles});
    }
  }
  const std::vector<TileLayout> compressed = {
      {"bilevel", "-c g4 -w 16 -l 16"},      {"bilevel", "-c g3 -w 32 -l 16"},
      {"grey8", "-c zip -w 16 -l 16"},       {"grey16", "-c lzw:2 -w 32 -l 16"},
      {"palette", "-c packbits -w 16 -l 16"}, {"rgb8", "-c jpeg:90 -w 16 -l 16"},
      {"rgb8", "-c lzw:2 -w 32 -l 48"},      {"rgba", "-c zip -w 16 -l 16"},
      {"cmyk", "-c lzw -w 16 -l 16"},        {"rgb8", "-p separate -w 16 -l 16"},
      {"rgb8", "-p separate -c zip -w 32 -l 16"},
  };
  layouts.insert(layouts.end(), compressed.begin(), compressed.end());
  TempDir dir;
  // Only src.png and srca.png are built; SRC2 is not needed here.
  makeSources(dir, "SRC SRCA");
  // Writes one strip file per kind, named after the kind, such as grey4.tif.
  for (const TileKind& k : kinds) {
    ASSERT_TRUE(pixfold_test::run(expand(k.make, dir, dir.file(std::string(k.name) + ".tif"))));
  }
  for (const TileLayout& l : layouts) {
    // A layout without a -c option gets "-c none" so that its tiles are written uncompressed. This
    // applies to the plain tile shapes and to the first "-p separate" layout.
    const std::string options = std::string(l.tiffcp).find("-c ") == std::string::npos ? "-c none " + std::string(l.tiffcp)
                                                                                       : std::string(l.tiffcp);
    SCOPED_TRACE(std::string(l.kind) + " " + options);
    // The same two files are overwritten on every pass.
    const std::string tiled = dir.file("tiled.tif"), rgba = dir.file("rgba.tif");
    // tiff2rgba writes libtiff's own RGBA reading of the tiled file uncompressed. That file is
    // then read through magickRgb as the expected pixels.
    ASSERT_TRUE(pixfold_test::run("tiffcp " + options + " -t '" + dir.file(std::string(l.kind) + ".tif") + "' '" +
                                  tiled + "' && tiff2rgba -c none '" + tiled + "' '" + rgba + "'"));
    // A layout that fails is reported, and the others still run.
    const std::vector<Decoded> frames = decodeAll(tiled);
    // decodeAll has already recorded the failure, so this layout is skipped and the remaining ones
    // still run.
    if (frames.size() != 1) continue;
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> expected = pixfold_test::magickRgb(rgba, 0, &w, &h);
    EXPECT_EQ(frames[0].width, w);
    EXPECT_EQ(frames[0].height, h);
    // The tolerance is looked up by kind name and stays 0 if no kind matches. For example, the
    // rgba layouts allow 1.
    int tolerance = 0;
    for (const TileKind& k : kinds) {
      if (std::string(k.name) == l.kind) tolerance = k.tolerance;
    }
    EXPECT_LE(maxDifference(frames[0].rgb, expected), tolerance);
  }
}

}  // namespace
