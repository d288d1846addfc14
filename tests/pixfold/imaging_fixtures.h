// Fixture files for the imaging tests, made by ImageMagick, netpbm and libtiff-tools at test time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../support/oracle.h"
#include "../support/temp_dir.h"

namespace pixfold_test {

using orv_test::requireTool;
using orv_test::TempDir;

// Runs a shell command; fails the current test (with its output) when it does not exit 0.
bool run(const std::string& command);
// Runs a command and returns its standard output.
std::vector<uint8_t> capture(const std::string& command, bool* ok);

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Peak signal-to-noise ratio of two images of the same size and channels, in dB.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// ImageMagick's decoding of frame `index` of `path` as 8-bit RGB with alpha composited on white.
std::vector<uint8_t> magickRgb(const std::string& path, int index, uint32_t* width, uint32_t* height, bool coalesce = false);

// Integers appended to a byte vector, little- or big-endian.
void put16le(std::vector<uint8_t>& v, uint32_t x);
void put32le(std::vector<uint8_t>& v, uint32_t x);
void put32be(std::vector<uint8_t>& v, uint32_t x);
// Appends a PNG chunk of `type` holding `data`, with its CRC.
void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data);

// A BMP with the 40-byte header at 2835 dots a metre: `palette` entries are 0x00RRGGBB, `data` the
// pixel data as stored (rows or run-length codes, after `compression`).
std::vector<uint8_t> bmpFile(int32_t width, int32_t height, uint32_t bits, uint32_t compression,
                             const std::vector<uint32_t>& palette, const std::vector<uint8_t>& data);

// A file whose header claims a frame that its data cannot fill, or one beyond the frame limits.
struct HostileFile {
  std::string name;  // file name in the fixture folder
  const char* what;  // the claim in words
};
// Writes the hostile headers of every container into `folder` (a 69-byte PNG claiming 2^31-1 x 1,
// header-only PNG, TIFF, PGM, WebP, BMP, GIF and JPEG files claiming tens of thousands of pixels a
// side, ...) and returns them. The JPEG is an 8x8 one of ImageMagick's whose frame header is made
// to claim 46000x46000. Fails the test when ImageMagick is missing.
std::vector<HostileFile> makeHostileHeaders(const std::string& folder);

// ICC profiles made by lcms2: a wide-gamut RGB one (the primaries of Adobe RGB, D65, gamma 2.2)
// and a grey one of linear light, both far enough from sRGB that ignoring them shows.
std::vector<uint8_t> wideRgbProfile();
std::vector<uint8_t> linearGreyProfile();
// A colour chart of flat patches `patch` pixels square, six by three: primaries, secondaries, skin,
// sky and foliage tones and a grey ramp, as a binary PPM.
std::vector<uint8_t> colourChart(uint32_t patch);

// PIL's decoding of frame 0 of `path` as 8-bit RGB; with `toSrgb` the file's embedded ICC profile
// is applied by PIL's ImageCms into its own sRGB profile (perceptual intent). Fails the test with a
// clear message when Debian's python3 with PIL (python3-pil) is missing.
std::vector<uint8_t> pilRgb(const std::string& path, uint32_t* width, uint32_t* height, bool toSrgb = false);

}  // namespace pixfold_test
