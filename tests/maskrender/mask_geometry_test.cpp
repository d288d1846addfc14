// The geometry of a shrink, checked against its definition (output pixel k of a side covers the page from
// k × scale to (k + 1) × scale): the weights of every output column and row add up to that footprint and stay
// on the page pixels it touches, every page row the tile needs is planned once, and the last output rows take
// the last-row branch exactly when their footprint reaches the page's last row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "djv_maskscaling_geometry.h"

namespace {

using _Orv_Internal_NS_::maskscaling::columnWeights;
using _Orv_Internal_NS_::maskscaling::pageColumns;
using _Orv_Internal_NS_::maskscaling::RowPlan;
using _Orv_Internal_NS_::maskscaling::ShareMap;

struct Case {
  const char* what;
  uint32_t pageWidth, pageHeight, targetWidth, targetHeight;
  uint32_t x, y, width, height;  // the tile, in target pixels
  bool tent;
};

const Case kCases[] = {
    {"a text page to a quarter, box", 2550, 3300, 637, 825, 0, 0, 637, 825, false},
    {"a text page to a quarter, tent", 2550, 3300, 637, 825, 0, 0, 637, 825, true},
    {"an odd scale, a tile inside the target, tent", 1001, 777, 333, 250, 100, 60, 50, 40, true},
    {"the tile at the bottom right corner, box", 1001, 777, 333, 250, 300, 200, 33, 50, false},
    {"the tile at the bottom right corner, tent", 1001, 777, 333, 250, 300, 200, 33, 50, true},
    {"one row at the top, tent", 1001, 777, 333, 250, 0, 0, 333, 1, true},
    {"one column at the right edge, box", 1001, 777, 333, 250, 332, 0, 1, 250, false},
    {"just below the page size: one or two page pixels an output pixel, box", 100, 100, 99, 99, 0, 0, 99, 99, false},
    {"just below the page size, tent", 100, 100, 99, 99, 0, 0, 99, 99, true},
    {"a whole page into one pixel, box", 50, 50, 1, 1, 0, 0, 1, 1, false},
    {"a whole page into one pixel, tent", 50, 50, 1, 1, 0, 0, 1, 1, true},
    {"71 page pixels an output pixel, box", 5000, 4000, 70, 56, 0, 0, 70, 56, false},
    {"71 page pixels an output pixel, a tile from the middle down, tent", 5000, 4000, 70, 56, 13, 20, 40, 36, true},
};

// Where output pixel k's footprint starts, in page pixels, as the shrink computes it.
double boundary(uint32_t k, float scale) { return double(float(k) * scale); }

// The weights of an output pixel may differ from its footprint by the rounding of a few floats.
double tolerance(double footprint) { return 1e-5 * (footprint > 1.0 ? footprint : 1.0); }

// Page pixels the footprint [from, to) of an output pixel may weigh: those it touches, and for the tent the
// pixel after them (its samples sit at the pixels' left edges).
struct Reach {
  uint64_t first, last;
};
Reach reachOf(double from, double to, bool tent) {
  return {uint64_t(std::floor(from)), uint64_t(std::floor(to)) + (tent ? 1u : 0u)};
}

TEST(MaskGeometry, ColumnWeightsCoverEachFootprint) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const float scale = float(c.pageWidth) / float(c.targetWidth);
    const auto columns = pageColumns(c.x, c.width, scale);
    const auto weights = columnWeights(c.x, c.width, scale, c.tent);
    const ShareMap shares(weights.getBuffer(), c.width, columns.pixels, c.tent);
    std::vector<double> sum(c.width, 0.0);
    std::vector<uint64_t> first(c.width, UINT64_MAX), last(c.width, 0);
    for (uint64_t p = 0; p < columns.pixels; ++p) {
      for (const auto* s = shares.begin(p); s != shares.end(p); ++s) {
        ASSERT_LT(s->column, c.width) << "pixel " << p;
        EXPECT_GT(s->weight, 0.0f) << "pixel " << p << " column " << s->column;
        EXPECT_TRUE(s == shares.begin(p) || s->column > (s - 1)->column) << "pixel " << p << ": columns out of order";
        sum[s->column] += s->weight;
        const uint64_t at = columns.first + p;
        first[s->column] = std::min(first[s->column], at);
        last[s->column] = std::max(last[s->column], at);
      }
    }
    for (uint32_t k = 0; k < c.width; ++k) {
      const double from = boundary(c.x + k, scale), to = boundary(c.x + k + 1, scale);
      EXPECT_NEAR(sum[k], to - from, tolerance(to - from)) << "column " << k;
      const Reach reach = reachOf(from, to, c.tent);
      EXPECT_GE(first[k], reach.first) << "column " << k;
      EXPECT_LE(last[k], reach.last) << "column " << k;
    }
  }
}

TEST(MaskGeometry, RowPlanCoversEachFootprintOnce) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const float scale = float(c.pageHeight) / float(c.targetHeight);
    const RowPlan plan(c.y, c.height, c.pageHeight, scale, c.tent);
    ASSERT_LE(plan.first(), plan.end());
    EXPECT_LE(plan.end(), c.pageHeight) << "a planned row past the page";

    // The output rows filtered in full: the tile's rows up to the first whose footprint reaches the last page
    // row, which takes the last-row branch from the page row of its top boundary alone.
    uint32_t outs = 0;
    while (outs < c.height && std::floor(boundary(c.y + outs + 1, scale)) + 1 < c.pageHeight) ++outs;
    EXPECT_EQ(plan.outs(), outs);
    EXPECT_EQ(plan.hasLast(), outs < c.height);
    if (plan.hasLast()) {
      EXPECT_EQ(plan.lastOut(), outs);
      EXPECT_EQ(plan.lastRow(), uint32_t(boundary(c.y + outs, scale)));
      EXPECT_LT(plan.lastRow(), plan.end());
    }

    // Each page row lists an output row at most once, in output row order; the rows each output row weighs
    // are those its footprint reaches, and their weights add up to the footprint.
    std::vector<double> sum(plan.outs(), 0.0);
    std::vector<uint32_t> first(plan.outs(), UINT32_MAX), last(plan.outs(), 0);
    std::vector<bool> needed(plan.end() - plan.first(), false);
    for (uint32_t r = plan.first(); r < plan.end(); ++r) {
      for (const RowPlan::Share* s = plan.begin(r); s != plan.end(r); ++s) {
        ASSERT_LT(s->out, plan.outs()) << "page row " << r;
        EXPECT_TRUE(s == plan.begin(r) || s->out > (s - 1)->out) << "page row " << r << ": output rows out of order";
        EXPECT_GE(s->weight, 0.0f) << "page row " << r;
        sum[s->out] += s->weight;
        first[s->out] = std::min(first[s->out], r);
        last[s->out] = std::max(last[s->out], r);
        needed[r - plan.first()] = true;
      }
    }
    if (plan.hasLast()) needed[plan.lastRow() - plan.first()] = true;
    for (uint32_t r = plan.first(); r < plan.end(); ++r) {
      EXPECT_TRUE(needed[r - plan.first()]) << "page row " << r << " is drawn for no output row";
    }
    for (uint32_t k = 0; k < plan.outs(); ++k) {
      const double from = boundary(c.y + k, scale), to = boundary(c.y + k + 1, scale);
      EXPECT_NEAR(sum[k], to - from, tolerance(to - from)) << "output row " << k;
      const Reach reach = reachOf(from, to, c.tent);
      EXPECT_GE(first[k], reach.first) << "output row " << k;
      EXPECT_LE(last[k], reach.last) << "output row " << k;
      EXPECT_EQ(plan.firstRowOf(k), first[k]) << "output row " << k;
      EXPECT_EQ(plan.lastRowOf(k), last[k]) << "output row " << k;
    }

    // The output rows open at any page row fit the accumulators (row k takes accumulator k mod slots).
    for (uint32_t r = plan.first(); r < plan.end(); ++r) {
      uint32_t open = 0;
      for (uint32_t k = 0; k < plan.outs(); ++k) open += plan.firstRowOf(k) <= r && r <= plan.lastRowOf(k);
      EXPECT_LE(open, plan.slots()) << "page row " << r;
    }
  }
}

}  // namespace
