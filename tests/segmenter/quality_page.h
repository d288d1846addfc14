// A synthetic 300 dpi colour page for judging the segmenter: text rendered by ImageMagick on a paper gradient,
// a dark box with light text and a procedural photo, with the text's coverage as ground truth.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace segmenter_quality {

// 8.5 in × 300 dpi gives 2550 columns and 11 in × 300 dpi gives 3300 rows.
constexpr int32_t kPageWidth = 2550;  // letter size at 300 dpi
constexpr int32_t kPageHeight = 3300;

// Both ends are inside, so the box {100, 1500, 999, 1899} covers 900 × 400 pixels, and holds tests
// with <= on both sides.
struct Rect {
  int32_t x0, y0, x1, y1;  // inclusive
  bool holds(int32_t x, int32_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// A grey raster read from a binary PGM or PBM (black 0, white 255) or an RGB raster from a binary PPM.
struct Raster {
  // channels is 1 for PBM and PGM and 3 for PPM; pixels packs rows with no gap, width × channels
  // bytes each.
  int32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
};

inline Raster readPnm(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  Raster r;
  if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '4' && bytes[1] != '5' && bytes[1] != '6')) {
    throw std::runtime_error("not a binary PBM/PGM/PPM: " + path.string());
  }
  const bool bits = bytes[1] == '4';
  r.channels = bytes[1] == '6' ? 3 : 1;
  size_t pos = 2;
  // maxval starts at 255 because a PBM header has no maxval field, so a PBM always passes the
  // maxval check below.
  int32_t numbers[3] = {0, 0, 255};
  // PBM headers carry two numbers (width, height); PGM and PPM headers carry a third, maxval.
  for (int32_t k = 0; k < (bits ? 2 : 3); ++k) {
    int32_t& n = numbers[k];
    n = 0;
    // Skips whitespace and '#' comments, each of which runs to the end of its line, before the
    // next number.
    while (pos < bytes.size() && (isspace(uint8_t(bytes[pos])) || bytes[pos] == '#')) {
      if (bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else {
        ++pos;
      }
    }
    while (pos < bytes.size() && isdigit(uint8_t(bytes[pos]))) n = n * 10 + (bytes[pos++] - '0');
  }
  // Steps over the single whitespace byte that ends the header; the raster starts right after it.
  ++pos;
  r.width = numbers[0];
  r.height = numbers[1];
  // PBM rows are padded to whole bytes, so a width of 10 takes 2 bytes per row.
  const size_t rowBytes = bits ? (size_t(r.width) + 7) / 8 : size_t(r.width) * size_t(r.channels);
  const size_t need = rowBytes * size_t(r.height);
  // Only one byte per sample (maxval 255) is accepted; a short raster throws, and trailing bytes
  // are ignored.
  if (numbers[2] != 255 || bytes.size() < pos + need) throw std::runtime_error("bad PNM: " + path.string());
  if (!bits) {
    r.pixels.assign(bytes.begin() + ptrdiff_t(pos), bytes.begin() + ptrdiff_t(pos + need));
    return r;
  }
  r.pixels.resize(size_t(r.width) * size_t(r.height));
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(bytes.data()) + pos + size_t(y) * rowBytes;
    for (int32_t x = 0; x < r.width; ++x) {
      // Bits are read most significant first, so x = 0 is bit 7 of row[0]; a set bit (black)
      // becomes 0 and a clear one 255, matching the PGM convention of 0 for ink.
      r.pixels[size_t(y) * size_t(r.width) + size_t(x)] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
  }
  return r;
}

inline void writePpm(const std::filesystem::path& path, const std::vector<uint8_t>& rgb, int32_t w, int32_t h) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << w << " " << h << "\n255\n";
  f.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
}

// Any nonzero status from std::system throws, whether the shell failed to start or the command
// exited with an error.
inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed (is ImageMagick on PATH?): " + command);
}

// Renders lines of text, one label per line, as a grey image (0 ink) and returns it.
inline Raster renderLines(const std::filesystem::path& dir, const char* font, int32_t points,
                          const std::vector<std::string>& lines) {
  // Each line becomes its own label image, and -append stacks them top to bottom into one 8-bit
  // PGM named after the font.
  std::string cmd = "convert -background white -fill black -font " + std::string(font) + " -pointsize " +
                    std::to_string(points);
  for (const std::string& l : lines) cmd += " label:'" + l + "'";
  const std::filesystem::path out = dir / (std::string(font) + ".pgm");
  cmd += " -append -depth 8 '" + out.string() + "'";
  run(cmd);
  return readPnm(out);
}

// Smooth value noise: bilinear interpolation of a random lattice of the given period.
class ValueNoise {
 public:
  // The lattice holds w / period + 2 columns and h / period + 2 rows, so at() can read cell i + 1
  // and row j + 1 for any x < w and y < h; each value lies in [0, 1].
  ValueNoise(int32_t period, int32_t w, int32_t h, std::mt19937& rng)
      : period_(period), cols_(w / period + 2), lattice_(size_t(cols_) * size_t(h / period + 2)) {
    for (float& v : lattice_) v = float(rng() % 1000) / 999.0f;
  }
  float at(int32_t x, int32_t y) const {
    // For period 256 and x = 300: i = 1 and fx = 44 / 256 ≈ 0.17, and the result is bilinear in
    // the four lattice corners around the cell; coordinates must be non-negative.
    const int32_t i = x / period_, j = y / period_;
    const float fx = float(x % period_) / float(period_), fy = float(y % period_) / float(period_);
    const float* r0 = &lattice_[size_t(j) * size_t(cols_) + size_t(i)];
    const float* r1 = r0 + cols_;
    return (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
  }

 private:
  int32_t period_, cols_;
  std::vector<float> lattice_;
};

struct QualityPage {
  std::vector<uint8_t> rgb;       // kPageWidth × kPageHeight × 3
  std::vector<uint8_t> coverage;  // text coverage 0..255 (main text and box letters), 0 elsewhere
  // These are inclusive rectangles for the text block, the dark box and the photo; measure() sorts
  // pixels into them.
  Rect text{}, box{}, photo{};
};

// Builds the page, rendering its text with ImageMagick's convert in dir.
inline QualityPage makeQualityPage(const std::filesystem::path& dir) {
  const int32_t W = kPageWidth, H = kPageHeight;
  QualityPage p;
  p.rgb.resize(size_t(W) * size_t(H) * 3);
  p.coverage.assign(size_t(W) * size_t(H), 0);
  // The paper runs from (250, 240, 200) at the top (t = 0) to (170, 190, 230) at the bottom (t =
  // 1); the + 0.5f rounds to nearest.
  for (int32_t y = 0; y < H; ++y) {
    const float t = float(y) / float(H - 1);
    const uint8_t paper[3] = {uint8_t(250 - 80 * t + 0.5f), uint8_t(240 - 50 * t + 0.5f), uint8_t(200 + 30 * t + 0.5f)};
    uint8_t* row = &p.rgb[size_t(y) * size_t(W) * 3];
    for (int32_t x = 0; x < W; ++x) {
      row[3 * x] = paper[0];
      row[3 * x + 1] = paper[1];
      row[3 * x + 2] = paper[2];
    }
  }
  // Blends ink over the current pixel with weight cover / 255, rounded. For paper 250, ink 25 and
  // cover 128: (250·127 + 25·128 + 127) / 255 = 137. The pixel's coverage is overwritten with
  // cover.
  auto blend = [&](int32_t x, int32_t y, const uint8_t ink[3], uint8_t cover) {
    uint8_t* px = &p.rgb[(size_t(y) * size_t(W) + size_t(x)) * 3];
    for (int32_t c = 0; c < 3; ++c) px[c] = uint8_t((px[c] * (255 - cover) + ink[c] * cover + 127) / 255);
    p.coverage[size_t(y) * size_t(W) + size_t(x)] = cover;
  };

  // Main text: 24 lines of 42-point serif, alternately dark and dark red.
  const char* words[] = {"segmentation", "of", "scanned", "pages", "into", "foreground", "and", "background",
                         "layers", "keeps", "letters", "sharp", "while", "pictures", "stay", "smooth", "the",
                         "mask", "carries", "text", "lines", "marks", "quality", "ink", "paper"};
  // The fixed seed makes the words, the photo lattices, the grain and the dark details repeat on
  // every run; all of them draw from this one generator in order.
  std::mt19937 rng(7);
  std::vector<std::string> lines;
  for (int32_t i = 0; i < 24; ++i) {
    std::string l;
    while (l.size() < 70) l += std::string(words[rng() % 25]) + " ";
    lines.push_back(l);
  }
  const Raster text = renderLines(dir, "DejaVu-Serif", 42, lines);
  const int32_t tx = 100, ty = 100;
  // Assumes the 24 stacked labels share one height; y / lineHeight picks the line, and its parity
  // picks the ink.
  const int32_t lineHeight = text.height / 24;
  // The width is clipped to W − 2·tx, leaving a 100 px margin on each side; the height is not
  // clipped, but the blend loop stops at H.
  p.text = {tx, ty, tx + std::min(text.width, W - 2 * tx) - 1, ty + text.height - 1};
  const uint8_t inks[2][3] = {{25, 25, 35}, {120, 12, 12}};
  for (int32_t y = 0; y < text.height && ty + y < H; ++y) {
    for (int32_t x = 0; x < text.width && tx + x < W - tx; ++x) {
      // A white pixel of the rendered text gives cover 0 and is skipped; a black one gives cover
      // 255 and is pure ink.
      const uint8_t cover = uint8_t(255 - text.pixels[size_t(y) * size_t(text.width) + size_t(x)]);
      if (cover) blend(tx + x, ty + y, inks[(y / lineHeight) % 2], cover);
    }
  }

  // A 900 × 400 dark-blue box with light bold text.
  p.box = {100, 1500, 999, 1899};
  // The flat blue fill is painted first, so the light letters are blended over blue rather than
  // over paper.
  const uint8_t blue[3] = {20, 30, 110}, light[3] = {240, 235, 200};
  for (int32_t y = p.box.y0; y <= p.box.y1; ++y) {
    for (int32_t x = p.box.x0; x <= p.box.x1; ++x) {
      uint8_t* px = &p.rgb[(size_t(y) * size_t(W) + size_t(x)) * 3];
      px[0] = blue[0], px[1] = blue[1], px[2] = blue[2];
    }
  }
  const Raster bold = renderLines(dir, "DejaVu-Serif-Bold", 56, {"Light letters", "on a dark box", "stay ink"});
  // Letters start 60 px inside the box and are clipped 20 px from its far edges (x + 60 < 880, y +
  // 60 < 380).
  for (int32_t y = 0; y < bold.height && y + 60 < 400 - 20; ++y) {
    for (int32_t x = 0; x < bold.width && x + 60 < 900 - 20; ++x) {
      const uint8_t cover = uint8_t(255 - bold.pixels[size_t(y) * size_t(bold.width) + size_t(x)]);
      if (cover) blend(p.box.x0 + 60 + x, p.box.y0 + 60 + y, light, cover);
    }
  }

  // A 1200 × 1000 procedural photo: value noise of six octaves per channel, darker towards the bottom, grain,
  // and small hard-edged dark details.
  p.photo = {1250, 2150, 2449, 3149};
  // These sizes match the photo rectangle {1250, 2150, 2449, 3149}.
  const int32_t pw = 1200, ph = 1000;
  std::vector<ValueNoise> octaves[3];
  for (auto& ch : octaves) {
    // Periods 256, 128, …, 2 give eight lattices per channel, each drawing its values from rng in
    // turn.
    for (int32_t period = 256; period >= 2; period /= 2) ch.emplace_back(period, pw, ph, rng);
  }
  std::vector<uint8_t> photo(size_t(pw) * size_t(ph) * 3);
  for (int32_t y = 0; y < ph; ++y) {
    // shade falls from 1.45 at the top row to about 0.85 at the bottom, so the upper part can clip
    // to white.
    const float shade = 1.45f - 0.6f * float(y) / float(ph);
    for (int32_t x = 0; x < pw; ++x) {
      for (int32_t c = 0; c < 3; ++c) {
        // The octave weights are 0.5, 0.3, 0.18, …; dividing by their total keeps v / total within
        // [0, 1].
        float v = 0, weight = 0.5f, total = 0;
        for (const ValueNoise& n : octaves[c]) {
          v += weight * n.at(x, y);
          total += weight;
          weight *= 0.6f;
        }
        // The grain is a whole number from −40 to 40, and the result is clamped to 0..255.
        const float grain = float(int32_t(rng() % 81) - 40);
        const float value = (v / total) * 255.0f * shade + grain;
        photo[(size_t(y) * size_t(pw) + size_t(x)) * 3 + size_t(c)] = uint8_t(std::clamp(value, 0.0f, 255.0f));
      }
    }
  }
  for (int32_t k = 0; k < 300; ++k) {  // dark details of 3 to 14 pixels
    // s ranges over 3..14, and x0 and y0 stay below pw − s and ph − s, so each square lies wholly
    // inside the photo.
    const int32_t s = 3 + int32_t(rng() % 12), x0 = int32_t(rng() % uint32_t(pw - s)), y0 = int32_t(rng() % uint32_t(ph - s));
    for (int32_t y = y0; y < y0 + s; ++y) {
      for (int32_t x = x0; x < x0 + s; ++x) {
        uint8_t* px = &photo[(size_t(y) * size_t(pw) + size_t(x)) * 3];
        // Dividing every channel by 5 gives hard-edged dark squares; where squares overlap, the
        // pixels darken again.
        px[0] = px[0] / 5, px[1] = px[1] / 5, px[2] = px[2] / 5;
      }
    }
  }
  // Copies each photo row into the page at (photo.x0, photo.y0 + y).
  for (int32_t y = 0; y < ph; ++y) {
    std::copy_n(&photo[size_t(y) * size_t(pw) * 3], size_t(pw) * 3,
                &p.rgb[(size_t(p.photo.y0 + y) * size_t(W) + size_t(p.photo.x0)) * 3]);
  }
  return p;
}

// The page after a JPEG round trip at the given quality through ImageMagick.
inline std::vector<uint8_t> jpegRoundTrip(const std::filesystem::path& dir, const std::vector<uint8_t>& rgb,
                                          int32_t quality) {
  // The file names are fixed inside dir, so each call overwrites the files of the previous one.
  const std::filesystem::path in = dir / "page.ppm", jpg = dir / "page.jpg", out = dir / "page_back.ppm";
  writePpm(in, rgb, kPageWidth, kPageHeight);
  run("convert '" + in.string() + "' -quality " + std::to_string(quality) + " '" + jpg.string() + "'");
  run("convert '" + jpg.string() + "' -depth 8 '" + out.string() + "'");
  // Returns the bare pixels and takes for granted that the round trip keeps the kPageWidth ×
  // kPageHeight RGB shape.
  return readPnm(out).pixels;
}

}  // namespace segmenter_quality
