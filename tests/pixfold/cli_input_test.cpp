// What build/pixfold makes of its inputs: damaged files name the file and the decoder's reason,
// a broken TIFF keeps the pages before the break, metric resolutions and colour profiles reach
// the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

// A hang guard, not a speed bound: a damaged file fails in well under a second; the bound leaves
// room for a loaded machine and names the file that hung.
constexpr double kHangGuardSeconds = 60;

// The lines of `out` that hold `text`.
std::vector<std::string> linesWith(const std::string& out, const std::string& text) {
  std::vector<std::string> found;
  for (size_t at = 0; at < out.size();) {
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    if (line.find(text) != std::string::npos) found.push_back(line);
    at = end + 1;
  }
  return found;
}

// The first half of a file.
void cutInHalf(const std::string& from, const std::string& to) {
  std::vector<uint8_t> bytes = readFile(from);
  ASSERT_GT(bytes.size(), 64u) << from;
  bytes.resize(bytes.size() / 2);
  writeFile(to, bytes);
}

TEST(PixfoldDamagedFiles, CutFilesNameTheFileAndTheDecodersReason) {
  ASSERT_TRUE(requireTool("convert"));
  TempDir dir;
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && convert -size 300x400 -seed 3 plasma: +dither full.png && "
                  "convert full.png full.jpg && convert full.png -compress LZW full.tif && convert full.png +dither full.gif"));
  struct Cut {
    const char* name;
    const char* reason;  // the decoder's words
  } cuts[] = {
      {"png", "Read error: the file is truncated"},
      {"jpg", "Premature end of JPEG file"},
      {"tif", "Failed to read directory"},  // ImageMagick writes the directory after the strips
      {"gif", "Failed to read from given file"},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    const std::string cut = std::string("cut.") + c.name;
    cutInHalf(dir.file(std::string("full.") + c.name), dir.file(cut));
    const RunResult r = runPixfold(dir.path(), {cut, "out.djvu"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_LT(r.seconds, kHangGuardSeconds);
    const std::vector<std::string> lines = linesWith(r.out, cut);
    const std::vector<std::string> failures = linesWith(r.out, "failed");
    ASSERT_EQ(failures.size(), 1u) << r.out;
    EXPECT_NE(failures[0].find(cut + ": "), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find(c.reason), std::string::npos) << failures[0];
    EXPECT_FALSE(exists(dir.file("out.djvu")));
  }
}

TEST(PixfoldDamagedFiles, BrokenTiffDirectoryChainKeepsThePagesBeforeTheBreak) {
  for (const char* tool : {"pbmmake", "pbmtext", "pnmtotiff", "tiffcp", "djvused"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  std::string pages;
  for (int i = 1; i <= 10; ++i) {
    const std::string page = "p" + std::to_string(i) + ".tif";
    ASSERT_TRUE(run("cd " + quote(dir.path()) + " && pbmtext 'page " + std::to_string(i) + "' | pnmtotiff -g4 > " + page));
    pages += " " + page;
  }
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && tiffcp" + pages + " book.tif"));
  cutInHalf(dir.file("book.tif"), dir.file("cut.tif"));
  const RunResult r = runPixfold(dir.path(), {"cut.tif", "out.djvu"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(pageCount(dir.file("out.djvu")), 5);
  EXPECT_EQ(linesWith(r.out, "  - OK.").size(), 5u) << r.out;
  const std::vector<std::string> failures = linesWith(r.out, "failed");
  ASSERT_EQ(failures.size(), 1u) << r.out;
  EXPECT_NE(failures[0].find("cut.tif: the TIFF file is damaged: directory 6 cannot be read"), std::string::npos)
      << failures[0];
}

// PNG and BMP store whole dots per metre, which writers truncate: 2834 for 72 dpi (71.98), 5905 for 150
// (149.99), 11811 for 300 (299.9994, how scanners store 300). A page stored at a whole number of dpi keeps
// it in INFO, and a TIFF of centimetres the same.
TEST(PixfoldResolution, MetricResolutionsKeepTheirWholeDpi) {
  for (const char* tool : {"convert", "djvudump"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  const struct {
    const char* density;  // as ImageMagick takes it
    const char* units;
    const char* info;     // what INFO says
  } cases[] = {
      {"118.11", "PixelsPerCentimeter", ", 300 dpi"}, {"300", "PixelsPerInch", ", 300 dpi"},
      {"150", "PixelsPerInch", ", 150 dpi"},          {"96", "PixelsPerInch", ", 96 dpi"},
      {"72", "PixelsPerInch", ", 72 dpi"},            {"600", "PixelsPerInch", ", 600 dpi"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run("cd " + quote(dir.path()) + " && convert -size 64x48 xc:gray -units " + c.units + " -density " +
                    c.density + " +write m.png +write BMP3:m.bmp m.tif"));
    for (const char* name : {"m.png", "m.bmp", "m.tif"}) {
      SCOPED_TRACE(std::string(name) + " at " + c.density + " " + c.units);
      const RunResult r = runPixfold(dir.path(), {name, "out.djvu"});
      ASSERT_EQ(r.exitCode, 0) << r.out;
      const std::vector<DumpForm> forms = dumpDocument(dir.file("out.djvu"));
      ASSERT_EQ(forms.size(), 1u);
      const DumpChunk* info = forms[0].find("INFO");
      ASSERT_NE(info, nullptr);
      EXPECT_NE(info->text.find(c.info), std::string::npos) << info->text;
    }
  }
}

// Writes PIL's pixels as a PPM, or as a PGM of their red channel when every pixel is grey.
void writePnm(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, bool grey) {
  const std::string head = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  for (size_t i = 0; i < rgb.size(); i += grey ? 3 : 1) bytes.push_back(rgb[i]);
  writeFile(path, bytes);
}

TEST(PixfoldColour, ProfiledPagesEqualThePagesOfPilsSrgbPixels) {
  for (const char* tool : {"convert", "ddjvu"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  writeFile(dir.file("wide.icc"), wideRgbProfile());
  writeFile(dir.file("linear.icc"), linearGreyProfile());
  writeFile(dir.file("chart.ppm"), colourChart(16));
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && convert chart.ppm -quality 95 -profile wide.icc rgb.jpg && "
                  "convert chart.ppm -colorspace Gray -depth 8 -type Grayscale -profile linear.icc grey.png"));
  for (const char* name : {"rgb.jpg", "grey.png"}) {
    SCOPED_TRACE(name);
    const bool grey = std::string(name) == "grey.png";
    // The same encoder over PIL's sRGB pixels, and over the pixels without their profile.
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> managed = pilRgb(dir.file(name), &w, &h, true), plain = pilRgb(dir.file(name), &w, &h, false);
    writePnm(dir.file("srgb.pnm"), managed, w, h, grey);
    writePnm(dir.file("raw.pnm"), plain, w, h, grey);
    Image page, srgb, raw;
    for (const auto& [input, image] : {std::pair<std::string, Image*>{name, &page}, {"srgb.pnm", &srgb}, {"raw.pnm", &raw}}) {
      const RunResult r = runPixfold(dir.path(), {"-picture", input, "out.djvu"});
      ASSERT_EQ(r.exitCode, 0) << r.out;
      ASSERT_TRUE(renderPage(dir.file("out.djvu"), 1, image));
    }
    EXPECT_GE(psnr(page.pixels, srgb.pixels), 40.0);
    EXPECT_LT(psnr(page.pixels, raw.pixels), 35.0) << "the profile moves the colours";
  }
}

}  // namespace
}  // namespace pixfold_test
