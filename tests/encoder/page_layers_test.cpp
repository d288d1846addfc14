// The page encoder's colour layers under a given mask, on pages made with ImageMagick and rendered by ddjvu:
// halftones, dithers and a checkerboard keep the tone the eye averages; text at 100 dpi renders black and
// coloured text keeps its colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../segmenter/quality_page.h"
#include "../segmenter/render_figures.h"
#include "../support/oracle.h"
#include "../support/temp_dir.h"
#include "encoder/djv_encoder.h"
#include "encoder_test_util.h"

using Orvane::AutoPtr;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::DjVuEncoder;
using segmenter_quality::Raster;

namespace {

// Encodes the page in mode 0 (foreground and background layers) with `ink` as its mask (none: the encoder
// segments the page), renders it with ddjvu and answers the render as RGB.
std::vector<uint8_t> encodeAndRender(const Raster& page, const jb2test::Mask* ink, uint32_t dpi,
                                     const std::string& dir) {
  const std::vector<uint8_t> bits = ink ? ink->packed() : std::vector<uint8_t>();
  const DjVuEncoder::Params params(Orvane::DjVu::kEncodeModeFG44);
  AutoPtr<DjVuEncoder> encoder = DjVuEncoder::create(false, 0);
  AutoPtr<Chunk> out;
  encoder->encodePage(out, page.pixels.data(), uint32_t(page.width * page.channels), page.channels == 1 ? 2 : 0,
                      uint32_t(page.width), uint32_t(page.height), dpi, &params, ink ? bits.data() : nullptr,
                      ink ? uint32_t(ink->stride()) : 0, true);
  const std::string file = dir + "/page.djvu";
  enctest::writePage(out.get(), file);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb = jb2test::ddjvuColour(file, "color", w, h);
  EXPECT_EQ(w, page.width);
  EXPECT_EQ(h, page.height);
  return rgb;
}

// The grey level of pixel i of an RGB or grey raster: the mean of its channels.
double grey(const std::vector<uint8_t>& px, int channels, size_t i) {
  double sum = 0;
  for (int c = 0; c < channels; ++c) sum += px[i * size_t(channels) + size_t(c)];
  return sum / channels;
}

// The same for a whole raster, rounded.
segmenter_ink::Grey greyRaster(const std::vector<uint8_t>& px, int channels, int width, int height) {
  segmenter_ink::Grey g{width, height, std::vector<uint8_t>(size_t(width) * size_t(height))};
  for (size_t i = 0; i < g.pixels.size(); ++i) g.pixels[i] = uint8_t(std::lround(grey(px, channels, i)));
  return g;
}

}  // namespace

// Grey pictures of 600x480 at 300 dpi made of fine two-level patterns, under a mask that holds every pixel
// darker than 128 and under the one the encoder's segmenter makes of them: each layer keeps the average of its
// own pixels there, so the render's 16x16 tone stays within 3 levels of the source on average and 16 at worst
// (a checkerboard 3 and 8).
TEST(PageLayers, HalftonesKeepTheirTone) {
  if (!orv_test::requireTool("convert") || !orv_test::requireTool("ddjvu")) return;
  const orv_test::TempDir dir("page_layers_halftones");
  const std::string picture = orv_test::shellQuote(dir.file("picture.pgm"));
  // A photo-like picture as bench/make-halftone-pages.sh makes it: smooth fractal noise with a lit disc, levels
  // 8 to 92 %.
  const std::string bw = orv_test::shellQuote(dir.file("bw.pgm"));
  segmenter_quality::run("convert xc:black xc:white +append " + bw);
  segmenter_quality::run("convert -seed 11 -size 600x480 plasma:grey50-grey50 -blur 0x12 -colorspace Gray "
                         "\\( -size 600x480 radial-gradient:white-black -level 0,70% \\) -compose Screen -composite "
                         "-auto-level +level 8%,92% -depth 8 " + picture);
  struct Case {
    const char* what;
    std::string make;  // ImageMagick arguments after the input
    double mean, max;
  } cases[] = {
      {"an ordered-dither halftone blurred by 0.7 px", picture + " -ordered-dither h6x6a -blur 0x0.7", 3, 16},
      {"a Floyd-Steinberg dither", picture + " -dither FloydSteinberg -remap " + bw, 3, 16},
      {"a 1-pixel checkerboard", "-size 600x480 pattern:gray50", 3, 8},
      {"a 1-pixel checkerboard of 25 % and 78 % grey", "-size 600x480 pattern:gray50 +level 25%,78%", 3, 8},
  };
  for (const Case& c : cases) {
    const std::filesystem::path file = dir.file("source.pgm");
    segmenter_quality::run("convert " + c.make + " -colorspace Gray -depth 8 " +
                           orv_test::shellQuote(file.string()));
    const Raster source = segmenter_quality::readPnm(file);
    jb2test::Mask ink(source.width, source.height);
    for (size_t i = 0; i < source.pixels.size(); ++i) ink.ink[i] = source.pixels[i] < 128;
    for (const jb2test::Mask* mask : std::initializer_list<const jb2test::Mask*>{&ink, nullptr}) {
      const char* whose = mask ? "the given mask" : "the segmenter's mask";
      const std::vector<uint8_t> rgb = encodeAndRender(source, mask, 300, dir.path());
      if (rgb.size() != source.pixels.size() * 3) continue;
      const segmenter_render::Tone tone =
          segmenter_render::toneDifference(greyRaster(source.pixels, source.channels, source.width, source.height),
                                           greyRaster(rgb, 3, source.width, source.height),
                                           {0, 0, source.width, source.height});
      EXPECT_LE(tone.mean, c.mean) << c.what << " under " << whose;
      EXPECT_LE(tone.max, c.max) << c.what << " under " << whose;
      std::printf("%s under %s: 16x16 tone differs by %.1f on average, %.1f at worst\n", c.what, whose, tone.mean,
                  tone.max);
    }
  }
}

// Lines of 10-point black, red and blue text typeset at 300 dpi and scaled to 100 dpi with a Lanczos filter,
// under a mask that holds every pixel darker than 200 (strokes and most of their antialiased edge, as a
// segmenter's mask does at this resolution): the black of the strokes (a mean of R, G, B below 60, a chroma
// below 40) renders black (a mean below 90, a chroma below 60) and red and blue letters keep at least 60 %
// of their chroma.
TEST(PageLayers, LowResolutionTextRendersItsInk) {
  if (!orv_test::requireTool("convert") || !orv_test::requireTool("ddjvu")) return;
  const orv_test::TempDir dir("page_layers_text");
  const std::filesystem::path file = dir.file("text.ppm");
  const std::string text =
      "The quick brown fox jumps over the lazy dog; sphinx of black quartz, judge my vow.\\n"
      "Pack my box with five dozen liquor jugs. How vexingly quick daft zebras jump!\\n"
      "Grumpy wizards make toxic brew for the evil queen and jack, 0123456789 (a) [b] {c}.\\n"
      "Jackdaws love my big sphinx of quartz; the five boxing wizards jump quickly.";
  segmenter_quality::run(
      "convert -size 2550x900 xc:white -density 300 -units PixelsPerInch -font DejaVu-Serif -pointsize 10 "
      "-fill black -annotate +60+80 \"" + text + "\" -fill '#d01010' -annotate +60+420 \"" + text +
      "\" -fill '#1030c0' -annotate +60+660 \"" + text + "\" -filter Lanczos -resize 33.3333% -depth 8 " +
      orv_test::shellQuote(file.string()));
  const Raster source = segmenter_quality::readPnm(file);
  ASSERT_EQ(source.channels, 3);
  const int w = source.width, h = source.height;
  auto channel = [&](const std::vector<uint8_t>& px, int x, int y, int c) {
    return int(px[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)]);
  };
  auto chroma = [&](const std::vector<uint8_t>& px, int x, int y) {
    const int r = channel(px, x, y, 0), g = channel(px, x, y, 1), b = channel(px, x, y, 2);
    return std::max({r, g, b}) - std::min({r, g, b});
  };
  jb2test::Mask ink(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ink.at(x, y) = grey(source.pixels, 3, size_t(y) * size_t(w) + size_t(x)) < 200;
  }
  const std::vector<uint8_t> rgb = encodeAndRender(source, &ink, 100, dir.path());
  ASSERT_EQ(rgb.size(), source.pixels.size());

  // Black: mean below 60 and chroma below 40 (at 100 dpi no stroke is wide enough to have an inside).
  size_t black = 0, blackKept = 0;
  // Red (or blue): the channel at least 100 above the other two.
  size_t coloured[2] = {0, 0}, colourKept[2] = {0, 0};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      if (grey(source.pixels, 3, i) < 60 && chroma(source.pixels, x, y) < 40) {
        ++black;
        blackKept += grey(rgb, 3, i) < 90 && chroma(rgb, x, y) < 60;
      }
      for (int k = 0; k < 2; ++k) {
        const int c = k == 0 ? 0 : 2, o1 = k == 0 ? 1 : 0, o2 = k == 0 ? 2 : 1;
        const int source0 = channel(source.pixels, x, y, c) - std::max(channel(source.pixels, x, y, o1),
                                                                          channel(source.pixels, x, y, o2));
        if (source0 < 100) continue;
        ++coloured[k];
        const int render0 = channel(rgb, x, y, c) - std::max(channel(rgb, x, y, o1), channel(rgb, x, y, o2));
        colourKept[k] += 10 * render0 >= 6 * source0;
      }
    }
  }
  ASSERT_GT(black, 500u);
  EXPECT_GE(double(blackKept) / double(black), 0.97) << blackKept << " of " << black << " black pixels";
  for (int k = 0; k < 2; ++k) {
    ASSERT_GT(coloured[k], 500u) << (k ? "blue" : "red");
    EXPECT_GE(double(colourKept[k]) / double(coloured[k]), 0.95)
        << (k ? "blue: " : "red: ") << colourKept[k] << " of " << coloured[k];
  }
  std::printf("black kept %.1f %%, red %.1f %%, blue %.1f %%\n", 100.0 * double(blackKept) / double(black),
              100.0 * double(colourKept[0]) / double(coloured[0]), 100.0 * double(colourKept[1]) / double(coloured[1]));
}
