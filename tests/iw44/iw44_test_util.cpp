// Helpers of the IW44 tests.
#include "iw44_test_util.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "chunkmanager/chunk.h"
#include "orv_stream.h"
#include "../orv_baselib/orv_test_util.h"

namespace iw44test {

using Orvane::DjVu::IW44::IW44Encoder;

// Indexed by intent with no range check, so only intents 0 to 5 may be passed.
const char* chunkId(int intent) {
  static const char* const kIds[] = {"IW44", "BG44", "FG44", "PM44", "BM44", "TH44"};
  return kIds[intent];
}

// Calls encode until it answers false; a call that wrote 0 bytes adds no chunk, so an empty last
// answer is dropped while its false still ends the loop.
std::vector<Chunk> encodeLayer(const uint8_t* pixels, int stride, int photometric, int width, int height,
                               const IW44Encoder::Params& params) {
  Orvane::AutoPtr<IW44Encoder> encoder = IW44Encoder::create(pixels, stride, photometric, width, height, params);
  std::vector<Chunk> chunks;
  for (;;) {
    Chunk chunk;
    uint32_t bytes = 0;
    const bool more = encodeNext(*encoder, chunkId(params.intent), &chunk, &bytes);
    if (bytes) {
      EXPECT_EQ(bytes, chunk.data.size()) << "bytesOut of chunk " << chunks.size() + 1;
      chunks.push_back(std::move(chunk));
    }
    if (!more) break;
  }
  return chunks;
}

// A fresh MemoryStorage per call makes the chunk hold only this call's bytes; bytes goes straight
// to encode, which the tests also call with null.
bool encodeNext(IW44Encoder& encoder, const char* id, Chunk* chunk, uint32_t* bytes) {
  Orvane::AutoPtr<Orvane::MemoryStorage> storage = Orvane::MemoryStorage::create();
  const bool more = encoder.encode(storage.get(), bytes);
  const Orvane::ByteArray& a = storage->getArray();
  // The id is the one the caller passes, not one the encoder picks.
  chunk->id = id;
  chunk->data.assign(a.getBuffer(), a.getBuffer() + a.getSize());
  return more;
}

std::vector<Chunk> encodeImage(const Image& image, int photometric, const IW44Encoder::Params& params) {
  return encodeLayer(image.pixels.data(), image.stride(), photometric, image.width, image.height, params);
}

// A leaf without data gives a chunk holding just its id.
Chunk chunkOf(Orvane::DjVu::Chunk* leaf) {
  Chunk chunk;
  chunk.id = leaf->getId().c_str();
  if (Orvane::DjVu::Data* d = leaf->getData()) chunk.data.assign(d->getBuffer(), d->getBuffer() + d->getSize());
  return chunk;
}

// Loops until encodeChunk returns null; each leaf must be a ChunkEncoded and carry the id of the
// intent, else the test fails while collection goes on.
std::vector<Chunk> encodeImageChunks(const Image& image, int photometric, const IW44Encoder::Params& params) {
  Orvane::AutoPtr<IW44Encoder> encoder =
      IW44Encoder::create(image.pixels.data(), image.stride(), photometric, image.width, image.height, params);
  std::vector<Chunk> chunks;
  while (Orvane::AutoPtr<Orvane::DjVu::Chunk> leaf = encoder->encodeChunk()) {
    EXPECT_TRUE(dynamic_cast<Orvane::DjVu::ChunkEncoded*>(leaf.get())) << "chunk " << chunks.size() + 1;
    chunks.push_back(chunkOf(leaf.get()));
    EXPECT_EQ(chunks.back().id, chunkId(params.intent)) << "chunk " << chunks.size();
  }
  return chunks;
}

namespace {

// Most significant byte first: 0x0102 is written as 00 00 01 02.
void putBE32(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// Id, big-endian length of the data without padding, the data, then one zero byte for an odd size
// so the next chunk starts on an even offset; 5 data bytes record length 5 and take 6.
void putChunk(Bytes& out, const std::string& id, const Bytes& data) {
  out.insert(out.end(), id.begin(), id.end());
  putBE32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

uint32_t getBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

// The FORM length counts the form type and every padded chunk, but not the "AT&T" and "FORM"
// markers or the length field itself.
void writeForm(const std::string& path, const std::string& form, const std::vector<Chunk>& chunks) {
  Bytes body(form.begin(), form.end());
  for (const Chunk& c : chunks) putChunk(body, c.id, c.data);
  Bytes file = {'A', 'T', '&', 'T', 'F', 'O', 'R', 'M'};
  putBE32(file, uint32_t(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  ASSERT_TRUE(f.good()) << "cannot write " << path;
}

// INFO comes before the layer chunks; width and height take two big-endian bytes each, while the
// resolution is stored low byte first, so 300 = 0x012C becomes 2C 01.
void writeSinglePage(const std::string& path, int width, int height, const std::vector<Chunk>& chunks) {
  constexpr int kDpi = 300;
  constexpr uint8_t kInfoMinor = 24, kInfoMajor = 0, kGamma = 22, kFlags = 1;
  Bytes info = {uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height), kInfoMinor, kInfoMajor,
                uint8_t(kDpi & 0xFF), uint8_t(kDpi >> 8), kGamma, kFlags};
  std::vector<Chunk> all = {Chunk{"INFO", info}};
  all.insert(all.end(), chunks.begin(), chunks.end());
  writeForm(path, "DJVU", all);
}

// Each line runs from "IW4 data #" to its newline with trailing whitespace dropped; the search
// resumes at that newline, so each line is taken once.
std::vector<std::string> dumpedIw4Lines(const std::string& path) {
  std::string text;
  EXPECT_EQ(run("djvudump " + quote(path), &text), 0) << text;
  std::vector<std::string> found;
  size_t pos = 0;
  while ((pos = text.find("IW4 data #", pos)) != std::string::npos) {
    // A last line without a newline gives npos, which min clamps to the end of the text.
    const size_t end = std::min(text.find('\n', pos), text.size());
    size_t last = end;
    while (last > pos && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    found.push_back(text.substr(pos, last - pos));
    pos = end;
  }
  return found;
}

std::string quote(const std::string& s) { return orv_test::shellQuote(s); }

int run(const std::string& command, std::string* output) { return orv_test::runStatus(command, output); }

// Writes the image beside the page with ".pnm" appended and adds -format=pnm only when extra names
// no format; error gets ddjvu's output even on success, and false comes from a failing ddjvu or a
// file readPnm can't read.
bool decodeWithDdjvu(const std::string& djvu, Image* out, const std::string& extra, std::string* error) {
  const std::string pnm = djvu + ".pnm";
  std::string text;
  const std::string format = extra.find("-format=") == std::string::npos ? "-format=pnm " : "";
  const int rc = run("ddjvu " + format + extra + " " + quote(djvu) + " " + quote(pnm), &text);
  if (error) *error = text;
  if (rc != 0) return false;
  *out = readPnm(pnm);
  return out->width > 0;
}

bool decodePage(const TempDir& dir, int width, int height, const std::vector<Chunk>& chunks, Image* out,
                const std::string& extra, std::string* error) {
  // The same page.djvu name is used each time, so every call overwrites the previous page in dir.
  const std::string page = dir.file("page.djvu");
  writeSinglePage(page, width, height, chunks);
  return decodeWithDdjvu(page, out, extra, error);
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Image readPnm(const std::string& path) {
  Image img;
  const Bytes b = readFile(path);
  size_t pos = 0;
  // Skips whitespace and "#" comments up to the end of their line, then collects one run of
  // non-space bytes; at the end of the file it returns an empty string.
  auto token = [&]() -> std::string {
    while (pos < b.size()) {
      if (b[pos] == '#') {
        while (pos < b.size() && b[pos] != '\n') ++pos;
      } else if (isspace(b[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    std::string t;
    while (pos < b.size() && !isspace(b[pos])) t += char(b[pos++]);
    return t;
  };
  const std::string magic = token();
  // Anything but binary grey (P5) or colour (P6) returns the default Image.
  if (magic != "P5" && magic != "P6") return img;
  img.channels = magic == "P5" ? 1 : 3;
  img.width = std::atoi(token().c_str());
  img.height = std::atoi(token().c_str());
  const int maxval = std::atoi(token().c_str());
  // Steps over the single whitespace byte after maxval; the pixels begin right after it.
  ++pos;
  const size_t size = size_t(img.width) * img.height * img.channels;
  // Another depth or a file too short for the pixels gives an empty Image, which decodeWithDdjvu
  // treats as failure through its zero width.
  if (maxval != 255 || pos + size > b.size()) return Image();
  img.pixels.assign(b.begin() + ptrdiff_t(pos), b.begin() + ptrdiff_t(pos + size));
  return img;
}

void writePnm(const std::string& path, const Image& image) {
  std::ofstream f(path, std::ios::binary);
  f << (image.channels == 1 ? "P5" : "P6") << "\n" << image.width << " " << image.height << "\n255\n";
  f.write(reinterpret_cast<const char*>(image.pixels.data()), std::streamsize(image.pixels.size()));
  ASSERT_TRUE(f.good()) << "cannot write " << path;
}

// Accepts files with or without the "AT&T" prefix; the FORM length, clipped to the file size,
// bounds the walk.
std::vector<Chunk> readChunks(const Bytes& file) {
  std::vector<Chunk> chunks;
  size_t pos = 0;
  if (file.size() >= 4 && std::memcmp(file.data(), "AT&T", 4) == 0) pos = 4;
  if (file.size() < pos + 12 || std::memcmp(file.data() + pos, "FORM", 4) != 0) return chunks;
  const size_t end = std::min(file.size(), pos + 8 + getBE32(file.data() + pos + 4));
  // 12 steps over "FORM", its length and the four-byte form type.
  pos += 12;
  while (pos + 8 <= end) {
    Chunk c;
    c.id.assign(reinterpret_cast<const char*>(file.data() + pos), 4);
    const size_t size = getBE32(file.data() + pos + 4);
    pos += 8;
    // A chunk whose length runs past the end stops the walk, keeping the chunks read before it.
    if (pos + size > end) break;
    c.data.assign(file.begin() + ptrdiff_t(pos), file.begin() + ptrdiff_t(pos + size));
    chunks.push_back(std::move(c));
    // Odd sizes skip the pad byte that putChunk adds.
    pos += size + (size & 1);
  }
  return chunks;
}

// Gives 0 for a size mismatch or empty images and 99 for identical ones, so identical images clear
// any threshold the tests use; a mean squared error of 1 gives 10·log10(65025) ≈ 48.1.
double psnr(const Image& a, const Image& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.channels, b.channels);
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const double d = double(a.pixels[i]) - double(b.pixels[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.pixels.size()) / sum);
}

// Grey input comes back unchanged; colour uses the BT.601 weights, rounded to the nearest level.
Image lumaOf(const Image& rgb) {
  if (rgb.channels == 1) return rgb;
  Image y = Image::blank(rgb.width, rgb.height, 1);
  for (size_t i = 0; i < y.pixels.size(); ++i) {
    const uint8_t* p = &rgb.pixels[3 * i];
    y.pixels[i] = uint8_t(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
  }
  return y;
}

double lumaPsnr(const Image& a, const Image& b) { return psnr(lumaOf(a), lumaOf(b)); }

Image toGrey(const Image& rgb) { return lumaOf(rgb); }

namespace {

// xorshift32: the same numbers on every machine.
struct Random {
  uint32_t s;
  // A zero seed becomes 1 because xorshift maps 0 to 0 forever.
  explicit Random(uint32_t seed) : s(seed ? seed : 1) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // Keeps the low 24 bits, giving values in [0, 1) in steps of 2^-24.
  double unit() { return double(next() & 0xFFFFFF) / double(0x1000000); }
};

// Smooth value noise: random values on a grid of `cell` pixels, interpolated with a smoothstep.
std::vector<double> valueNoise(int width, int height, int cell, Random& rnd) {
  // Two extra grid cells each way keep gx + 1 and gy + 1 inside for the last pixels; width 7 with
  // cell 160 gives gw 2.
  const int gw = width / cell + 2, gh = height / cell + 2;
  std::vector<double> grid(size_t(gw) * gh);
  for (double& g : grid) g = rnd.unit();
  std::vector<double> out(size_t(width) * height);
  for (int y = 0; y < height; ++y) {
    const int gy = y / cell;
    double fy = double(y % cell) / cell;
    // Smoothstep 3t² − 2t³ flattens the blend near grid points so the noise has no visible
    // creases.
    fy = fy * fy * (3 - 2 * fy);
    for (int x = 0; x < width; ++x) {
      const int gx = x / cell;
      double fx = double(x % cell) / cell;
      fx = fx * fx * (3 - 2 * fx);
      const double a = grid[size_t(gy) * gw + gx], b = grid[size_t(gy) * gw + gx + 1];
      const double c = grid[size_t(gy + 1) * gw + gx], d = grid[size_t(gy + 1) * gw + gx + 1];
      out[size_t(y) * width + x] = (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
    }
  }
  return out;
}

}  // namespace

Image photoLike(int width, int height, uint32_t seed) {
  Random rnd(seed);
  Image img = Image::blank(width, height, 3);
  std::vector<double> field[3];
  for (int ch = 0; ch < 3; ++ch) {
    field[ch].assign(size_t(width) * height, 0.0);
    double amp = 0.5;
    // Six octaves, cells 160, 80, 40, 20, 10 and 5, each adding finer noise at 0.55 times the
    // previous amplitude, starting from 0.5.
    for (int cell = 160; cell >= 5; cell /= 2, amp *= 0.55) {
      const std::vector<double> n = valueNoise(width, height, cell, rnd);
      for (size_t i = 0; i < n.size(); ++i) field[ch][i] += amp * n[i];
    }
  }
  struct Disc {
    double x, y, r;
    uint8_t c[3];
  };
  std::vector<Disc> discs;
  // Twelve discs with radius from 8 up to 8 + width/8; inside one, a pixel becomes three parts
  // disc colour to one part its own, with overlapping discs applied in turn.
  for (int i = 0; i < 12; ++i) {
    discs.push_back({rnd.unit() * width, rnd.unit() * height, 8 + rnd.unit() * width / 8,
                     {uint8_t(rnd.next()), uint8_t(rnd.next()), uint8_t(rnd.next())}});
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t i = size_t(y) * width + x;
      uint8_t* p = &img.pixels[3 * i];
      for (int ch = 0; ch < 3; ++ch) {
        // Adds integer noise from −4 to 4 per channel before clamping to 0..255.
        const double v = field[ch][i] * 255.0 + (double(rnd.next() % 9) - 4.0);
        p[ch] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
      }
      for (const Disc& d : discs) {
        if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) < d.r * d.r) {
          for (int ch = 0; ch < 3; ++ch) p[ch] = uint8_t((p[ch] + 3 * d.c[ch]) / 4);
        }
      }
    }
  }
  return img;
}

Image greyPattern(int width, int height, uint32_t seed) {
  Random rnd(seed);
  Image img = Image::blank(width, height, 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t i = size_t(y) * width + x;
      int v;
      // Bands 3 pixels wide and 5 high cycle through four patterns along both diagonals.
      switch ((x / 3 + y / 5) % 4) {
        case 0: v = int((i * 7) % 256); break;             // every level in turn
        case 1: v = (x + y) & 1 ? 255 : 0; break;          // extremes side by side
        case 2: v = int(rnd.next() % 256); break;          // noise
        default: v = (x * 255) / std::max(1, width - 1); break;  // ramp
      }
      img.pixels[i] = uint8_t(v);
    }
  }
  // Forces the first pixel to 255 and the last to 0 so every layer holds both extremes; a 1x1
  // layer ends at 0 since both are the same pixel.
  if (!img.pixels.empty()) {
    img.pixels[0] = 255;
    img.pixels.back() = 0;
  }
  return img;
}

}  // namespace iw44test
