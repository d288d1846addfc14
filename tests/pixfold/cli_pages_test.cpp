// build/pixfold on pages at the limits of what ddjvu decodes, and on black-and-white pages stored
// in grey or colour layouts, judged by ddjvu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

// A binary PGM of width x height paper (255) with a black line along the middle row or column.
void writeLinePgm(const std::string& path, uint32_t width, uint32_t height) {
  const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  const size_t start = bytes.size();
  bytes.resize(start + size_t(width) * height, 255);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (width >= height ? y == height / 2 : x == width / 2) bytes[start + size_t(y) * width + x] = 0;
    }
  }
  writeFile(path, bytes);
}

// ddjvu takes pages of 65535 pixels a side in every layer (wider JB2 shapes are written in
// pieces) and palettes of up to 32768 colours (more are reduced): every page at those limits
// converts and decodes; a side one past them is refused with the limit named, and the run goes on.
TEST(PixfoldReaderLimits, PagesAtTheLimitsDecodeAndPagesPastThemAreSkipped) {
  for (const char* tool : {"ddjvu", "djvused", "convert"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  writeLinePgm(dir.file("wide.pgm"), 65535, 8);
  writeLinePgm(dir.file("tall.pgm"), 8, 65535);
  writeLinePgm(dir.file("wider.pgm"), 65536, 8);
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && convert -size 300x300 xc: -seed 7 +noise Random noise.png"));
  std::vector<std::string> args;
  int pages = 0;
  for (const char* mode : {"-auto", "-bitonal", "-doc", "-cad", "-picture"}) {
    args.insert(args.end(), {mode, "wide.pgm", "tall.pgm", "wider.pgm"});
    pages += 2;
  }
  args.insert(args.end(), {"-cad", "noise.png", "out.djvu"});
  ++pages;
  const RunResult r = runPixfold(dir.path(), args);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // wider.pgm fails alone, once per mode, on one error line naming it; the rest converts.
  size_t failures = 0;
  for (size_t at = r.out.find("Error "); at != std::string::npos; at = r.out.find("Error ", at + 1)) {
    const size_t start = r.out.rfind('\n', at) + 1;
    const std::string line = r.out.substr(start, r.out.find('\n', at) - start);
    EXPECT_NE(line.find("wider.pgm"), std::string::npos) << line;
    ++failures;
  }
  EXPECT_EQ(failures, 5u) << r.out;
  EXPECT_EQ(r.out.find("wider.pgm (1/1)\n  - OK."), std::string::npos) << r.out;
  const std::string out = dir.file("out.djvu");
  ASSERT_EQ(pageCount(out), pages);
  // Every page decodes; ddjvu renders each one whole.
  ASSERT_TRUE(run("ddjvu -format=pgm -eachpage " + quote(out) + " " + quote(dir.file("p%d.pgm"))));
  for (int page = 1; page <= pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    Image image;
    ASSERT_TRUE(readPnm(dir.file("p" + std::to_string(page) + ".pgm"), &image));
    if (page == pages) {
      EXPECT_EQ(image.width, 300u);
      continue;
    }
    const bool wide = page % 2 == 1;
    EXPECT_EQ(image.width, wide ? 65535u : 8u);
    EXPECT_EQ(image.height, wide ? 8u : 65535u);
    // The line is there from end to end.
    size_t dark = 0;
    for (uint32_t i = 0; i < (wide ? image.width : image.height); ++i) {
      const size_t pixel = wide ? size_t(image.height / 2) * image.width + i : size_t(i) * image.width + image.width / 2;
      dark += image.pixels[pixel] < 128;
    }
    EXPECT_EQ(dark, 65535u);
  }
}

// A black-and-white text page stored as 8-bit grey, RGB, palette PNG and a 1-bit BMP: -doc and
// -cad give it a mask that holds its dark ink, as -bitonal does.
TEST(PixfoldMasks, BlackAndWhitePagesInOtherLayoutsKeepTheirInkInTheMask) {
  for (const char* tool : {"ddjvu", "convert"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  std::string text;
  for (int line = 1; line <= 24; ++line) text += "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog.\n";
  const std::string cd = "cd " + quote(dir.path()) + " && ";
  ASSERT_TRUE(run(cd + "convert -size 600x700 xc:white -font DejaVu-Sans -pointsize 14 -fill black -annotate +30+40 " +
                  quote(text) + " -threshold 50% -type bilevel page.pbm"));
  ASSERT_TRUE(run(cd + "convert page.pbm -define png:color-type=0 -define png:bit-depth=8 grey.png && "
                  "convert page.pbm PNG24:rgb.png && "
                  "convert page.pbm -define png:color-type=3 -define png:bit-depth=8 palette.png && "
                  "convert page.pbm -type bilevel bmp3:bilevel.bmp"));
  bool ok = false;
  const std::vector<uint8_t> kinds = capture(cd + "identify -format '%[type] %z %m\\n' grey.png rgb.png palette.png bilevel.bmp", &ok);
  ASSERT_TRUE(ok);
  Image source;
  ASSERT_TRUE(readPnm(dir.file("page.pbm"), &source));
  size_t sourceInk = 0;
  for (uint8_t v : source.pixels) sourceInk += v == 0;
  ASSERT_GT(sourceInk, source.pixels.size() / 50) << "a page of text";

  const std::vector<std::string> files = {"grey.png", "rgb.png", "palette.png", "bilevel.bmp"};
  std::vector<std::string> args;
  for (const char* mode : {"-doc", "-cad"}) {
    args.push_back(mode);
    args.insert(args.end(), files.begin(), files.end());
  }
  args.push_back("out.djvu");
  const RunResult r = runPixfold(dir.path(), args);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  for (size_t page = 1; page <= 2 * files.size(); ++page) {
    SCOPED_TRACE(std::string(page <= files.size() ? "-doc " : "-cad ") + files[(page - 1) % files.size()] + " (" +
                 std::string(kinds.begin(), kinds.end()) + ")");
    Image mask;
    ASSERT_TRUE(renderPage(dir.file("out.djvu"), int(page), &mask, "black"));
    ASSERT_EQ(mask.pixels.size(), source.pixels.size());
    size_t ink = 0, differ = 0;
    for (size_t i = 0; i < mask.pixels.size(); ++i) {
      ink += mask.pixels[i] < 128;
      differ += (mask.pixels[i] < 128) != (source.pixels[i] == 0);
    }
    EXPECT_LE(differ, sourceInk / 100) << ink << " ink pixels against " << sourceInk;
  }
}

}  // namespace
}  // namespace pixfold_test
