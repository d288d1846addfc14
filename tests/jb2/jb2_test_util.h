// Test helpers: masks, DjVu file bytes built chunk by chunk, and the ddjvu/djvm oracles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "chunkmanager/chunk.h"
#include "jb2/jb2_encoder.h"
#include "jb2/jb2_shape.h"

namespace jb2test {

using orv_test::TempDir;

// A bitonal page, one byte per pixel, 1 = ink.
struct Mask {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> ink;
  Mask() = default;
  Mask(int w, int h) : width(w), height(h), ink(size_t(w) * size_t(h), 0) {}
  uint8_t& at(int x, int y) { return ink[size_t(y) * size_t(width) + size_t(x)]; }
  uint8_t at(int x, int y) const { return ink[size_t(y) * size_t(width) + size_t(x)]; }
  bool operator==(const Mask&) const = default;
  // Packed form of the converters: (width + 7) / 8 bytes a row, MSB first, 1 = white.
  std::vector<uint8_t> packed() const;
  int stride() const { return (width + 7) / 8; }
  size_t count() const;
};

// Pixels where a and b differ.
size_t countDifferences(const Mask& a, const Mask& b);

// Sets the pixels of a w x h rectangle at (x, y).
void drawRect(Mask& m, int x, int y, int w, int h);
// Noise that lossy policies remove: single pixels stuck on and bitten off glyph edges, about one edge
// pixel in oneIn.
Mask noisy(const Mask& clean, uint64_t seed, int oneIn = 40);

// Draws every shape (copies through their references) as the reader places them.
void renderShapes(const Orvane::DjVu::JB2::ShapeList& shapes, Mask& into);

// A small deterministic generator.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return uint32_t(state >> 11);
  }
  int below(int n) { return int(next() % uint32_t(n)); }
};

// Connected glyphs of glyphSize x glyphSize: random walks of a 2-pixel pen.
std::vector<Mask> glyphSet(uint64_t seed, int glyphSize, int glyphKinds);

// A text-like page: rows of glyphs drawn from a small set of shapes, with optional noise.
Mask textPage(int width, int height, uint64_t seed, int glyphSize = 20, int glyphKinds = 40);

// `count` pages of width x height, each holding `perPage` glyphs (16 x 16) drawn from one set of
// `kinds` glyphs, in rows of 8 with a little vertical jitter: a group whose pages share shapes.
std::vector<Mask> pagesSharingGlyphs(int count, int width, int height, int perPage, int kinds, uint64_t seed);

// One dictionary group of `pages` (packed masks) under `policy`, each page with the same RGB image
// `rgb` (width * 3 bytes a row) when given.
Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Encoder> groupOf(const std::vector<Mask>& pages, int32_t policy,
                                                       const std::vector<uint8_t>* rgb = nullptr);

// Extracts the shapes of `pages` (packed masks) into `group`, one JB2Page each, and classifies them
// into one shared dictionary under `policy` as the encoder's dictionary group does (refinement
// threshold 21, shapes left unsorted); returns the dictionary.
Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Dictionary> classifyGroup(const std::vector<Mask>& pages, int32_t policy,
                                                                Orvane::SimpleArray<Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Page>>& group);

// The payload bytes of a chunk-tree leaf ("" when it has none).
std::string payloadOf(Orvane::DjVu::Chunk* leaf);

// IFF bytes.
std::string chunk(const std::string& id, const std::string& payload);
std::string infoChunk(int width, int height, int dpi = 300);
// "AT&T" + FORM:<kind> around the chunks.
std::string form(const std::string& kind, const std::string& chunks);
std::string bytes(const Orvane::ByteArray& a);

void writeFile(const std::string& path, const std::string& data);
std::string readFile(const std::string& path);

// Runs a command line through the shell; fails the test (with the command's output) on a non-zero exit
// or when the tool is not on PATH. Returns its standard output and error.
std::string run(const std::string& tool, const std::string& args, int* exitCode = nullptr);

// The pixels of a binary PBM (P4), 1 = black = ink; fails the test and gives an empty mask otherwise.
Mask pbmMask(const std::string& data);
// Decodes page (1-based) of a DjVu file with ddjvu as a mask.
Mask ddjvuMask(const std::string& djvuPath, int page = 1);
// Decodes a single-page DjVu file with minidjvu, a reader of its own, as a mask.
Mask minidjvuMask(const std::string& djvuPath);
// Decodes with ddjvu -format=ppm and the given mode ("foreground", "color"): RGB bytes.
std::vector<uint8_t> ddjvuColour(const std::string& djvuPath, const std::string& mode, int& width, int& height);
// Ink pixels of m whose colour under ddjvu -mode=foreground is off by more than 8 in a channel from
// the RGB image (every ink pixel when ddjvu gives another size).
size_t wrongInkColours(const std::string& djvuPath, const Mask& m, const std::vector<uint8_t>& rgb);

}  // namespace jb2test
