// Shapes, extraction, classification, the number coder and the encoder's state rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "jb2/jb2_classify.h"
#include "jb2/jb2_coder.h"
#include "jb2/jb2_encoder.h"
#include "jb2/jb2_extract.h"
#include "jb2_test_util.h"
#include "orv_cancel.h"
#include "orv_error.h"
#include "orv_stream.h"

using namespace Orvane::DjVu::JB2;
using namespace jb2test;
using Orvane::AutoPtr;

namespace {

// '#' is ink; the width comes from the first row, so every row must be at least that long.
Mask maskOf(const std::vector<std::string>& rows) {
  Mask m(int(rows[0].size()), int(rows.size()));
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x) m.at(x, y) = rows[size_t(y)][size_t(x)] == '#';
  return m;
}

// Bit-packed extraction with no colour image, as in the fgbz tests.
AutoPtr<JB2Page> extract(const Mask& m) {
  AutoPtr<JB2Page> page = JB2Page::create(m.width, m.height);
  const std::vector<uint8_t> packed = m.packed();
  extractShapes(m.width, m.height, 1, m.stride(), packed.data(), nullptr, 0, 0, page.get());
  return page;
}

// Returns the exception text, and its error code through code when given; on success it returns ""
// and leaves code untouched.
template <class F>
std::string failureOf(F&& f, int32_t* code = nullptr) {
  try {
    f();
  } catch (const Orvane::Exception& e) {
    if (code) *code = e.getErrorCode();
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Jb2Shape, BitmapLayoutAndReferences) {
  const struct {
    uint32_t width;
    uint32_t bytesPerRow;
  } rows[] = {{1, 8}, {53, 8}, {61, 9}, {64, 9}, {200, 26}};
  for (const auto& r : rows) {
    const ShapeBitmap b = ShapeBitmap::make(r.width, 3);
    EXPECT_EQ(b.bytesPerRow, r.bytesPerRow) << r.width;
    // For a height of 3 the buffer holds four rows, one more than the height.
    EXPECT_EQ(b.bytes.getSize(), 4 * r.bytesPerRow) << r.width;
  }
  AutoPtr<Shape> a = Shape::create(ShapeBitmap::make(5, 7), 1, 2);
  AutoPtr<Shape> b = Shape::create(ShapeBitmap::make(6, 7), 3, 4);
  b->setRefinement(a.get());
  const int32_t count = a->getRefCount();
  // Setting the same refinement again must not change a's reference count.
  b->setRefinement(a.get());
  EXPECT_EQ(a->getRefCount(), count);
  // Copying b at a new position keeps its width and shares its bitmap object rather than copying
  // it.
  AutoPtr<Shape> copy = Shape::create(b.get(), 9, 9);
  EXPECT_EQ(copy->getWidth(), 6u);
  EXPECT_EQ(copy->getBitmap(), b->getBitmap());
  // copy was made from another shape, so it cannot serve as a refinement target.
  EXPECT_NE(failureOf([&] { a->setRefinement(copy.get()); }).find("Refinement target should not be matched shape!"), std::string::npos);
  b->setMatch(a.get());
  // After matching, b takes a's width and loses its own bitmap, so every later match, bitmap
  // replacement or refinement throws.
  EXPECT_EQ(b->getWidth(), 5u);
  EXPECT_NE(failureOf([&] { b->setMatch(a.get()); }).find("Could not match due to lack of bitmap!"), std::string::npos);
  EXPECT_NE(failureOf([&] { b->replaceBitmap(ShapeBitmap::make(1, 1)); }).find("Could not replace the bitmap"), std::string::npos);
  EXPECT_NE(failureOf([&] { b->setRefinement(a.get()); }).find("Could not refine due to lack of bitmap!"), std::string::npos);
}

TEST(Jb2Extract, ConnectedShapes) {
  const struct {
    const char* name;
    std::vector<std::string> rows;
    size_t shapes;
  } cases[] = {
      {"diagonal contacts join", {"#...#", ".#.#.", "..#..", ".#...", "#...."}, 1},
      {"a U met first at the bottom of one arm", {"#...#", "#...#", "#...#", "#...#", "#####"}, 1},
      {"nested rings stay apart", {"#######", "#.....#", "#.###.#", "#.#.#.#", "#.###.#", "#.....#", "#######"}, 2},
      {"an all-white mask", {"....", "...."}, 0},
      {"an all-black mask", {"###", "###"}, 1},
      {"one pixel", {"#"}, 1},
  };
  // Each case must round-trip: the shapes rendered back equal the mask, and every bitmap is
  // cropped to its ink, its tight box starting at (0, 0) with the shape's own size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mask m = maskOf(c.rows);
    AutoPtr<JB2Page> page = extract(m);
    EXPECT_EQ(page->getShapes().getSize(), c.shapes);
    Mask back(m.width, m.height);
    renderShapes(page->getShapes(), back);
    EXPECT_EQ(back, m);
    for (const auto& s : page->getShapes()) {
      const Rect t = s->getBitmap()->getTightBox();
      EXPECT_EQ(t.x, 0);
      EXPECT_EQ(t.y, 0);
      EXPECT_EQ(uint32_t(t.width), s->getWidth());
      EXPECT_EQ(uint32_t(t.height), s->getHeight());
    }
  }
  // The inner ring of the nested case is not in the outer ring's bitmap.
  AutoPtr<JB2Page> rings = extract(maskOf(cases[2].rows));
  // The outer 7 x 7 ring has 24 ink pixels and the inner 3 x 3 ring 8, so neither bitmap holds the
  // other's ink.
  EXPECT_EQ(rings->getShapes()[0]->getBitmap()->countBits() + rings->getShapes()[1]->getBitmap()->countBits(), 24u + 8u);
}

TEST(Jb2Extract, ByteMasksAndColours) {
  // One byte per pixel with a stride past the width: the bytes beyond it are ink but never looked at.
  const uint8_t bytes[] = {0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0};
  AutoPtr<JB2Page> page = JB2Page::create(3, 2);
  // The column at x = 2 spans both rows; (0, 0) touches no ink, not even diagonally, so two shapes
  // result.
  extractShapes(3, 2, 0, 5, bytes, nullptr, 0, 0, page.get());
  ASSERT_EQ(page->getShapes().getSize(), 2u);
  // Bottom row first: the column at x = 2 is met before the pixel at (0, 0).
  EXPECT_EQ(page->getShapes()[0]->getX(), 2);
  EXPECT_EQ(page->getShapes()[0]->getHeight(), 2u);
  EXPECT_EQ(page->getShapes()[1]->getX(), 0);
  // Two touching regions of different colours: one shape in plain mode, two in colour mode.
  const Mask m = maskOf({"####"});
  // The first two pixels are red, the last two blue; with the RGB stride 12 this is one row.
  const uint8_t rgb[] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
  const std::vector<uint8_t> packed = m.packed();
  AutoPtr<JB2Page> colour = JB2Page::create(4, 1);
  extractShapes(4, 1, 1, 1, packed.data(), rgb, 12, 0, colour.get());
  EXPECT_EQ(colour->getShapes().getSize(), 2u);
  EXPECT_EQ(extract(m)->getShapes().getSize(), 1u);
}

// The same ink anywhere on a larger white page gives the same shapes in the same order, moved
// with it: at every column offset within a byte, against each edge, from packed masks whose bits
// past the width are ink, from byte masks, and in colour mode.
TEST(Jb2Extract, ShapesFollowTheirInkAcrossThePage) {
  // Six connected glyphs in a 9 x 5 mask.
  const Mask glyphs = maskOf({"#..#...##", ".##...#..", "......#.#", "##.......", "#...###.#"});
  const AutoPtr<JB2Page> alone = extract(glyphs);
  ASSERT_EQ(alone->getShapes().getSize(), 6u);
  // Grey levels that split a glyph at its column 2 in colour mode.
  auto level = [](int x) { return uint8_t(x < 2 ? 10 : 20); };
  std::vector<uint8_t> aloneGrey(size_t(glyphs.width * glyphs.height));
  for (int y = 0; y < glyphs.height; ++y)
    for (int x = 0; x < glyphs.width; ++x) aloneGrey[size_t(y * glyphs.width + x)] = level(x);
  const std::vector<uint8_t> glyphBits = glyphs.packed();
  const AutoPtr<JB2Page> aloneInColour = JB2Page::create(glyphs.width, glyphs.height);
  extractShapes(glyphs.width, glyphs.height, 1, glyphs.stride(), glyphBits.data(), aloneGrey.data(), glyphs.width, 2,
                aloneInColour.get());
  ASSERT_EQ(aloneInColour->getShapes().getSize(), 7u);  // the first glyph of the top row split
  // dx runs from 0 to 20, covering each bit offset within a byte and both side edges; dy 0, 3 and
  // 8 covers the top, the middle and the bottom edge.
  const int width = 29, height = 13;
  for (int dy : {0, 3, height - glyphs.height}) {
    for (int dx = 0; dx + glyphs.width <= width; ++dx) {
      SCOPED_TRACE(testing::Message() << "at " << dx << "," << dy);
      Mask page(width, height);
      for (int y = 0; y < glyphs.height; ++y)
        for (int x = 0; x < glyphs.width; ++x) page.at(dx + x, dy + y) = glyphs.at(x, y);
      // Packed, with every bit past the width ink.
      std::vector<uint8_t> packed = page.packed();
      // 0xFF << 3 is 0xF8: the three low bits of each row's last byte, the bits past width 29, are
      // cleared, which this test uses as ink.
      for (int y = 0; y < height; ++y) packed[size_t(y * page.stride() + page.stride() - 1)] &= uint8_t(0xFF << 3);
      // One byte a pixel with a stride of 2 more, whose extra bytes are ink.
      const int byteStride = width + 2;
      std::vector<uint8_t> bytes(size_t(byteStride * height), 0);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bytes[size_t(y * byteStride + x)] = page.at(x, y) ? 0 : 0xFF;
      std::vector<uint8_t> grey(size_t(width * height));
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) grey[size_t(y * width + x)] = level(x - dx);
      AutoPtr<JB2Page> fromBits = JB2Page::create(width, height), fromBytes = JB2Page::create(width, height),
                       inColour = JB2Page::create(width, height);
      extractShapes(width, height, 1, page.stride(), packed.data(), nullptr, 0, 0, fromBits.get());
      extractShapes(width, height, 0, byteStride, bytes.data(), nullptr, 0, 0, fromBytes.get());
      extractShapes(width, height, 1, page.stride(), packed.data(), grey.data(), width, 2, inColour.get());
      for (JB2Page* got : {fromBits.get(), fromBytes.get(), inColour.get()}) {
        const JB2Page* expected = got == inColour.get() ? aloneInColour.get() : alone.get();
        ASSERT_EQ(got->getShapes().getSize(), expected->getShapes().getSize());
        for (uint32_t i = 0; i < got->getShapes().getSize(); ++i) {
          const Shape& a = *expected->getShapes()[i];
          const Shape& b = *got->getShapes()[i];
          EXPECT_EQ(b.getX(), a.getX() + dx) << "shape " << i;
          EXPECT_EQ(b.getY(), a.getY() + dy) << "shape " << i;
          EXPECT_EQ(b.getBitmap()->bytes.getSize(), a.getBitmap()->bytes.getSize());
          // Bitmaps must match byte for byte, so a shape's page position never reaches its bitmap
          // bytes.
          EXPECT_TRUE(std::equal(a.getBitmap()->bytes.begin(), a.getBitmap()->bytes.end(), b.getBitmap()->bytes.begin()))
              << "shape " << i;
        }
      }
    }
  }
  // Ink only past the width: no shape.
  const Mask blank(13, 2);
  std::vector<uint8_t> spare = blank.packed();
  for (uint8_t& b : spare) b = 0;
  spare[0] = spare[2] = 0xFF;
  // Width 13 with stride 2: 0xFF marks the first eight pixels white, 0xF8 the last five, and only
  // the three bits past the width are cleared.
  spare[1] = spare[3] = 0xF8;
  AutoPtr<JB2Page> none = JB2Page::create(13, 2);
  extractShapes(13, 2, 1, 2, spare.data(), nullptr, 0, 0, none.get());
  EXPECT_TRUE(none->getShapes().isEmpty());
}

TEST(Jb2Classify, MatchesAndRefinements) {
  const Mask glyph = maskOf({"..####..", ".#....#.", "#......#", "#......#", "########", "#......#", "#......#", "#......#"});
  Mask variant = glyph;
  variant.at(1, 2) = 1;  // one isolated pixel more
  Mask wide(65, 3);
  for (int x = 0; x < 65; ++x) wide.at(x, 1) = 1;
  // Lays the glyphs left to right three columns apart, two rows below the top, on a page four rows
  // taller than the tallest glyph.
  auto pageOf = [](const std::vector<Mask>& glyphs) {
    int width = 0, height = 0;
    for (const Mask& g : glyphs) {
      width += g.width + 3;
      height = std::max(height, g.height + 4);
    }
    Mask m(width, height);
    int x0 = 0;
    for (const Mask& g : glyphs) {
      for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
          if (g.at(x, y)) m.at(x0 + x, 2 + y) = 1;
      x0 += g.width + 3;
    }
    return m;
  };
  const struct {
    const char* name;
    std::vector<Mask> glyphs;
    int policy;
    uint32_t threshold;
    int secondKind;
  } cases[] = {
      {"identical shapes match losslessly", {glyph, glyph}, kPolicyLossless, 21, Shape::kMatchedCopy},
      {"identical shapes match in the lossy policy", {glyph, glyph}, kPolicyLossy, 21, Shape::kMatchedCopy},
      {"threshold 0 matches nothing", {glyph, glyph}, kPolicyLossless, 0, Shape::kNewMark},
      {"an isolated pixel refines losslessly", {glyph, variant}, kPolicyLossless, 21, Shape::kRefinement},
      {"an isolated pixel is removed quasi-losslessly", {glyph, variant}, kPolicyQuasiLossless, 21, Shape::kMatchedCopy},
      {"a shape 65 wide is never a reference", {wide, wide}, kPolicyLossless, 21, Shape::kNewMark},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoPtr<JB2Page> page = extract(pageOf(c.glyphs));
    ASSERT_EQ(page->getShapes().getSize(), 2u);
    // The first shape is always a new mark since nothing precedes it; only the second shape's kind
    // depends on the case.
    classifyPageShapes(page.get(), c.policy, c.threshold, false);
    EXPECT_EQ(page->getShapes()[0]->getType(), Shape::kNewMark);
    EXPECT_EQ(page->getShapes()[1]->getType(), c.secondKind);
  }
  // Centroids 2 pixels apart: a heavy dot moves the centroid of one copy.
  Mask bar(3, 12);
  for (int y = 0; y < 12; ++y) bar.at(1, y) = 1;
  Mask heavy = bar;
  heavy.at(0, 11) = heavy.at(2, 11) = heavy.at(0, 10) = heavy.at(2, 10) = 1;
  Mask weighted(3, 12);
  for (int y = 0; y < 12; ++y) weighted.at(1, y) = 1;
  // Heavy: rows 0 to 11 sum to 66, plus 10 + 10 + 11 + 11, so 108 / 16 = 6.75; weighted: (66 + 1 +
  // 1) / 14 is about 4.86.
  weighted.at(0, 1) = weighted.at(2, 1) = 1;  // centroid rows 6.75 and 4.86: 2 apart
  for (int policy : {kPolicyQuasiLossless, kPolicyConservative}) {
    AutoPtr<JB2Page> page = extract(pageOf({heavy, weighted}));
    classifyPageShapes(page.get(), policy, 100, false);
    SCOPED_TRACE(testing::Message() << "policy " << policy);
    // With threshold 100 only the conservative policy accepts the pair; quasi-lossless refuses it
    // because of the centroid shift.
    EXPECT_EQ(page->getShapes()[1]->getType() != Shape::kNewMark, policy == kPolicyConservative);
  }
}

TEST(Jb2Classify, SharedDictionaryMovesReusedShapes) {
  const Mask glyph = maskOf({"#####", "#...#", "#.###", "#...#", "#####"});
  const Mask other = maskOf({"#.....", "##....", "#.#...", "#..#..", "#...#.", "######"});
  // Lays the glyphs three columns apart from x = 1 on a 40 x 10 page, two rows below the top.
  auto pageWith = [](const std::vector<const Mask*>& gs) {
    Mask m(40, 10);
    int x0 = 1;
    for (const Mask* g : gs) {
      for (int y = 0; y < g->height; ++y)
        for (int x = 0; x < g->width; ++x)
          if (g->at(x, y)) m.at(x0 + x, 2 + y) = 1;
      x0 += g->width + 3;
    }
    return m;
  };
  Orvane::SimpleArray<AutoPtr<JB2Page>> pages;
  // The glyph is on both pages, the other shape twice on the first page only.
  pages.add(extract(pageWith({&glyph, &other, &other})));
  pages.add(extract(pageWith({&glyph})));
  AutoPtr<JB2Dictionary> dict = JB2Dictionary::create();
  generateSharedDictionary(pages, dict.get(), kPolicyLossless, 21, false);
  // Only the glyph is reused on a later page; the other shape's copy stays on its page.
  ASSERT_EQ(dict->getShapes().getSize(), 1u);
  const Shape* shared = dict->getShapes()[0].get();
  EXPECT_EQ(shared->getWidth(), 5u);
  ASSERT_EQ(pages[0]->getShapes().getSize(), 3u);
  size_t copiesOfShared = 0, local = 0;
  for (const auto& s : pages[0]->getShapes()) {
    copiesOfShared += s->getReference() == shared;
    // Only the other shape is 6 pixels wide, so width tells the two kinds apart.
    local += s->getWidth() == 6;
  }
  EXPECT_EQ(copiesOfShared, 1u);  // its page keeps a copy in its place
  EXPECT_EQ(local, 2u);           // the other shape and its page-local copy stay
  EXPECT_EQ(pages[1]->getShapes()[0]->getReference(), shared);
}

namespace {
// Records the coded bits; the number coder is tested through it.
class BitRecorder final : public JB2CoderImpl {
 public:
  // Records the bit and returns it unchanged; the context byte is ignored.
  int encodeBit(int bit, uint8_t&) override {
    bits.push_back(bit);
    return bit;
  }
  std::vector<int> bits;
};
}  // namespace

TEST(Jb2Coder, NumberOutsideItsRangeIsRefused) {
  BitRecorder coder;
  int32_t code = 0;
  // Value 11 lies outside the range 0 to 10, and so does -1 below; both must throw
  // errInvalidParam.
  EXPECT_NE(failureOf([&] { coder.codeNumber(0, 10, 11, kRootRecordType); }, &code), "");
  EXPECT_EQ(code, Orvane::errInvalidParam);
  EXPECT_NE(failureOf([&] { coder.codeNumber(0, 10, -1, kRootRecordType); }, &code), "");
  // No bit was recorded, so the range is checked before any decision is coded.
  EXPECT_TRUE(coder.bits.empty());
  // A number of a one-value range codes no decision.
  coder.codeNumber(0, 11, 9, kRootRecordType);
  const size_t before = coder.bits.size();
  // The range 0 to 0 has one value, so its number is implied and adds no bit.
  coder.codeNumber(0, 0, 0, kRootMatchIndex);
  EXPECT_EQ(coder.bits.size(), before);
}

TEST(Jb2Encoder, StateRules) {
  const Mask m = maskOf({"#..#", "....", ".##."});
  const std::vector<uint8_t> packed = m.packed();
  AutoPtr<JB2Encoder> enc = JB2Encoder::create();
  int32_t code = 0;
  // No page has been added yet, so the dictionary query throws.
  EXPECT_NE(failureOf([&] { enc->isDjbzEmpty(); }, &code).find("JB2Encoder : No pages."), std::string::npos);
  enc->addPage(packed.data(), m.stride(), 1, m.width, m.height, nullptr, 0, 0, nullptr);
  // Index 1 when only page 0 exists.
  EXPECT_NE(failureOf([&] { enc->isSjbzEmpty(1); }, &code).find("JB2Encoder : inPageIndex over page index."), std::string::npos);
  EXPECT_EQ(code, Orvane::errInvalidParam);
  EXPECT_FALSE(enc->isSjbzEmpty(0));
  EXPECT_TRUE(enc->isDjbzEmpty());  // page-wise classification came first
  // The Djbz query above has run the classification, and pages can no longer be added after it.
  EXPECT_NE(failureOf([&] { enc->addPage(packed.data(), m.stride(), 1, m.width, m.height, nullptr, 0, 0, nullptr); })
                .find("JB2Encoder : Cannot add page due to existing dictionary."),
            std::string::npos);
  // The page was added without a colour image, so its FGbz is empty and encoding it throws
  // errInvalidParam.
  EXPECT_TRUE(enc->isFGbzEmpty(0));
  EXPECT_NE(failureOf([&] { enc->encodeFGbz(0, Orvane::MemoryStorage::create().get()); }, &code), "");
  EXPECT_EQ(code, Orvane::errInvalidParam);
}

TEST(Jb2Encoder, UnknownPhotometricAddsNoPage) {
  const Mask first = maskOf({"##..", "##..", "...#"});
  const Mask second = maskOf({"#...", ".#..", "..##"});
  const uint8_t rgb[4 * 3 * 3] = {};
  AutoPtr<JB2Encoder> enc = JB2Encoder::create();
  const std::vector<uint8_t> p1 = first.packed(), p2 = second.packed();
  int32_t code = 0;
  // Photometric 9 is refused, and the page count stays 0, so a failing call adds no page.
  EXPECT_NE(failureOf([&] { enc->addPage(p1.data(), 1, 1, 4, 3, rgb, 12, 9, nullptr); }, &code).find("JB2 : Unknown Photometric."),
            std::string::npos);
  EXPECT_EQ(code, Orvane::errInvalidParam);
  EXPECT_EQ(enc->getPageCount(), 0u);
  enc->addPage(p2.data(), 1, 1, 4, 3, rgb, 12, 0, nullptr);
  ASSERT_EQ(enc->getPageCount(), 1u);
  AutoPtr<Orvane::MemoryStorage> st = Orvane::MemoryStorage::create();
  enc->encodeSjbz(0, st.get());
  TempDir dir;
  writeFile(dir.file("p.djvu"), form("DJVU", infoChunk(4, 3) + chunk("Sjbz", bytes(st->getArray()))));
  // ddjvu must decode exactly the second mask, so the refused call left no shapes behind.
  EXPECT_EQ(ddjvuMask(dir.file("p.djvu")), second);
}

TEST(Jb2Encoder, SharedDictionaryFailureIsSticky) {
  const Mask m = maskOf({"#.#", "...", "#.#"});
  const std::vector<uint8_t> packed = m.packed();
  AutoPtr<JB2Encoder> enc = JB2Encoder::create();
  enc->addPage(packed.data(), m.stride(), 1, m.width, m.height, nullptr, 0, 0, nullptr);
  // A stop request fails the classification after the pages gave their shapes to the group.
  Orvane::requestCancel(15);
  const std::string failure = failureOf([&] { enc->isDjbzEmpty(); });
  // The request is cleared at once, so the later failures cannot come from the request still
  // pending.
  Orvane::clearCancelRequest();
  EXPECT_NE(failure.find("Cancelled (reason 15)"), std::string::npos) << failure;
  // The pages lost their shapes inside the failed classification: every later request fails the same way.
  EXPECT_EQ(failureOf([&] { enc->isDjbzEmpty(); }), failure);
  // Page encoding reports the same failure text, because the pages lost their shapes.
  EXPECT_EQ(failureOf([&] { enc->encodeSjbz(0, Orvane::MemoryStorage::create().get()); }), failure);
}
