/*
 * Builds and checks image fixtures for the tests. Shell helpers run ImageMagick or Python and hand
 * back their output, readFile and writeFile move raw bytes, and psnr scores two decodings against
 * each other. The byte writers (put16le, put32le, put32be, pngChunk, bmpFile) assemble PNG, TIFF,
 * BMP, GIF and WebP headers by hand, so makeHostileHeaders can write files whose headers claim far
 * more pixels than their data holds. lcms2 builds two ICC profiles, colourChart draws a PPM to
 * carry them, and magickRgb and pilRgb decode files with outside tools as reference pixels. The
 * decoding helpers report a failure to the running gtest test and return an empty vector rather
 * than throwing.
 */
#include "imaging_fixtures.h"
#include "../orv_baselib/orv_test_util.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <stdlib.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace pixfold_test {

std::vector<uint8_t> capture(const std::string& command, bool* ok) {
  std::string out;
  *ok = orv_test::runCapture(command + " 2>/dev/null", &out) == 0;
  return std::vector<uint8_t>(out.begin(), out.end());
}

bool run(const std::string& command) {
  bool ok = false;
  std::vector<uint8_t> out = capture(command + " 2>&1", &ok);
  // On failure the output is attached to the test's failure message, but the test goes on. The
  // caller decides from the returned flag whether to stop.
  EXPECT_TRUE(ok) << "command failed: " << command << "\n" << std::string(out.begin(), out.end());
  return ok;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A path that cannot be opened gives an empty vector and records no failure. Callers notice
  // through their own checks, as magickRgb does when its size file comes back empty.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  // The stream is flushed and closed when out leaves scope at the end of the function.
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Mismatched or empty inputs are recorded as a test failure and score 0 dB.
  if (a.size() != b.size() || a.empty()) {
    ADD_FAILURE() << "images of " << a.size() << " and " << b.size() << " bytes";
    return 0;
  }
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  // Identical inputs would divide by zero, so 99 is returned as a finite value in place of
  // infinity.
  if (sum == 0) return 99;
  // This is 10·log10(255²/MSE) with MSE = sum/N. For example, every byte off by 1 gives MSE 1 and
  // about 48.1 dB, and every byte off by 4 gives MSE 16 and about 36.1 dB.
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

std::vector<uint8_t> magickRgb(const std::string& path, int index, uint32_t* width, uint32_t* height, bool coalesce) {
  bool ok = false;
  // Composites any alpha onto white and drops the channel at 8 bits a sample, so every decode
  // comes out as 3 bytes a pixel of RGB.
  const std::string flatten = " -background white -alpha remove -alpha off -depth 8 ";
  // Coalescing composes each animation frame onto those before it, so all frames are written, one
  // file each, and the wanted one is read back. +adjoin with %d names them prefix-0.rgb,
  // prefix-1.rgb and so on.
  if (coalesce) {
    const std::string prefix = path + ".frame";
    if (!run("convert '" + path + "' -coalesce" + flatten + "+adjoin 'rgb:" + prefix + "-%d.rgb'")) return {};
    // A second run prints one 'w h' line for each coalesced frame.
    std::vector<uint8_t> dims = capture("convert '" + path + "' -coalesce -format '%w %h\\n' info:", &ok);
    std::string d(dims.begin(), dims.end());
    size_t at = 0;
    // Skips index lines. For index 2 the scan moves past the first two newlines and sscanf parses
    // the third line.
    for (int i = 0; i < index && at != std::string::npos; ++i) at = d.find('\n', at) + 1;
    if (!ok || sscanf(d.c_str() + at, "%u %u", width, height) != 2) {
      ADD_FAILURE() << "ImageMagick cannot read " << path << " frame " << index;
      return {};
    }
    return readFile(prefix + "-" + std::to_string(index) + ".rgb");
  }
  // One run gives both the pixels and the size.
  const std::string input = "'" + path + "[" + std::to_string(index) + "]'";
  // The size goes to a side file next to the input, because standard output already carries the
  // raw pixels and cannot also hold the text.
  const std::string dimsFile = path + ".size";
  std::vector<uint8_t> rgb =
      capture("convert " + input + flatten + "-format '%w %h' -write 'info:" + dimsFile + "' rgb:-", &ok);
  std::vector<uint8_t> dims = readFile(dimsFile);
  std::string d(dims.begin(), dims.end());
  if (!ok || sscanf(d.c_str(), "%u %u", width, height) != 2) {
    ADD_FAILURE() << "ImageMagick cannot read " << path << " frame " << index;
    return {};
  }
  return rgb;
}

void put16le(std::vector<uint8_t>& v, uint32_t x) {
  // Only the low 16 bits are kept: 0x1234 appends 0x34 then 0x12.
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void put32le(std::vector<uint8_t>& v, uint32_t x) {
  // Least significant byte first: 0x11223344 appends 44 33 22 11.
  for (int s = 0; s < 32; s += 8) v.push_back(uint8_t(x >> s));
}
void put32be(std::vector<uint8_t>& v, uint32_t x) {
  // Most significant byte first, the order that PNG lengths, CRCs and IHDR fields use.
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  // The length counts only the data, and the CRC covers type and data but not the length, so start
  // marks the type's first byte. An empty IEND comes out as 12 bytes: length 0, the type and the
  // CRC.
  put32be(out, uint32_t(data.size()));
  const size_t start = out.size();
  // type must point at four readable characters; exactly four are copied, with no terminator.
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32be(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

std::vector<uint8_t> bmpFile(int32_t width, int32_t height, uint32_t bits, uint32_t compression,
                             const std::vector<uint32_t>& palette, const std::vector<uint8_t>& data) {
  // Pixel data starts after the 14-byte file header, the 40-byte info header and 4 bytes per
  // palette entry, which is 1078 for a 256-entry palette.
  const uint32_t offset = 14 + 40 + 4 * uint32_t(palette.size());
  std::vector<uint8_t> b = {'B', 'M'};
  // File size in the file header; the following word is reserved and left 0.
  put32le(b, offset + uint32_t(data.size()));
  put32le(b, 0);
  put32le(b, offset);
  put32le(b, 40);
  put32le(b, uint32_t(width));
  put32le(b, uint32_t(height));
  put16le(b, 1);
  put16le(b, bits);
  // In order: compression, image size, 2835 pixels a metre (about 72 dpi) for x and y, colours
  // used, and 0 important colours.
  for (uint32_t v : {compression, uint32_t(data.size()), 2835u, 2835u, uint32_t(palette.size()), 0u}) put32le(b, v);
  for (uint32_t rgb : palette) put32le(b, rgb);  // blue, green, red, 0
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

namespace {

// An 8-bit grey PNG claiming width x height whose IDAT holds 16 deflated bytes.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  put32be(ihdr, width);
  put32be(ihdr, height);
  // IHDR after the size: bit depth 8, colour type 0 (grey), then compression, filter and interlace
  // all 0.
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  pngChunk(png, "IHDR", ihdr);
  // Sixteen zero bytes deflated are the only image data. A 46000 x 46000 header implies 46000 rows
  // of 1 + 46000 bytes, which is 2,116,046,000 bytes.
  const std::vector<uint8_t> zeros(16, 0);
  std::vector<uint8_t> idat(compressBound(uLong(zeros.size())));
  uLongf n = uLongf(idat.size());
  compress(idat.data(), &n, zeros.data(), uLong(zeros.size()));
  idat.resize(n);
  pngChunk(png, "IDAT", idat);
  pngChunk(png, "IEND", {});
  return png;
}

// A little-endian TIFF of one 8-bit grey directory; `strips` strips of `rowsPerStrip` rows whose
// tables of offsets and byte counts sit at `stripTables` (inline for one strip), `stored` bytes of
// data after the header.
std::vector<uint8_t> tiffClaiming(uint32_t width, uint32_t height, uint32_t rowsPerStrip, uint32_t stripBytes,
                                  uint32_t stored) {
  std::vector<uint8_t> t = {'I', 'I', 42, 0};
  // Ceiling division. 46000 rows at 46000 a strip make one strip, while 2^20 rows at one a strip
  // make 1048576 strips.
  const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  // A single value fits in the entry itself, so one strip keeps its offset and byte count inline.
  // With more strips the entry holds an offset to a table, here 0x10000000, past the end of the
  // file.
  const bool inlineTables = strips == 1;
  // The IFD goes after the header and the stored zero bytes, rounded up to even because TIFF
  // offsets are word-aligned. With stored 100 the IFD sits at 108, and the inline strip offset 8
  // points at those zeros.
  put32le(t, 8 + stored + (stored & 1));
  t.insert(t.end(), stored + (stored & 1), 0);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16le(t, tag);
    put16le(t, type);
    put32le(t, count);
    put32le(t, value);
  };
  // Eight entries follow, each made of tag, type (3 SHORT, 4 LONG), count and a 32-bit value. A
  // SHORT written little-endian lands in the low two bytes, where TIFF reads it.
  put16le(t, 8);
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, 1, 8);                                    // bits per sample
  entry(262, 3, 1, 1);                                    // min-is-black
  entry(273, 4, strips, inlineTables ? 8 : 0x10000000);   // strip offsets (a table far out of the file)
  entry(277, 3, 1, 1);                                    // samples per pixel
  entry(278, 4, 1, rowsPerStrip);
  entry(279, 4, strips, inlineTables ? stripBytes : 0x10000000);  // strip byte counts
  // A zero next-IFD offset ends the chain after this one directory.
  put32le(t, 0);
  return t;
}

// A BMP of 8 bits a pixel with a grey palette and no pixel data.
std::vector<uint8_t> bmpClaiming(int32_t width, int32_t height) {
  std::vector<uint32_t> grey;
  // i * 0x010101 repeats i in all three colour bytes, for example 0x808080 for 128.
  for (uint32_t i = 0; i < 256; ++i) grey.push_back(i * 0x010101);
  return bmpFile(width, height, 8, 0, grey, {});
}

// An 8-bit run-length BMP (BI_RLE8) of width x height in 22 data bytes: ten runs of 255 pixels and
// the end of the bitmap.
std::vector<uint8_t> rle8Claiming(int32_t width, int32_t height) {
  std::vector<uint32_t> grey;
  for (uint32_t i = 0; i < 256; ++i) grey.push_back(i * 0x010101);
  std::vector<uint8_t> codes;
  // Each pair is a run of 255 pixels in palette index i*20 (0, 20, ..., 180), so only 2550 pixels
  // are coded however large the header's frame is.
  for (uint8_t i = 0; i < 10; ++i) codes.insert(codes.end(), {255, uint8_t(i * 20)});
  // Escape 0 followed by 1 marks the end of the bitmap; with the 20 run bytes this makes 22.
  codes.insert(codes.end(), {0, 1});
  return bmpFile(width, height, 8, 1, grey, codes);
}

// A GIF screen of sw x sh with one image of iw x ih whose LZW data is a clear code and an end.
std::vector<uint8_t> gifClaiming(uint32_t sw, uint32_t sh, uint32_t iw, uint32_t ih) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a'};
  put16le(g, sw);
  put16le(g, sh);
  g.insert(g.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two-colour global table
  g.push_back(',');
  // The image descriptor places the image at 0,0 with its own size. For huge.gif that is one pixel
  // inside a 65535 x 65535 screen.
  put16le(g, 0);
  put16le(g, 0);
  put16le(g, iw);
  put16le(g, ih);
  g.insert(g.end(), {0, 2, 2, 0x44, 0x01, 0, ';'});
  return g;
}

// A 26-byte lossless WebP claiming 16383 x 16383 pixels with one byte of bitstream after the size.
std::vector<uint8_t> webpClaiming() {
  std::vector<uint8_t> vp8l = {0x2F};
  // VP8L packs width-1 and height-1 into 14 bits each, so 16382 in both fields claims 16383 x
  // 16383, the most 14 bits allow. The top four bits stay zero.
  put32le(vp8l, 16382u | 16382u << 14);
  vp8l.push_back(0);
  std::vector<uint8_t> w = {'R', 'I', 'F', 'F'};
  // The RIFF size counts everything after itself: 'WEBP' (4), the chunk header (8) and the 6-byte
  // payload, 18 in all. With the 8-byte RIFF header that makes the 26-byte file.
  put32le(w, uint32_t(4 + 8 + vp8l.size()));
  w.insert(w.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
  put32le(w, uint32_t(vp8l.size()));
  w.insert(w.end(), vp8l.begin(), vp8l.end());
  return w;
}

// The SOF marker of a JPEG made to claim width x height.
bool patchJpegSize(std::vector<uint8_t>& jpeg, uint16_t width, uint16_t height) {
  // Starts past the two-byte start-of-image marker. It walks segment by segment while a 0xFF
  // marker byte is found and at least ten bytes remain, which is enough to reach the width at i+8.
  for (size_t i = 2; i + 9 < jpeg.size() && jpeg[i] == 0xFF;) {
    const uint8_t marker = jpeg[i + 1];
    // 0xC0 to 0xC2 are the baseline, extended and progressive frame headers. After marker (2),
    // length (2) and precision (1), height and width follow big-endian.
    if (marker >= 0xC0 && marker <= 0xC2) {
      jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
      jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
      return true;
    }
    // The segment length is big-endian and counts itself but not the marker, hence the added 2.
    // Reaching entropy data or the end of the buffer ends the loop with false.
    i += 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
  }
  return false;
}

}  // namespace

std::vector<HostileFile> makeHostileHeaders(const std::string& folder) {
  std::vector<HostileFile> files;
  // Each fixture is written to folder/name and listed with its description, in the order added.
  auto add = [&](const char* name, const char* what, const std::vector<uint8_t>& bytes) {
    writeFile(folder + "/" + name, bytes);
    files.push_back({name, what});
  };
  add("wide.png", "PNG of 2^31-1 x 1", pngClaiming(0x7FFFFFFF, 1));
  add("tall.png", "PNG of 1 x 2^31-1", pngClaiming(1, 0x7FFFFFFF));
  add("square.png", "PNG of 2^31-1 x 2^31-1", pngClaiming(0x7FFFFFFF, 0x7FFFFFFF));
  add("header-only.png", "PNG of 46000 x 46000 with 16 bytes of data", pngClaiming(46000, 46000));
  // One strip covers every row. Its byte count of 46000 x 46000 = 2,116,000,000 still fits in
  // uint32, while only 100 bytes are stored.
  add("header-only.tif", "TIFF of 46000 x 46000 with 100 bytes of data", tiffClaiming(46000, 46000, 46000, 46000u * 46000u, 100));
  add("wide.tif", "TIFF of 2^31-1 x 1", tiffClaiming(0x7FFFFFFF, 1, 1, 100, 100));
  // 2^20 rows at one a strip need 1048576-entry tables, whose offsets point past the end of the
  // file.
  add("strip-tables.tif", "TIFF of 1 x 2^20 rows whose strip tables lie past its end", tiffClaiming(1, 1u << 20, 1, 1, 0));
  const std::string pgm = "P5\n46000 46000\n255\n";
  add("header-only.pgm", "PGM of 46000 x 46000 without data", std::vector<uint8_t>(pgm.begin(), pgm.end()));
  const std::string ppm = "P6\n2147483647 1\n255\n";
  add("wide.ppm", "PPM of 2^31-1 x 1", std::vector<uint8_t>(ppm.begin(), ppm.end()));
  add("header-only.webp", "26-byte WebP of 16383 x 16383", webpClaiming());
  add("header-only.bmp", "BMP of 46000 x 46000 without data", bmpClaiming(46000, 46000));
  add("wide.bmp", "BMP of 2^31-1 x 1", bmpClaiming(0x7FFFFFFF, 1));
  add("rle8.bmp", "8-bit RLE BMP of 30000 x 30000 in 22 data bytes: 2.7 GB as 24-bit BGR", rle8Claiming(30000, 30000));
  add("huge.gif", "GIF screen of 65535 x 65535", gifClaiming(65535, 65535, 1, 1));
  add("header-only.gif", "GIF of 46000 x 11000 with one pixel of data", gifClaiming(46000, 11000, 46000, 11000));
  const std::string small = folder + "/small.jpg";
  // The JPEG starts from a real 8x8 encoding, so everything but the frame size is valid. If
  // ImageMagick fails, run has already failed the test and the files made so far are returned.
  if (!run("convert -size 8x8 xc:gray50 -colorspace Gray -quality 90 '" + small + "'")) return files;
  std::vector<uint8_t> jpeg = readFile(small);
  // The patch changes only the frame header. A JPEG in which no frame header is found is still
  // added, unpatched.
  EXPECT_TRUE(patchJpegSize(jpeg, 46000, 46000)) << "no frame header in ImageMagick's JPEG";
  add("header-only.jpg", "JPEG of 46000 x 46000 with the data of 8 x 8", jpeg);
  return files;
}

namespace {

// The bytes of an lcms2 profile, which is closed.
std::vector<uint8_t> profileBytes(cmsHPROFILE profile) {
  // The first call, with no buffer, reports the size needed and the second fills the buffer. The
  // profile is closed here, so the caller's handle is spent.
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(profile, nullptr, &n);
  std::vector<uint8_t> icc(n);
  cmsSaveProfileToMem(profile, icc.data(), &n);
  cmsCloseProfile(profile);
  return icc;
}

}  // namespace

std::vector<uint8_t> wideRgbProfile() {
  // D65 white point; a single gamma 2.2 curve serves all three channels.
  const cmsCIExyY white = {0.3127, 0.3290, 1};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(gamma);
  return profileBytes(p);
}

std::vector<uint8_t> linearGreyProfile() {
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  // cmsD50_xyY is lcms2's D50 white, and a gamma of 1.0 makes the grey curve linear.
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), linear);
  cmsFreeToneCurve(linear);
  return profileBytes(p);
}

std::vector<uint8_t> colourChart(uint32_t patch) {
  static const uint8_t kColours[][3] = {
      {255, 0, 0},    {0, 255, 0},     {0, 0, 255},     {0, 255, 255},   {255, 0, 255},   {255, 255, 0},
      {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177}, {214, 126, 44},  {80, 91, 166},
      {0, 0, 0},      {52, 52, 52},    {102, 102, 102}, {160, 160, 160}, {210, 210, 210}, {255, 255, 255},
  };
  // Six patches across and three down, filled in the row order of kColours.
  constexpr uint32_t kColumns = 6, kRows = 3;
  // With patch 8 the header reads P6, 48 24, 255.
  const std::string head = "P6\n" + std::to_string(kColumns * patch) + " " + std::to_string(kRows * patch) + "\n255\n";
  std::vector<uint8_t> ppm(head.begin(), head.end());
  for (uint32_t y = 0; y < kRows * patch; ++y) {
    for (uint32_t x = 0; x < kColumns * patch; ++x) {
      // The patch index is row*6 + column. With patch 8, pixel (17, 9) lies in row 1, column 2, so
      // it takes colour 8.
      const uint8_t* c = kColours[(y / patch) * kColumns + x / patch];
      ppm.insert(ppm.end(), c, c + 3);
    }
  }
  return ppm;
}

std::vector<uint8_t> pilRgb(const std::string& path, uint32_t* width, uint32_t* height, bool toSrgb) {
  // Debian's interpreter, which python3-pil installs into.
  const std::string python = "/usr/bin/python3";
  std::string probe;
  // Checks that PIL with ImageCms imports before running the script, so a missing package is
  // reported as such and not as an unreadable file.
  if (orv_test::runStatus(python + " -c 'import PIL.ImageCms'", &probe) != 0) {
    ADD_FAILURE() << "the test oracle PIL is missing (scripts/test installs python3-pil): " << probe;
    return {};
  }
  // The script prints 'w h' and a newline, then raw RGB bytes. With argv[2] '1' it reads
  // im.info['icc_profile'], so a file without a profile raises an error and the command fails.
  const std::string script =
      "import io, sys\n"
      "from PIL import Image, ImageCms\n"
      "im = Image.open(sys.argv[1])\n"
      "if sys.argv[2] == '1':\n"
      "    icc = ImageCms.ImageCmsProfile(io.BytesIO(im.info['icc_profile']))\n"
      "    im = ImageCms.profileToProfile(im, icc, ImageCms.createProfile('sRGB'), outputMode='RGB')\n"
      "im = im.convert('RGB')\n"
      "sys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())\n";
  bool ok = false;
  std::vector<uint8_t> out =
      capture(python + " -c \"" + script + "\" '" + path + "' " + (toSrgb ? "1" : "0"), &ok);
  // The size line holds only ASCII digits and a space, so the first newline separates it from the
  // pixel bytes even when those contain 0x0A.
  const auto eol = std::find(out.begin(), out.end(), uint8_t('\n'));
  const std::string dims(out.begin(), eol);
  if (!ok || eol == out.end() || sscanf(dims.c_str(), "%u %u", width, height) != 2) {
    ADD_FAILURE() << "PIL cannot read " << path;
    return {};
  }
  return std::vector<uint8_t>(eol + 1, out.end());
}

}  // namespace pixfold_test
