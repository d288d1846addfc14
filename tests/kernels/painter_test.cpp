// Flood-fill painter: connectivity, borders, box and count, a spiral, and a seed already of the new value.
#include "djv_painter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <queue>
#include <random>
#include <string>
#include <vector>

using BytePainter = Orvane::DjVu::ImageUtils::Painter<1, unsigned char>;

namespace {

// A plane from rows of characters: '#' is 0, '.' is 255.
struct Plane {
  int32_t w, h;
  std::vector<uint8_t> px;
  // Width comes from the first row; every row is assumed to be the same length.
  explicit Plane(std::vector<std::string> rows) : w(int32_t(rows[0].size())), h(int32_t(rows.size())) {
    for (const std::string& r : rows) {
      for (char c : r) px.push_back(c == '#' ? 0 : 255);
    }
  }
  Plane(int32_t w_, int32_t h_, uint8_t v) : w(w_), h(h_), px(size_t(w_) * h_, v) {}
};

struct Result {
  std::vector<uint8_t> px;
  int32_t minX, minY, maxX, maxY, count;
};

// Breadth-first fill of the seed's 4-connected region: the reference.
Result reference(Plane p, int32_t row, int32_t col, uint8_t value) {
  // The box starts at (w, h, 0, 0) so the first painted pixel sets it. Pixels are marked seen when
  // queued, so each is counted once. The target is the seed's original value, and neighbours are
  // taken only across edges, not corners.
  Result r{{}, p.w, p.h, 0, 0, 0};
  const uint8_t target = p.px[size_t(row * p.w + col)];
  std::queue<std::pair<int32_t, int32_t>> q;
  std::vector<bool> seen(p.px.size());
  q.push({col, row});
  seen[size_t(row * p.w + col)] = true;
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop();
    p.px[size_t(y * p.w + x)] = value;
    ++r.count;
    r.minX = std::min(r.minX, x), r.maxX = std::max(r.maxX, x), r.minY = std::min(r.minY, y), r.maxY = std::max(r.maxY, y);
    const int32_t d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (auto& e : d) {
      const int32_t nx = x + e[0], ny = y + e[1];
      if (nx < 0 || ny < 0 || nx >= p.w || ny >= p.h) continue;
      const size_t i = size_t(ny * p.w + nx);
      if (seen[i] || p.px[i] != target) continue;
      seen[i] = true;
      q.push({nx, ny});
    }
  }
  r.px = p.px;
  return r;
}

// Paints with a plane stride wider than the plane, so writes outside the width show up.
Result painted(const Plane& p, int32_t row, int32_t col, uint8_t value) {
  // Each row is followed by 3 guard bytes of 0x11. The Painter receives (buffer, stride, width,
  // height) and paint(row, col, value). Only width bytes per row are copied back, after the guards
  // are checked.
  const int32_t stride = p.w + 3;
  std::vector<uint8_t> buf(size_t(stride) * p.h, 0x11);
  for (int32_t y = 0; y < p.h; ++y) std::copy_n(&p.px[size_t(y * p.w)], p.w, &buf[size_t(y * stride)]);
  BytePainter painter(buf.data(), stride, p.w, p.h);
  painter.paint(row, col, value);
  Result r{{}, painter.minX, painter.minY, painter.maxX, painter.maxY, painter.paintedCount};
  for (int32_t y = 0; y < p.h; ++y) {
    r.px.insert(r.px.end(), &buf[size_t(y * stride)], &buf[size_t(y * stride + p.w)]);
    for (int32_t x = p.w; x < stride; ++x) EXPECT_EQ(buf[size_t(y * stride + x)], 0x11) << "wrote past the width";
  }
  return r;
}

void expectSame(const Result& got, const Result& want, const std::string& what) {
  // Pixels, count and all four box edges must match the breadth-first reference exactly.
  EXPECT_EQ(got.px, want.px) << what;
  EXPECT_EQ(got.count, want.count) << what;
  EXPECT_EQ(got.minX, want.minX) << what;
  EXPECT_EQ(got.minY, want.minY) << what;
  EXPECT_EQ(got.maxX, want.maxX) << what;
  EXPECT_EQ(got.maxY, want.maxY) << what;
}

}  // namespace

TEST(Painter, RegionsBoxesAndCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> rows;
    int32_t row, col;
    int32_t count, minX, minY, maxX, maxY;
  } cases[] = {
      {"isolated pixel", {".....", "..#..", "....."}, 1, 2, 1, 2, 1, 2, 1},
      {"corner contact is two regions", {"#....", ".#...", "....."}, 0, 0, 1, 0, 0, 0, 0},
      {"region touching every border", {"#####", "#...#", "#####"}, 0, 0, 12, 0, 0, 4, 2},
      {"white inside a ring stays apart", {"#####", "#...#", "#####"}, 1, 2, 3, 1, 1, 3, 1},
      {"U shape reached through the bottom", {"#.#.#", "#.#.#", "#####"}, 0, 0, 11, 0, 0, 4, 2},
      {"paper around shapes", {"..#..", ".###.", "..#.."}, 0, 0, 5, 0, 0, 1, 2},
  };
  // Expected counts are worked out by hand. The ring is the 5×3 border: 5 + 5 + 1 + 1 = 12. The U
  // holds 3 + 3 + 5 = 11 ink pixels. In the plus, the middle row splits the paper into a left half
  // of 5 pixels, with box x 0..1, y 0..2. Diagonal contact joins nothing.
  for (const Case& c : cases) {
    const Plane p(c.rows);
    const Result got = painted(p, c.row, c.col, 77);
    expectSame(got, reference(p, c.row, c.col, 77), c.what);
    EXPECT_EQ(got.count, c.count) << c.what;
    EXPECT_EQ(std::vector<int32_t>({got.minX, got.minY, got.maxX, got.maxY}),
              std::vector<int32_t>({c.minX, c.minY, c.maxX, c.maxY}))
        << c.what;
  }
}

TEST(Painter, MatchesBreadthFirstFillOnRandomPlanes) {
  std::mt19937 rng(21);
  // Planes of 1×1 up to 40×30 with about 55% ink. Value 128 differs from both 0 and 255, so
  // painted pixels never merge with unpainted ones.
  for (int trial = 0; trial < 40; ++trial) {
    Plane p(1 + int32_t(rng() % 40), 1 + int32_t(rng() % 30), 0);
    for (auto& v : p.px) v = uint8_t(rng() % 100 < 55 ? 0 : 255);
    const int32_t row = int32_t(rng() % uint32_t(p.h)), col = int32_t(rng() % uint32_t(p.w));
    expectSame(painted(p, row, col, 128), reference(p, row, col, 128), "trial " + std::to_string(trial));
  }
}

TEST(Painter, FillsASpiralCorridor) {
  // A one-pixel corridor winding inwards with one-pixel walls: every corridor pixel is painted, no wall.
  const int32_t n = 301;
  Plane p(n, n, 255);
  int32_t x = 0, y = 0, dir = 0, carved = 0;
  const int32_t dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
  auto open = [&](int32_t cx, int32_t cy) { return cx >= 0 && cy >= 0 && cx < n && cy < n && p.px[size_t(cy * n + cx)] == 255; };
  p.px[0] = 0;
  carved = 1;
  // The walker steps forward only while the next cell is open and the one after it is open or
  // outside. That leaves a one-pixel wall between passes. Two turns in a row without a step end
  // the carve.
  for (int turns = 0; turns < 2;) {
    const int32_t ax = x + 2 * dx[dir], ay = y + 2 * dy[dir];
    if (open(x + dx[dir], y + dy[dir]) && (open(ax, ay) || ax < 0 || ay < 0 || ax >= n || ay >= n) &&
        !(ax >= 0 && ay >= 0 && ax < n && ay < n && !open(ax, ay))) {
      x += dx[dir], y += dy[dir];
      p.px[size_t(y * n + x)] = 0;
      ++carved;
      turns = 0;
    } else {
      dir = (dir + 1) % 4;
      ++turns;
    }
  }
  // More than a third of the plane in one thin path gives the painter a single very long region to
  // follow.
  ASSERT_GT(carved, n * n / 3) << "the corridor should wind through the plane";
  const Result got = painted(p, 0, 0, 9);
  EXPECT_EQ(got.count, carved);
  expectSame(got, reference(p, 0, 0, 9), "spiral");
}

TEST(Painter, SeedAlreadyOfTheNewValueEndsAtOnce) {
  std::vector<uint8_t> zeros(size_t(64) * 64, 0);
  // The paint runs on its own thread so a hang can be caught. The expected box (64, 64, 0, 0) with
  // count 0 shows nothing was painted and the box kept its starting values.
  auto run = std::async(std::launch::async, [&] {
    BytePainter painter(zeros.data(), 64, 64, 64);
    painter.paint(1, 1, 0);
    return std::vector<int32_t>{painter.paintedCount, painter.minX, painter.minY, painter.maxX, painter.maxY};
  });
  if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "paint(1, 1, 0) on zeros did not return";
    // A still-running std::async task would block the future's destructor, so the process is ended
    // instead of returning.
    std::_Exit(1);
  }
  EXPECT_EQ(run.get(), (std::vector<int32_t>{0, 64, 64, 0, 0}));
  EXPECT_EQ(zeros, std::vector<uint8_t>(size_t(64) * 64, 0));
}

TEST(Painter, KeepsWorkingAcrossPaints) {
  // One painter, several regions of a plane: each paint reports its own box and count.
  Plane p({"##..#", "##..#", ".....", "#.###"});
  std::vector<uint8_t> buf = p.px;
  BytePainter painter(buf.data(), p.w, p.w, p.h);
  // The 2×2 block at the top left gives 4. Seed (3, 4) takes row 3's "###" at x 2..4 (3 pixels).
  // Seed (0, 4) takes column 4's rows 0..1 (2). Each call's count and box cover only that call's
  // region.
  painter.paint(0, 0, 100);
  EXPECT_EQ(painter.paintedCount, 4);
  EXPECT_EQ(painter.maxX, 1);
  painter.paint(3, 4, 100);
  EXPECT_EQ(painter.paintedCount, 3);
  EXPECT_EQ(std::vector<int32_t>({painter.minX, painter.minY, painter.maxX, painter.maxY}),
            std::vector<int32_t>({2, 3, 4, 3}));
  painter.paint(0, 4, 100);
  EXPECT_EQ(painter.paintedCount, 2);
}
