// Palettes and FGbz payloads: our reader, ddjvu's foreground colours, and the payload's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "jb2/jb2_encoder.h"
#include "jb2/jb2_extract.h"
#include "jb2/jb2_palette.h"
#include "jb2_test_util.h"
#include "orv_error.h"
#include "orv_stream.h"

using namespace Orvane::DjVu::JB2;
using namespace jb2test;
using Orvane::AutoPtr;
using Orvane::MemoryStorage;
using Orvane::DjVu::Color;

namespace {

// Copies the colours and indices into SimpleArrays, has Compressor::encodeFGbz write them into a
// fresh memory storage, and returns the written bytes; any exception from the writer reaches the
// caller, which WriterLimits relies on.
std::string fgbzOf(const std::vector<Color>& colours, const std::vector<uint32_t>& indices) {
  Orvane::SimpleArray<Color> c;
  for (Color v : colours) c.add(v);
  Orvane::SimpleArray<uint32_t> i;
  for (uint32_t v : indices) i.add(v);
  AutoPtr<MemoryStorage> st = MemoryStorage::create();
  Compressor::encodeFGbz(c, i, st.get());
  return bytes(st->getArray());
}

// A page of n one-pixel-apart squares.
AutoPtr<JB2Page> squares(int n) {
  // Each square is the single ink pixel at (4k, 1), with three white columns between neighbours
  // and white rows above and below, so extraction yields exactly n shapes; for n = 5 the mask is
  // 20 x 3 with ink at x = 0, 4, 8, 12 and 16.
  Mask m(n * 4, 3);
  for (int k = 0; k < n; ++k) m.at(4 * k, 1) = 1;
  AutoPtr<JB2Page> page = JB2Page::create(m.width, m.height);
  const std::vector<uint8_t> packed = m.packed();
  // Bit-packed input with no colour image, so shapes are split by connectivity alone.
  extractShapes(m.width, m.height, 1, m.stride(), packed.data(), nullptr, 0, 0, page.get());
  return page;
}

// Returns the exception text, or an empty string when addFGbz accepted the payload; the page is
// changed in place either way.
std::string errorOf(AutoPtr<JB2Page>& page, const std::string& payload) {
  AutoPtr<MemoryStorage> st = MemoryStorage::create(payload.data(), payload.size());
  try {
    page->addFGbz(st.get());
  } catch (const Orvane::Exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(Jb2Fgbz, PayloadLayoutAndOwnReader) {
  const std::string p = fgbzOf({0x112233, 0xA0B0C0}, {1, 0, 1, 1, 0});
  // Expected head: version byte 0x80, the colour count 2 as two big-endian bytes, each colour as
  // three bytes with blue first (0x112233 becomes 33 22 11), then the index count 5 in three
  // bytes.
  const std::string head("\x80\x00\x02\x33\x22\x11\xC0\xB0\xA0\x00\x00\x05", 12);
  EXPECT_EQ(p.substr(0, 12), head);
  AutoPtr<JB2Page> page = squares(5);
  EXPECT_EQ(errorOf(page, p), "");
  EXPECT_TRUE(page->hasFGbz());
  // Index 1 selects 0xA0B0C0 and index 0 selects 0x112233, so the indices 1, 0, 1, 1, 0 give this
  // order, shape by shape.
  const Color want[] = {0xA0B0C0, 0x112233, 0xA0B0C0, 0xA0B0C0, 0x112233};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(page->getShapes()[i]->getColor(), want[i]) << i;
  // A second payload is refused and leaves the colours of the first.
  EXPECT_NE(errorOf(page, fgbzOf({0}, {0, 0, 0, 0, 0})).find("FGbz already loaded!"), std::string::npos);
  EXPECT_EQ(page->getShapes()[0]->getColor(), 0xA0B0C0u);
  // Version byte 0x00 reads like 0x80.
  std::string plain = p;
  // Only the version byte differs from the payload accepted above.
  plain[0] = 0;
  AutoPtr<JB2Page> again = squares(5);
  EXPECT_EQ(errorOf(again, plain), "");
  EXPECT_EQ(again->getShapes()[1]->getColor(), 0x112233u);
}

TEST(Jb2Fgbz, BrokenPayloadsChangeNothing) {
  const std::string good = fgbzOf({0x010203, 0x040506}, {1, 1, 1});
  std::string version = good;
  version[0] = char(0x81);
  // Starts from a three-colour payload, rewrites the big-endian colour count at bytes 1-2 to 2,
  // and erases bytes 9-11, which hold the third colour (three header bytes, then three bytes a
  // colour). The palette then has two colours while the last index is still 2.
  const std::string badIndexAtEnd = fgbzOf({0x010203, 0x040506, 0x070809}, {1, 1, 2}).replace(1, 2, std::string("\x00\x02", 2))
                                        .erase(9, 3);
  const struct {
    const char* name;
    std::string payload;
    const char* message;
  } cases[] = {
      {"version 1", version, "JB2Decoder: Unknown FGbz version."},
      {"an index count other than the shapes", fgbzOf({0x010203}, {0, 0}), "Shape count mismatch"},
      {"the last index past the palette", badIndexAtEnd, "Palette index out of range!"},
      {"cut inside the palette", good.substr(0, 5), ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoPtr<JB2Page> page = squares(3);
    // Marks every shape with a colour that no payload here contains, so any colour written by a
    // failing payload shows up below.
    for (auto& s : page->getShapes()) s->setColor(0xABCDEF);
    const std::string error = errorOf(page, c.payload);
    // Every case must throw, leave hasFGbz false and keep every marker colour, so the payload is
    // checked in full before any shape is coloured.
    EXPECT_NE(error, "");
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_FALSE(page->hasFGbz());
    for (const auto& s : page->getShapes()) EXPECT_EQ(s->getColor(), 0xABCDEFu);
  }
}

TEST(Jb2Fgbz, WriterLimits) {
  int32_t code = 0;
  try {
    // Index 1 into a one-colour palette: the writer itself refuses it with errOperationFailed.
    fgbzOf({1}, {1});
  } catch (const Orvane::Exception& e) {
    code = e.getErrorCode();
  }
  EXPECT_EQ(code, Orvane::errOperationFailed);
  // A palette past what readers take is refused, one at the limit written.
  const std::vector<Color> limit(_Orv_Internal_NS_::kMaxPaletteColours, 0x123456);
  EXPECT_NO_THROW(fgbzOf(limit, {0}));
  std::vector<Color> past = limit;
  past.push_back(0);
  EXPECT_THROW(fgbzOf(past, {0}), Orvane::Exception);
  // 16,777,216 indices do not fit the 24-bit count: refused before anything is written.
  Orvane::SimpleArray<Color> c;
  c.add(0);
  Orvane::SimpleArray<uint32_t> many(_Orv_Internal_NS_::kMaxPaletteIndices + 1, _Orv_Internal_NS_::kMaxPaletteIndices + 1);
  // Zeroes every entry, so each index is a valid 0 into the one-colour palette and only the count
  // can be refused.
  std::memset(many.getBuffer(), 0, size_t(many.getSize()) * sizeof(uint32_t));
  AutoPtr<MemoryStorage> st = MemoryStorage::create();
  code = 0;
  try {
    Compressor::encodeFGbz(c, many, st.get());
  } catch (const Orvane::Exception& e) {
    code = e.getErrorCode();
  }
  EXPECT_EQ(code, Orvane::errOperationFailed);
  // An empty storage shows the count is checked before the first byte is written.
  EXPECT_EQ(st->getSize(), 0u);
}

TEST(Jb2Palette, ColoursAndNearestIndex) {
  // Three colours become a palette of exactly those, ascending.
  AutoPtr<JB2Page> page = squares(4);
  // Four shapes with three distinct colours; blue appears twice.
  const Color colours[] = {0x00FF00, 0x0000FF, 0xFF0000, 0x0000FF};
  for (uint32_t i = 0; i < 4; ++i) page->getShapes()[i]->setColor(colours[i]);
  _Orv_Internal_NS_::PaletteGenerator gen;
  Orvane::SimpleArray<Color> palette;
  Orvane::SimpleArray<uint32_t> indices;
  // No pixel buffer is passed; the checks below show the palette comes from the colours set on the
  // shapes.
  gen.generatePalette(page->getShapes(), palette, indices, nullptr, 0, 0, 0, 0);
  ASSERT_EQ(palette.getSize(), 3u);
  // Ascending as 24-bit values: 0x0000FF < 0x00FF00 < 0xFF0000.
  EXPECT_EQ(palette[0], 0x0000FFu);
  EXPECT_EQ(palette[1], 0x00FF00u);
  EXPECT_EQ(palette[2], 0xFF0000u);
  // Each index leads back to its shape's own colour, so both blue shapes share index 0.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(palette[indices[i]], colours[i]);
  // Median cut: 65,536 colours of green 0 and one of green 12. The cut's colours all have green near 0,
  // so the odd shape's green group is empty; it still gets its nearest palette colour, not index 0.
  {
    Orvane::DjVu::JB2::ShapeList many(0, 65537);
    ShapeBitmap dot = ShapeBitmap::make(1, 1);
    dot.set(0, 0);
    for (uint32_t c = 0; c < 65536; ++c) {
      many.add(Shape::create(dot, 0, 0));
      // Red takes the high byte of c and blue its low byte, green stays 0: 65,536 distinct colours
      // covering every red/blue pair (c = 0x1234 gives 0x120034).
      many[c]->setColor(((c >> 8) << 16) | (c & 0xFF));
    }
    // Differs from the colour with red 0xFF and blue 0xFF only in its green, making 65,537
    // distinct colours, more than the palette may keep, so the median cut must run.
    const Color odd = 0xFF0CFF;
    many.add(Shape::create(dot, 0, 0));
    many[65536]->setColor(odd);
    _Orv_Internal_NS_::PaletteGenerator cut;
    Orvane::SimpleArray<Color> reduced;
    Orvane::SimpleArray<uint32_t> at;
    cut.generatePalette(many, reduced, at, nullptr, 0, 0, 0, 0);
    ASSERT_LT(reduced.getSize(), 65536u);
    auto distance = [](Color a, Color b) {
      int d = 0;
      // Squared Euclidean distance over the three 8-bit channels.
      for (int s = 0; s < 24; s += 8) d += (int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) * (int((a >> s) & 0xFF) - int((b >> s) & 0xFF));
      return d;
    };
    int nearest = INT32_MAX;
    for (Color c : reduced) {
      // green >> 2 groups greens in fours; no kept colour may lie in the group of green 12 (greens
      // 12 to 15), so the odd shape's group is empty.
      EXPECT_NE((c >> 8 & 0xFF) >> 2, uint32_t(0x0C >> 2));
      nearest = std::min(nearest, distance(c, odd));
    }
    // The odd shape's index must reach a colour at the smallest distance found above, and must not
    // fall back to 0.
    EXPECT_EQ(distance(reduced[at[65536]], odd), nearest);
    EXPECT_NE(at[65536], 0u);
  }
  _Orv_Internal_NS_::PaletteGenerator empty;
  // A generator that has built no palette throws when asked for a nearest index.
  EXPECT_THROW(empty.getNearestColorIndex(0), Orvane::Exception);
  const uint8_t ycc[3] = {0, 0, 0};
  // Three zero bytes with argument 3 are expected to give mid grey 0x808080.
  EXPECT_EQ(_Orv_Internal_NS_::pixelColour(ycc, 3), 0x808080u);
}

namespace {

// A colour page: n squares of 6x6, shape k coloured palette[k % 3]; returns the mask and RGB image.
void colourPage(int n, Mask& m, std::vector<uint8_t>& rgb) {
  static const uint8_t kColours[3][3] = {{200, 30, 40}, {20, 180, 60}, {30, 40, 220}};
  // Ten columns per square plus a four-pixel margin, 40 rows high; the image starts all white.
  m = Mask(n * 10 + 4, 40);
  rgb.assign(size_t(m.width) * size_t(m.height) * 3, 255);
  for (int k = 0; k < n; ++k) {
    // k = 0, 1, 2, 3 give y0 = 4, 11, 18, 25, and k = 4 wraps to 8; the largest y0 is 27, so every
    // square ends by row 32, inside the 40 rows.
    const int y0 = 4 + (k * 7) % 24;  // bottoms differ, so sorting reorders the shapes
    for (int y = y0; y < y0 + 6; ++y)
      for (int x = 4 + 10 * k; x < 10 + 10 * k; ++x) {
        m.at(x, y) = 1;
        // Only ink pixels get a colour, three bytes in RGB order.
        std::memcpy(&rgb[(size_t(y) * size_t(m.width) + size_t(x)) * 3], kColours[k % 3], 3);
      }
  }
}

}  // namespace

TEST(Jb2Ddjvu, FgbzColours) {
  Mask m;
  std::vector<uint8_t> rgb;
  colourPage(9, m, rgb);
  // Runs with and without shape sorting, so FGbz indices must follow the shape order that the Sjbz
  // of the same run writes.
  for (bool sort : {false, true}) {
    SCOPED_TRACE(sort ? "sortShapes on" : "sortShapes off");
    JB2Encoder::Params params;
    params.sortShapes = sort;
    AutoPtr<JB2Encoder> enc = JB2Encoder::create(&params);
    const std::vector<uint8_t> packed = m.packed();
    // RGB image of three bytes a pixel and row stride width * 3, with photometric argument 0.
    enc->addPage(packed.data(), m.stride(), 1, m.width, m.height, rgb.data(), m.width * 3, 0, nullptr);
    ASSERT_FALSE(enc->isFGbzEmpty(0));
    AutoPtr<MemoryStorage> sjbz = MemoryStorage::create();
    AutoPtr<MemoryStorage> fgbz = MemoryStorage::create();
    enc->encodeSjbz(0, sjbz.get());
    enc->encodeFGbz(0, fgbz.get());
    TempDir dir;
    const std::string file = dir.file("c.djvu");
    // A single-page DJVU form with INFO, Sjbz and FGbz chunks, which the helpers hand to ddjvu.
    writeFile(file, form("DJVU", infoChunk(m.width, m.height) + chunk("Sjbz", bytes(sjbz->getArray())) +
                                     chunk("FGbz", bytes(fgbz->getArray()))));
    // Expects wrongInkColours to report zero for the rendered file against the source mask and
    // image.
    EXPECT_EQ(wrongInkColours(file, m, rgb), 0u);
  }
}

// ddjvu reads palettes of up to 32768 colours. A page of that many colours keeps every one; one
// colour more and the median cut brings the palette down to the limit, and the page still decodes.
TEST(Jb2Ddjvu, PaletteAtAndPastTheReaderLimit) {
  ASSERT_EQ(_Orv_Internal_NS_::kMaxPaletteColours, 32768u);
  for (const uint32_t n : {_Orv_Internal_NS_::kMaxPaletteColours, _Orv_Internal_NS_::kMaxPaletteColours + 1}) {
    SCOPED_TRACE(testing::Message() << n << " colours");
    // n single-pixel dots two pixels apart, each of its own colour (an odd multiplier is a bijection
    // of the 24-bit colours).
    constexpr int kPerRow = 256;
    // 256 dots a row at even x, rows at even y: 32768 dots need 128 rows (height 256), 32769 need
    // 129 (height 258).
    Mask m(2 * kPerRow, 2 * int((n + kPerRow - 1) / kPerRow));
    std::vector<uint8_t> rgb(size_t(m.width) * size_t(m.height) * 3, 255);
    for (uint32_t i = 0; i < n; ++i) {
      const int x = 2 * int(i % kPerRow), y = 2 * int(i / kPerRow);
      m.at(x, y) = 1;
      // The low 24 bits of the product depend only on the low 24 bits of i, and i stays below
      // 2^24, so every dot's colour is distinct.
      const Color c = (i * 2654435761u) & 0xFFFFFF;
      uint8_t* px = &rgb[(size_t(y) * size_t(m.width) + size_t(x)) * 3];
      px[0] = uint8_t(c >> 16);
      px[1] = uint8_t(c >> 8);
      px[2] = uint8_t(c);
    }
    AutoPtr<JB2Encoder> enc = JB2Encoder::create();
    const std::vector<uint8_t> packed = m.packed();
    enc->addPage(packed.data(), m.stride(), 1, m.width, m.height, rgb.data(), m.width * 3, 0, nullptr);
    AutoPtr<MemoryStorage> sjbz = MemoryStorage::create();
    AutoPtr<MemoryStorage> fgbz = MemoryStorage::create();
    enc->encodeSjbz(0, sjbz.get());
    enc->encodeFGbz(0, fgbz.get());
    const std::string payload = bytes(fgbz->getArray());
    ASSERT_GE(payload.size(), 3u);
    // The colour count sits big-endian in bytes 1-2, as in the head checked in
    // PaletteLayoutAndOwnReader.
    const uint32_t colours = uint32_t(uint8_t(payload[1])) << 8 | uint8_t(payload[2]);
    TempDir dir;
    const std::string file = dir.file("c.djvu");
    writeFile(file, form("DJVU", infoChunk(m.width, m.height) + chunk("Sjbz", bytes(sjbz->getArray())) +
                                     chunk("FGbz", payload)));
    if (n <= _Orv_Internal_NS_::kMaxPaletteColours) {
      EXPECT_EQ(colours, n);
      EXPECT_EQ(wrongInkColours(file, m, rgb), 0u);
    } else {
      EXPECT_LE(colours, _Orv_Internal_NS_::kMaxPaletteColours);
      // The reduced palette must still hold more than 256 colours.
      EXPECT_GT(colours, 256u);
      int w = 0, h = 0;
      ddjvuColour(file, "foreground", w, h);  // fails the test when ddjvu refuses the page
      // Only the width is compared; for the reduced palette the test does not require exact
      // colours.
      EXPECT_EQ(w, m.width);
    }
  }
}
