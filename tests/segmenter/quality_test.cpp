// The segmenter on a synthetic letter-size colour page: text, a dark box with light text and a photo,
// judged against the text's coverage, clean and after JPEG compression.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "../orv_baselib/command_oracle.h"
#include "../support/temp_dir.h"
#include "quality_page.h"
#include "segmenter_test_util.h"

using namespace segmenter_quality;

namespace {

// Max filter of radius r (a (2r + 1)² square) over a 0/1 map.
std::vector<uint8_t> dilate(const std::vector<uint8_t>& src, int32_t w, int32_t h, int32_t r) {
  // Separable dilation: a pass along rows into tmp, then a pass along columns into out. For r = 1
  // the row 0 0 1 0 0 becomes 0 1 1 1 0.
  std::vector<uint8_t> tmp(src.size(), 0), out(src.size(), 0);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = &src[size_t(y) * size_t(w)];
    uint8_t* d = &tmp[size_t(y) * size_t(w)];
    // The far sentinel keeps pixels before the first set one from being marked.
    int32_t last = -1000000;  // last set column seen
    // Writes lag r behind the scan, so last can see up to r pixels to the right of d[x − r], and
    // the test reaches r to the left.
    for (int32_t x = 0; x < w + r; ++x) {
      if (x < w && s[x]) last = x;
      if (x - r >= 0 && x - r - last <= r) d[x - r] = 1;
    }
    last = 1000000;
    for (int32_t x = w - 1; x >= 0; --x) {
      if (s[x]) last = x;
      if (last - x <= r) d[x] = 1;
    }
  }
  for (int32_t x = 0; x < w; ++x) {
    int32_t last = -1000000;
    for (int32_t y = 0; y < h; ++y) {
      if (tmp[size_t(y) * size_t(w) + size_t(x)]) last = y;
      if (y - last <= r) out[size_t(y) * size_t(w) + size_t(x)] = 1;
    }
    last = 1000000;
    for (int32_t y = h - 1; y >= 0; --y) {
      if (tmp[size_t(y) * size_t(w) + size_t(x)]) last = y;
      if (last - y <= r) out[size_t(y) * size_t(w) + size_t(x)] = 1;
    }
  }
  return out;
}

// Each field is a percentage, worked out in measure().
struct Figures {
  double core75, core50, strayText, strayPaper, boxLetters, boxInk, photoInk, photoDark;
};

Figures measure(const QualityPage& page, const std::vector<uint8_t>& rgb) {
  const int32_t W = kPageWidth, H = kPageHeight;
  // In the segmenter's mask, 0 is ink.
  const segmenter_test::GreyPage mask =
      segmenter_test::segmentPixels(rgb.data(), W * 3, 0, W, H, nullptr);
  const size_t n = size_t(W) * size_t(H);
  std::vector<uint8_t> truth(n), any(n), content(n);
  for (size_t i = 0; i < n; ++i) {
    // truth marks coverage of at least half (128); any marks every pixel touched by text or box
    // letters.
    truth[i] = page.coverage[i] >= 128;
    any[i] = page.coverage[i] != 0;
  }
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const size_t i = size_t(y) * size_t(W) + size_t(x);
      // Content is letter coverage plus the whole box and photo; dilated by 3, it bounds where ink
      // on paper is not stray.
      content[i] = any[i] || page.box.holds(x, y) || page.photo.holds(x, y);
    }
  }
  const std::vector<uint8_t> nearTruth = dilate(truth, W, H, 1);
  const std::vector<uint8_t> nearContent = dilate(content, W, H, 3);
  const std::vector<uint8_t> nearLetters = dilate(any, W, H, 3);
  size_t n75 = 0, ink75 = 0, n50 = 0, ink50 = 0, stray = 0, paper = 0, paperInk = 0;
  size_t letters = 0, lettersInk = 0, boxFar = 0, boxFarInk = 0, photo = 0, photoInk = 0, photoDark = 0;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const size_t i = size_t(y) * size_t(W) + size_t(x);
      const bool ink = mask.pixels[i] == 0;
      const uint8_t c = page.coverage[i];
      if (page.box.holds(x, y)) {
        // A coverage of 192 or more counts as at least 75 % covered.
        if (c >= 192) {
          ++letters;
          lettersInk += ink;
        }
        // These box pixels lie more than 3 px from any letter coverage, so ink there comes from
        // the blue fill.
        if (!nearLetters[i]) {
          ++boxFar;
          boxFarInk += ink;
        }
      } else if (page.photo.holds(x, y)) {
        const uint8_t* px = &rgb[i * 3];
        ++photo;
        photoInk += ink;
        // A plain luminance threshold at 128 serves as the baseline that photoInk is held against.
        photoDark += Orvane::DjVu::ImageUtils::luminance(px[0], px[1], px[2]) < 128;
      } else if (page.text.holds(x, y)) {
        if (c >= 192) {
          ++n75;
          ink75 += ink;
        }
        if (c >= 128) {
          ++n50;
          ink50 += ink;
        }
        // Stray ink is counted against n50, the number of half-covered text pixels, not against
        // the text rectangle.
        stray += ink && !nearTruth[i];
      }
      // This runs for every pixel, in whichever region it lies.
      if (!nearContent[i]) {
        ++paper;
        paperInk += ink;
      }
    }
  }
  // Each ratio divides by a count that the synthetic page makes nonzero.
  return {100.0 * double(ink75) / double(n75),  100.0 * double(ink50) / double(n50),
          100.0 * double(stray) / double(n50),  100.0 * double(paperInk) / double(paper),
          100.0 * double(lettersInk) / double(letters), 100.0 * double(boxFarInk) / double(boxFar),
          100.0 * double(photoInk) / double(photo), 100.0 * double(photoDark) / double(photo)};
}

}  // namespace

// Builds the page once and judges it both clean and after a JPEG round trip at quality 75.
TEST(SegmenterQuality, SyntheticLetterPage) {
  ASSERT_TRUE(orv_test::requireTool("convert"));
  const orv_test::TempDir dir("segmenter_quality");
  const QualityPage page = makeQualityPage(dir.path());
  struct Case {
    const char* what;
    std::vector<uint8_t> rgb;
  } cases[] = {
      {"clean", page.rgb},
      {"jpeg-75", jpegRoundTrip(dir.path(), page.rgb, 75)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Figures f = measure(page, c.rgb);
    std::printf(
        "segmenter-quality: %s text75 %.2f%% text50 %.2f%% stray-text %.3f%% stray-paper %.3f%% box-letters "
        "%.2f%% box-ink %.3f%% photo %.2f%% (threshold-128 %.2f%%)\n",
        c.what, f.core75, f.core50, f.strayText, f.strayPaper, f.boxLetters, f.boxInk, f.photoInk, f.photoDark);
    // These two bounds check the synthetic photo itself rather than the segmenter.
    EXPECT_GE(f.photoDark, 20.0) << "the photo is not as dark as intended";
    EXPECT_LE(f.photoDark, 60.0) << "the photo is not as light as intended";
    EXPECT_GE(f.core75, 99.0) << "text of coverage >= 75 % that is ink";
    EXPECT_GE(f.core50, 93.0) << "text of coverage >= 50 % that is ink";
    EXPECT_LE(f.strayText, 0.5) << "ink more than 1 px from the text";
    EXPECT_LE(f.strayPaper, 0.1) << "ink on paper more than 3 px from any content";
    EXPECT_GE(f.boxLetters, 99.0) << "box letters that are ink";
    EXPECT_LE(f.boxInk, 1.0) << "box area away from the letters that is ink";
    // The photo may be marked as ink on at most a third as many pixels as the threshold-128
    // baseline would mark.
    EXPECT_LE(f.photoInk, f.photoDark / 3.0) << "photo area that is ink";
  }
}
