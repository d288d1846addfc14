// pf-maskrender IN.pbm W H box|tent OUT.pgm: draws a binary PBM page, as JB2 shapes, at W x H in grey over
// white with the page renderer, and writes it as a binary PGM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jb2/jb2_extract.h"
#include "jb2/jb2_shape.h"
#include "orv_error.h"

namespace {

// Passed to renderMask as the pixel format of the grey buffer.
constexpr uint32_t kPhotometricGrey = 2;
constexpr uint8_t kWhite = 255;

// Appends the whole file to out; returns false on an open failure or a read error.
bool readAll(const char* path, std::string& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Skips white space and '#' comments of a PNM header.
void skipSpace(const std::string& s, size_t& at) {
  // A comment runs up to its newline, which the next pass then skips as white space.
  while (at < s.size()) {
    if (s[at] == '#') {
      while (at < s.size() && s[at] != '\n') ++at;
    } else if (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n') {
      ++at;
    } else {
      break;
    }
  }
}

// Returns false if no digit comes first or the value exceeds UINT32_MAX. The loop stops once n is
// past the limit, so "4294967296" reaches n = 4294967296 and is refused, never overflowing.
bool readNumber(const std::string& s, size_t& at, uint32_t& v) {
  skipSpace(s, at);
  if (at >= s.size() || s[at] < '0' || s[at] > '9') return false;
  uint64_t n = 0;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9' && n <= UINT32_MAX) n = n * 10 + uint64_t(s[at++] - '0');
  if (n > UINT32_MAX) return false;
  v = uint32_t(n);
  return true;
}

// A positive side given on the command line.
bool parseSide(const char* text, uint32_t& v) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (!*text || *end || n == 0 || n > UINT32_MAX) return false;
  v = uint32_t(n);
  return true;
}

int fail(const char* file, const std::string& why) {
  std::fprintf(stderr, "pf-maskrender: %s: %s\n", file, why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t w = 0, h = 0;
  if (argc != 6 || !parseSide(argv[2], w) || !parseSide(argv[3], h) ||
      (std::strcmp(argv[4], "box") != 0 && std::strcmp(argv[4], "tent") != 0)) {
    std::fprintf(stderr, "usage: pf-maskrender IN.pbm W H box|tent OUT.pgm\n");
    return 2;
  }
  const char* in = argv[1];
  const char* outPath = argv[5];
  std::string pbm;
  if (!readAll(in, pbm)) return fail(in, "cannot be read");
  // Header parsing starts just after the "P4" magic.
  size_t at = 2;
  uint32_t pw = 0, ph = 0;
  // Requires at least one byte after the height, the separator before the pixel bits.
  if (pbm.compare(0, 2, "P4") != 0 || !readNumber(pbm, at, pw) || !readNumber(pbm, at, ph) || at >= pbm.size()) {
    return fail(in, "not a binary PBM (P4) file");
  }
  ++at;  // the single white-space byte before the bits
  if (pw == 0 || ph == 0 || pw > Orvane::DjVu::JB2::kMaxBitmapSide || ph > Orvane::DjVu::JB2::kMaxBitmapSide) {
    return fail(in, "page size " + std::to_string(pw) + "x" + std::to_string(ph) + " outside 1..65535");
  }
  // Each PBM row is padded to whole bytes: a width of 10 gives a stride of 2.
  const size_t stride = (size_t(pw) + 7) / 8;
  // at is at most pbm.size() here, so the subtraction cannot wrap.
  if (pbm.size() - at < stride * ph) return fail(in, "pixel data ends early");
  // The output pixel count must stay below 2^31.
  if (uint64_t(w) * h >= (uint64_t(1) << 31)) return fail(outPath, "target too large");
  try {
    // PBM has 1 for black; packed masks have 1 for white.
    std::vector<uint8_t> packed(stride * ph);
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = uint8_t(~uint8_t(pbm[at + i]));
    Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Page> page = Orvane::DjVu::JB2::JB2Page::create(int32_t(pw), int32_t(ph));
    Orvane::DjVu::JB2::extractShapes(int32_t(pw), int32_t(ph), 1, int32_t(stride), packed.data(), nullptr, 0, 0,
                                     page.get());
    // The buffer starts all white, so renderMask draws the shapes over white.
    std::vector<uint8_t> grey(size_t(w) * h, kWhite);
    const Orvane::DjVu::JB2::Rect tile{0, 0, int32_t(w), int32_t(h)};
    // The last argument is true for "box" and false for "tent".
    page->renderMask(grey.data(), int32_t(w), kPhotometricGrey, &tile, w, h, false, argv[4][0] == 'b');
    const std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    FILE* f = std::fopen(outPath, "wb");
    if (!f) return fail(outPath, "cannot be written");
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
              std::fwrite(grey.data(), 1, grey.size(), f) == grey.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
      // A failed write removes the partial OUT before reporting the failure.
      std::remove(outPath);
      return fail(outPath, "cannot be written");
    }
  } catch (const Orvane::Exception& e) {
    // Exceptions from the toolkit are reported against the input file.
    return fail(in, e.what());
  }
  return 0;
}
