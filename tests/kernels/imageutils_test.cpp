// Owned rasters, black stretching, threshold packing, erosion and the packed/byte mask conversions.
#include "djv_imageutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using Orvane::DjVu::ImageUtils::SimpleImage;
namespace IU = Orvane::DjVu::ImageUtils;
namespace internal = _Orv_Internal_NS_;

namespace {

// Runs fn, which must throw an Orvane::Exception; answers its code and message.
template <class Fn>
std::pair<int32_t, std::string> thrown(Fn fn) {
  // If fn returns normally, a failure is recorded and {0, ""} is returned. The caller's checks on
  // the code then also fail, though an empty expected text still matches the empty message.
  try {
    fn();
  } catch (const Orvane::Exception& e) {
    return {e.getErrorCode(), e.what()};
  }
  ADD_FAILURE() << "no exception";
  return {0, ""};
}

}  // namespace

TEST(ImageBuffers, StrideAndSizeFollowTheCode) {
  struct Case {
    int32_t code, stride;
  } cases[] = {{0, 30}, {1, 30}, {2, 10}, {3, 30}, {4, 10}, {5, 20}, {6, 30}, {7, 40}};
  for (const Case& c : cases) {
    SimpleImage img(10, 10, c.code);
    EXPECT_EQ(img.stride, c.stride) << "code " << c.code;
    EXPECT_EQ(img.buffer.getSize(), uint32_t(c.stride * 10)) << "code " << c.code;
    EXPECT_EQ(SimpleImage::getBpp(c.code) * 10, c.stride);
  }
  SimpleImage empty;
  // The OR of the four fields is zero only when each of them is zero.
  EXPECT_EQ(empty.width | empty.height | empty.photometric | empty.stride, 0);
  EXPECT_EQ(empty.buffer.getSize(), 0u);
}

TEST(ImageBuffers, BadCodesAndSizesThrowWithTheirCodes) {
  struct Case {
    const char* what;
    int32_t w, h, code, err;
    const char* text;
  } cases[] = {
      {"code 8", 10, 10, 8, Orvane::errInvalidParam, "Unknown photometric!"},
      {"code -1 is not a table index", 10, 10, -1, Orvane::errInvalidParam, "Unknown photometric!"},
      {"32-bit product 0 (2^32 bytes)", 65536, 65536, 4, Orvane::errOperationFailed, ""},
      {"exactly 2 GB", 32768, 65536, 4, Orvane::errOperationFailed, ""},
      {"row alone over 2 GB, no rows", 0x40000000, 0, 7, Orvane::errOperationFailed, ""},
      {"negative width", -1, 10, 2, Orvane::errInvalidParam, ""},
  };
  // Each constructor call runs inside thrown. An empty expected text matches any message, so those
  // cases check only the error code. The size cases trace as: 65536 × 65536 × 1 = 2^32, which
  // wraps to 0 in 32 bits; 32768 × 65536 = 2^31 is still refused; 0x40000000 × 4 bytes gives a
  // 2^32-byte row even with zero rows.
  for (const Case& c : cases) {
    auto [code, msg] = thrown([&] { SimpleImage img(c.w, c.h, c.code); });
    EXPECT_EQ(code, c.err) << c.what;
    EXPECT_NE(msg.find(c.text), std::string::npos) << c.what << ": " << msg;
  }
}

TEST(ImageBuffers, FailedAllocateLeavesTheImageAsItWas) {
  SimpleImage img;
  img.allocate(10, 10, 2);
  img.getPixels()[0] = 77;
  const uint8_t* before = img.getPixels();
  // The three bad calls are an unknown code, a 2^32-byte size and a negative width. After each one
  // the fields, the buffer's address and a written byte must all be unchanged.
  for (auto bad : {std::array<int32_t, 3>{10, 10, 8}, {65536, 65536, 4}, {-5, 3, 0}}) {
    EXPECT_THROW(img.allocate(bad[0], bad[1], bad[2]), Orvane::Exception);
    EXPECT_EQ(img.width, 10);
    EXPECT_EQ(img.height, 10);
    EXPECT_EQ(img.photometric, 2);
    EXPECT_EQ(img.stride, 10);
    EXPECT_EQ(img.buffer.getSize(), 100u);
    EXPECT_EQ(img.getPixels(), before);
    EXPECT_EQ(img.getPixels()[0], 77);
  }
  // A valid allocate still works after the failures: 4 pixels of code 5 at 2 bytes each give
  // stride 8, and 8 × 3 rows give 24 bytes.
  img.allocate(4, 3, 5);
  EXPECT_EQ(img.stride, 8);
  EXPECT_EQ(img.buffer.getSize(), 24u);
}

TEST(ImageBuffers, BlackCompensationOfGreyLevels) {
  // A grey page whose dark pixels all hold v stretches with black = v.
  struct Case {
    uint8_t dark;
    std::vector<std::pair<uint8_t, uint8_t>> expect;  // input -> output
  } cases[] = {
      {100, {{100, 0}, {128, 46}, {200, 164}, {255, 255}}},
      {3, {{3, 0}, {128, 126}, {255, 254}}},  // 252 x float(255/252) = 254.99998, truncated
  };
  // Expected values follow out = (in − v) × 255 / (255 − v), truncated. For v = 100, 128 gives 28
  // × 255 / 155 = 46.06, so 46, and 200 gives 164.5, so 164. Only inputs below 128 count as dark
  // here, so 128 and up are stretched, not used for black.
  for (const Case& c : cases) {
    std::vector<uint8_t> src;
    for (auto [in, out] : c.expect) src.push_back(in);
    std::vector<uint8_t> dst(src.size(), 0xAB);
    ASSERT_TRUE(Orvane::DjVu::Imaging::blackCompensation(src.data(), int32_t(src.size()), dst.data(),
                                                         int32_t(dst.size()), int32_t(src.size()), 1, 2));
    for (size_t i = 0; i < src.size(); ++i) {
      EXPECT_EQ(dst[i], c.expect[i].second) << "v " << int(c.dark) << " byte " << int(src[i]);
    }
  }
}

TEST(ImageBuffers, BlackCompensationAnswersFalseAndWritesNothing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> grey;
  } cases[] = {
      {"all luminance 128 or more", {128, 200, 255, 130}},
      {"dark pixels all at 0 (black 0)", {0, 0, 255, 180}},
      {"black = mean - deviation reaches 0", {0, 10, 200}},  // mean 5, deviation 5
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> dst(c.grey.size(), 0x5A);
    // Strides of 0 are accepted for a single row. The 0x5A fill shows that a false answer leaves
    // the target untouched. Black must come out above 0 for any stretch to happen.
    EXPECT_FALSE(Orvane::DjVu::Imaging::blackCompensation(c.grey.data(), 0, dst.data(), 0,
                                                          int32_t(c.grey.size()), 1, 2))
        << c.what;
    EXPECT_EQ(dst, std::vector<uint8_t>(c.grey.size(), 0x5A)) << c.what;
  }
}

TEST(ImageBuffers, BlackCompensationOfColourCodes) {
  // Pixel 0 dark (luminance 100), pixel 1 light. RGB and BGR stretch every byte; YCbCr only Y.
  // BGR reads the same bytes reversed: (0,0,170) is luminance 166 in RGB and 48 in BGR.
  struct Case {
    int32_t code;
    uint8_t px0[3], px1[3], out1[3];
  } cases[] = {
      {0, {100, 100, 100}, {200, 128, 255}, {164, 46, 255}},
      {1, {100, 100, 100}, {200, 128, 255}, {164, 46, 255}},
      {3, {100, 7, 9}, {200, 128, 255}, {164, 128, 255}},
  };
  // The dark pixel sets black to 100, so pixel 1 stretches like the grey case: 200 goes to 164,
  // 128 to 46, and 255 stays 255. For code 3 only the Y byte moves, so Cb and Cr pass through,
  // including pixel 0's 7.
  for (const Case& c : cases) {
    uint8_t src[6], dst[6];
    std::memcpy(src, c.px0, 3);
    std::memcpy(src + 3, c.px1, 3);
    ASSERT_TRUE(Orvane::DjVu::Imaging::blackCompensation(src, 6, dst, 6, 2, 1, c.code)) << c.code;
    EXPECT_EQ(dst[0], 0) << c.code;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(dst[3 + k], c.out1[k]) << "code " << c.code << " byte " << k;
    if (c.code == 3) {
      EXPECT_EQ(dst[1], 7);
    }
  }
  // Byte order: luminance of (B=170, G=0, R=0) read as BGR is 19, as RGB 50 (R weight 306, B weight 117).
  const uint8_t order[6] = {170, 0, 0, 255, 255, 255};
  uint8_t d1[6], d0[6];
  // The numbers fit weights out of 1024 with truncation: 170 × 306 / 1024 = 50.8 gives 50, and 170
  // × 117 / 1024 = 19.4 gives 19. The stretch then gives (170 − 50) × 255 / 205 = 149.3 and (170 −
  // 19) × 255 / 236 = 163.2.
  ASSERT_TRUE(Orvane::DjVu::Imaging::blackCompensation(order, 6, d0, 6, 2, 1, 0));
  ASSERT_TRUE(Orvane::DjVu::Imaging::blackCompensation(order, 6, d1, 6, 2, 1, 1));
  // black 50 maps 170 to 149; black 19 maps it to 163.
  EXPECT_EQ(d0[0], 149);
  EXPECT_EQ(d1[0], 163);
}

TEST(ImageBuffers, BlackCompensationRefusesNonColourCodes) {
  uint8_t src[4] = {1, 2, 3, 4};
  uint8_t dst[4] = {9, 9, 9, 9};
  // Codes −1, 4 and 7 are refused. The message prints the code as unsigned, so −1 shows as
  // 4294967295. The target must stay all 9s.
  for (int32_t code : {-1, 4, 7}) {
    auto [err, msg] = thrown([&] { Orvane::DjVu::Imaging::blackCompensation(src, 4, dst, 4, 1, 1, code); });
    EXPECT_EQ(err, Orvane::errOperationFailed);
    const std::string pm = "Imaging::blackCompensation: Unknown photometric! PM=" + std::to_string(uint32_t(code));
    EXPECT_NE(msg.find(pm), std::string::npos) << msg;
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), std::vector<uint8_t>(4, 9));
  }
}

TEST(BitPacking, ThresholdPackingAtTheBoundary) {
  struct Case {
    const char* what;
    int32_t code;
    std::vector<uint8_t> px;  // one row of pixels
    uint8_t bits;             // packed first byte
  } cases[] = {
      {"grey 128 ink, 129 white", 2, {128, 129}, 0x40},
      {"RGB 1280 ink, 1283 white", 0, {128, 128, 128, 129, 128, 128}, 0x40},
      {"YCbCr reads Y only", 3, {128, 255, 255, 129, 0, 0}, 0x40},
      // (131,128,125): RGB 3*131+6*128+125 = 1286 white; BGR 3*125+6*128+131 = 1274 ink.
      {"RGB byte order", 0, {131, 128, 125}, 0x80},
      {"BGR byte order", 1, {131, 128, 125}, 0x00},
  };
  // The pixel rule is as follows. For grey or YCbCr, a first byte above 128 is white (bit 1). For
  // RGB, 3R + 6G + B above 1280 is white, with BGR taking R from the third byte. Bits fill each
  // byte from its most significant end, so pixel 1 white alone gives 0x40.
  for (const Case& c : cases) {
    const int32_t bpp = c.code == 2 ? 1 : 3;
    uint8_t mask[2] = {0xFF, 0xFF};
    // The arguments are mask, mask stride 2, pixels, pixel stride 0 (one row), width in pixels,
    // height 1 and code. The second mask byte lies beyond every pixel, yet it must still be
    // cleared.
    IU::packAnyToBits(mask, 2, c.px.data(), 0, int32_t(c.px.size()) / bpp, 1, c.code);
    EXPECT_EQ(mask[0], c.bits) << c.what;
    EXPECT_EQ(mask[1], 0) << c.what << ": the whole stride is cleared";
  }
  uint8_t mask[4] = {7, 7, 7, 7};
  // Code 4 is refused before the mask is cleared, so mask[0] keeps its 7.
  auto [err, msg] = thrown([&] { IU::packAnyToBits(mask, 1, mask, 1, 1, 1, 4); });
  EXPECT_EQ(err, Orvane::errOperationFailed);
  EXPECT_NE(msg.find("packAnyToBits: Unknown photometric!"), std::string::npos);
  EXPECT_EQ(mask[0], 7) << "nothing written";
}

TEST(BitPacking, ThresholdPackingOfLongRowsMatchesPixelRule) {
  // Rows longer than 8 pixels exercise the whole-byte loop and the tail; every bit follows the pixel rule.
  std::mt19937 rng(5);
  // Values 118..138 straddle the grey cut at 128 and the RGB cut at 1280 (3 × 128 + 6 × 128 +
  // 128). At 45 pixels each row has 5 whole bytes and a 5-bit tail. Mask stride 7 leaves byte 6
  // spare, which must be zeroed.
  for (int32_t code : {0, 1, 2, 3}) {
    const int32_t bpp = code == 2 ? 1 : 3, w = 45, h = 3, ms = 7;
    std::vector<uint8_t> px(size_t(w * bpp * h));
    for (auto& v : px) v = uint8_t(118 + rng() % 21);
    std::vector<uint8_t> mask(size_t(ms * h), 0xEE);
    IU::packAnyToBits(mask.data(), ms, px.data(), w * bpp, w, h, code);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = &px[size_t((y * w + x) * bpp)];
        bool white = code == 2 || code == 3 ? p[0] > 128
                                            : (code == 0 ? 3 * p[0] + 6 * p[1] + p[2] : 3 * p[2] + 6 * p[1] + p[0]) > 1280;
        EXPECT_EQ(bool(mask[size_t(y * ms + x / 8)] & (0x80 >> (x % 8))), white) << code << " " << x << "," << y;
      }
      for (int32_t b = (w + 7) / 8; b < ms; ++b) EXPECT_EQ(mask[size_t(y * ms + b)], 0);
      // Since 45 % 8 = 5, the mask 0xFF >> 5 = 0x07 selects the three bits after the last pixel in
      // byte 5.
      EXPECT_EQ(mask[size_t(y * ms + w / 8)] & (0xFF >> (w % 8)), 0) << "spare bits clear";
    }
  }
}

TEST(BitPacking, PackAndExpandKeepPixelsAndClearSpareBits) {
  // The widths sit around byte edges. Byte rows are w + 3 wide and packed rows ceil(w / 8) + 2, so
  // writes past a row's end show up in the 0xFF or 0x33 fill.
  for (int32_t w : {1, 7, 8, 9, 13, 64, 70}) {
    const int32_t h = 3, bs = w + 3, ps = (w + 7) / 8 + 2;
    std::vector<uint8_t> bytes(size_t(bs * h));
    // The formula mixes zero and nonzero bytes 1..7, so packing is tested on any nonzero value,
    // not only 0xFF.
    for (int32_t i = 0; i < bs * h; ++i) bytes[size_t(i)] = uint8_t((i * 37 + i / 5) % 3 ? (i % 7) + 1 : 0);
    std::vector<uint8_t> packed(size_t(ps * h), 0xFF);
    internal::packBytesToBits(bytes.data(), bs, w, h, packed.data(), ps);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        EXPECT_EQ(bool(packed[size_t(y * ps + x / 8)] & (0x80 >> (x % 8))), bytes[size_t(y * bs + x)] != 0)
            << "width " << w;
      }
      if (w % 8) {
        EXPECT_EQ(packed[size_t(y * ps + w / 8)] & (0xFF >> (w % 8)), 0) << "width " << w << " spare";
      }
      EXPECT_EQ(packed[size_t(y * ps + (w + 7) / 8)], 0xFF) << "width " << w << ": wrote past ceil(w/8)";
      // Spare bits set to 1 must not reach the expanders.
      if (w % 8) packed[size_t(y * ps + w / 8)] |= uint8_t(0xFF >> (w % 8));
    }
    std::vector<uint8_t> flags(size_t(bs * h), 0x33), full(size_t(bs * h), 0x33);
    // expandBitsToFlags writes 1 or 0, and expandBitsToBytes writes 0xFF or 0. Each must write
    // exactly w bytes a row and ignore the spare bits set just above.
    internal::expandBitsToFlags(packed.data(), ps, w, h, flags.data(), bs);
    internal::expandBitsToBytes(packed.data(), ps, w, h, full.data(), bs);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const bool white = bytes[size_t(y * bs + x)] != 0;
        EXPECT_EQ(flags[size_t(y * bs + x)], white ? 1 : 0) << "width " << w;
        EXPECT_EQ(full[size_t(y * bs + x)], white ? 0xFF : 0) << "width " << w;
      }
      EXPECT_EQ(flags[size_t(y * bs + w)], 0x33) << "width " << w << ": exactly width bytes";
      EXPECT_EQ(full[size_t(y * bs + w)], 0x33) << "width " << w << ": exactly width bytes";
    }
  }
}

namespace {

// Straight from the definition: white only when the pixel and its 4 neighbours inside the image are white.
std::vector<uint8_t> erodeReference(const std::vector<uint8_t>& m, int32_t w, int32_t h) {
  std::vector<uint8_t> out(m.size());
  // Positions outside the image read as white, so pixels on the border are not eroded by the edge.
  auto at = [&](int32_t x, int32_t y) { return x < 0 || y < 0 || x >= w || y >= h || m[size_t(y * w + x)]; };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      out[size_t(y * w + x)] =
          at(x, y) && at(x - 1, y) && at(x + 1, y) && at(x, y - 1) && at(x, y + 1) ? 0xFF : 0;
    }
  }
  return out;
}

// Runs the packed form (last argument 1) and the byte form (0) of erodeMask on the same mask. Both
// targets are prefilled with 0x55 so any pixel left unwritten differs. The packed result is
// expanded to 0/0xFF bytes in packedOut, and the byte-form result is returned.
std::vector<uint8_t> erodeBoth(const std::vector<uint8_t>& m, int32_t w, int32_t h, std::vector<uint8_t>* packedOut) {
  const int32_t ps = (w + 7) / 8;
  std::vector<uint8_t> packed(size_t(ps * h)), eroded(size_t(ps * h), 0x55);
  internal::packBytesToBits(m.data(), w, w, h, packed.data(), ps);
  internal::erodeMask(packed.data(), ps, eroded.data(), ps, w, h, 1);
  packedOut->assign(m.size(), 0);
  internal::expandBitsToBytes(eroded.data(), ps, w, h, packedOut->data(), w);
  std::vector<uint8_t> bytes(m.size(), 0x55);
  internal::erodeMask(m.data(), w, bytes.data(), w, w, h, 0);
  return bytes;
}

}  // namespace

TEST(BitPacking, ErosionShapes) {
  struct Case {
    const char* what;
    int32_t w, h;
    std::vector<int32_t> ink;  // pixel indices
    size_t inkAfter;
  } cases[] = {
      {"all white stays white", 9, 5, {}, 0},
      {"single pixel becomes a plus", 9, 5, {2 * 9 + 4}, 5},
      {"pixel in a corner: three", 9, 5, {0}, 3},
      {"pixel on the right edge of width 13", 13, 3, {1 * 13 + 12}, 4},
      {"width 1: above and below only", 1, 5, {2}, 3},
      {"pixel on the byte boundary", 16, 3, {16 + 7}, 5},
  };
  // Expected ink counts: a lone pixel spreads to itself plus 4 neighbours (5). A corner pixel
  // reaches only its right and lower neighbours (3). A right-edge pixel loses its right neighbour
  // (4). Width 1 keeps only above and below (3). At x = 7 the plus spans bytes 0 and 1 of the
  // packed row (5).
  for (const Case& c : cases) {
    std::vector<uint8_t> m(size_t(c.w * c.h), 0xFF);
    for (int32_t i : c.ink) m[size_t(i)] = 0;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> bytes = erodeBoth(m, c.w, c.h, &packed);
    const std::vector<uint8_t> ref = erodeReference(m, c.w, c.h);
    EXPECT_EQ(bytes, ref) << c.what << " (byte masks)";
    EXPECT_EQ(packed, ref) << c.what << " (packed masks)";
    EXPECT_EQ(size_t(std::count(ref.begin(), ref.end(), 0)), c.inkAfter) << c.what;
  }
}

TEST(BitPacking, PackedAndByteErosionAgreeOnRandomMasks) {
  std::mt19937 rng(11);
  // Every width from 1 to 70 is tried with a random height of 1..9 and about 20% ink. Packed, byte
  // and reference results must all agree.
  for (int32_t w = 1; w <= 70; ++w) {
    const int32_t h = 1 + int32_t(rng() % 9);
    std::vector<uint8_t> m(size_t(w * h));
    for (auto& v : m) v = rng() % 10 < 2 ? 0 : 0xFF;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> bytes = erodeBoth(m, w, h, &packed);
    EXPECT_EQ(packed, bytes) << "width " << w << " height " << h;
    EXPECT_EQ(bytes, erodeReference(m, w, h)) << "width " << w << " height " << h;
  }
}

TEST(BitPacking, PackedErosionIgnoresSpareBitsOfTheSource) {
  // Width 13: spare bits of the second byte hold ink in the source; the right border still counts as white.
  const uint8_t src[2] = {0xFF, 0xF8};
  uint8_t dst[2];
  // Source byte 1 = 0xF8 marks pixels 8..12 white and leaves its 3 spare bits at 0. If those bits
  // were read as pixel 13, pixel 12 would become ink. Only the 13 real bits of the target are
  // checked.
  internal::erodeMask(src, 2, dst, 2, 13, 1, 1);
  EXPECT_EQ(dst[0], 0xFF);
  EXPECT_EQ(dst[1] & 0xF8, 0xF8);
}
