// Test helpers for the JB2 tests: masks, IFF bytes and the DjVu command-line oracles.
#include "jb2_test_util.h"
#include "../orv_baselib/orv_test_util.h"
#include "../support/oracle.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "jb2/jb2_classify.h"
#include "jb2/jb2_extract.h"

namespace jb2test {

// Packs the mask as the coder reads it: rows of stride() bytes, leftmost pixel in the high bit,
// ink as a 0 bit. Every byte starts as 0xFF and each ink pixel clears its bit; for x = 10 that is
// byte 1, bit 0x80 >> 2 = 0x20.
std::vector<uint8_t> Mask::packed() const {
  std::vector<uint8_t> out(size_t(stride()) * size_t(height), 0xFF);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (at(x, y)) out[size_t(y) * size_t(stride()) + size_t(x / 8)] &= uint8_t(~(0x80u >> (x & 7)));
    }
  }
  return out;
}

// Adds up the ink bytes, so the result counts ink pixels as long as each entry is 0 or 1.
size_t Mask::count() const {
  size_t n = 0;
  for (uint8_t v : ink) n += v;
  return n;
}

// Masks of different sizes give SIZE_MAX, so an equality check against 0 or a bound fails instead
// of comparing misaligned rows.
size_t countDifferences(const Mask& a, const Mask& b) {
  if (a.width != b.width || a.height != b.height) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.ink.size(); ++i) n += a.ink[i] != b.ink[i];
  return n;
}

void drawRect(Mask& m, int x, int y, int w, int h) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) m.at(i, j) = 1;
}

// Flips only interior pixels that lie on an edge of the clean mask, meaning they differ from their
// right or lower neighbour. Edges are read from `clean`, not `m`, so a flip never creates new
// edges for later pixels. A pixel flips when rnd.below(oneIn) gives 0.
Mask noisy(const Mask& clean, uint64_t seed, int oneIn) {
  Mask m = clean;
  Random rnd(seed);
  for (int y = 1; y + 1 < m.height; ++y) {
    for (int x = 1; x + 1 < m.width; ++x) {
      const bool edge = clean.at(x, y) != clean.at(x + 1, y) || clean.at(x, y) != clean.at(x, y + 1);
      if (edge && rnd.below(oneIn) == 0) m.at(x, y) ^= 1;
    }
  }
  return m;
}

// Ors the shapes' ink into `into` without clearing it first, and drops pixels that fall outside
// the mask, so callers start from a fresh Mask.
void renderShapes(const Orvane::DjVu::JB2::ShapeList& shapes, Mask& into) {
  for (const auto& s : shapes) {
    const Orvane::DjVu::JB2::ShapeBitmap& bm = *s->getBitmap();
    for (uint32_t r = 0; r < bm.height; ++r) {
      for (uint32_t c = 0; c < bm.width; ++c) {
        if (!bm.get(c, int32_t(r))) continue;
        const int x = s->getX() + int(c);
        const int y = s->getY() + int(r);
        if (x >= 0 && y >= 0 && x < into.width && y < into.height) into.at(x, y) = 1;
      }
    }
  }
}

// The same seed always gives the same glyphs, and textPage relies on that.
std::vector<Mask> glyphSet(uint64_t seed, int glyphSize, int glyphKinds) {
  Random rnd(seed);
  // Glyphs: random walks of a 2-pixel pen inside a glyphSize box, so each is one connected mark.
  std::vector<Mask> glyphs;
  for (int k = 0; k < glyphKinds; ++k) {
    Mask g(glyphSize, glyphSize);
    int x = rnd.below(glyphSize - 2), y = rnd.below(glyphSize - 2);
    // A walk has glyphSize * 3 steps plus a draw below glyphSize * 2.
    const int steps = glyphSize * 3 + rnd.below(glyphSize * 2);
    for (int s = 0; s < steps; ++s) {
      g.at(x, y) = g.at(x + 1, y) = g.at(x, y + 1) = g.at(x + 1, y + 1) = 1;
      x += rnd.below(3) - 1;
      y += rnd.below(3) - 1;
      // The pen corner is clamped to [0, glyphSize - 2] so the 2x2 stamp stays inside the box.
      x = x < 0 ? 0 : x > glyphSize - 2 ? glyphSize - 2 : x;
      y = y < 0 ? 0 : y > glyphSize - 2 ? glyphSize - 2 : y;
    }
    glyphs.push_back(g);
  }
  return glyphs;
}

Mask textPage(int width, int height, uint64_t seed, int glyphSize, int glyphKinds) {
  const std::vector<Mask> glyphs = glyphSet(seed, glyphSize, glyphKinds);
  // Layout uses seed + 1 so its draws are separate from the glyph draws.
  Random rnd(seed + 1);
  Mask page(width, height);
  // For glyphSize 18 a line is 27 pixels, which leaves room for the vertical jitter dy of 0 to 2.
  const int lineHeight = glyphSize * 3 / 2;
  for (int top = glyphSize; top + glyphSize < height - glyphSize; top += lineHeight) {
    int left = glyphSize + rnd.below(glyphSize);
    while (left + glyphSize < width - glyphSize) {
      if (rnd.below(7) == 0) {
        left += glyphSize;  // a space
        continue;
      }
      const Mask& g = glyphs[size_t(rnd.below(glyphKinds))];
      const int dy = rnd.below(3);
      for (int y = 0; y < glyphSize; ++y) {
        for (int x = 0; x < glyphSize; ++x) {
          if (g.at(x, y)) page.at(left + x, top + y + dy) = 1;
        }
      }
      // The advance is always at least glyphSize + 2, so neighbouring glyph boxes never touch on a
      // line.
      left += glyphSize + 2 + rnd.below(4);
    }
  }
  return page;
}

// Each page draws from one glyph set of 16-pixel glyphs. Glyph k goes to column k % 8 with a
// 29-pixel pitch and row k / 8 with a 36-pixel pitch, plus 0 to 3 pixels of jitter. Page p seeds
// its own draws with seed + 100 + p.
std::vector<Mask> pagesSharingGlyphs(int count, int width, int height, int perPage, int kinds, uint64_t seed) {
  constexpr int kGlyph = 16, kPerRow = 8;
  const std::vector<Mask> glyphs = glyphSet(seed, kGlyph, kinds);
  std::vector<Mask> pages;
  for (int p = 0; p < count; ++p) {
    Mask m(width, height);
    Random rnd(seed + 100 + uint64_t(p));
    for (int k = 0; k < perPage; ++k) {
      const Mask& g = glyphs[size_t(rnd.below(kinds))];
      const int ox = 4 + (k % kPerRow) * 29, oy = 6 + (k / kPerRow) * 36 + rnd.below(4);
      for (int y = 0; y < kGlyph; ++y)
        for (int x = 0; x < kGlyph; ++x)
          if (g.at(x, y)) m.at(ox + x, oy + y) = 1;
    }
    pages.push_back(m);
  }
  return pages;
}

// A leaf without data yields an empty string.
std::string payloadOf(Orvane::DjVu::Chunk* leaf) {
  Orvane::DjVu::Data* d = leaf->getData();
  return d ? std::string(reinterpret_cast<const char*>(d->getBuffer()), d->getSize()) : std::string();
}

// Writes an IFF chunk: the four-byte id, then the payload length big-endian, then the payload. An
// odd payload gets one zero pad byte that the length leaves out; a 5-byte payload gives id, 00 00
// 00 05, five bytes and a 0.
std::string chunk(const std::string& id, const std::string& payload) {
  std::string out = id;
  const uint32_t n = uint32_t(payload.size());
  out += char(n >> 24);
  out += char(n >> 16);
  out += char(n >> 8);
  out += char(n);
  out += payload;
  if (n & 1) out += '\0';
  return out;
}

// Width and height go high byte first, while dpi goes low byte first.
std::string infoChunk(int width, int height, int dpi) {
  std::string p;
  p += char(width >> 8);
  p += char(width);
  p += char(height >> 8);
  p += char(height);
  p += char(24);  // minor version
  p += char(0);   // major version
  p += char(dpi & 0xFF);
  p += char(dpi >> 8);
  p += char(22);  // gamma 2.2
  p += char(1);   // orientation flags
  return chunk("INFO", p);
}

// The FORM length covers the kind id and all chunks after the "AT&T" magic.
std::string form(const std::string& kind, const std::string& chunks) {
  return "AT&T" + chunk("FORM", kind + chunks);
}

std::string bytes(const Orvane::ByteArray& a) { return std::string(reinterpret_cast<const char*>(a.getBuffer()), a.getSize()); }

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(data.data(), std::streamsize(data.size()));
}

// A missing file reads as an empty string, which pbmMask turns into an empty Mask.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// When the tool is not available, returns empty output and reports -1 through exitCode. With
// exitCode given, the caller judges the status; without it, a nonzero exit is a test failure that
// carries the output.
std::string run(const std::string& tool, const std::string& args, int* exitCode) {
  if (!orv_test::requireTool(tool)) {
    if (exitCode) *exitCode = -1;
    return {};
  }
  const std::string cmd = tool + " " + args;
  std::string out;
  const int code = orv_test::runStatus(cmd, &out);
  if (exitCode) {
    *exitCode = code;
  } else if (code != 0) {
    ADD_FAILURE() << cmd << " exited " << code << ": " << out;
  }
  return out;
}

namespace {
// Reads a binary PNM header: magic, width, height, (maxval); returns the offset of the pixels.
size_t pnmHeader(const std::string& data, std::string& magic, int& width, int& height) {
  std::istringstream in(data);
  in >> magic >> width >> height;
  if (magic != "P4") {
    int maxval;
    in >> maxval;
  }
  // The extraction leaves the stream right after the last number, and + 1 skips the single
  // whitespace byte that precedes the raster.
  return size_t(in.tellg()) + 1;
}
}  // namespace

Mask pbmMask(const std::string& data) {
  std::string magic;
  int w = 0, h = 0;
  // Empty data, such as a tool that did not run, gives an empty Mask without adding a failure of
  // its own.
  if (data.empty()) return Mask();
  const size_t at = pnmHeader(data, magic, w, h);
  Mask m(w, h);
  const int stride = (w + 7) / 8;
  if (magic != "P4" || data.size() < at + size_t(stride) * size_t(h)) {
    ADD_FAILURE() << "not a binary PBM";
    return Mask();
  }
  for (int y = 0; y < h; ++y) {
    // PBM stores ink as a 1 bit, high bit first; packed() uses the inverse polarity.
    for (int x = 0; x < w; ++x) m.at(x, y) = (uint8_t(data[at + size_t(y) * size_t(stride) + size_t(x / 8)]) >> (7 - (x & 7))) & 1;
  }
  return m;
}

Mask ddjvuMask(const std::string& djvuPath, int page) {
  const std::string out = djvuPath + ".pbm";
  // Pages are numbered from 1. The output sits beside the input, so a second call for the same
  // file overwrites it.
  run("ddjvu", "-format=pbm -page=" + std::to_string(page) + " '" + djvuPath + "' '" + out + "'");
  const std::string data = readFile(out);
  return pbmMask(data);
}

Mask minidjvuMask(const std::string& djvuPath) {
  const std::string out = djvuPath + ".minidjvu.pbm";
  run("minidjvu", "'" + djvuPath + "' '" + out + "'");
  return pbmMask(readFile(out));
}

std::vector<uint8_t> ddjvuColour(const std::string& djvuPath, const std::string& mode, int& width, int& height) {
  // The mode is part of the output name, so colour renderings in different modes do not overwrite
  // each other.
  const std::string out = djvuPath + "." + mode + ".ppm";
  run("ddjvu", "-format=ppm -mode=" + mode + " '" + djvuPath + "' '" + out + "'");
  const std::string data = readFile(out);
  std::string magic;
  width = height = 0;
  if (data.empty()) return {};
  const size_t at = pnmHeader(data, magic, width, height);
  if (magic != "P6" || data.size() < at + size_t(width) * size_t(height) * 3) {
    ADD_FAILURE() << "ddjvu wrote no PPM";
    return {};
  }
  // Returns only the raster, three bytes per pixel in row order, without the header.
  return std::vector<uint8_t>(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + size_t(width) * size_t(height) * 3));
}

size_t wrongInkColours(const std::string& djvuPath, const Mask& m, const std::vector<uint8_t>& rgb) {
  int w = 0, h = 0;
  const std::vector<uint8_t> shown = ddjvuColour(djvuPath, "foreground", w, h);
  if (w != m.width || h != m.height) {
    ADD_FAILURE() << "ddjvu gave " << w << "x" << h << " for " << m.width << "x" << m.height;
    // A size mismatch counts every ink pixel as wrong.
    return m.count();
  }
  size_t wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!m.at(x, y)) continue;
      const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 3;
      bool off = false;
      // Only ink pixels are judged. A pixel is wrong when any channel differs from `rgb`, laid out
      // like the rendering, by more than 8.
      for (size_t c = 0; c < 3; ++c) off |= std::abs(int(shown[at + c]) - int(rgb[at + c])) > 8;
      wrong += off;
    }
  return wrong;
}

Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Dictionary> classifyGroup(const std::vector<Mask>& pages, int32_t policy,
                                                                Orvane::SimpleArray<Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Page>>& group) {
  using namespace Orvane::DjVu::JB2;
  // Pages are appended to `group` without clearing it, and each page's shapes are extracted into
  // the page just added.
  for (const Mask& m : pages) {
    group.add(JB2Page::create(m.width, m.height));
    const std::vector<uint8_t> packed = m.packed();
    extractShapes(m.width, m.height, 1, m.stride(), packed.data(), nullptr, 0, 0, group[group.getSize() - 1].get());
  }
  Orvane::AutoPtr<JB2Dictionary> dict = JB2Dictionary::create();
  // Uses 21 as the refinement threshold, the same value the policy tests use.
  generateSharedDictionary(group, dict.get(), policy, 21, false);
  return dict;
}

Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Encoder> groupOf(const std::vector<Mask>& pages, int32_t policy,
                                                       const std::vector<uint8_t>* rgb) {
  Orvane::DjVu::JB2::JB2Encoder::Params params;
  params.qualityPolicy = policy;
  Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Encoder> enc = Orvane::DjVu::JB2::JB2Encoder::create(&params);
  for (const Mask& m : pages) {
    const std::vector<uint8_t> packed = m.packed();
    // One `rgb` buffer with a row stride of width * 3 serves every page, so it must cover the
    // largest page.
    enc->addPage(packed.data(), m.stride(), 1, m.width, m.height, rgb ? rgb->data() : nullptr, m.width * 3, 0, nullptr);
  }
  return enc;
}

}  // namespace jb2test
