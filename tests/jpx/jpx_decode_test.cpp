// JPEG-2000 layers decoded by opj_decompress: every layer form and size (a YCbCr layer shown as
// RGB), every option, the rate against opj_compress, and the levels the codestream gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "chunkmanager/chunk.h"
#include "jpx_test_util.h"

namespace {

using iw44test::Image;
using orv_test::TempDir;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::JPXEncoder;
using namespace jpxtest;

enum Kind { kRGB, kBGR, kGrey, kYCbCr, kGrayOnRGB, kGrayOnBGR, kGrayOnYCbCr };
// One row of kKinds: the photometric code handed to encodeLayer, whether the "gray" option text is
// set, and how far a decoded byte may stray from the expected one.
struct KindCase {
  const char* name;
  Kind kind;
  int photometric;
  bool gray;
  int tolerance;  // largest difference of a decoded byte from the expected one
};
// opj_decompress turns a layer marked sYCC into RGB, rounding its own way: within 1 of the JFIF
// conversion.
const KindCase kKinds[] = {
    {"RGB", kRGB, 0, false, 0},
    {"BGR", kBGR, 1, false, 0},
    {"grey", kGrey, 2, false, 0},
    {"YCbCr, shown as RGB", kYCbCr, 3, false, 1},
    {"gray on RGB", kGrayOnRGB, 0, true, 0},
    {"gray on BGR", kGrayOnBGR, 1, true, 0},
    {"gray on YCbCr", kGrayOnYCbCr, 3, true, 0},
};

// lround gives a long, so the bounds are long as well. For example, 255.6 rounds to 256 and is
// clamped to 255, and -0.4 rounds to 0.
uint8_t clampByte(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Y, Cb, Cr bytes of RGB pixels (JFIF, chroma centred on 128), and back.
Image ycbcrOf(const Image& rgb) {
  Image out = rgb;
  // The i + 2 bound stops at the last whole triple. White 255,255,255 gives Y 255 and Cb, Cr of
  // 128, because each row of chroma weights sums to 0.
  for (size_t i = 0; i + 2 < out.pixels.size(); i += 3) {
    const double r = rgb.pixels[i], g = rgb.pixels[i + 1], b = rgb.pixels[i + 2];
    out.pixels[i] = clampByte(0.299 * r + 0.587 * g + 0.114 * b);
    out.pixels[i + 1] = clampByte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
    out.pixels[i + 2] = clampByte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
  }
  return out;
}
Image rgbOf(const Image& ycbcr) {
  Image out = ycbcr;
  for (size_t i = 0; i + 2 < out.pixels.size(); i += 3) {
    // Chroma is moved back to centre on 0 before converting; Y 255 with Cb and Cr of 128 gives
    // back 255,255,255.
    const double y = ycbcr.pixels[i], cb = ycbcr.pixels[i + 1] - 128.0, cr = ycbcr.pixels[i + 2] - 128.0;
    out.pixels[i] = clampByte(y + 1.402 * cr);
    out.pixels[i + 1] = clampByte(y - 0.344136 * cb - 0.714136 * cr);
    out.pixels[i + 2] = clampByte(y + 1.772 * cb);
  }
  return out;
}

// The largest difference between two bytes at one place (256 when the sizes differ).
int largestDifference(const Bytes& a, const Bytes& b) {
  // No two bytes differ by more than 255, so 256 exceeds every tolerance in kKinds.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// The source image of a kind and what opj_decompress must give back for it losslessly.
void sourceAndExpected(Kind kind, int width, int height, Image* source, Image* expected) {
  if (kind == kGrey) {
    *source = iw44test::greyPattern(width, height, 7);
    *expected = *source;
    return;
  }
  *source = iw44test::photoLike(width, height, 11);
  *expected = *source;
  // The expected result is the source sent through both conversions. The rounding of ycbcrOf is
  // therefore part of it, and only the decoder's own rounding is left for the tolerance of 1.
  if (kind == kYCbCr) {
    *source = ycbcrOf(*expected);
    *expected = rgbOf(*source);
  } else if (kind == kBGR) {
    // The three source bytes are read as B, G, R, so the RGB the decoder returns has the first and
    // third bytes swapped.
    for (size_t i = 0; i + 2 < expected->pixels.size(); i += 3) std::swap(expected->pixels[i], expected->pixels[i + 2]);
  } else if (kind == kGrayOnRGB || kind == kGrayOnBGR || kind == kGrayOnYCbCr) {
    // Green (the middle byte) of RGB and BGR; Y (the first byte) of YCbCr.
    const size_t byte = kind == kGrayOnYCbCr ? 0 : 1;
    *expected = Image::blank(width, height, 1);
    // Pixel i of the one-channel result takes its byte from the triple that starts at 3 * i.
    for (size_t i = 0; i < expected->pixels.size(); ++i) expected->pixels[i] = source->pixels[i * 3 + byte];
  }
}

TEST(JpxDecode, EveryLayerFormAndSizeComesBackExact) {
  // Without the OpenJPEG command-line tools the test returns early and passes.
  if (!haveOpenJpegTools()) return;
  TempDir dir;
  // Sides run from 1 x 1 up to 640 x 480, and several lie below the default 64-sample code-block
  // width.
  const int sizes[][2] = {{1, 1}, {7, 5}, {15, 40}, {64, 48}, {640, 480}};
  for (const KindCase& k : kKinds) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(k.name) + " " + std::to_string(size[0]) + "x" + std::to_string(size[1]));
      Image source, expected, decoded;
      sourceAndExpected(k.kind, size[0], size[1], &source, &expected);
      const Bytes payload =
          encodeLayer(layerOf(source), k.photometric, JPXEncoder::Params(String(Utf8Str(k.gray ? "gray" : ""))));
      std::string error;
      // ASSERT ends the whole test at the first kind and size that fails to decode; SCOPED_TRACE
      // names which one it was.
      ASSERT_TRUE(decodeWithOpenJpeg(dir, "layer", payload, &decoded, &error)) << error;
      EXPECT_EQ(decoded.channels, expected.channels);
      EXPECT_LE(largestDifference(decoded.pixels, expected.pixels), k.tolerance);
    }
  }
}

TEST(JpxDecode, RowsGoUpwardsWithANegativeStride) {
  if (!haveOpenJpegTools()) return;
  TempDir dir;
  const Image source = iw44test::photoLike(9, 6, 3);
  const Layer layer = layerOf(source, 5);
  // The last row in memory is the top row of the layer.
  const uint8_t* top = layer.pixels() + size_t(layer.stride) * size_t(layer.height - 1);
  // Starting at the last row and stepping by minus the stride makes the encoder read rows bottom
  // to top. Decoded row y must therefore equal source row height - 1 - y, as the loop below
  // checks.
  Orvane::AutoPtr<Orvane::DjVu::Chunk> chunk =
      JPXEncoder::encodeChunk(top, -layer.stride, 0, layer.width, layer.height, JPXEncoder::Params(), String(Utf8Str("BGJ2")));
  // The chunk's data is the whole JP2 file, so it goes to opj_decompress as it stands.
  Orvane::DjVu::Data* data = chunk->getData();
  Image decoded;
  std::string error;
  ASSERT_TRUE(decodeWithOpenJpeg(dir, "up", Bytes(data->getBuffer(), data->getBuffer() + data->getSize()), &decoded,
                                 &error))
      << error;
  for (int y = 0; y < source.height; ++y) {
    // Each row is compared over source.stride() bytes of both images, which needs the decoded
    // image to have the source's width and channel count.
    EXPECT_TRUE(std::equal(&decoded.pixels[size_t(y) * size_t(source.stride())],
                           &decoded.pixels[size_t(y + 1) * size_t(source.stride())],
                           &source.pixels[size_t(source.height - 1 - y) * size_t(source.stride())]))
        << "row " << y;
  }
}

// Each option text reaches the codestream (opj_dump shows it) and the layer decodes; the lossless
// ones give the pixels back, the lossy ones keep to their size.
TEST(JpxDecode, EveryOptionReachesTheCodestream) {
  if (!haveOpenJpegTools()) return;
  struct Case {
    const char* text;
    std::vector<const char*> dump;  // lines opj_dump must print
    bool lossless;
    size_t maxBytes = 0;  // 0: no limit
  };
  // The empty text shows the defaults: LRCP progression, one quality layer, the colour transform,
  // 5 resolutions, the reversible filter and 64-wide code blocks. Tile counts round up: tilewidth
  // 20 over 64 columns gives 4 tiles, and a missing tileheight takes all 48 rows. Tiles larger
  // than the layer shrink to 64 x 48. Precinct and code-block sides show as exponents of two;
  // prcwidth=16 gives 4 and leaves the height at 15. Two intermediate rates give 3 layers.
  const Case cases[] = {
      {"", {"prg=0\n", "numlayers=1", "mct=1", "numresolutions=5", "qmfbid=1", "cblkw=2^6", "\t\t csty=0\n"}, true},
      {"mode=real", {"qmfbid=0"}, false},
      {"mode=int", {"qmfbid=1"}, true},
      {"nomct", {"mct=0"}, true},
      {"prg=lrcp", {"prg=0\n"}, true},
      {"prg=rlcp", {"prg=0x1"}, true},
      {"prg=rpcl", {"prg=0x2"}, true},
      {"prg=pcrl", {"prg=0x3"}, true},
      {"prg=cprl", {"prg=0x4"}, true},
      {"sop", {"csty=0x2"}, true},
      {"eph", {"csty=0x4"}, true},
      {"lazy", {"cblksty=0x1"}, true},
      {"resetprob", {"cblksty=0x2"}, true},
      {"termall", {"cblksty=0x4"}, true},
      {"vcausal", {"cblksty=0x8"}, true},
      {"pterm", {"cblksty=0x10"}, true},
      {"segsym", {"cblksty=0x20"}, true},
      {"lazy resetprob termall vcausal pterm segsym sop eph", {"cblksty=0x3f", "csty=0x6"}, true},
      {"tilewidth=16 tileheight=32", {"tdx=16, tdy=32", "tw=4, th=2"}, true},
      {"tilewidth=20", {"tdx=20, tdy=48", "tw=4, th=1"}, true},
      {"tilewidth=5000 tileheight=5000", {"tdx=64, tdy=48", "tw=1, th=1"}, true},
      {"prcwidth=4 prcheight=4", {"preccintsize (w,h)=(2,2) (2,2) (2,2) (2,2) (2,2) "}, true},
      {"prcwidth=32768 prcheight=32768", {"preccintsize (w,h)=(15,15) (15,15) (15,15) (15,15) (15,15) "}, true},
      {"prcwidth=16", {"preccintsize (w,h)=(4,15) (4,15) (4,15) (4,15) (4,15) "}, true},
      {"cblkwidth=4 cblkheight=1024", {"cblkw=2^2", "cblkh=2^10"}, true},
      {"cblkwidth=1024 cblkheight=4", {"cblkw=2^10", "cblkh=2^2"}, true},
      {"numgbits=1", {"numgbits=1"}, true},
      {"numgbits=7", {"numgbits=7"}, true},
      {"numrlvls=3", {"numresolutions=3"}, true},
      {"ilyrrates=0.02,0.1", {"numlayers=3"}, true},
      {"mode=real ilyrrates=0.01,0.02 rate=0.1", {"numlayers=3", "qmfbid=0"}, false, 9216 / 10 + 100},
      {"rate=1", {"numlayers=1"}, true},
      {"rate=5", {"numlayers=1"}, true},
      // Tiny rates give the smallest stream, not an unlimited one.
      {"mode=real rate=1e-30", {"numlayers=1"}, false, 400},
      {"mode=real rate=1e-50", {"numlayers=1"}, false, 400},
      {"mode=real rate=0.001 ilyrrates=1e-30,1e-6", {"numlayers=3"}, false, 400},
  };
  TempDir dir;
  // 64 x 48 x 3 gives the 9216 raw bytes behind one case's limit: rate 0.1 allows 921 bytes, and
  // 100 bytes of slack are added.
  const Image source = iw44test::photoLike(64, 48, 5);
  const Layer layer = layerOf(source);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const Bytes payload = encodeLayer(layer, 0, JPXEncoder::Params(String(Utf8Str(c.text))));
    const std::string dump = dumpWithOpenJpeg(dir, "option", payload);
    // Each line is searched as a substring. The trailing "\n" in "prg=0\n" keeps it from matching
    // prg=0x1 and the other codes.
    for (const char* line : c.dump) EXPECT_NE(dump.find(line), std::string::npos) << "no \"" << line << "\" in\n" << dump;
    Image decoded;
    std::string error;
    ASSERT_TRUE(decodeWithOpenJpeg(dir, "option", payload, &decoded, &error)) << error;
    // Lossy cases must also decode to the full size of the layer.
    ASSERT_EQ(decoded.pixels.size(), source.pixels.size());
    if (c.lossless) {
      EXPECT_TRUE(decoded.pixels == source.pixels);
    }
    if (c.maxBytes) {
      EXPECT_LE(payload.size(), c.maxBytes);
    }
    // Only a lossy case with no byte limit is held to a quality bar, a PSNR above 30.
    if (!c.lossless && !c.maxBytes) {
      EXPECT_GT(iw44test::psnr(decoded, source), 30.0);
    }
  }
}

// Levels follow numrlvls up to what the smallest layer or tile side allows.
TEST(JpxDecode, LevelsFollowNumrlvlsWithinTheLayer) {
  if (!haveOpenJpegTools()) return;
  struct Case {
    int width, height;
    const char* text;
    int resolutions;
  };
  // The resolution count is 1 plus the exponent of the largest power of two not above the smallest
  // side, capped by numrlvls. 15 x 40 allows 8 = 2^3, giving 4; 7 x 5 allows 4, giving 3; 480 rows
  // allow 256, giving 9; tiles 8 wide allow 8, giving 4. With 16 x 16 tiles the expected 5 follows
  // the tile side, although the edge tiles are 4 x 4.
  const Case cases[] = {
      {64, 48, "", 5},       {64, 48, "numrlvls=1", 1},   {64, 48, "numrlvls=6", 6},
      {64, 48, "numrlvls=33", 6},  // 48 rows: 32 is the largest power of two
      {1, 1, "", 1},         {15, 40, "", 4},             {7, 5, "", 3},
      {640, 480, "numrlvls=33", 9},
      {64, 48, "numrlvls=33 tilewidth=8", 4},
      {20, 20, "numrlvls=33 tilewidth=16 tileheight=16", 5},  // edge tiles of 4 x 4
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " \"" + c.text + "\"");
    const Image source = iw44test::greyPattern(c.width, c.height, 2);
    // Photometric 2 makes a grey layer, and no case here is lossy, so the pixels must come back
    // exactly.
    const Bytes payload = encodeLayer(layerOf(source), 2, JPXEncoder::Params(String(Utf8Str(c.text))));
    const std::string dump = dumpWithOpenJpeg(dir, "levels", payload);
    // The trailing "\n" keeps the expected count from matching a longer number with the same first
    // digit.
    EXPECT_NE(dump.find("numresolutions=" + std::to_string(c.resolutions) + "\n"), std::string::npos) << dump;
    Image decoded;
    std::string error;
    ASSERT_TRUE(decodeWithOpenJpeg(dir, "levels", payload, &decoded, &error)) << error;
    EXPECT_TRUE(decoded.pixels == source.pixels);
  }
}

// "mode=real rate=0.05" keeps to 5.1% of the raw bytes and is as good as opj_compress at ratio 20.
TEST(JpxDecode, RateMatchesOpjCompress) {
  if (!haveOpenJpegTools()) return;
  TempDir dir;
  const Image source = iw44test::photoLike(640, 480, 21);
  const Bytes payload = encodeLayer(layerOf(source), 0, JPXEncoder::Params(String(Utf8Str("mode=real rate=0.05"))));
  // 640 x 480 x 3 = 921600 raw bytes, so the stream may hold at most 47001 bytes. Rate 0.05 alone
  // would give 46080.
  const size_t raw = source.pixels.size();
  EXPECT_LE(double(payload.size()), 0.051 * double(raw)) << payload.size() << " of " << raw << " bytes";
  Image ours, theirs;
  std::string error;
  ASSERT_TRUE(decodeWithOpenJpeg(dir, "ours", payload, &ours, &error)) << error;

  iw44test::writePnm(dir.file("source.ppm"), source);
  std::string text;
  // -I chooses the irreversible filter to match mode=real. -r 20 is compression ratio 20, the same
  // 5% as rate=0.05, and -n 5 matches the default 5 resolutions.
  ASSERT_EQ(iw44test::run("opj_compress -I -r 20 -n 5 -i " + iw44test::quote(dir.file("source.ppm")) + " -o " +
                              iw44test::quote(dir.file("theirs.jp2")),
                          &text),
            0)
      << text;
  const Bytes reference = iw44test::readFile(dir.file("theirs.jp2"));
  ASSERT_TRUE(decodeWithOpenJpeg(dir, "theirs", reference, &theirs, &error)) << error;
  const double oursPsnr = iw44test::psnr(ours, source);
  const double theirsPsnr = iw44test::psnr(theirs, source);
  // Our PSNR may fall at most 0.3 dB below the reference's; both streams are decoded by the same
  // opj_decompress.
  EXPECT_GE(oursPsnr, theirsPsnr - 0.3) << "ours " << payload.size() << " bytes, reference " << reference.size();
}

TEST(JpxDecode, ChunkHoldsTheJp2FileUnderTheCallersId) {
  // No OpenJPEG tool runs here, so there is no early return when they are absent.
  const Image source = iw44test::greyPattern(5, 3, 1);
  const Layer layer = layerOf(source, 4);
  for (const char* id : {"BGJ2", "FGJ2", "JP2K", "THJ2"}) {
    SCOPED_TRACE(id);
    Orvane::AutoPtr<Orvane::DjVu::Chunk> chunk =
        JPXEncoder::encodeChunk(layer.pixels(), layer.stride, 2, 5, 3, JPXEncoder::Params(), String(Utf8Str(id)));
    EXPECT_TRUE(chunk->getId() == String(Utf8Str(id)));
    EXPECT_FALSE(chunk->isCollection());
    Orvane::DjVu::Data* data = chunk->getData();
    ASSERT_NE(data, nullptr);
    // The JP2 signature box, then the same bytes as encode writes into a storage.
    static const uint8_t kSignature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    // The data must be longer than the signature so that the memcmp below stays inside the buffer.
    ASSERT_GT(data->getSize(), sizeof kSignature);
    EXPECT_EQ(memcmp(data->getBuffer(), kSignature, sizeof kSignature), 0);
    Orvane::AutoPtr<Orvane::MemoryStorage> storage = Orvane::MemoryStorage::create();
    JPXEncoder::encode(storage.get(), layer.pixels(), layer.stride, 2, 5, 3, JPXEncoder::Params());
    // encode must leave the storage positioned at 0.
    EXPECT_EQ(storage->getPos(), 0u);
    const Orvane::ByteArray& bytes = storage->getArray();
    // encodeChunk and encode must produce byte-identical files for the same layer and parameters.
    EXPECT_TRUE(Bytes(bytes.begin(), bytes.end()) == Bytes(data->getBuffer(), data->getBuffer() + data->getSize()));
  }
}

}  // namespace
