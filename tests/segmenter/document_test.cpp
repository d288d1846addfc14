// build/pixfold -doc and -auto on pages the segmenter used to get wrong (text under uneven light, charts
// of coloured fills, gradients and black lines, pages below 300 dpi) and on pages it must keep (light text
// on dark boxes, clean text), judged on ddjvu's render and mask against the source.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../orv_baselib/command_oracle.h"
#include "../support/temp_dir.h"
#include "ink_figures.h"
#include "quality_page.h"
#include "render_figures.h"

using namespace segmenter_ink;
using segmenter_render::Rgb;

namespace {

constexpr double kMinInkInMask = 97.0;       // every quarter of a hard page
constexpr double kMinCleanInkInMask = 98.5;  // a clean text page
constexpr double kMinThinBlack = 97.0;       // thin black rendered black on a chart
constexpr size_t kMaxNewEdges = 150;         // hard edges drawn through smooth areas of a letter page
constexpr double kMinMarksKept = 97.0;       // small marks at any resolution
// The 16 × 16 tone of a halftone or a dither, in grey levels: on average, at worst, and at worst in a
// checkerboard. At worst it is 18 for a Floyd-Steinberg dither, whose dots the quasi-lossless shape matching of
// the mask moves a little (the segmenter's mask holds every one), and for a screen placed on a page, where the
// reader interpolates the 3x subsampled background across the picture's edge into the paper.
constexpr double kMaxToneMean = 3.0, kMaxToneWorst = 16.0, kMaxCheckerWorst = 8.0;
constexpr double kMaxToneWorstMovedOrPlaced = 18.0;

std::string quote(const std::filesystem::path& p) { return orv_test::shellQuote(p.string()); }

void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << "command failed: " << command;
}

Grey readGrey(const std::filesystem::path& path) {
  const segmenter_quality::Raster r = segmenter_quality::readPnm(path);
  if (r.channels == 3) return luma(r.pixels.data(), r.width, r.height);
  return Grey{r.width, r.height, r.pixels};
}

// Licence text typeset as make-text-pages.sh sets it: 10-point DejaVu Serif, grey (anti-aliased), `margin`
// pixels from the left and top edges.
void typeset(const std::filesystem::path& out, const char* size, int32_t dpi, int32_t lines, int32_t margin) {
  const std::string text = "$(cat /usr/share/common-licenses/GPL-3 /usr/share/common-licenses/Apache-2.0 | "
                           "expand | head -" + std::to_string(lines) + ")";
  run("convert -size " + std::string(size) + " xc:white -density " + std::to_string(dpi) +
      " -units PixelsPerInch -font DejaVu-Serif -pointsize 10 -fill black -annotate +" + std::to_string(margin) + "+" +
      std::to_string(margin + dpi / 10) + " \"" + text + "\" -colorspace Gray -depth 8 " + quote(out));
}

// The typeset page under a light falloff from 235 to 90 (a grey plane made by `light`), blurred by 0.8 px
// and noised with a fixed seed.
void unevenLight(const std::filesystem::path& text, const std::string& light, const std::filesystem::path& out) {
  run("convert " + quote(text) + " \\( " + light + " \\) -compose Multiply -composite -blur 0x0.8 -seed 7 "
      "-attenuate 0.25 +noise Gaussian -colorspace Gray -depth 8 " + quote(out));
}

struct Figures {
  size_t inverted = 0;
  double worstQuarter = 100.0, whole = 100.0, black = 100.0;  // in-mask shares, %
  double worstMarksQuarter = 100.0;  // marks of any grey (measured when asked)
  size_t bytes = 0;
};

// Encodes the page in `mode`, renders and masks it with ddjvu and measures the result; with `marks`, also the
// share of the marks in the worst quarter.
Figures encodeAndMeasure(const std::filesystem::path& dir, const std::filesystem::path& page, const char* mode,
                         bool marks = false) {
  Figures f;
  const bool colour = page.extension() == ".ppm";
  const std::filesystem::path djvu = dir / (page.stem().string() + mode + ".djvu");
  const std::filesystem::path render = dir / (page.stem().string() + mode + (colour ? ".r.ppm" : ".r.pgm"));
  const std::filesystem::path mask = dir / (page.stem().string() + mode + ".m.pbm");
  run(std::string(PIXFOLD_EXE) + " -" + mode + " " + quote(page) + " " + quote(djvu) + " >/dev/null");
  run("ddjvu -format=" + std::string(colour ? "ppm " : "pgm ") + quote(djvu) + " " + quote(render));
  run("ddjvu -format=pbm -mode=mask " + quote(djvu) + " " + quote(mask));
  if (testing::Test::HasFatalFailure()) return f;
  const Grey source = readGrey(page), rendered = readGrey(render), held = readGrey(mask);
  EXPECT_EQ(rendered.width, source.width);
  EXPECT_EQ(held.height, source.height);
  if (rendered.pixels.size() != source.pixels.size() || held.pixels.size() != source.pixels.size()) return f;
  f.inverted = invertedPixels(source, rendered);
  std::vector<Box> boxes = quarters(source.width, source.height);
  boxes.push_back({0, 0, source.width, source.height});
  const std::vector<InkShare> shares = inkInMask(source, held, boxes);
  for (size_t k = 0; k + 1 < shares.size(); ++k) f.worstQuarter = std::min(f.worstQuarter, shares[k].percent());
  f.whole = shares.back().percent();
  f.black = blackInkInMask(source, held).percent();
  if (marks) {
    for (const InkShare& share : marksInMask(source, held, quarters(source.width, source.height))) {
      f.worstMarksQuarter = std::min(f.worstMarksQuarter, share.percent());
    }
  }
  f.bytes = std::filesystem::file_size(djvu);
  std::printf("segmenter-document: %s -%s inverted %zu in-mask %.1f%% (worst quarter %.1f%%, black ink %.1f%%, "
              "marks in the worst quarter %.1f%%) %zu B\n",
              page.filename().c_str(), mode, f.inverted, f.whole, f.worstQuarter, f.black, f.worstMarksQuarter, f.bytes);
  return f;
}

// Every test makes its pages with ImageMagick in a folder of its own and reads the coded ones back
// with ddjvu.
class SegmenterDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"convert", "ddjvu"}) ASSERT_TRUE(orv_test::requireTool(tool));
  }
  const orv_test::TempDir scratch_{"segmenter_document"};
  const std::filesystem::path dir_ = scratch_.path();
};


// A page as RGB, in any format ImageMagick reads (a PBM mask: black ink, white paper).
Rgb readRgb(const std::filesystem::path& path, const std::filesystem::path& dir) {
  std::filesystem::path ppm = path;
  if (path.extension() != ".ppm") {
    ppm = dir / (path.stem().string() + ".rgb.ppm");
    run("convert " + quote(path) + " -depth 8 " + quote(ppm));
  }
  const segmenter_quality::Raster r = segmenter_quality::readPnm(ppm);
  Rgb rgb{r.width, r.height, r.pixels};
  if (r.channels == 1) {
    rgb.pixels.resize(r.pixels.size() * 3);
    for (size_t i = 0; i < r.pixels.size(); ++i) {
      rgb.pixels[3 * i] = rgb.pixels[3 * i + 1] = rgb.pixels[3 * i + 2] = r.pixels[i];
    }
  }
  return rgb;
}

Rgb crop(const Rgb& a, const Box& b) {
  Rgb c{b.x1 - b.x0, b.y1 - b.y0, {}};
  for (int32_t y = b.y0; y < b.y1; ++y) c.pixels.insert(c.pixels.end(), a.at(b.x0, y), a.at(b.x1, y));
  return c;
}

// A page of bench/make-segmenter-pages.sh coded under -doc and -auto, rendered and masked by ddjvu: each
// document once (both modes give the same file on grey and colour pages; then it is measured once).
struct CodedPage {
  Rgb source;
  struct Document {
    std::string modes;
    size_t bytes = 0;
    Rgb render, mask;
  };
  std::vector<Document> documents;
};

CodedPage codeInBothModes(const std::filesystem::path& dir, const std::filesystem::path& page) {
  CodedPage c;
  c.source = readRgb(page, dir);
  std::string kept;
  for (const char* mode : {"doc", "auto"}) {
    const std::filesystem::path djvu = dir / (page.stem().string() + mode + ".djvu");
    run(std::string(PIXFOLD_EXE) + " -" + mode + " " + quote(page) + " " + quote(djvu) + " >/dev/null");
    std::ifstream f(djvu, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    if (!c.documents.empty() && bytes == kept) {
      c.documents.back().modes += std::string(" -") + mode;
      continue;
    }
    kept = bytes;
    const std::filesystem::path render = dir / (page.stem().string() + mode + ".r.ppm");
    const std::filesystem::path mask = dir / (page.stem().string() + mode + ".m.pbm");
    run("ddjvu -format=ppm " + quote(djvu) + " " + quote(render));
    run("ddjvu -format=pbm -mode=mask " + quote(djvu) + " " + quote(mask));
    c.documents.push_back({std::string("-") + mode, bytes.size(), readRgb(render, dir), readRgb(mask, dir)});
  }
  return c;
}

// Codes the page in both modes and calls judge(source, document) for each document, traced with its modes.
void judgeDocuments(const std::filesystem::path& dir, const std::filesystem::path& page,
                    const std::function<void(const Rgb& source, const CodedPage::Document& d)>& judge) {
  SCOPED_TRACE(page.filename().string());
  const CodedPage c = codeInBothModes(dir, page);
  if (testing::Test::HasFatalFailure()) return;
  for (const CodedPage::Document& d : c.documents) {
    SCOPED_TRACE(d.modes);
    judge(c.source, d);
  }
}

Grey grey(const Rgb& a) { return luma(a.pixels.data(), a.width, a.height); }

// The named sets of bench/make-segmenter-pages.sh (with one clean text page) in dir.
void makeBenchPages(const std::filesystem::path& dir, const std::string& sets) {
  for (const char* tool : {"convert", "ddjvu", "bash"}) ASSERT_TRUE(orv_test::requireTool(tool));
  run("bash " + quote(SEGMENTER_PAGES) + " " + quote(dir) + " 1 " + sets + " >/dev/null");
}

}  // namespace

TEST_F(SegmenterDocument, UnevenLightKeepsTheTextAtTheDarkEdge) {
  const std::filesystem::path text150 = dir_ / "text150.pgm", text300 = dir_ / "text300.pgm";
  typeset(text150, "1275x1650", 150, 58, 5);
  typeset(text300, "1275x1650", 300, 30, 10);  // the top-left quarter of a 300-dpi page
  const std::string fromLeft = "-size 1650x1275 gradient:'gray(35.3%)-gray(92.2%)' -rotate -90";
  const std::string fromTop = "-size 1275x1650 gradient:'gray(35.3%)-gray(92.2%)'";
  const std::string corner =
      "-size 2550x3300 radial-gradient:'gray(35.3%)-gray(92.2%)' -crop 1275x1650+1275+1650 +repage";
  const struct {
    const char* name;
    const std::filesystem::path* text;
    const std::string* light;
  } pages[] = {{"left150.pgm", &text150, &fromLeft}, {"top150.pgm", &text150, &fromTop},
               {"corner150.pgm", &text150, &corner}, {"left300.pgm", &text300, &fromLeft}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.name);
    const std::filesystem::path page = dir_ / p.name;
    unevenLight(*p.text, *p.light, page);
    for (const char* mode : {"doc", "auto"}) {
      SCOPED_TRACE(mode);
      const Figures f = encodeAndMeasure(dir_, page, mode);
      EXPECT_EQ(f.inverted, 0u);
      EXPECT_GE(f.worstQuarter, kMinInkInMask) << "share of the ink in the mask in the worst quarter";
    }
  }
}

TEST_F(SegmenterDocument, BlackLinesOnColouredFillsStayBlack) {
  // A hue field with ellipses and waves of 2 px, alone and on white paper beside a colour bar of ten cells
  // between 3 px lines in a black frame and coloured boxes holding black text.
  const std::filesystem::path field = dir_ / "field.ppm", chart = dir_ / "chart.ppm";
  run("convert -size 800x600 xc: -colorspace HSL -channel R -fx 'i/w*0.85' -channel G -fx '0.75' -channel B "
      "-fx '0.40+0.25*j/h' +channel -set colorspace HSL -colorspace sRGB -fill none -stroke black -strokewidth 2 "
      "-draw 'ellipse 400,300 80,50 0,360' -draw 'ellipse 400,300 170,110 0,360' "
      "-draw 'ellipse 400,300 260,170 0,360' -draw 'ellipse 400,300 350,230 0,360' "
      "-draw \"path 'M 0,80 C 200,20 300,160 500,90 S 700,40 800,120'\" "
      "-draw \"path 'M 0,520 C 150,600 350,430 520,540 S 700,580 800,470'\" -depth 8 " + quote(field));
  std::string bar;
  for (int32_t k = 0; k < 10; ++k) {
    const int32_t x0 = 150 + k * 123;
    bar += " -fill 'hsl(" + std::to_string(k * 36) + ",70%," + std::to_string(35 + (k % 5) * 10) + "%)'";
    bar += " -draw 'rectangle " + std::to_string(x0) + ",1000 " + std::to_string(x0 + 120) + ",1200'";
  }
  bar += " -fill black";
  for (int32_t k = 1; k < 10; ++k) {
    const int32_t x = 150 + k * 123 - 3;
    bar += " -draw 'rectangle " + std::to_string(x) + ",1000 " + std::to_string(x + 2) + ",1200'";
  }
  run("convert -size 1700x1900 xc:white " + quote(field) + " -geometry +150+150 -composite" + bar +
      " -fill none -stroke black -strokewidth 3 -draw 'rectangle 148,998 1381,1202' -stroke none"
      " -fill '#f2e38c' -draw 'rectangle 150,1350 650,1550' -fill '#7fa7d9' -draw 'rectangle 750,1350 1250,1550'"
      " -fill '#9a8a7a' -draw 'rectangle 150,1600 1550,1800' -fill black -font DejaVu-Sans -pointsize 14"
      " -annotate +190+1440 'Quarterly sales' -annotate +790+1440 'Region north'"
      " -annotate +190+1700 'Black text on a grey-brown box' -depth 8 " + quote(chart));
  for (const std::filesystem::path& page : {field, chart}) {
    SCOPED_TRACE(page.filename().string());
    for (const char* mode : {"doc", "auto"}) {
      SCOPED_TRACE(mode);
      const Figures f = encodeAndMeasure(dir_, page, mode, page == chart);
      EXPECT_EQ(f.inverted, 0u) << "dark source pixels rendered light";
      if (page == field) {
        EXPECT_GE(f.worstQuarter, kMinInkInMask) << "share of the ink in the mask in the worst quarter";
      } else {
        // The fills darker than the paper count as ink near their edges; they belong to the background.
        // The lines and letters on and beside them, black or not, belong to the mask.
        EXPECT_GE(f.black, kMinInkInMask) << "share of the black lines and letters in the mask";
        EXPECT_GE(f.worstMarksQuarter, kMinInkInMask) << "share of the marks in the mask in the worst quarter";
      }
    }
  }
}

TEST_F(SegmenterDocument, LightTextOnDarkBoxesAndCleanTextAreKept) {
  const std::filesystem::path boxes = dir_ / "boxes.ppm", text = dir_ / "text.pgm";
  run("convert -size 1700x1400 xc:white -fill '#14206e' -draw 'rectangle 100,100 1600,600' "
      "-fill '#303030' -draw 'rectangle 100,700 700,900' -fill '#5a1010' -draw 'rectangle 900,700 1200,800' "
      "-fill '#202020' -draw 'rectangle 100,1000 260,1060' -font DejaVu-Sans-Bold -fill '#f0ebc8' -pointsize 40 "
      "-annotate +180+380 'Light letters on a dark box' -fill white -pointsize 16 -annotate +140+820 'White text' "
      "-pointsize 10 -annotate +930+765 'Tiny label' -annotate +115+1040 'Tag' -depth 8 " + quote(boxes));
  typeset(text, "2550x3300", 300, 60, 150);
  // Light text on the dark boxes: the letters' cores (source above 200 with all 8 neighbours) render light.
  const Grey source = readGrey(boxes);
  for (const char* mode : {"doc", "auto"}) {
    SCOPED_TRACE(mode);
    const Figures f = encodeAndMeasure(dir_, boxes, mode);
    EXPECT_EQ(f.inverted, 0u) << "box pixels rendered light";
    const Grey rendered = readGrey(dir_ / (std::string("boxes") + mode + ".r.ppm"));
    size_t cores = 0, light = 0;
    for (int32_t y = 101; y < 1060; ++y) {
      for (int32_t x = 101; x < 1600; ++x) {
        bool core = true;
        for (int32_t d = 0; d < 9 && core; ++d) core = source.at(x + d % 3 - 1, y + d / 3 - 1) > 200;
        // Only inside the boxes: the letters lie at least 15 px inside them.
        if (!core || source.at(x - 15, y) > 200 || source.at(x + 15, y) > 200) continue;
        ++cores;
        light += rendered.at(x, y) > 160;
      }
    }
    ASSERT_GT(cores, 1000u);
    EXPECT_GE(100.0 * double(light) / double(cores), 95.0) << "light letters rendered light";
  }
  for (const char* mode : {"doc", "auto"}) {
    SCOPED_TRACE(mode);
    const Figures f = encodeAndMeasure(dir_, text, mode);
    EXPECT_EQ(f.inverted, 0u);
    EXPECT_GE(f.whole, kMinCleanInkInMask) << "share of the ink in the mask";
  }
}

TEST_F(SegmenterDocument, ChartsKeepThinBlackBlackAndGradientsSmooth) {
  ASSERT_NO_FATAL_FAILURE(makeBenchPages(dir_, "charts"));
  // The disc of a radial hue ramp crossed by black rings, alone and on a letter page with a contour chart
  // (an elliptical gradient from navy to red with black contours in a frame) and a colour bar of flat cells.
  // The smooth areas are background: no hard edge through them, and the black across them renders black.
  const struct {
    const char* page;
    bool letterPage;
  } pages[] = {{"disc.ppm", false}, {"contour-page.ppm", true}};
  for (const auto& p : pages) {
    judgeDocuments(dir_, dir_ / "charts" / p.page, [&](const Rgb& source, const CodedPage::Document& d) {
      const segmenter_render::Share black = segmenter_render::thinBlack(source, d.render);
      const segmenter_render::Share inMask = segmenter_render::thinBlack(source, d.mask);
      const size_t edges = segmenter_render::newEdges(source, d.render);
      std::printf("segmenter-document: %s %s thin black %.1f%% (in the mask %.1f%%, %zu px), new edges %zu, %zu B\n",
                  p.page, d.modes.c_str(), black.percent(), inMask.percent(), black.total, edges, d.bytes);
      EXPECT_GE(black.percent(), kMinThinBlack) << "thin black rendered black";
      EXPECT_GE(inMask.percent(), kMinThinBlack) << "thin black in the mask";
      if (p.letterPage) {
        EXPECT_LE(edges, kMaxNewEdges) << "hard edges drawn where the page is smooth";
      }
    });
  }
}

TEST_F(SegmenterDocument, SmallMarksAndStrokesStayAtAnyResolution) {
  ASSERT_NO_FATAL_FAILURE(makeBenchPages(dir_, "lowres keep"));
  // The first typeset page at 300 dpi and scaled to 150, 100 and 72 dpi (the resolution in the file), a
  // colour text page at 300 dpi and a 96-dpi screen with small text on coloured buttons: their dots and full
  // stops stay in the mask and in the render, and their strokes in the mask. On the screen the thin black
  // is judged above the status bar: a flat dark bar with light text is background, as on the same screen
  // at 300 dpi (its edge is as sharp as the background layer draws it).
  const struct {
    const char* page;
    double minBlackInMask;
    Box blackBox;  // x1 0: the whole page
  } pages[] = {{"keep/text-00.pgm", kMinInkInMask, {}},     {"keep/colour-text.ppm", kMinInkInMask, {}},
               {"lowres/text-150.png", 90.0, {}},           {"lowres/text-100.png", 90.0, {}},
               {"lowres/text-72.png", 85.0, {}},            {"lowres/screen-96.png", 90.0, {0, 0, 1024, 745}}};
  for (const auto& p : pages) {
    judgeDocuments(dir_, dir_ / p.page, [&](const Rgb& source, const CodedPage::Document& d) {
      const Grey page = grey(source);
      const segmenter_render::Share marks = segmenter_render::smallMarks(page, grey(d.render));
      const segmenter_render::Share marksInMask = segmenter_render::smallMarks(page, grey(d.mask));
      const Box b = p.blackBox.x1 ? p.blackBox : Box{0, 0, source.width, source.height};
      const segmenter_render::Share black = segmenter_render::thinBlack(crop(source, b), crop(d.mask, b));
      std::printf("segmenter-document: %s %s marks %.1f%% of %zu (in the mask %.1f%%), thin black in the mask "
                  "%.1f%%, %zu B\n",
                  p.page, d.modes.c_str(), marks.percent(), marks.total, marksInMask.percent(), black.percent(),
                  d.bytes);
      EXPECT_GT(marks.total, 100u) << "the page has small marks";
      EXPECT_GE(marks.percent(), kMinMarksKept) << "small marks kept in the render";
      EXPECT_GE(marksInMask.percent(), kMinMarksKept) << "small marks kept in the mask";
      EXPECT_GE(black.percent(), p.minBlackInMask) << "thin black in the mask";
    });
  }
}

// The pages of bench/make-halftone-pages.sh under -doc: an ordered-dither halftone blurred like a scan, a
// Floyd-Steinberg dither and 1-pixel checkerboards, alone (1500 × 1200) and placed on a page of text at
// (525, 900), keep the tone the eye averages inside the picture.
TEST_F(SegmenterDocument, HalftonesAndDithersKeepTheirTone) {
  ASSERT_TRUE(orv_test::requireTool("bash"));
  run("bash " + quote(HALFTONE_PAGES) + " " + quote(dir_) + " >/dev/null");
  const Box alone{0, 0, 1500, 1200}, placed{525, 900, 2025, 2100};
  struct Case {
    const char* page;
    Box box;
    double worst;
  } cases[] = {
      {"halftone", alone, kMaxToneWorst},
      {"floyd", alone, kMaxToneWorstMovedOrPlaced},
      {"checker", alone, kMaxCheckerWorst},
      {"checker-grey", alone, kMaxCheckerWorst},
      {"text-halftone", placed, kMaxToneWorstMovedOrPlaced},
      {"text-floyd", placed, kMaxToneWorstMovedOrPlaced},
      {"text-checker", placed, kMaxCheckerWorst},
      {"text-checker-grey", placed, kMaxCheckerWorst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::filesystem::path page = dir_ / "halftone" / (std::string(c.page) + ".pgm");
    const std::filesystem::path djvu = dir_ / (std::string(c.page) + ".djvu"), render = dir_ / "render.pgm";
    run(std::string(PIXFOLD_EXE) + " -doc " + quote(page) + " " + quote(djvu) + " >/dev/null");
    run("ddjvu -format=pgm " + quote(djvu) + " " + quote(render));
    if (testing::Test::HasFatalFailure()) return;
    const Grey source = readGrey(page), rendered = readGrey(render);
    ASSERT_EQ(rendered.pixels.size(), source.pixels.size());
    const segmenter_render::Tone tone = segmenter_render::toneDifference(source, rendered, c.box);
    EXPECT_LE(tone.mean, kMaxToneMean);
    EXPECT_LE(tone.max, c.worst);
    std::printf("segmenter-document: %s -doc tone differs by %.1f on average, %.1f at worst\n", c.page, tone.mean,
                tone.max);
  }
}
