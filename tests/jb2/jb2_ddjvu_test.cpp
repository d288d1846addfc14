// JB2 streams decoded by ddjvu: lossless pages, lossy policies against the encoder's own model,
// number-context resets, shared dictionaries across a bundle, refinements with empty borders, and
// shapes past the page edges, these and lossy pages also decoded by minidjvu.
#include <gtest/gtest.h>

#include <functional>

#include "jb2/jb2_classify.h"
#include "jb2/jb2_coder.h"
#include "jb2/jb2_encoder.h"
#include "jb2/jb2_extract.h"
#include "jb2_test_util.h"
#include "orv_stream.h"

using namespace Orvane::DjVu::JB2;
using namespace jb2test;
using Orvane::AutoPtr;
using Orvane::MemoryStorage;

namespace {

std::string pageFile(const Mask& m, const std::string& sjbz, const std::string& extra = "") {
  return form("DJVU", infoChunk(m.width, m.height) + extra + chunk("Sjbz", sjbz));
}

// Sjbz of one page through the encoder, page-wise.
std::string encodePage(const Mask& m, int policy, bool sort = false) {
  JB2Encoder::Params p;
  p.qualityPolicy = policy;
  p.sortShapes = sort;
  AutoPtr<JB2Encoder> enc = JB2Encoder::create(&p);
  const std::vector<uint8_t> packed = m.packed();
  enc->addPage(packed.data(), m.stride(), 1, m.width, m.height, nullptr, 0, 0, nullptr);
  AutoPtr<MemoryStorage> st = MemoryStorage::create();
  enc->encodeSjbz(0, st.get());
  return bytes(st->getArray());
}

Mask decodeSingle(const Mask& m, const std::string& sjbz) {
  TempDir dir;
  writeFile(dir.file("p.djvu"), pageFile(m, sjbz));
  return ddjvuMask(dir.file("p.djvu"));
}

// ddjvu and minidjvu, two readers of their own, each show `expected` for the page stream.
void expectBothReadersShow(const std::string& sjbz, const Mask& expected) {
  TempDir dir;
  const std::string file = dir.file("p.djvu");
  writeFile(file, pageFile(expected, sjbz));
  EXPECT_EQ(countDifferences(ddjvuMask(file), expected), 0u) << "ddjvu";
  EXPECT_EQ(countDifferences(minidjvuMask(file), expected), 0u) << "minidjvu";
}

struct MaskCase {
  const char* name;
  std::function<Mask()> make;
};

}  // namespace

TEST(Jb2Ddjvu, LosslessPage) {
  const MaskCase cases[] = {
      {"an empty page", [] { return Mask(100, 80); }},
      {"a 1x1 page of ink", [] { Mask m(1, 1); m.at(0, 0) = 1; return m; }},
      {"a page all black", [] { Mask m(61, 47); drawRect(m, 0, 0, 61, 47); return m; }},
      {"single pixels in the four corners", [] {
         Mask m(37, 23);
         m.at(0, 0) = m.at(36, 0) = m.at(0, 22) = m.at(36, 22) = 1;
         return m;
       }},
      {"shapes over 64 pixels (a ring and a long bar)", [] {
         Mask m(300, 200);
         drawRect(m, 10, 10, 200, 150);
         for (int y = 20; y < 150; ++y)
           for (int x = 20; x < 200; ++x) m.at(x, y) = 0;
         drawRect(m, 5, 180, 290, 3);
         return m;
       }},
      {"one glyph repeated", [] {
         const Mask g = glyphSet(7, 24, 1)[0];
         Mask m(400, 100);
         for (int k = 0; k < 14; ++k)
           for (int y = 0; y < 24; ++y)
             for (int x = 0; x < 24; ++x)
               if (g.at(x, y)) m.at(5 + 27 * k, 20 + (k % 3) + y) = 1;
         return m;
       }},
      {"near repeats differing by single pixels", [] {
         Mask m(500, 60);
         Random rnd(3);
         for (int k = 0; k < 16; ++k) {
           drawRect(m, 5 + 30 * k, 10, 20, 30);
           for (int y = 14; y < 36; ++y)
             for (int x = 9 + 30 * k; x < 21 + 30 * k; ++x) m.at(x, y) = 0;
           m.at(9 + 30 * k + rnd.below(12), 14 + rnd.below(22)) = 1;
         }
         return m;
       }},
      {"diagonal-only contacts", [] {
         Mask m(64, 64);
         for (int i = 0; i < 60; ++i) m.at(i + 2, i + 1) = 1;
         for (int i = 0; i < 30; ++i) m.at(50 - i, i + 3) = 1;
         return m;
       }},
      {"a 2550x3300 text-like page", [] { return textPage(2550, 3300, 11); }},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Mask m = c.make();
    const Mask back = decodeSingle(m, encodePage(m, kPolicyLossless));
    ASSERT_EQ(back.width, m.width);
    ASSERT_EQ(back.height, m.height);
    EXPECT_EQ(countDifferences(back, m), 0u);
  }
}

// Differing pixels of a and b that touch another differing pixel left, right, above or below.
static size_t touchingDifferences(const Mask& a, const Mask& b) {
  auto differs = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < a.width && y < a.height && a.at(x, y) != b.at(x, y);
  };
  size_t n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (differs(x, y) && (differs(x - 1, y) || differs(x + 1, y) || differs(x, y - 1) || differs(x, y + 1))) ++n;
  return n;
}

TEST(Jb2Ddjvu, DefaultPolicyMatchesModel) {
  const Mask input = noisy(textPage(1200, 900, 5, 20, 12), 9);
  for (int policy = kPolicyQuasiLossless; policy <= kPolicyLossy; ++policy) {
    SCOPED_TRACE(testing::Message() << "policy " << policy);
    AutoPtr<JB2Page> page = JB2Page::create(input.width, input.height);
    const std::vector<uint8_t> packed = input.packed();
    extractShapes(input.width, input.height, 1, input.stride(), packed.data(), nullptr, 0, 0, page.get());
    classifyPageShapes(page.get(), policy, 21, false);
    size_t matched = 0;
    for (const auto& s : page->getShapes()) matched += s->getType() != Shape::kNewMark;
    EXPECT_GT(matched, page->getShapes().getSize() / 2);
    Mask model(input.width, input.height);
    renderShapes(page->getShapes(), model);
    AutoPtr<MemoryStorage> st = MemoryStorage::create();
    page->encodeSjbz(st.get());
    const Mask back = decodeSingle(input, bytes(st->getArray()));
    EXPECT_EQ(countDifferences(back, model), 0u);
    // Only toggled pixels differ: each difference stands alone. A glyph moved by a trimmed edge would
    // show as runs of differences along its outline.
    const size_t diff = countDifferences(model, input);
    EXPECT_GT(diff, 0u);
    EXPECT_LT(diff, input.count() / 10);
    EXPECT_EQ(touchingDifferences(model, input), 0u);
  }
}

TEST(Jb2Ddjvu, NumberContextReset) {
  // 12,000 random marks on a 6000x6000 page. Their numbers take about 14,000 cells, under the 20,000 at
  // which the encoder starts fresh number contexts; with the stream's limit lowered it
  // resets many times, and both streams decode exactly.
  Mask m(6000, 6000);
  Random rnd(21);
  for (int k = 0; k < 12000; ++k) {
    const int w = 1 + rnd.below(30), h = 1 + rnd.below(30);
    const int x = rnd.below(6000 - w), y = rnd.below(6000 - h);
    drawRect(m, x, y, w, h);
    if (w > 4 && h > 4) m.at(x + 1 + rnd.below(w - 2), y + 1 + rnd.below(h - 2)) = 0;
  }
  AutoPtr<JB2Page> page = JB2Page::create(m.width, m.height);
  const std::vector<uint8_t> packed = m.packed();
  extractShapes(m.width, m.height, 1, m.stride(), packed.data(), nullptr, 0, 0, page.get());
  classifyPageShapes(page.get(), kPolicyLossless, 21, false);
  for (int32_t limit : {kCellLimit, 3000}) {
    SCOPED_TRACE(testing::Message() << "reset after " << limit << " cells");
    uint32_t resets = 0;
    AutoPtr<MemoryStorage> st = MemoryStorage::create();
    Compressor::encodeSjbz(st.get(), page->getShapes(), m.width, m.height, nullptr, {limit, &resets});
    if (limit == kCellLimit) {
      EXPECT_EQ(resets, 0u);
    } else {
      EXPECT_GE(resets, 2u);
    }
    EXPECT_EQ(countDifferences(decodeSingle(m, bytes(st->getArray())), m), 0u);
  }
}

namespace {

// A group of pages sharing a glyph set, some glyphs drawn with one pixel changed (near repeats); or,
// sharing nothing, a rectangle of a size of its own at every place.
std::vector<Mask> glyphPages(int count, bool shareGlyphs) {
  std::vector<Mask> pages;
  const std::vector<Mask> set = glyphSet(77, 20, 24);
  int place = 0;
  for (int p = 0; p < count; ++p) {
    Mask m(420, 260);
    Random rnd(100 + uint64_t(p));
    for (int line = 0; line < 6; ++line) {
      for (int k = 0; k < 12; ++k, ++place) {
        const int ox = 10 + k * 34, oy = 10 + line * 40 + rnd.below(3);
        if (!shareGlyphs) {
          drawRect(m, ox, oy, 2 + 2 * (place % 16), 1 + 2 * (place / 16 % 16));
          continue;
        }
        const Mask& g = set[size_t(rnd.below(24))];
        for (int y = 0; y < 20; ++y)
          for (int x = 0; x < 20; ++x)
            if (g.at(x, y)) m.at(ox + x, oy + y) = 1;
        if (rnd.below(3) == 0) m.at(ox + 10, oy + 20) ^= 1;  // a near repeat: one pixel more below
      }
    }
    pages.push_back(m);
  }
  return pages;
}

AutoPtr<JB2Encoder> losslessGroup(const std::vector<Mask>& pages) { return groupOf(pages, kPolicyLossless); }

std::string sjbzOf(JB2Encoder* enc, size_t page) {
  AutoPtr<MemoryStorage> st = MemoryStorage::create();
  enc->encodeSjbz(uint32_t(page), st.get());
  return bytes(st->getArray());
}

}  // namespace

TEST(Jb2Ddjvu, SharedDictionary20Pages) {
  const std::vector<Mask> pages = glyphPages(20, true);
  {
    // The same group classified directly: the dictionary holds refinements of near repeats.
    Orvane::SimpleArray<AutoPtr<JB2Page>> group;
    AutoPtr<JB2Dictionary> dict = classifyGroup(pages, kPolicyLossless, group);
    size_t refinements = 0;
    for (const auto& s : dict->getShapes()) refinements += s->getType() == Shape::kRefinement;
    EXPECT_GT(refinements, 0u);
  }
  AutoPtr<JB2Encoder> enc = losslessGroup(pages);
  ASSERT_FALSE(enc->isDjbzEmpty());
  AutoPtr<MemoryStorage> djbz = MemoryStorage::create();
  enc->encodeDjbz(djbz.get());
  TempDir dir;
  writeFile(dir.file("dict.djbz"), form("DJVI", chunk("Djbz", bytes(djbz->getArray()))));
  std::string list;
  for (size_t p = 0; p < pages.size(); ++p) {
    const std::string name = dir.file("p" + std::to_string(p) + ".djvu");
    writeFile(name, pageFile(pages[p], sjbzOf(enc.get(), p), chunk("INCL", "dict.djbz")));
    list += " '" + name + "'";
  }
  const std::string bundle = dir.file("bundle.djvu");
  run("djvm", "-c '" + bundle + "'" + list);
  const std::string dump = run("djvudump", "'" + bundle + "'");
  EXPECT_NE(dump.find("Djbz"), std::string::npos) << dump;
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "page " << p + 1);
    const Mask back = ddjvuMask(bundle, int(p) + 1);
    EXPECT_EQ(countDifferences(back, pages[p]), 0u);
  }
}

TEST(Jb2Ddjvu, SharedDictionaryOfNothing) {
  const std::vector<Mask> pages = glyphPages(3, false);
  AutoPtr<JB2Encoder> enc = losslessGroup(pages);
  EXPECT_TRUE(enc->isDjbzEmpty());
  AutoPtr<MemoryStorage> djbz = MemoryStorage::create();
  enc->encodeDjbz(djbz.get());
  EXPECT_EQ(djbz->getSize(), 0u);
  TempDir dir;
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "page " << p + 1);
    const std::string name = dir.file("p" + std::to_string(p) + ".djvu");
    writeFile(name, pageFile(pages[p], sjbzOf(enc.get(), p)));
    EXPECT_EQ(countDifferences(ddjvuMask(name), pages[p]), 0u);
  }
}

// A refinement whose bitmap has an empty border row and column: the size differences follow the coded
// bitmap, so the reader's bitmap is the one that was cross-coded.
TEST(Jb2Ddjvu, RefinementWithEmptyBorderDecodes) {
  ShapeBitmap ref = ShapeBitmap::make(12, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x)
      if (x == 0 || y == 0 || x == 11 || y == 9 || x == y) ref.set(uint32_t(x), y);
  ShapeBitmap bordered = ShapeBitmap::make(14, 12);  // ref moved in by one, one empty row and column around
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x)
      if (ref.get(uint32_t(x), y) && !(x == 5 && y == 5)) bordered.set(uint32_t(x + 1), y + 1);
  AutoPtr<Shape> a = Shape::create(ref, 4, 3);
  AutoPtr<Shape> b = Shape::create(bordered, 30, 2);
  b->setRefinement(a.get());
  ShapeList shapes;
  shapes.add(a);
  shapes.add(b);
  Mask expected(60, 20);
  renderShapes(shapes, expected);
  AutoPtr<MemoryStorage> st = MemoryStorage::create();
  Compressor::encodeSjbz(st.get(), shapes, 60, 20, nullptr);
  EXPECT_EQ(countDifferences(decodeSingle(expected, bytes(st->getArray())), expected), 0u);
}

namespace {

enum Edge { kLeftEdge, kRightEdge, kTopEdge, kBottomEdge };

// A 200 x 120 page of six glyphs, each first inside with one pixel added beyond its ink on the edge's
// side, then against the edge as it is.
Mask glyphsAgainstEdge(int edge) {
  constexpr int kSide = 15, kWidth = 200, kHeight = 120;
  const std::vector<Mask> set = glyphSet(91, kSide, 6);
  auto draw = [](Mask& m, const Mask& g, int ox, int oy) {
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x)
        if (g.at(x, y) && ox + x >= 0 && ox + x < m.width && oy + y >= 0 && oy + y < m.height) m.at(ox + x, oy + y) = 1;
  };
  Mask m(kWidth, kHeight);
  for (int k = 0; k < 6; ++k) {
    const Mask& g = set[size_t(k)];
    Mask grown(kSide + 2, kSide + 2);
    draw(grown, g, 1, 1);
    int ex = -1, ey = -1;  // the ink pixel farthest towards the edge, then the pixel beyond it
    for (int y = 1; y <= kSide; ++y)
      for (int x = 1; x <= kSide; ++x) {
        if (!grown.at(x, y)) continue;
        const bool further = ex < 0 || (edge == kLeftEdge && x < ex) || (edge == kRightEdge && x > ex) ||
                             (edge == kTopEdge && y < ey) || (edge == kBottomEdge && y > ey);
        if (further) ex = x, ey = y;
      }
    grown.at(ex + (edge == kLeftEdge ? -1 : edge == kRightEdge ? 1 : 0),
             ey + (edge == kTopEdge ? -1 : edge == kBottomEdge ? 1 : 0)) = 1;
    const bool vertical = edge == kLeftEdge || edge == kRightEdge;
    draw(m, grown, vertical ? 60 + 30 * (k % 2) : 8 + 32 * k, vertical ? 2 + 19 * k : 40);
    const int along = vertical ? 2 + 19 * k : 8 + 32 * k;
    draw(m, g, edge == kLeftEdge ? 0 : edge == kRightEdge ? kWidth - kSide : along,
         edge == kTopEdge ? 0 : edge == kBottomEdge ? kHeight - kSide : along);
  }
  return m;
}

// A page classified under a policy: the shapes rendered as a reader must show them, and the page
// stream.
struct ClassifiedPage {
  Mask model;
  std::string sjbz;
  size_t pastEdge = 0;  // shapes that reach past the left or the bottom edge
};

ClassifiedPage classifyAndCode(const Mask& m, int policy) {
  AutoPtr<JB2Page> page = JB2Page::create(m.width, m.height);
  const std::vector<uint8_t> packed = m.packed();
  extractShapes(m.width, m.height, 1, m.stride(), packed.data(), nullptr, 0, 0, page.get());
  classifyPageShapes(page.get(), policy, 21, false);
  ClassifiedPage out{Mask(m.width, m.height), {}, 0};
  renderShapes(page->getShapes(), out.model);
  for (const auto& s : page->getShapes()) {
    const ShapeBitmap& bm = *s->getBitmap();
    const Rect box = s->getType() == Shape::kMatchedCopy ? bm.getTightBox() : Rect{0, 0, int32_t(bm.width), int32_t(bm.height)};
    out.pastEdge += s->getX() + box.x < 0 || s->getY() + box.y + box.height > m.height;
  }
  AutoPtr<MemoryStorage> st = MemoryStorage::create();
  page->encodeSjbz(st.get());
  out.sjbz = bytes(st->getArray());
  return out;
}

}  // namespace

// ddjvu drops a blit that reaches past the left or the bottom edge of the page (the top and right
// edges clip). Classification moves a matched shape onto its reference's alignment: a glyph touching
// an edge, matched to an earlier copy of it with one pixel more on that side, comes out one column or
// row past the edge. Every policy must still draw it as the encoder's model of the page shows it.
TEST(Jb2Ddjvu, ShapesTouchingEachEdgeRenderExactly) {
  const char* const kEdges[] = {"left", "right", "top", "bottom"};
  for (int edge = kLeftEdge; edge <= kBottomEdge; ++edge) {
    const Mask m = glyphsAgainstEdge(edge);
    for (int policy = kPolicyLossless; policy <= kPolicyLossy; ++policy) {
      SCOPED_TRACE(testing::Message() << "policy " << policy << ", " << kEdges[edge] << " edge");
      const ClassifiedPage coded = classifyAndCode(m, policy);
      EXPECT_EQ(countDifferences(decodeSingle(m, coded.sjbz), coded.model), 0u);
      if (policy == kPolicyLossless) {
        EXPECT_EQ(countDifferences(coded.model, m), 0u);
      }
    }
  }
}

// Each kind of record past each edge: a new mark, a matched copy and a refinement, the last two
// also referenced afterwards, so that a shape drawn in part still enters the library whole. A shape
// that enters the library after it and is copied shows that the part drawn leaves the identifiers of
// both readers alike.
TEST(Jb2Ddjvu, RecordsPastTheEdgesDrawTheirVisiblePart) {
  ShapeBitmap box = ShapeBitmap::make(6, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      if (x == 0 || y == 0 || x == 5 || y == 4 || x == y) box.set(uint32_t(x), y);
  ShapeBitmap near = box;
  near.set(3, 1);
  ShapeBitmap bar = ShapeBitmap::make(9, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x)
      if (y != 1 || x == 0 || x == 8) bar.set(uint32_t(x), y);
  const struct {
    const char* name;
    int x, y;
  } places[] = {{"past the left edge", -2, 12}, {"past the bottom edge", 30, 27}, {"past the top edge", 30, -2},
                {"past the right edge", 57, 12}, {"past the bottom-left corner", -3, 28},
                {"wholly outside", -7, 12}};
  for (const auto& place : places) {
    for (int kind = Shape::kNewMark; kind <= Shape::kRefinement; ++kind) {
      SCOPED_TRACE(testing::Message() << place.name << ", kind " << kind);
      ShapeList shapes;
      AutoPtr<Shape> first = Shape::create(box, 20, 10);
      shapes.add(first);
      AutoPtr<Shape> edge = kind == Shape::kMatchedCopy ? Shape::create(first.get(), place.x, place.y)
                                                       : Shape::create(near, place.x, place.y);
      if (kind == Shape::kRefinement) edge->setRefinement(first.get());
      shapes.add(edge);
      // Later shapes copy the edge shape (when it is in the library) and the first shape.
      if (kind != Shape::kMatchedCopy) shapes.add(Shape::create(edge.get(), 40, 3));
      shapes.add(Shape::create(first.get(), 45, 15));
      AutoPtr<Shape> later = Shape::create(bar, 46, 22);
      shapes.add(later);
      shapes.add(Shape::create(later.get(), 8, 22));
      Mask expected(60, 30);
      renderShapes(shapes, expected);
      AutoPtr<MemoryStorage> st = MemoryStorage::create();
      Compressor::encodeSjbz(st.get(), shapes, 60, 30, nullptr);
      expectBothReadersShow(bytes(st->getArray()), expected);
    }
  }
}

// Lossy pages with shapes past the left edge, and a plain lossy page, read alike by ddjvu
// and minidjvu: both show the encoder's model. The photo crop is the page on which minidjvu once drew
// 1,791 pixels otherwise, after the part of a refinement across x = 0 had been coded as a record 3.
TEST(Jb2Ddjvu, LossyPagesReadAlikeByDdjvuAndMinidjvu) {
  const struct {
    const char* name;
    std::function<Mask()> make;
    bool pastEdge;  // some shape reaches past the left or the bottom edge under every lossy policy
  } cases[] = {
      {"a thresholded photo whose dark blobs touch the left edge",
       [] { return pbmMask(readFile(std::string(JB2_TEST_DATA) + "/blob-at-left-edge.pbm")); }, true},
      {"glyphs matched one column past the left edge", [] { return glyphsAgainstEdge(kLeftEdge); }, true},
      {"a noisy text page", [] { return noisy(textPage(600, 400, 5, 20, 12), 9); }, false},
  };
  for (const auto& c : cases) {
    const Mask m = c.make();
    ASSERT_GT(m.width, 0) << c.name;
    for (int policy = kPolicyQuasiLossless; policy <= kPolicyLossy; ++policy) {
      SCOPED_TRACE(testing::Message() << c.name << ", policy " << policy);
      const ClassifiedPage coded = classifyAndCode(m, policy);
      if (c.pastEdge) {
        EXPECT_GT(coded.pastEdge, 0u) << "the page no longer has a shape past the edge";
      }
      expectBothReadersShow(coded.sjbz, coded.model);
    }
  }
}

// ddjvu refuses a JB2 bitmap wider than 65531 pixels but takes pages of 65535: a line at that limit
// and past it, up to the whole page width, also past the left edge, renders exactly.
TEST(Jb2Ddjvu, ShapesAtAndPastTheReaderWidth) {
  ASSERT_EQ(kMaxReaderShapeWidth, 65531);
  constexpr int kPage = 65535;
  const struct {
    int x, width;
  } lines[] = {{2, kMaxReaderShapeWidth}, {1, kMaxReaderShapeWidth + 1}, {0, kPage}, {-3, kPage}};
  for (const auto& line : lines) {
    SCOPED_TRACE(testing::Message() << "a line " << line.width << " wide at x = " << line.x);
    ShapeBitmap bm = ShapeBitmap::make(uint32_t(line.width), 2);
    for (int x = 0; x < line.width; ++x) bm.set(uint32_t(x), x % 3 == 0 ? 0 : 1);
    ShapeList shapes;
    shapes.add(Shape::create(bm, line.x, 1));
    Mask expected(kPage, 4);
    renderShapes(shapes, expected);
    AutoPtr<MemoryStorage> st = MemoryStorage::create();
    Compressor::encodeSjbz(st.get(), shapes, kPage, 4, nullptr);
    EXPECT_EQ(countDifferences(decodeSingle(expected, bytes(st->getArray())), expected), 0u);
  }
  // Through the encoder: a page-wide line is one shape of 65535 columns.
  Mask m(kPage, 3);
  drawRect(m, 0, 1, kPage, 1);
  EXPECT_EQ(countDifferences(decodeSingle(m, encodePage(m, kPolicyQuasiLossless)), m), 0u);
}
