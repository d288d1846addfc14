// Shape classification over 64-bit comparison rows, indexed by shape size.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "jb2/jb2_classify.h"
#include "orv_cancel.h"
#include "orv_error.h"
#include "orv_string.h"

namespace Orvane::DjVu::JB2 {

namespace {

// Rows of a comparison field: 64 rows of shape plus a zero row above and below.
constexpr int32_t kFieldRows = int32_t(kMaxMatchSide) + 2;
// Size buckets are indexed by (height, width), both 0..64.
constexpr uint32_t kBucketSide = kMaxMatchSide + 1;
// Largest centroid shift per policy, in pixels.
constexpr int32_t kMaxShift[] = {1, 1, 2, 3, 4};
// Nine neighbouring sizes searched, in this order.
constexpr int32_t kSizeOffsets[9][2] = {{0, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 0}, {-1, 1}, {1, -1}, {1, 0}, {1, 1}};
constexpr uint32_t kNoDistance = UINT32_MAX;
// Shapes classified between two checks of the cancel request.
constexpr uint32_t kShapesPerCancelCheck = 1024;

// What classification keeps per shape of the list: its 64-bit rows (bit 63 the left column) and centroid.
struct ShapeInfo {
  bool ready = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixels = 0;
  double cx = 0;
  double cy = 0;
  uint64_t rows[kMaxMatchSide];
};

// A reference in its size bucket, with what the search filters on before comparing rows.
struct Candidate {
  uint32_t index;
  uint32_t pixels;
  double cx;
  double cy;
  uint32_t rows;  // where its rows start in the bucket's row store
  uint16_t width;
  uint16_t height;
};

// The references of one size, in the order they were added, with copies of their rows stored one
// after another so that a search streams through them.
struct Bucket {
  std::vector<Candidate> candidates;
  std::vector<uint64_t> rows;
};

// One comparison: which shapes, their field offsets, and the difference rows.
struct Comparison {
  uint32_t a = 0;  // current shape index
  uint32_t b = 0;  // candidate index
  int32_t aCol = 0, aRow = 0, bCol = 0, bRow = 0;
  int32_t rowEnd = 0;
  bool isolated = false;
  uint32_t isolatedCount = 0;
  uint64_t diff[kFieldRows];
};

// Nearest integer, halves away from zero, of a centroid shift (|v| < 2^31): v minus its truncation
// is exact, so this agrees with std::round.
int32_t roundShift(double v) {
  const int32_t t = int32_t(v);
  const double f = v - double(t);
  return t + int32_t(f >= 0.5) - int32_t(f <= -0.5);
}

uint64_t loadRow(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void storeRow(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = uint8_t(v);
    v >>= 8;
  }
}

// The differing pixels of two aligned shapes, row by row into diff; stops once the sum reaches bound.
[[gnu::always_inline]] inline uint32_t xorRows(const uint64_t* a, int32_t ah, int32_t aRow, int32_t aCol,
                                               const uint64_t* b, int32_t bh, int32_t bRow, int32_t bCol, int32_t rowEnd,
                                               uint32_t bound, uint64_t* diff) {
  uint32_t sum = 0;
  for (int32_t r = 0; r < rowEnd; ++r) {
    const int32_t ra = r - aRow;
    const int32_t rb = r - bRow;
    const uint64_t va = ra >= 0 && ra < ah ? a[ra] >> aCol : 0;
    const uint64_t vb = rb >= 0 && rb < bh ? b[rb] >> bCol : 0;
    const uint64_t d = va ^ vb;
    diff[r] = d;
    sum += uint32_t(std::popcount(d));
    if (sum >= bound) return sum;
  }
  return sum;
}

// Differing pixels of shape a (current, described by A) and candidate B aligned by their centroids;
// kNoDistance when the shift exceeds limit or a shape leaves the field. Stops summing once `bound` is
// reached (the result is then some value >= bound).
[[gnu::always_inline]] inline uint32_t distance(uint32_t a, const ShapeInfo& A, const Candidate& B,
                                                const uint64_t* bRows, int32_t limit, uint32_t bound, Comparison& cmp) {
  const int32_t dx = roundShift(B.cx - A.cx);
  const int32_t dy = roundShift(B.cy - A.cy);
  if (dx > limit || dx < -limit || dy > limit || dy < -limit) return kNoDistance;
  cmp.a = a;
  cmp.b = B.index;
  cmp.aCol = std::max(dx, 0);
  cmp.aRow = std::max(dy, 0);
  cmp.bCol = std::max(-dx, 0);
  cmp.bRow = std::max(-dy, 0);
  if (uint32_t(cmp.aCol) + A.width > kMaxMatchSide || uint32_t(cmp.aRow) + A.height > kMaxMatchSide ||
      uint32_t(cmp.bCol) + B.width > kMaxMatchSide || uint32_t(cmp.bRow) + B.height > kMaxMatchSide) {
    return kNoDistance;
  }
  cmp.rowEnd = std::max(cmp.aRow + int32_t(A.height), cmp.bRow + int32_t(B.height));
  cmp.isolated = false;
  return xorRows(A.rows, int32_t(A.height), cmp.aRow, cmp.aCol, bRows, int32_t(B.height), cmp.bRow, cmp.bCol, cmp.rowEnd,
                 bound, cmp.diff);
}

// The best match so far in a search: its distance, shape index and comparison.
struct Best {
  uint32_t distance = kNoDistance;
  uint32_t index = 0;
  Comparison* cmp;
  Comparison* trial;
};

// Compares shape a with the references of one bucket, in their order, keeping the first of the
// smallest distances below min(best, threshold); a distance of 0 ends the bucket. The candidates are
// first filtered on what they hold: a pixel-count difference is a lower bound of the distance, and a
// centroid shift rounds past the limit exactly when it is at least limit + 0.5 away. Built with and
// without the popcnt instruction, the choice made once at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
void searchBucket(uint32_t a, const ShapeInfo& A, const Bucket& bucket, int32_t limit, uint32_t threshold, Best& best) {
  const double reach = double(limit) + 0.5;
  const double ax = A.cx, ay = A.cy;
  const uint32_t pixels = A.pixels;
  const uint64_t* rows = bucket.rows.data();
  uint32_t bound = std::min(best.distance, threshold);
  for (const Candidate& c : bucket.candidates) {
    if ((pixels > c.pixels ? pixels - c.pixels : c.pixels - pixels) >= bound) continue;
    if (std::fabs(c.cx - ax) >= reach || std::fabs(c.cy - ay) >= reach) continue;
    const uint32_t d = distance(a, A, c, rows + c.rows, limit, bound, *best.trial);
    if (d < bound) {
      best.distance = d;
      best.index = c.index;
      std::swap(best.cmp, best.trial);
      if (d == 0) break;
      bound = d;
    }
  }
}

class Classifier {
 public:
  Classifier(ShapeList& shapes, ReferenceIndex& referenceIndex, int32_t policy, uint32_t refineThreshold)
      : shapes_(shapes), referenceIndex_(referenceIndex), policy_(policy), refineThreshold_(refineThreshold),
        info_(shapes.getSize()), buckets_(kBucketSide * kBucketSide) {}

  void run() {
    const uint32_t n = shapes_.getSize();
    for (uint32_t i = 0; i < n; ++i) {
      if (i % kShapesPerCancelCheck == 0) Orvane::throwIfCancelled();
      classifyOne(i);
    }
  }

 private:
  Shape* shape(uint32_t i) const { return shapes_[i].get(); }

  const ShapeInfo& info(uint32_t i) {
    ShapeInfo& s = info_[i];
    if (!s.ready) refresh(i);
    return s;
  }

  // Rows and centroid of shape i: x is the mean over rows of each row's mean set column, y the
  // pixel-weighted mean row.
  void refresh(uint32_t i) {
    ShapeInfo& s = info_[i];
    const ShapeBitmap* bm = shape(i)->getBitmap();
    s.width = bm->width;
    s.height = bm->height;
    double sumX = 0;
    double sumRowWeighted = 0;
    double count = 0;
    for (uint32_t r = 0; r < bm->height; ++r) {
      const uint64_t v = loadRow(bm->row(int32_t(r)));
      s.rows[r] = v;
      const int bits = std::popcount(v);
      if (bits) {
        uint64_t sumCols = 0;
        for (uint64_t w = v; w; w &= w - 1) sumCols += uint64_t(std::countl_zero(w));
        sumX += double(sumCols) / double(bits);
      }
      sumRowWeighted += double(r) * double(bits);
      count += double(bits);
    }
    s.pixels = uint32_t(count);
    s.cx = bm->height ? sumX / double(bm->height) : 0;
    s.cy = count > 0 ? sumRowWeighted / count : 0;
    s.ready = true;
  }

  // Appends shape i to the references of its size, with a copy of its rows. A reference is never
  // altered afterwards, so the copy stays its bitmap.
  void place(uint32_t i, size_t key) {
    Bucket& bucket = buckets_[key];
    const ShapeInfo& s = info(i);
    bucket.candidates.push_back(Candidate{i, s.pixels, s.cx, s.cy, uint32_t(bucket.rows.size()), uint16_t(s.width), uint16_t(s.height)});
    bucket.rows.insert(bucket.rows.end(), s.rows, s.rows + s.height);
  }

  // Keeps only the isolated differences (no difference left, right, above or below).
  static void isolate(Comparison& cmp) {
    if (cmp.isolated) return;
    uint64_t above = 0;
    uint32_t count = 0;
    for (int32_t r = 0; r < cmp.rowEnd; ++r) {
      const uint64_t d = cmp.diff[r];
      const uint64_t below = r + 1 < cmp.rowEnd ? cmp.diff[r + 1] : 0;
      const uint64_t iso = d & ~(d << 1) & ~(d >> 1) & ~above & ~below;
      above = d;
      cmp.diff[r] = iso;
      count += uint32_t(std::popcount(iso));
    }
    cmp.isolatedCount = count;
    cmp.isolated = true;
  }

  // Toggles the isolated differences in the current shape, rebuilds its bitmap from the trimmed rows
  // and moves it by the trimmed origin; returns the number of isolated pixels. Only the shape being
  // classified is altered: it serves as no reference yet, while the candidate may already be copied
  // exactly by earlier shapes.
  uint32_t removeIsolatedDifferences(Comparison& cmp) {
    isolate(cmp);
    const uint32_t index = cmp.a;
    const int32_t col = cmp.aCol;
    const int32_t row0 = cmp.aRow;
    const ShapeInfo& s = info(index);
    const int32_t h = int32_t(s.height);
    uint64_t field[kMaxMatchSide];
    int32_t first = -1, last = -1;
    uint64_t any = 0;
    for (int32_t r = 0; r < h; ++r) {
      const uint64_t v = (s.rows[r] >> col) ^ cmp.diff[row0 + r];
      field[r] = v;
      if (v) {
        if (first < 0) first = r;
        last = r;
        any |= v;
      }
    }
    Shape* target = shape(index);
    if (first < 0) {
      target->replaceBitmap(ShapeBitmap::make(0, 0));
    } else {
      const int32_t lead = std::countl_zero(any);
      const int32_t trail = std::countr_zero(any);
      ShapeBitmap bm = ShapeBitmap::make(uint32_t(64 - lead - trail), uint32_t(last - first + 1));
      for (int32_t r = first; r <= last; ++r) storeRow(bm.row(r - first), field[r] << lead);
      target->replaceBitmap(bm);
      const int32_t dx = lead - col;
      target->setPosition(target->getX() + dx, target->getY() + first);
    }
    refresh(index);
    return cmp.isolatedCount;
  }

  void classifyOne(uint32_t i) {
    Shape* s = shape(i);
    if (s->getType() == Shape::kMatchedCopy) return;
    const uint32_t w = s->getWidth();
    const uint32_t h = s->getHeight();
    if (w > kMaxMatchSide || h > kMaxMatchSide) return;
    const uint32_t threshold = (h * w * refineThreshold_) / 100;
    Best found{kNoDistance, 0, &work_[0], &work_[1]};
    // A distance at or above the threshold never leads to a match, so the search is bounded by it.
    for (const auto& off : kSizeOffsets) {
      if (threshold == 0 || found.distance == 0) break;
      const int64_t cw = int64_t(w) + off[0];
      const int64_t ch = int64_t(h) + off[1];
      if (cw < 0 || ch < 0 || cw > kMaxMatchSide || ch > kMaxMatchSide) continue;
      searchBucket(i, info(i), buckets_[size_t(ch) * kBucketSide + size_t(cw)], kMaxShift[policy_], threshold, found);
    }
    if (found.distance < threshold) {
      const int32_t x0 = s->getX(), y0 = s->getY();
      if (policy_ != kPolicyLossless) found.distance -= removeIsolatedDifferences(*found.cmp);
      Shape* ref = shape(found.index);
      referenceIndex_[ref] = found.index;
      if (found.distance == 0) {
        // The copy shows the reference where the comparison aligned it; isolated differences in rows
        // beyond the shape's own were not toggled into it, so its trimmed origin may differ from that.
        s->setMatch(ref);
        s->setPosition(x0 + found.cmp->bCol - found.cmp->aCol, y0 + found.cmp->bRow - found.cmp->aRow);
        return;
      }
      // The differences left are not toggled in the reference: that would undo those just removed
      // from the shape and change what earlier copies of the reference show.
      s->setRefinement(ref);
    }
    place(i, size_t(s->getHeight()) * kBucketSide + s->getWidth());
  }

  ShapeList& shapes_;
  ReferenceIndex& referenceIndex_;
  int32_t policy_;
  uint32_t refineThreshold_;
  std::vector<ShapeInfo> info_;
  std::vector<Bucket> buckets_;
  Comparison work_[2];
};

void checkPolicy(int32_t policy) {
  if (policy < kPolicyLossless || policy > kPolicyLossy) {
    ORV_THROW("Orvane::DjVu::JB2::classifyShapes", errInvalidParam, String::format("Unknown quality policy %d", policy));
  }
}

}  // namespace

void classifyShapes(ShapeList& shapes, ReferenceIndex& referenceIndex, int32_t qualityPolicy, uint32_t refineThreshold) {
  checkPolicy(qualityPolicy);
  Classifier(shapes, referenceIndex, qualityPolicy, refineThreshold).run();
}

void sortShapes(ShapeList& shapes) {
  std::stable_sort(shapes.begin(), shapes.end(), [](const AutoPtr<Shape>& a, const AutoPtr<Shape>& b) {
    const int64_t ba = int64_t(a->getY()) + a->getHeight();
    const int64_t bb = int64_t(b->getY()) + b->getHeight();
    if (ba != bb) return ba > bb;
    return a->getX() < b->getX();
  });
}

void classifyPageShapes(JB2Page* page, int32_t qualityPolicy, uint32_t refineThreshold, bool sort) {
  checkPolicy(qualityPolicy);
  ShapeList& shapes = page->getShapes();
  if (sort) sortShapes(shapes);
  ReferenceIndex referenceIndex;
  classifyShapes(shapes, referenceIndex, qualityPolicy, refineThreshold);
}

void generateSharedDictionary(const SimpleArray<AutoPtr<JB2Page>>& pages, JB2Dictionary* dictionary, int32_t qualityPolicy,
                              uint32_t refineThreshold, bool sort) {
  checkPolicy(qualityPolicy);
  const uint32_t pageCount = pages.getSize();
  std::vector<uint32_t> firstIndex(pageCount + 1);
  uint64_t total = 0;
  for (uint32_t p = 0; p < pageCount; ++p) total += pages[p]->getShapes().getSize();
  if (total >= UINT32_MAX / 2) {
    ORV_THROW("Orvane::DjVu::JB2::generateSharedDictionary", errInvalidParam, "Too many shapes in the group");
  }
  ShapeList combined(0, uint32_t(total), nullptr, 128);
  for (uint32_t p = 0; p < pageCount; ++p) {
    ShapeList& shapes = pages[p]->getShapes();
    if (sort) sortShapes(shapes);
    firstIndex[p] = combined.getSize();
    combined.add(shapes.getBuffer(), shapes.getSize());
    shapes.resize(0);
  }
  firstIndex[pageCount] = combined.getSize();

  ReferenceIndex referenceIndex;
  classifyShapes(combined, referenceIndex, qualityPolicy, refineThreshold);

  // Shapes referenced from a later page, with their reference chains, form the shared set.
  std::vector<bool> shared(combined.getSize(), false);
  uint32_t sharedCount = 0;
  for (uint32_t p = 0; p < pageCount; ++p) {
    for (uint32_t i = firstIndex[p]; i < firstIndex[p + 1]; ++i) {
      Shape* ref = combined[i]->getReference();
      if (!ref || referenceIndex.at(ref) >= firstIndex[p]) continue;
      for (; ref; ref = ref->getReference()) {
        const uint32_t k = referenceIndex.at(ref);
        if (shared[k]) break;
        shared[k] = true;
        ++sharedCount;
      }
    }
  }
  ShapeList& dict = dictionary->getShapes();
  dict.resize(0);
  ShapeList room(0, sharedCount, nullptr, 128);
  dict = std::move(room);
  for (uint32_t k = 0; k < combined.getSize(); ++k) {
    if (!shared[k]) continue;
    Shape* d = combined[k].get();
    dict.add(AutoPtr<Shape>(d));
    AutoPtr<Shape> copy = Shape::create(d, d->getX(), d->getY());
    copy->setColor(d->getColor());
    combined[k] = copy;
  }
  for (uint32_t p = 0; p < pageCount; ++p) {
    ShapeList& shapes = pages[p]->getShapes();
    shapes.add(combined.getBuffer() + firstIndex[p], firstIndex[p + 1] - firstIndex[p]);
  }
}

}  // namespace Orvane::DjVu::JB2
