// Drawing JB2 pages into pixel buffers: every variant and worker against ddjvu's renders of the same page,
// the resampler, the exact area average, and the renderer's own rules and guards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "djv_maskscaling.h"
#include "djv_resample.h"
#include "jb2/jb2_extract.h"
#include "jb2/jb2_page_impl.h"
#include "orv_error.h"
#include "orv_stream.h"
#include "orv_win32util.h"
#include "../jb2/jb2_test_util.h"
#include "../orv_baselib/orv_test_util.h"

using namespace jb2test;
using Orvane::AutoPtr;
using Orvane::DjVu::Color;
using Orvane::DjVu::JB2::JB2Page;
using Orvane::DjVu::JB2::Rect;
using Orvane::DjVu::JB2::Shape;
using Orvane::DjVu::JB2::ShapeBitmap;
namespace internal = _Orv_Internal_NS_;

namespace {

constexpr uint32_t kRGB = 0, kBGR = 1, kGrey = 2, kYCbCr = 3;

// The shapes' colours of the fixtures (0x00RRGGBB).
const Color kPalette[] = {0x000000, 0xC02040, 0x2080E0, 0x10A030, 0x804000, 0x6000A0};

// An image of bpp bytes a pixel.
struct Image {
  int w = 0, h = 0, bpp = 1;
  std::vector<uint8_t> px;
  Image() = default;
  Image(int w_, int h_, int bpp_, uint8_t fill = 0) : w(w_), h(h_), bpp(bpp_), px(size_t(w_) * size_t(h_) * size_t(bpp_), fill) {}
  uint8_t* at(int x, int y) { return &px[(size_t(y) * size_t(w) + size_t(x)) * size_t(bpp)]; }
  const uint8_t* at(int x, int y) const { return &px[(size_t(y) * size_t(w) + size_t(x)) * size_t(bpp)]; }
  int stride() const { return w * bpp; }
};

// The test page: blocks, 1-px lines, alternating ink and blank rows, ink on the last columns and rows.
Mask drawFixture(int w, int h) {
  Mask m(w, h);
  Random rnd(uint64_t(w) * 31 + uint64_t(h));
  for (int k = 0; k < 60; ++k) {
    const int bw = 1 + rnd.below(60), bh = 1 + rnd.below(45);
    drawRect(m, rnd.below(w - bw), rnd.below(h - bh), bw, bh);
  }
  for (int k = 0; k < 25; ++k) {
    const int y = rnd.below(h), x = rnd.below(w / 2);
    drawRect(m, x, y, 1 + rnd.below(w / 2), 1);  // horizontal lines
    const int x2 = rnd.below(w), y2 = rnd.below(h / 2);
    drawRect(m, x2, y2, 1, 1 + rnd.below(h / 2));  // vertical lines
  }
  // Alternating rows: ink, blank, ink, ... in bands of several widths.
  for (int y = h / 3; y < h / 3 + 60; y += 2) drawRect(m, w / 8, y, w / 3, 1);
  for (int y = h / 2 + 1; y < h / 2 + 41; y += 2) drawRect(m, w / 2, y, w / 4, 1);
  // The last columns and rows.
  drawRect(m, w - 3, h / 4, 3, h / 5);
  drawRect(m, w / 5, h - 2, w / 4, 2);
  drawRect(m, w - 17, h - 13, 17, 13);
  drawRect(m, w - 1, 0, 1, h / 8);
  return m;
}

// The mask shifted left by dx and up by dy (what leaves the page is lost).
Mask shifted(const Mask& m, int dx, int dy) {
  Mask s(m.width, m.height);
  for (int y = 0; y + dy < m.height; ++y)
    for (int x = 0; x + dx < m.width; ++x) s.at(x, y) = m.at(x + dx, y + dy);
  return s;
}

AutoPtr<JB2Page> pageOf(const Mask& m) {
  AutoPtr<JB2Page> page = JB2Page::create(m.width, m.height);
  const std::vector<uint8_t> packed = m.packed();
  Orvane::DjVu::JB2::extractShapes(m.width, m.height, 1, m.stride(), packed.data(), nullptr, 0, 0, page.get());
  return page;
}

void colourShapes(JB2Page* page, bool black) {
  const auto& shapes = static_cast<const JB2Page*>(page)->getShapes();
  for (uint32_t i = 0; i < shapes.getSize(); ++i) {
    shapes[i]->setColor(black ? 0 : kPalette[i % (sizeof(kPalette) / sizeof(kPalette[0]))]);
  }
}

// Our page as an INFO + Sjbz + FGbz file.
std::string writeDjvu(JB2Page* page, const std::string& path) {
  AutoPtr<Orvane::MemoryStorage> sjbz = Orvane::MemoryStorage::create();
  AutoPtr<Orvane::MemoryStorage> fgbz = Orvane::MemoryStorage::create();
  page->encodeSjbz(sjbz.get());
  page->encodeFGbz(fgbz.get());
  writeFile(path, form("DJVU", infoChunk(page->getWidth(), page->getHeight()) + chunk("Sjbz", bytes(sjbz->getArray())) +
                                   chunk("FGbz", bytes(fgbz->getArray()))));
  return path;
}

// A PGM or PPM as an image.
Image readPnm(const std::string& data) {
  std::istringstream in(data);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  const size_t at = size_t(in.tellg()) + 1;
  const int bpp = magic == "P6" ? 3 : 1;
  if ((magic != "P5" && magic != "P6") || data.size() < at + size_t(w) * size_t(h) * size_t(bpp)) {
    ADD_FAILURE() << "not a binary PGM/PPM";
    return Image();
  }
  Image img(w, h, bpp);
  std::memcpy(img.px.data(), data.data() + at, img.px.size());
  return img;
}

// ddjvu's render of a file: grey (pgm) or the foreground colours (ppm), at a size or the page's own.
Image ddjvu(const std::string& file, bool colour, int w = 0, int h = 0) {
  static std::map<std::string, Image> cache;
  std::string args = colour ? "-format=ppm -mode=foreground" : "-format=pgm";
  if (w) args += " -size=" + std::to_string(w) + "x" + std::to_string(h) + " -aspect=no";
  const std::string key = file + " " + args;
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const std::string out = file + "." + std::to_string(cache.size()) + (colour ? ".ppm" : ".pgm");
  run("ddjvu", args + " '" + file + "' '" + out + "'");
  Image img = readPnm(readFile(out));
  cache[key] = img;
  return img;
}

// One render of a whole target (or a tile of it) into a buffer prefilled with `fill` pixels.
struct Render {
  uint32_t photometric = kGrey;
  bool alpha = false;
  bool box = true;
  const Image* fg = nullptr;
};

int outBpp(const Render& r) { return (r.photometric == kGrey ? 1 : 3) + (r.alpha ? 1 : 0); }

Image render(JB2Page* page, const Render& r, uint32_t tw, uint32_t th, Rect tile = {}, const uint8_t* fill = nullptr) {
  if (tile.width == 0 && tile.height == 0) {
    tile = {0, 0, int32_t(tw ? tw : uint32_t(page->getWidth())), int32_t(th ? th : uint32_t(page->getHeight()))};
  }
  Image out(tile.width, tile.height, outBpp(r));
  for (size_t i = 0; i < out.px.size(); ++i) out.px[i] = fill ? fill[i % size_t(out.bpp)] : 0;
  if (r.fg) {
    page->renderColor(out.px.data(), out.stride(), r.photometric, &tile, tw, th, r.fg->px.data(), r.fg->stride(),
                      uint32_t(r.fg->w), uint32_t(r.fg->h), r.alpha, r.box);
  } else {
    page->renderMask(out.px.data(), out.stride(), r.photometric, &tile, tw, th, r.alpha, r.box);
  }
  return out;
}

const uint8_t kWhite[4] = {255, 255, 255, 255};
const uint8_t kYccWhite[3] = {255, 128, 128};

// Largest difference of two images over rows [0, rows) and columns [0, cols); -1 when sizes differ.
int maxDiff(const Image& a, const Image& b, int rows = -1, int cols = -1) {
  if (a.w != b.w || a.h != b.h || a.bpp != b.bpp) return -1;
  if (rows < 0) rows = a.h;
  if (cols < 0) cols = a.w;
  int d = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      for (int c = 0; c < a.bpp; ++c) d = std::max(d, std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])));
  return d;
}

Image swapRB(const Image& a) {
  Image b = a;
  for (size_t i = 0; i + 2 < b.px.size(); i += 3) std::swap(b.px[i], b.px[i + 2]);
  return b;
}

// The fixtures: the mask, our page (shape colours set per test), and ddjvu's file of it.
struct Fixture {
  Mask mask;
  AutoPtr<JB2Page> page;
  std::string file;
  std::string shiftedFiles[4];  // shifted by (0|1, 0|1) pixels: index dx + 2 dy
};

class Fixtures {
 public:
  static Fixture& get(int w, int h) {
    static Fixtures all;
    const int key = w * 100000 + h;
    auto it = all.map_.find(key);
    if (it != all.map_.end()) return it->second;
    Fixture& f = all.map_[key];
    f.mask = drawFixture(w, h);
    f.page = pageOf(f.mask);
    colourShapes(f.page.get(), false);
    const std::string name = all.dir_.file(std::to_string(w) + "x" + std::to_string(h));
    f.file = writeDjvu(f.page.get(), name + ".djvu");
    for (int s = 0; s < 4; ++s) {
      AutoPtr<JB2Page> p = pageOf(shifted(f.mask, s & 1, s >> 1));
      f.shiftedFiles[s] = writeDjvu(p.get(), name + "-shift" + std::to_string(s) + ".djvu");
    }
    return f;
  }

 private:
  TempDir dir_;
  std::map<int, Fixture> map_;
};

// Ink of the page as ddjvu shows it: its grey render at the page's size is 0 on ink, 255 elsewhere.
bool inkAt(const Image& ddjvuGrey, int x, int y) { return ddjvuGrey.at(x, y)[0] == 0; }

// A foreground image flat per 12 x 12 cell of the page (or of the given sample grid).
Image cellForeground(int w, int h, int bpp, int cell) {
  Image fg(w, h, bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t k = uint32_t(x / cell) * 7919u + uint32_t(y / cell) * 104729u;
      for (int c = 0; c < bpp; ++c) fg.at(x, y)[c] = uint8_t((k >> (5 * c)) * 37u + 11u * uint32_t(c));
    }
  return fg;
}

}  // namespace

// At the page's own size every variant writes exactly what ddjvu shows, for the page and odd tiles.
TEST(MaskRender, SameSizeExact) {
  for (const auto& [w, h] : {std::pair{1200, 840}, std::pair{1001, 777}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Fixture& f = Fixtures::get(w, h);
    const Image grey = ddjvu(f.file, false);
    const Image colour = ddjvu(f.file, true);
    ASSERT_EQ(grey.w, w);
    ASSERT_EQ(colour.w, w);
    const Rect tiles[] = {{0, 0, w, h}, {3, 5, 101, 77}, {w - 37, h - 11, 37, 11}, {1, 300, w - 2, 9}};
    for (const Rect& tile : tiles) {
      SCOPED_TRACE(testing::Message() << "tile " << tile.x << "," << tile.y << " " << tile.width << "x" << tile.height);
      auto crop = [&](const Image& img) {
        Image c(tile.width, tile.height, img.bpp);
        for (int y = 0; y < tile.height; ++y)
          std::memcpy(c.at(0, y), img.at(tile.x, tile.y + y), size_t(tile.width) * size_t(img.bpp));
        return c;
      };
      const Image g = crop(grey), rgb = crop(colour);
      // Grey (black shapes) and RGB/BGR (coloured shapes) over white.
      colourShapes(f.page.get(), true);
      EXPECT_EQ(maxDiff(render(f.page.get(), {kGrey}, 0, 0, tile, kWhite), g), 0) << "grey";
      colourShapes(f.page.get(), false);
      EXPECT_EQ(maxDiff(render(f.page.get(), {kRGB}, 0, 0, tile, kWhite), rgb), 0) << "RGB";
      EXPECT_EQ(maxDiff(render(f.page.get(), {kBGR}, 0, 0, tile, kWhite), swapRB(rgb)), 0) << "BGR";
      // Alpha and YCbCr: the ink where ddjvu shows ink, else the fill with alpha 0 or the buffer.
      Image alphaRgb(tile.width, tile.height, 4), ycc(tile.width, tile.height, 3), alphaYcc(tile.width, tile.height, 4);
      Image alphaGrey(tile.width, tile.height, 2);
      for (int y = 0; y < tile.height; ++y)
        for (int x = 0; x < tile.width; ++x) {
          const bool ink = inkAt(grey, tile.x + x, tile.y + y);
          uint8_t bgr[3] = {rgb.at(x, y)[2], rgb.at(x, y)[1], rgb.at(x, y)[0]};
          uint8_t yc[3];
          internal::bgrToYCbCr(bgr, yc);
          for (int c = 0; c < 3; ++c) {
            alphaRgb.at(x, y)[c] = ink ? rgb.at(x, y)[c] : 0;
            ycc.at(x, y)[c] = ink ? yc[c] : kYccWhite[c];
            alphaYcc.at(x, y)[c] = ink ? yc[c] : (c ? 128 : 0);
          }
          alphaRgb.at(x, y)[3] = alphaYcc.at(x, y)[3] = ink ? 255 : 0;
          alphaGrey.at(x, y)[0] = 0;
          alphaGrey.at(x, y)[1] = ink ? 255 : 0;
        }
      EXPECT_EQ(maxDiff(render(f.page.get(), {kRGB, true}, 0, 0, tile, kWhite), alphaRgb), 0) << "alpha RGB";
      EXPECT_EQ(maxDiff(render(f.page.get(), {kYCbCr}, 0, 0, tile, kYccWhite), ycc), 0) << "YCbCr";
      EXPECT_EQ(maxDiff(render(f.page.get(), {kYCbCr, true}, 0, 0, tile, kWhite), alphaYcc), 0) << "alpha YCbCr";
      colourShapes(f.page.get(), true);
      EXPECT_EQ(maxDiff(render(f.page.get(), {kGrey, true}, 0, 0, tile, kWhite), alphaGrey), 0) << "alpha grey";
      colourShapes(f.page.get(), false);
      Image alphaBgr = alphaRgb;
      for (size_t i = 0; i < alphaBgr.px.size(); i += 4) std::swap(alphaBgr.px[i], alphaBgr.px[i + 2]);
      EXPECT_EQ(maxDiff(render(f.page.get(), {kBGR, true}, 0, 0, tile, kWhite), alphaBgr), 0) << "alpha BGR";

      // A foreground flat per 12 x 12 cell: each ink pixel takes its cell's colour, RGB and BGR alike.
      for (const int bpp : {1, 3}) {
        const Image fg = cellForeground(w, h, bpp, 12);
        for (const uint32_t pm : bpp == 1 ? std::vector<uint32_t>{kGrey} : std::vector<uint32_t>{kRGB, kBGR, kYCbCr}) {
          for (const bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << "foreground, photometric " << pm << (alpha ? " alpha" : " over"));
            Image want(tile.width, tile.height, bpp + (alpha ? 1 : 0));
            for (int y = 0; y < tile.height; ++y)
              for (int x = 0; x < tile.width; ++x) {
                const bool ink = inkAt(grey, tile.x + x, tile.y + y);
                for (int c = 0; c < bpp; ++c) {
                  const uint8_t none = alpha ? (pm == kYCbCr && c ? 128 : 0) : (pm == kYCbCr ? kYccWhite[c] : 255);
                  want.at(x, y)[c] = ink ? fg.at(tile.x + x, tile.y + y)[c] : none;
                }
                if (alpha) want.at(x, y)[bpp] = ink ? 255 : 0;
              }
            Render r{pm, alpha, true, &fg};
            EXPECT_EQ(maxDiff(render(f.page.get(), r, 0, 0, tile, pm == kYCbCr && !alpha ? kYccWhite : kWhite), want), 0);
          }
        }
      }
    }
  }
  // A foreground of one sample per 12 x 12 cell of the 1200 x 840 page samples the same cells.
  Fixture& f = Fixtures::get(1200, 840);
  const Image full = cellForeground(1200, 840, 3, 12), small = cellForeground(100, 70, 3, 1);
  EXPECT_EQ(maxDiff(render(f.page.get(), {kRGB, false, true, &small}, 0, 0, {}, kWhite),
                    render(f.page.get(), {kRGB, false, true, &full}, 0, 0, {}, kWhite)),
            0);
}

namespace {

// Largest difference to the exact average (as a real number, before its rounding) over rows [0, rows).
double maxDiffToExact(const Mask& m, const Image& ours, int rows) {
  const double sx = double(m.width) / ours.w, sy = double(m.height) / ours.h;
  double d = 0;
  for (int t = 0; t < rows; ++t) {
    const double y0 = t * sy, y1 = (t + 1) * sy;
    for (int k = 0; k < ours.w; ++k) {
      const double x0 = k * sx, x1 = (k + 1) * sx;
      double ink = 0;
      for (int r = int(y0); r < m.height && r < y1; ++r) {
        const double wr = std::min(y1, double(r + 1)) - std::max(y0, double(r));
        for (int c = int(x0); c < m.width && c < x1; ++c) {
          if (m.at(c, r)) ink += wr * (std::min(x1, double(c + 1)) - std::max(x0, double(c)));
        }
      }
      d = std::max(d, std::abs(255.0 * (1.0 - ink / (sx * sy)) - ours.at(k, t)[0]));
    }
  }
  return d;
}

}  // namespace

// Box reductions by whole factors are ddjvu's reductions; other scales are the exact area average.
TEST(MaskRender, BoxMatchesDdjvu) {
  struct Case {
    int w, h, k;
  };
  const Case cases[] = {{1200, 840, 2}, {1200, 840, 3}, {1200, 840, 4}, {1200, 840, 6}, {1200, 840, 12}, {1001, 777, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " / " << c.k);
    Fixture& f = Fixtures::get(c.w, c.h);
    const int tw = c.w / c.k, th = c.h / c.k;
    const Image grey = ddjvu(f.file, false, tw, th), colour = ddjvu(f.file, true, tw, th);
    colourShapes(f.page.get(), true);
    EXPECT_LE(maxDiff(render(f.page.get(), {kGrey}, uint32_t(tw), uint32_t(th), {}, kWhite), grey, th - 1), 1);
    colourShapes(f.page.get(), false);
    EXPECT_LE(maxDiff(render(f.page.get(), {kRGB}, uint32_t(tw), uint32_t(th), {}, kWhite), colour, th - 1), 2);
    EXPECT_LE(maxDiff(render(f.page.get(), {kBGR}, uint32_t(tw), uint32_t(th), {}, kWhite), swapRB(colour), th - 1), 2);
  }
  Fixture& f = Fixtures::get(1200, 840);
  colourShapes(f.page.get(), true);
  for (const double s : {1.5, 3.33, 7.02, 1.001}) {
    SCOPED_TRACE(testing::Message() << "scale " << s);
    const int tw = int(1200 / s), th = int(840 / s);
    const Image ours = render(f.page.get(), {kGrey}, uint32_t(tw), uint32_t(th), {}, kWhite);
    // One level of truncation, and the single-precision sums' noise on top of it.
    EXPECT_LE(maxDiffToExact(f.mask, ours, th - 1), 1.01);
  }
}

// A tent reduction by k is the mean of the box reductions of the page shifted by 0 and 1 pixel each way.
TEST(MaskRender, TentMatchesShiftedDdjvu) {
  Fixture& f = Fixtures::get(1200, 840);
  colourShapes(f.page.get(), true);
  for (const int k : {2, 3, 4, 6}) {
    SCOPED_TRACE(testing::Message() << "/ " << k);
    const int tw = 1200 / k, th = 840 / k;
    Image shifts[4];
    for (int s = 0; s < 4; ++s) shifts[s] = ddjvu(f.shiftedFiles[s], false, tw, th);
    const Image ours = render(f.page.get(), {kGrey, false, false}, uint32_t(tw), uint32_t(th), {}, kWhite);
    double d = 0;
    for (int y = 0; y + 1 < th; ++y)
      for (int x = 0; x < tw; ++x) {
        const double mean = (shifts[0].at(x, y)[0] + shifts[1].at(x, y)[0] + shifts[2].at(x, y)[0] + shifts[3].at(x, y)[0]) / 4.0;
        d = std::max(d, std::abs(mean - ours.at(x, y)[0]));
      }
    EXPECT_LE(d, 2.0);
  }
}

namespace {

// The tree's resampler applied to ddjvu's same-size grey render.
Image resampled(const Image& grey, int tw, int th) {
  Image out(tw, th, 1);
  Orvane::DjVu::Imaging::resample(2, grey.px.data(), grey.w, grey.w, grey.h, out.px.data(), tw, tw, th, {0, 0, tw, th});
  return out;
}

}  // namespace

// Tent reductions and enlargements agree with the resampler run on ddjvu's same-size render, but for the
// last target columns, which read a page column past the edge.
TEST(MaskRender, ScaledMatchesResample) {
  Fixture& f = Fixtures::get(1001, 777);
  colourShapes(f.page.get(), true);
  const Image grey = ddjvu(f.file, false);
  struct Case {
    double sx, sy;
    int tolerance;
  };
  const Case cases[] = {{1 / 1.5, 1 / 1.5, 2}, {1 / 2.5, 1 / 2.5, 2}, {1 / 3.33, 1 / 3.33, 2}, {1.5, 1.5, 1},
                        {2, 2, 1},           {2.5, 2.5, 1},         {3, 3, 1},             {2, 0.5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.sx << " x " << c.sy);
    const int tw = int(1001 * c.sx), th = int(777 * c.sy);
    const Image ours = render(f.page.get(), {kGrey, false, false}, uint32_t(tw), uint32_t(th), {}, kWhite);
    const Image want = resampled(grey, tw, th);
    // Columns whose samples stay inside the page.
    const float scale = float(1001) / float(tw);
    int cols = 0;
    while (cols < tw && int(float(cols + 1) * scale) + 2 < 1001) ++cols;
    EXPECT_LE(maxDiff(ours, want, th, cols), c.tolerance);
    if (c.sx == c.sy && (c.sx == 2 || c.sx == 3)) {
      const int k = int(c.sx);
      int wrong = 0;
      for (int j = 0; j < 777; ++j)
        for (int i = 0; i < 1001; ++i) wrong += ours.at(k * i, k * j)[0] != grey.at(i, j)[0];
      EXPECT_EQ(wrong, 0) << "grid pixels";
    }
  }
}

namespace {

// Renders of the derived forms at ½ box, ½ tent and x2 of the 1200 x 840 fixture.
struct Scaled {
  const char* name;
  uint32_t tw, th;
  bool box;
};
const Scaled kDerived[] = {{"1/2 box", 600, 420, true}, {"1/2 tent", 600, 420, false}, {"x2", 2400, 1680, true}};

}  // namespace

// Alpha is the coverage of grey over white, YCbCr the conversion of RGB, and a flat foreground is the shapes'
// own colour.
TEST(MaskRender, DerivedForms) {
  Fixture& f = Fixtures::get(1200, 840);
  for (const Scaled& s : kDerived) {
    SCOPED_TRACE(s.name);
    colourShapes(f.page.get(), true);
    const Image over = render(f.page.get(), {kGrey, false, s.box}, s.tw, s.th, {}, kWhite);
    const Image alpha = render(f.page.get(), {kGrey, true, s.box}, s.tw, s.th, {}, kWhite);
    int d = 0;
    for (int y = 0; y < over.h; ++y)
      for (int x = 0; x < over.w; ++x) d = std::max(d, std::abs(int(alpha.at(x, y)[1]) - (255 - over.at(x, y)[0])));
    EXPECT_LE(d, 1) << "alpha against grey over white";
    if (s.box && s.tw < 1200) {
      const Image dj = ddjvu(f.file, false, int(s.tw), int(s.th));
      int dd = 0;
      for (int y = 0; y + 1 < dj.h; ++y)
        for (int x = 0; x < dj.w; ++x) dd = std::max(dd, std::abs(int(alpha.at(x, y)[1]) - (255 - dj.at(x, y)[0])));
      EXPECT_LE(dd, 1) << "alpha against ddjvu";
    }
    colourShapes(f.page.get(), false);
    const Image rgb = render(f.page.get(), {kRGB, false, s.box}, s.tw, s.th, {}, kWhite);
    const Image ycc = render(f.page.get(), {kYCbCr, false, s.box}, s.tw, s.th, {}, kYccWhite);
    int dy = 0;
    for (int y = 0; y < rgb.h; ++y)
      for (int x = 0; x < rgb.w; ++x) {
        const uint8_t bgr[3] = {rgb.at(x, y)[2], rgb.at(x, y)[1], rgb.at(x, y)[0]};
        uint8_t want[3];
        internal::bgrToYCbCr(bgr, want);
        for (int c = 0; c < 3; ++c) dy = std::max(dy, std::abs(int(want[c]) - int(ycc.at(x, y)[c])));
      }
    EXPECT_LE(dy, 2) << "YCbCr against the RGB render";
    // A flat foreground against shapes all of that colour, in every output.
    const Image flat3(7, 5, 3, 0x5A), flat1(7, 5, 1, 0x5A);
    for (Color c = 0x5A5A5A; const auto& [pm, alpha] : {std::pair{kRGB, false}, std::pair{kYCbCr, false}, std::pair{kGrey, false},
                                                         std::pair{kBGR, true}, std::pair{kYCbCr, true}, std::pair{kGrey, true}}) {
      SCOPED_TRACE(testing::Message() << "flat foreground, photometric " << pm << (alpha ? " alpha" : ""));
      const auto& shapes = static_cast<const JB2Page*>(f.page.get())->getShapes();
      for (uint32_t i = 0; i < shapes.getSize(); ++i) shapes[i]->setColor(c);
      const uint8_t* fill = pm == kYCbCr && !alpha ? kYccWhite : kWhite;
      const Image fromShapes = render(f.page.get(), {pm, alpha, s.box}, s.tw, s.th, {}, fill);
      // The foreground holds the samples in the output's own order: grey and YCbCr of 0x5A5A5A are 0x5A, 128, 128.
      Image fg = pm == kGrey ? flat1 : flat3;
      if (pm == kYCbCr)
        for (size_t i = 0; i < fg.px.size(); i += 3) fg.px[i + 1] = fg.px[i + 2] = 128;
      const Image fromFg = render(f.page.get(), {pm, alpha, s.box, &fg}, s.tw, s.th, {}, fill);
      EXPECT_EQ(fromShapes.px, fromFg.px);
    }
  }
}

namespace {

// A page of filled rectangles, each one shape of its own colour, in the given order.
struct Box {
  int32_t x, y;
  uint32_t w, h;
  Color colour = 0;
};
AutoPtr<JB2Page> pageOfBoxes(int w, int h, std::initializer_list<Box> boxes) {
  AutoPtr<JB2Page> page = JB2Page::create(w, h);
  for (const Box& b : boxes) {
    ShapeBitmap bm = ShapeBitmap::make(b.w, b.h);
    for (uint32_t y = 0; y < b.h; ++y)
      for (uint32_t x = 0; x < b.w; ++x) bm.set(x, int32_t(y));
    AutoPtr<Shape> s = Shape::create(std::move(bm), b.x, b.y);
    s->setColor(b.colour);
    page->getShapes().add(s);
  }
  return page;
}

// Pixel values of a one-channel render as rows of numbers, for readable failures.
std::vector<int> values(const Image& img, int channel = 0) {
  std::vector<int> v;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) v.push_back(img.at(x, y)[channel]);
  return v;
}

const uint8_t kGrey200[1] = {200};

}  // namespace

// The worked values of the renderer's rules.
TEST(MaskRender, PartExamples) {
  // A 6 x 6 page fully covered by one black shape, over 200.
  AutoPtr<JB2Page> full = pageOfBoxes(6, 6, {{0, 0, 6, 6}});
  // Box / 2: everything 0, the last row too (it uses page row 2 ty alone).
  EXPECT_EQ(values(render(full.get(), {kGrey, false, true}, 3, 3, {}, kGrey200)), std::vector<int>(9, 0));
  // Tent / 2: 0 but the last column, 50 (coverage 3 of 4: the column past the page is uncovered), last row too.
  EXPECT_EQ(values(render(full.get(), {kGrey, false, false}, 3, 3, {}, kGrey200)),
            (std::vector<int>{0, 0, 50, 0, 0, 50, 0, 0, 50}));
  // x2: 0 but the last column, 100 (its right sample lies past the page); the last row is 0.
  const Image big = render(full.get(), {kGrey, false, true}, 12, 12, {}, kGrey200);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(big.at(x, y)[0], x == 11 ? 100 : 0) << x << "," << y;

  // One ink pixel of grey 0 in a 2 x 2 footprint over 200: 200 + trunc(-200 / 4) = 150.
  AutoPtr<JB2Page> dot = pageOfBoxes(4, 4, {{1, 1, 1, 1}});
  EXPECT_EQ(render(dot.get(), {kGrey, false, true}, 2, 2, {}, kGrey200).at(0, 0)[0], 150);
  // Alpha, box, a footprint half covered by ink 255: (127, 127).
  AutoPtr<JB2Page> half = pageOfBoxes(4, 4, {{0, 0, 1, 4, 0xFFFFFF}});
  const Image a = render(half.get(), {kGrey, true, true}, 2, 2);
  EXPECT_EQ(a.at(0, 0)[0], 127);
  EXPECT_EQ(a.at(0, 0)[1], 127);

  // A region without ink, every worker: alpha writes the fill with alpha 0, over leaves the buffer.
  AutoPtr<JB2Page> corner = pageOfBoxes(40, 40, {{0, 0, 3, 3, 0x123456}});
  const Rect blankTile{10, 10, 4, 4};
  for (const auto& [tw, th, box] : {std::tuple{40u, 40u, true}, std::tuple{80u, 80u, true}, std::tuple{20u, 20u, true},
                                    std::tuple{20u, 20u, false}}) {
    SCOPED_TRACE(testing::Message() << "target " << tw << "x" << th << (box ? " box" : " tent"));
    const uint8_t guard[4] = {7, 8, 9, 10};
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> fills = {
        {kGrey, {0, 0}}, {kRGB, {0, 0, 0, 0}}, {kBGR, {0, 0, 0, 0}}, {kYCbCr, {0, 128, 128, 0}}};
    for (const auto& [pm, fill] : fills) {
      const Image al = render(corner.get(), {pm, true, box}, tw, th, blankTile, guard);
      for (size_t i = 0; i < al.px.size(); ++i) EXPECT_EQ(al.px[i], fill[i % fill.size()]) << "photometric " << pm;
      const Image ov = render(corner.get(), {pm, false, box}, tw, th, blankTile, guard);
      for (size_t i = 0; i < ov.px.size(); ++i) EXPECT_EQ(ov.px[i], guard[i % size_t(ov.bpp)]) << "photometric " << pm;
    }
  }
  // Shrink by exactly 3: the box weighs a column's pixels 1, 1, 1 and the next column's first 0, the tent 0.5,
  // 1, 1, 0.5 and 0 (so page column 3 reaches output column 0 at half weight); the last row is page row 6 alone.
  AutoPtr<JB2Page> column = pageOfBoxes(9, 9, {{3, 0, 1, 9}});
  EXPECT_EQ(values(render(column.get(), {kGrey, false, true}, 3, 3, {}, kGrey200)),
            (std::vector<int>{200, 134, 200, 200, 134, 200, 200, 133, 200}));
  EXPECT_EQ(values(render(column.get(), {kGrey, false, false}, 3, 3, {}, kGrey200)),
            (std::vector<int>{167, 167, 200, 167, 167, 200, 166, 166, 200}));

  // Over, YCbCr: a fully covered footprint gives the ink's Y, Cb, Cr; red is 76, 84, 255.
  AutoPtr<JB2Page> red = pageOfBoxes(8, 8, {{0, 0, 8, 8, 0xFF0000}});
  for (const bool box : {true, false}) {
    const Image y = render(red.get(), {kYCbCr, false, box}, 4, 4, {0, 0, 2, 2}, kYccWhite);
    for (int i = 0; i < 4; ++i) EXPECT_EQ((std::vector<int>{y.px[size_t(3 * i)], y.px[size_t(3 * i + 1)], y.px[size_t(3 * i + 2)]}),
                                          (std::vector<int>{76, 84, 255}));
  }
  uint8_t ycc[3];
  const uint8_t white[3] = {255, 255, 255};
  internal::bgrToYCbCr(white, ycc);
  EXPECT_EQ((std::vector<int>{ycc[0], ycc[1], ycc[2]}), (std::vector<int>{255, 128, 128}));

  // A photometric code above 3 throws before anything is written, in both output modes.
  for (const bool alpha : {false, true}) {
    std::vector<uint8_t> buf(64, 0xAB);
    const Rect tile{0, 0, 4, 4};
    try {
      full->renderMask(buf.data(), 16, 4, &tile, 6, 6, alpha, true);
      ADD_FAILURE() << "photometric 4 was accepted";
    } catch (const Orvane::Exception& e) {
      EXPECT_EQ(e.getErrorCode(), Orvane::errOperationFailed);
      EXPECT_NE(std::string(e.what()).find("Unsupported Photometric!"), std::string::npos);
    }
    EXPECT_EQ(buf, std::vector<uint8_t>(64, 0xAB));
  }
}

// Which worker runs, the foreground's sampling, and which shapes are drawn.
TEST(MaskRender, DispatchAndShapes) {
  Fixture& f = Fixtures::get(1001, 777);
  colourShapes(f.page.get(), false);
  // boxFilter matters only when both sides shrink.
  for (const auto& [tw, th] : {std::pair{1002u, 772u}, std::pair{1001u, 700u}, std::pair{1500u, 777u}}) {
    EXPECT_EQ(render(f.page.get(), {kRGB, false, true}, tw, th, {}, kWhite).px,
              render(f.page.get(), {kRGB, false, false}, tw, th, {}, kWhite).px);
  }
  EXPECT_NE(render(f.page.get(), {kRGB, false, true}, 500, 388, {}, kWhite).px,
            render(f.page.get(), {kRGB, false, false}, 500, 388, {}, kWhite).px);
  // Target 0 is the page's size; a null foreground is renderMask; photometric 0 and 1 copy samples alike.
  const Image fg = cellForeground(1001, 777, 3, 12);
  for (const bool alpha : {false, true}) {
    EXPECT_EQ(render(f.page.get(), {kRGB, alpha}, 0, 0, {}, kWhite).px,
              render(f.page.get(), {kRGB, alpha}, 1001, 777, {}, kWhite).px);
    Image viaColor(1001, 777, alpha ? 4 : 3, 255);
    const Rect all{0, 0, 1001, 777};
    f.page->renderColor(viaColor.px.data(), viaColor.stride(), kRGB, &all, 1001, 777, nullptr, 0, 0, 0, alpha, true);
    EXPECT_EQ(viaColor.px, render(f.page.get(), {kRGB, alpha}, 0, 0, {}, kWhite).px);
    EXPECT_EQ(render(f.page.get(), {kRGB, alpha, true, &fg}, 300, 200, {}, kWhite).px,
              render(f.page.get(), {kBGR, alpha, true, &fg}, 300, 200, {}, kWhite).px);
  }
  // A foreground of half the page's width: columns 2k and 2k + 1 take sample k.
  AutoPtr<JB2Page> bar = pageOfBoxes(8, 1, {{0, 0, 8, 1}});
  Image halfFg(4, 1, 1);
  for (int k = 0; k < 4; ++k) halfFg.px[size_t(k)] = uint8_t(10 * (k + 1));
  EXPECT_EQ(values(render(bar.get(), {kGrey, false, true, &halfFg}, 0, 0, {}, kWhite)),
            (std::vector<int>{10, 10, 20, 20, 30, 30, 40, 40}));

  // Shapes past the bottom, at the page height or at negative positions are never drawn; of two overlapping
  // shapes the later one in the row's order wins; a shape cut by the tile's left edge is drawn from there.
  AutoPtr<JB2Page> p = pageOfBoxes(
      40, 10, {{5, 0, 10, 2, 0x101010}, {3, 0, 4, 2, 0x202020}, {20, 8, 2, 3, 0x303030}, {25, 10, 2, 1, 0x404040},
               {-2, 4, 5, 1, 0x505050}, {30, -1, 2, 3, 0x606060}, {11, 5, 20, 1, 0x707070}});
  const Image g = render(p.get(), {kRGB}, 0, 0, {}, kWhite);
  auto at = [&](int x, int y) { return int(g.at(x, y)[0]); };
  EXPECT_EQ(at(3, 0), 0x20);
  EXPECT_EQ(at(5, 0), 0x10);  // x 5 sorts after x 3 and overwrites it
  EXPECT_EQ(at(6, 1), 0x10);
  EXPECT_EQ(at(20, 8), 255);  // reaches past the bottom
  EXPECT_EQ(at(0, 4), 255);   // negative x
  EXPECT_EQ(at(30, 0), 255);  // negative y
  const Rect cut{13, 5, 10, 1};  // start − x = 2, not a multiple of 8
  const Image c = render(p.get(), {kGrey}, 0, 0, cut, kWhite);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(c.at(x, 0)[0], internal::greyOf(0x70, 0x70, 0x70)) << x;

  // The row index is built once and dropped when the shapes may change.
  auto* impl = static_cast<internal::JB2PageImpl*>(p.get());
  const void* built = impl->getRenderIndex().getBuffer();
  ASSERT_NE(built, nullptr);
  render(p.get(), {kGrey}, 20, 5, {}, kWhite);
  EXPECT_EQ(impl->getRenderIndex().getBuffer(), built);
  p->getShapes();
  EXPECT_EQ(impl->getRenderIndex().getSize(), 0u);
  EXPECT_EQ(render(p.get(), {kRGB}, 0, 0, {}, kWhite).px, g.px);
}

// Tiles that hold nothing, tiles outside the target and a page without rows write nothing they should not.
TEST(MaskRender, SafeForms) {
  AutoPtr<JB2Page> page = pageOfBoxes(40, 30, {{0, 0, 40, 30}});
  const std::tuple<uint32_t, uint32_t, bool> targets[] = {{40, 30, true}, {80, 60, true}, {20, 15, true}, {20, 15, false}};
  for (const auto& [tw, th, box] : targets) {
    SCOPED_TRACE(testing::Message() << "target " << tw << "x" << th << (box ? " box" : " tent"));
    for (const Rect& tile : {Rect{0, 0, 0, 5}, Rect{0, 0, 5, 0}}) {
      std::vector<uint8_t> buf(256, 0xEE);
      page->renderMask(buf.data(), 16, kRGB, &tile, tw, th, false, box);
      page->renderMask(buf.data(), 16, kGrey, &tile, tw, th, true, box);
      EXPECT_EQ(buf, std::vector<uint8_t>(256, 0xEE));
    }
    const int32_t w = int32_t(tw), h = int32_t(th);
    const Rect outside[] = {{1, 0, w, 4}, {-16, 0, 32, 4}, {0, 1, 4, h}, {0, -16, 4, 32}};
    for (const Rect& tile : outside) {
      SCOPED_TRACE(testing::Message() << "tile " << tile.x << "," << tile.y << " " << tile.width << "x" << tile.height);
      std::vector<uint8_t> buf(size_t(std::max(w, 32)) * size_t(std::max(h, 32)) * 4, 0xEE);
      for (const bool alpha : {false, true}) {
        try {
          page->renderMask(buf.data(), std::max(w, 32) * 4, kRGB, &tile, tw, th, alpha, box);
          ADD_FAILURE() << "a tile outside the target was drawn";
        } catch (const Orvane::Exception& e) {
          EXPECT_EQ(e.getErrorCode(), Orvane::errInvalidParam);
        }
      }
      EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0xEE));
    }
  }
  // A page of height 0 at 20 x 20: over leaves the buffer, alpha writes the fill with alpha 0.
  AutoPtr<JB2Page> flat = JB2Page::create(10, 0);
  const uint8_t guard[4] = {1, 2, 3, 4};
  const Image over = render(flat.get(), {kRGB}, 20, 20, {}, guard);
  for (size_t i = 0; i < over.px.size(); ++i) EXPECT_EQ(over.px[i], guard[i % 3]);
  const Image alpha = render(flat.get(), {kYCbCr, true}, 20, 20, {}, guard);
  for (size_t i = 0; i < alpha.px.size(); ++i) EXPECT_EQ(alpha.px[i], (std::vector<int>{0, 128, 128, 0}[i % 4]));
}

namespace {

// Every worker, with the variants that cover each temporary pixel size and output rule.
struct Worker {
  const char* name;
  uint32_t tw, th;
  bool box;
};
const Worker kWorkers[] = {{"same size", 1001, 777, true}, {"enlarge", 1502, 1165, true}, {"enlarge one way", 2002, 388, true},
                           {"box", 333, 259, true},       {"tent", 333, 259, false},    {"box 1/7", 143, 111, true}};
const Render kVariants[] = {{kGrey}, {kRGB}, {kYCbCr}, {kGrey, true}, {kBGR, true}, {kYCbCr, true}};

}  // namespace

// A tile is exactly the crop of the whole render, for every worker.
TEST(MaskRender, TileEqualsCrop) {
  Fixture& f = Fixtures::get(1001, 777);
  colourShapes(f.page.get(), false);
  const Image fg = cellForeground(1001, 777, 3, 12);
  for (const Worker& w : kWorkers) {
    SCOPED_TRACE(w.name);
    for (Render r : kVariants) {
      for (const bool withFg : {false, true}) {
        if (withFg && r.photometric == kGrey) continue;
        r.fg = withFg ? &fg : nullptr;
        r.box = w.box;
        SCOPED_TRACE(testing::Message() << "photometric " << r.photometric << (r.alpha ? " alpha" : "") << (withFg ? " fg" : ""));
        const uint8_t* fill = r.photometric == kYCbCr && !r.alpha ? kYccWhite : kWhite;
        const Image whole = render(f.page.get(), r, w.tw, w.th, {}, fill);
        const Rect tiles[] = {{7, 3, 61, 29}, {int32_t(w.tw) - 45, int32_t(w.th) / 2, 45, 17}, {1, 1, int32_t(w.tw) - 2, 5}};
        for (const Rect& t : tiles) {
          const Image tile = render(f.page.get(), r, w.tw, w.th, t, fill);
          int wrong = 0;
          for (int y = 0; y < t.height; ++y)
            wrong += std::memcmp(tile.at(0, y), whole.at(t.x, t.y + y), size_t(t.width) * size_t(tile.bpp)) != 0;
          EXPECT_EQ(wrong, 0) << "tile " << t.x << "," << t.y << " " << t.width << "x" << t.height;
        }
      }
    }
  }
}

// The SSE2 and the plain build give the same bytes, for every worker and variant.
TEST(MaskRender, Sse2EqualsPlain) {
  ASSERT_TRUE(internal::kHaveSSE2Build && Orvane_Win32::hasSSE2()) << "this machine should run the SSE2 build";
  Fixture& f = Fixtures::get(1001, 777);
  colourShapes(f.page.get(), false);
  const Image fg = cellForeground(1001, 777, 3, 12), fg1 = cellForeground(1001, 777, 1, 12);
  const double ratios[][2] = {{1, 1}, {1.5, 1.5}, {2, 0.5}, {1 / 3.0, 1 / 3.0}, {1 / 2.5, 1 / 1.7}, {1 / 7.02, 1 / 7.02}};
  for (const auto& ratio : ratios) {
    const uint32_t tw = uint32_t(1001 * ratio[0]), th = uint32_t(777 * ratio[1]);
    // A tile of up to 300 x 200 from a fifth into the target, which reaches its last rows on the smaller ones.
    const Rect tile{int32_t(tw / 5), int32_t(th / 5), int32_t(std::min(300u, tw - tw / 5)), int32_t(std::min(200u, th - th / 5))};
    for (const bool box : {true, false}) {
      if (!box && (tw >= 1001 || th >= 777)) continue;
      for (uint32_t pm = 0; pm < 4; ++pm) {
        for (const bool alpha : {false, true}) {
          for (const bool withFg : {false, true}) {
            SCOPED_TRACE(testing::Message() << "to " << tw << "x" << th << (box ? " box" : " tent") << " photometric " << pm
                                            << (alpha ? " alpha" : "") << (withFg ? " fg" : ""));
            const Render r{pm, alpha, box, withFg ? (pm == kGrey ? &fg1 : &fg) : nullptr};
            const Image sse2 = render(f.page.get(), r, tw, th, tile, kWhite);
            internal::setForceNoSSE2(true);
            const Image plain = render(f.page.get(), r, tw, th, tile, kWhite);
            internal::setForceNoSSE2(false);
            EXPECT_TRUE(sse2.px == plain.px);
          }
        }
      }
    }
  }
}

// Rows whose shapes all have one ink are summed from their covered pixels' bits; the same ink taken from a flat
// foreground goes through the temporary byte rows. Both give the same bytes in both builds, for shrinks whose
// column spans take every form, with the tile's first column inside shapes and, on the smaller targets, its
// last row on the page's.
TEST(MaskRender, OneInkEqualsFlatForeground) {
  ASSERT_TRUE(internal::kHaveSSE2Build && Orvane_Win32::hasSSE2()) << "this machine should run the SSE2 build";
  Fixture& f = Fixtures::get(1001, 777);
  struct Shrink {
    const char* name;
    uint32_t tw, th;
    bool box;
  };
  const Shrink kShrinks[] = {
      {"box by about 2", 500, 388, true},
      {"box by 2.5 x 3.7, heads of up to four weights", 400, 210, true},
      {"box by about 4, as the benchmark", 250, 194, true},
      {"box just below the page size, spans of one and two pixels", 991, 770, true},
      {"box by 77, spans longer than a word of bits", 13, 10, true},
      {"tent by 3", 333, 259, false},
      {"tent just below the page size", 991, 770, false},
      {"tent by 60, spans longer than a word of bits", 16, 12, false},
  };
  const Render kOneInkVariants[] = {{kGrey}, {kRGB}, {kGrey, true}, {kBGR, true}};
  for (const Color ink : {Color(0x000000), Color(0x4080C0)}) {
    const auto& shapes = static_cast<const JB2Page*>(f.page.get())->getShapes();
    for (uint32_t i = 0; i < shapes.getSize(); ++i) shapes[i]->setColor(ink);
    const uint8_t r = uint8_t(ink >> 16), g = uint8_t(ink >> 8), b = uint8_t(ink);
    for (const Shrink& s : kShrinks) {
      // Up to 300 x 200 from a fifth into the target: to its last rows on the smaller ones.
      const Rect tile{int32_t(s.tw / 5), int32_t(s.th / 5), int32_t(std::min(300u, s.tw - s.tw / 5)),
                      int32_t(std::min(200u, s.th - s.th / 5))};
      for (Render v : kOneInkVariants) {
        SCOPED_TRACE(testing::Message() << s.name << ", ink " << std::hex << ink << std::dec << ", photometric "
                                        << v.photometric << (v.alpha ? " alpha" : ""));
        // The ink in the output's byte order, as a 3 x 2 foreground.
        const std::vector<uint8_t> sample = v.photometric == kGrey ? std::vector<uint8_t>{internal::greyOf(b, g, r)}
                                            : v.photometric == kRGB ? std::vector<uint8_t>{r, g, b}
                                                                    : std::vector<uint8_t>{b, g, r};
        Image flat(3, 2, int(sample.size()));
        for (size_t i = 0; i < flat.px.size(); ++i) flat.px[i] = sample[i % sample.size()];
        v.box = s.box;
        Render fromFg = v;
        fromFg.fg = &flat;
        internal::setForceNoSSE2(true);
        const Image bytes = render(f.page.get(), fromFg, s.tw, s.th, tile, kWhite);
        const Image plain = render(f.page.get(), v, s.tw, s.th, tile, kWhite);
        internal::setForceNoSSE2(false);
        const Image sse2 = render(f.page.get(), v, s.tw, s.th, tile, kWhite);
        EXPECT_TRUE(plain.px == bytes.px) << "plain build";
        EXPECT_TRUE(sse2.px == bytes.px) << "SSE2 build";
      }
    }
  }
}

// The command-line tool draws a PBM as the page renderer does, and names the file it cannot read.
TEST(MaskRender, ToolRendersPbm) {
  Fixture& f = Fixtures::get(1200, 840);
  TempDir dir;
  std::string pbm = "P4\n# fixture\n1200 840\n";
  const std::vector<uint8_t> packed = f.mask.packed();
  for (uint8_t b : packed) pbm += char(~b);
  writeFile(dir.file("in.pbm"), pbm);
  colourShapes(f.page.get(), true);
  for (const char* filter : {"box", "tent"}) {
    const std::string out = dir.file(std::string(filter) + ".pgm");
    std::string message;
    const int code = orv_test::runStatus(std::string(ORV_PF_MASKRENDER) + " '" + dir.file("in.pbm") + "' 400 280 " + filter + " '" + out + "'", &message);
    ASSERT_EQ(code, 0) << message;
    EXPECT_EQ(readPnm(readFile(out)).px, render(f.page.get(), {kGrey, false, filter[0] == 'b'}, 400, 280, {}, kWhite).px);
  }
  writeFile(dir.file("bad.pbm"), "P4\n12 12\n");
  std::string message;
  const int code = orv_test::runStatus(std::string(ORV_PF_MASKRENDER) + " '" + dir.file("bad.pbm") + "' 4 4 box '" + dir.file("bad.pgm") + "'", &message);
  EXPECT_EQ(code, 1);
  EXPECT_NE(message.find("bad.pbm: pixel data ends early"), std::string::npos) << message;
  EXPECT_FALSE(std::ifstream(dir.file("bad.pgm")).good());
}
