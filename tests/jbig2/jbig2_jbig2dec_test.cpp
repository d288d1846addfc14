// JBIG2 streams decoded by jbig2dec: lossless groups with and without a shared dictionary, marks at the
// edges of the template, and lossy policies against the encoder's own shapes and the JB2 reader.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <initializer_list>

#include "jb2/jb2_classify.h"
#include "jb2/jb2_encoder.h"
#include "jb2/jb2_extract.h"
#include "jbig2_test_util.h"
#include "orv_stream.h"

using namespace Orvane::DjVu::JB2;
using namespace jb2test;
using namespace jbig2test;
using Orvane::AutoPtr;

namespace {

// ORs the glyph's ink into m at the given offset; it does not clip, so the caller must keep the
// glyph inside the page.
void drawGlyph(Mask& m, const Mask& g, int ox, int oy) {
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      if (g.at(x, y)) m.at(ox + x, oy + y) = 1;
}

// Lines of glyphs from one set of 16; glyphKinds limits the kinds a page draws from, so a page of
// few kinds repeats only glyphs that a fuller earlier page already holds.
Mask glyphPage(uint64_t seed, int glyphKinds, int width = 420, int height = 200) {
  // Built once, for the first call: 16 kinds of 20 x 20 glyphs from seed 77, used by every page.
  static const std::vector<Mask> set = glyphSet(77, 20, 16);
  Mask m(width, height);
  Random rnd(seed);
  int kind = 0;
  // Rows are 30 pixels apart while a 24-pixel band still fits, and columns are 24 to 29 pixels
  // apart. A jitter of 0 to 2 pixels keeps each glyph inside its band, and the kinds repeat in
  // turn (kind % glyphKinds).
  for (int oy = 8; oy + 24 < height; oy += 30) {
    for (int ox = 6; ox + 22 < width; ox += 24 + rnd.below(6)) {
      drawGlyph(m, set[size_t(kind++ % glyphKinds)], ox, oy + rnd.below(3));
    }
  }
  return m;
}

// The second page draws only the first 12 kinds, all of which the first page already holds.
std::vector<Mask> threeGlyphPages() { return {glyphPage(1, 16), glyphPage(2, 12), glyphPage(3, 16)}; }

// Dots land only on even coordinates; repeated picks can fall on the same dot, so there may be
// fewer than count.
Mask dots(int width, int height, uint64_t seed, int count) {
  Mask m(width, height);
  Random rnd(seed);
  for (int k = 0; k < count; ++k) {
    // Every other column and row, so no two dots touch.
    m.at(2 * rnd.below(width / 2), 2 * rnd.below(height / 2)) = 1;
  }
  return m;
}

// `page` with the rectangles {x, y, width, height} inked.
Mask withRects(Mask page, std::initializer_list<std::array<int, 4>> rects) {
  for (const std::array<int, 4>& r : rects) drawRect(page, r[0], r[1], r[2], r[3]);
  return page;
}

// A named group for the trace, whether it uses a shared dictionary, and a factory for its pages.
struct GroupCase {
  const char* name;
  bool shared;
  std::function<std::vector<Mask>()> pages;
};

// Under kPolicyLossless, jbig2dec must return every page at its own size with no pixel changed.
void expectLossless(const GroupCase& c) {
  SCOPED_TRACE(c.name);
  const std::vector<Mask> pages = c.pages();
  JB2Encoder::Params params;
  params.qualityPolicy = kPolicyLossless;
  const Streams streams = encodeGroup(pages, params, c.shared);
  ASSERT_EQ(streams.pages.size(), pages.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "page " << p + 1);
    const Mask back = jbig2decMask(streams.globals, streams.pages[p]);
    ASSERT_EQ(back.width, pages[p].width);
    ASSERT_EQ(back.height, pages[p].height);
    EXPECT_EQ(countDifferences(back, pages[p]), 0u);
  }
}

}  // namespace

TEST(Jbig2Jbig2dec, LosslessGroups) {
  const GroupCase cases[] = {
      {"one page of repeated glyphs, no dictionary", false, [] { return std::vector<Mask>{glyphPage(1, 16)}; }},
      {"one page asking for a dictionary (it stays empty)", true, [] { return std::vector<Mask>{glyphPage(1, 16)}; }},
      {"three pages sharing glyphs, dictionary on", true, threeGlyphPages},
      {"three pages sharing glyphs, dictionary off", false, threeGlyphPages},
      {"pages of only local shapes beside a dictionary", true,
       [] {
         // Both pages share the 30 x 20 block, while the five bars on each page differ in size
         // between the pages and so stay local.
         Mask a(200, 120), b(200, 120);
         drawRect(a, 10, 10, 30, 20);  // a block both pages share
         drawRect(b, 10, 10, 30, 20);
         for (int k = 0; k < 5; ++k) drawRect(a, 50 + 25 * k, 60, 3 + k, 9 + 2 * k);
         for (int k = 0; k < 5; ++k) drawRect(b, 50 + 25 * k, 60, 4 + k, 30 - 2 * k);
         Mask c(150, 90);
         drawRect(c, 5, 5, 7, 70);  // nothing shared
         return std::vector<Mask>{a, b, c};
       }},
      {"a page of only dictionary copies", true, [] { return std::vector<Mask>{glyphPage(4, 16), glyphPage(5, 6)}; }},
      {"a page without shapes between two pages", true,
       [] { return std::vector<Mask>{glyphPage(6, 16), Mask(300, 100), glyphPage(7, 16)}; }},
      {"a single page without shapes", false, [] { return std::vector<Mask>{Mask(64, 48)}; }},
      {"1x1 dots", false, [] { return std::vector<Mask>{dots(500, 300, 9, 600)}; }},
      {"1x1 dots shared across pages", true, [] { return std::vector<Mask>{dots(100, 80, 1, 50), dots(100, 80, 2, 50)}; }},
      {"a 1x1 page of ink", false,
       [] {
         Mask m(1, 1);
         m.at(0, 0) = 1;
         return std::vector<Mask>{m};
       }},
      {"1-px-wide bars at both edges and inside", false,
       [] { return std::vector<Mask>{withRects(Mask(90, 70), {{0, 0, 1, 70}, {89, 3, 1, 50}, {40, 10, 1, 33}})}; }},
      {"rules wider than 64 pixels", false,
       [] { return std::vector<Mask>{withRects(Mask(700, 60), {{3, 5, 650, 1}, {0, 20, 700, 3}, {100, 40, 65, 2}})}; }},
      {"a page-size frame around text", false,
       [] {
         return std::vector<Mask>{
             withRects(glyphPage(8, 16, 300, 160), {{0, 0, 300, 2}, {0, 158, 300, 2}, {0, 0, 2, 160}, {298, 0, 2, 160}})};
       }},
      {"shapes out of order: falling and rising heights, positions back and forth", false,
       [] {
         // Thirty rectangles 13 pixels apart, with random heights and tops, so shape heights rise
         // and fall and vertical positions jump back and forth.
         Mask m(400, 200);
         Random rnd(5);
         for (int k = 0; k < 30; ++k) {
           const int w = 1 + rnd.below(12), h = 1 + rnd.below(40);
           drawRect(m, 13 * k, rnd.below(200 - h), w, h);
         }
         return std::vector<Mask>{m};
       }},
      {"a 2550x3300 text page", false, [] { return std::vector<Mask>{textPage(2550, 3300, 11)}; }},
  };
  // Every case runs even after a failure, and the trace names the failing case.
  for (const GroupCase& c : cases) expectLossless(c);
}

namespace {

// The shapes the encoder makes of the group, classified the same way and drawn with OR, page by page.
std::vector<Mask> modelOf(const std::vector<Mask>& pages, int32_t policy) {
  // classifyGroup fills group with one JB2Page per input page, in page order, so group[p] is drawn
  // at the size of pages[p].
  Orvane::SimpleArray<AutoPtr<JB2Page>> group;
  const AutoPtr<JB2Dictionary> dict = classifyGroup(pages, policy, group);
  std::vector<Mask> out;
  for (uint32_t p = 0; p < group.getSize(); ++p) {
    Mask m(pages[p].width, pages[p].height);
    renderShapes(group[p]->getShapes(), m);
    out.push_back(m);
  }
  return out;
}

// The same group coded as JB2 and decoded by ddjvu: each page holds the group's Djbz inline.
std::vector<Mask> ddjvuOfJb2(const std::vector<Mask>& pages, int32_t policy) {
  JB2Encoder::Params params;
  params.qualityPolicy = policy;
  AutoPtr<JB2Encoder> enc = JB2Encoder::create(&params);
  for (const Mask& m : pages) {
    const std::vector<uint8_t> packed = m.packed();
    enc->addPage(packed.data(), m.stride(), 1, m.width, m.height, nullptr, 0, 0, nullptr);
  }
  std::string djbz;
  // The Djbz chunk, when there is one, is copied into every page file, so each single-page file
  // decodes on its own.
  if (!enc->isDjbzEmpty()) {
    AutoPtr<Orvane::MemoryStorage> st = Orvane::MemoryStorage::create();
    enc->encodeDjbz(st.get());
    djbz = chunk("Djbz", bytes(st->getArray()));
  }
  TempDir dir;
  std::vector<Mask> out;
  for (uint32_t p = 0; p < pages.size(); ++p) {
    AutoPtr<Orvane::MemoryStorage> st = Orvane::MemoryStorage::create();
    enc->encodeSjbz(p, st.get());
    const std::string name = dir.file("p" + std::to_string(p) + ".djvu");
    writeFile(name, form("DJVU", infoChunk(pages[p].width, pages[p].height) + djbz + chunk("Sjbz", bytes(st->getArray()))));
    out.push_back(ddjvuMask(name));
  }
  return out;
}

}  // namespace

TEST(Jbig2Jbig2dec, LossyPoliciesMatchShapesAndJb2) {
  // Noise at about one edge pixel in 30 gives the lossy policies something to remove; the third
  // page draws from only 10 kinds.
  const std::vector<Mask> pages = {noisy(glyphPage(11, 16, 600, 240), 1, 30), noisy(glyphPage(12, 16, 600, 240), 2, 30),
                                   noisy(glyphPage(13, 10, 600, 240), 3, 30)};
  // Each policy from quasi-lossless up to lossy.
  for (int32_t policy = kPolicyQuasiLossless; policy <= kPolicyLossy; ++policy) {
    SCOPED_TRACE(testing::Message() << "policy " << policy);
    JB2Encoder::Params params;
    params.qualityPolicy = policy;
    const Streams streams = encodeGroup(pages, params, true);
    EXPECT_FALSE(streams.globals.empty());
    const std::vector<Mask> model = modelOf(pages, policy);
    const std::vector<Mask> jb2 = ddjvuOfJb2(pages, policy);
    for (size_t p = 0; p < pages.size(); ++p) {
      SCOPED_TRACE(testing::Message() << "page " << p + 1);
      const Mask back = jbig2decMask(streams.globals, streams.pages[p]);
      // The noise must be gone, and the result must still match both the encoder's classified
      // shapes and ddjvu's reading of the JB2 coding, pixel for pixel.
      EXPECT_GT(countDifferences(back, pages[p]), 0u);  // the noise went
      EXPECT_EQ(countDifferences(back, model[p]), 0u);
      EXPECT_EQ(countDifferences(back, jb2[p]), 0u);
    }
  }
}

// The payloads inside a DjVu page: DjVu readers skip the chunks (a white page), djvuextract gives back
// the bytes, and jbig2dec decodes them.
TEST(Jbig2Jbig2dec, PayloadsInsideADjVuPage) {
  const std::vector<Mask> pages = threeGlyphPages();
  const Streams streams = encodeGroup(pages, JB2Encoder::Params(), true);
  ASSERT_FALSE(streams.globals.empty());
  TempDir dir;
  const std::string file = dir.file("p.djvu");
  // JB2d and JB2p are chunk ids unknown to DjVu readers, so ddjvu finds no mask and renders a
  // white page.
  writeFile(file, form("DJVU", infoChunk(pages[1].width, pages[1].height) + chunk("JB2d", streams.globals) +
                                   chunk("JB2p", streams.pages[1])));
  EXPECT_EQ(countDifferences(ddjvuMask(file), Mask(pages[1].width, pages[1].height)), 0u);
  // djvuextract copies each named chunk's payload into its own file, and the quoted paths protect
  // any spaces in the temporary directory.
  run("djvuextract", "'" + file + "' JB2d='" + dir.file("d") + "' JB2p='" + dir.file("p") + "'");
  EXPECT_EQ(readFile(dir.file("d")), streams.globals);
  EXPECT_EQ(readFile(dir.file("p")), streams.pages[1]);
  // The payloads read back from the files still decode to the second page.
  EXPECT_EQ(countDifferences(jbig2decMask(readFile(dir.file("d")), readFile(dir.file("p"))), pages[1]), 0u);
}
