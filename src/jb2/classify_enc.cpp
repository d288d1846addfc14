// Shape classification over 64-bit comparison rows, indexed by shape size.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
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
constexpr int32_t kLargestShift = 4;
constexpr int32_t kMaxShift[] = {1, 1, 2, 3, kLargestShift};
// Nine neighbouring sizes searched, in this order.
constexpr int32_t kSizeOffsets[9][2] = {{0, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 0}, {-1, 1}, {1, -1}, {1, 0}, {1, 1}};
constexpr uint32_t kNoDistance = UINT32_MAX;
// Shapes classified between two checks of the cancel request.
constexpr uint32_t kShapesPerCancelCheck = 1024;

// Pixel counts of the rows (or the columns) of a shape, from kProfileMargin on in an array of zeros.
// Two aligned rows differ in at least as many pixels as their counts do, so the sum of the absolute
// differences of two profiles, one moved by the alignment, bounds the shapes' distance from below.
constexpr int32_t kProfileMargin = kLargestShift;
constexpr int32_t kProfileBlock = 16;
constexpr int32_t kProfileBytes = 80;  // the margin, 64 counts and the largest shift, in whole blocks
static_assert(kProfileMargin + int32_t(kMaxMatchSide) + kLargestShift <= kProfileBytes && kProfileBytes % kProfileBlock == 0);
struct Profile {
  uint8_t count[kProfileBytes];
};

// Sum of absolute differences of the first `blocks` blocks of two profiles; the compiler makes a
// block one vector instruction.
inline uint32_t profileDistance(const Profile& a, const Profile& b, int32_t blocks) {
  uint32_t sum = 0;
  for (int32_t k = 0; k < blocks * kProfileBlock; k += kProfileBlock) {
    for (int32_t i = 0; i < kProfileBlock; ++i) sum += uint32_t(std::abs(int32_t(a.count[k + i]) - int32_t(b.count[k + i])));
  }
  return sum;
}

// Blocks holding every count of two profiles of shapes of at most `side` rows (or columns), one moved
// by up to `limit`.
int32_t profileBlocks(uint32_t side, int32_t limit) {
  return (kProfileMargin + int32_t(side) + limit + kProfileBlock - 1) / kProfileBlock;
}

// Centroids in the search's first pass: in 1/256 pixel, rounded down.
constexpr double kCentroidScale = 256;

// What classification reads of the shape being classified: its 64-bit rows (bit 63 the left column),
// centroid and profiles. A reference keeps its own copy of them in its bucket.
struct ShapeInfo {
  // Leaves the rows and profiles unset (refresh fills them).
  ShapeInfo() {}
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t pixels = 0;
  double cx = 0;
  double cy = 0;
  uint64_t rows[kMaxMatchSide];
  Profile rowCounts;
  Profile columnCounts;
};

// A reference in its size bucket: its index and where its rows start in the bucket's row store.
struct Candidate {
  uint32_t index;
  uint32_t rows;
  uint16_t width;
  uint16_t height;
};

// The references of one size, in the order they were added: what the search filters on, one array a
// field, and copies of their rows stored one after another so that a search streams through them.
struct Bucket {
  // The row profile of the first reference, and each candidate's distance from it.
  Profile pivot;
  std::vector<int32_t> pivotDistance;
  std::vector<int32_t> pixels;
  std::vector<int32_t> scaledX;
  std::vector<int32_t> scaledY;
  std::vector<double> cx;
  std::vector<double> cy;
  std::vector<Profile> rowCounts;
  std::vector<Profile> columnCounts;
  std::vector<Candidate> candidates;
  std::vector<uint64_t> rows;
};

// The current shape's profiles moved by each shift from -limit to limit.
struct ShiftedProfiles {
  Profile rows[2 * kLargestShift + 1];
  Profile columns[2 * kLargestShift + 1];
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

// Differing pixels of shape a (current, described by A) and candidate B aligned by their centroids,
// B's centroid dx, dy pixels off (rounded); kNoDistance when a shape leaves the field. Stops summing
// once `bound` is reached (the result is then some value >= bound).
[[gnu::always_inline]] inline uint32_t distance(uint32_t a, const ShapeInfo& A, const Candidate& B, int32_t dx, int32_t dy,
                                                const uint64_t* bRows, uint32_t bound, Comparison& cmp) {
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
// smallest distances below min(best, threshold); a distance of 0 ends the bucket. Rows are compared
// only for candidates that pass cheaper tests. A first pass over whole arrays marks the candidates
// whose centroid shift may lie within the limit and whose lower bounds of the distance, the pixel
// counts and the distances of the row profiles from the bucket's first one, lie below the bound.
// The second goes through them in order with the bound as it shrinks, and tests the exact shift and
// the row and column profiles. Built with and without the popcnt instruction, the choice made once
// at load time (not under the thread sanitizer, whose runtime is not up yet when the loader runs the
// choice).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("popcnt", "default")))
#endif
void searchBucket(uint32_t a, const ShapeInfo& A, const ShiftedProfiles& profiles, const Bucket& bucket, int32_t limit,
                  uint32_t threshold, Best& best, std::vector<uint8_t>& marks, std::vector<uint32_t>& kept) {
  const size_t n = bucket.candidates.size();
  if (n == 0) return;
  const uint32_t height = std::max(A.height, uint32_t(bucket.candidates[0].height));
  const uint32_t width = std::max(A.width, uint32_t(bucket.candidates[0].width));
  const int32_t rowBlocks = profileBlocks(height, limit);
  const int32_t columnBlocks = profileBlocks(width, limit);
  // The row profile's distance from the first reference, over the shifts allowed: a candidate whose
  // own distance from it lies outside [near - bound, far + bound] is at least bound away.
  int32_t near = INT32_MAX, far = 0;
  for (int32_t d = -limit; d <= limit; ++d) {
    const int32_t q = int32_t(profileDistance(profiles.rows[d + limit], bucket.pivot, rowBlocks));
    near = std::min(near, q);
    far = std::max(far, q);
  }
  uint32_t bound = std::min(best.distance, threshold);
  {
    // No distance exceeds two fields of pixels, so a larger bound passes the same candidates.
    const int32_t b = int32_t(std::min<uint32_t>(bound, 4 * kMaxMatchSide * kMaxMatchSide));
    const int32_t pixels = int32_t(A.pixels);
    // A rounded-down centroid is off by less than one unit; the shift is within the limit when the
    // exact difference is below limit + 1/2.
    const int32_t reach = int32_t((2 * limit + 1) * kCentroidScale / 2);
    const int32_t ax = int32_t(A.cx * kCentroidScale);
    const int32_t ay = int32_t(A.cy * kCentroidScale);
    const int32_t* pix = bucket.pixels.data();
    const int32_t* pivot = bucket.pivotDistance.data();
    const int32_t* sx = bucket.scaledX.data();
    const int32_t* sy = bucket.scaledY.data();
    marks.resize(n);
    uint8_t* mark = marks.data();
    for (size_t k = 0; k < n; ++k) {
      const bool pass = (uint32_t(pix[k] - pixels + b - 1) < uint32_t(2 * b - 1)) &
                        (uint32_t(pivot[k] - near + b - 1) < uint32_t(far - near + 2 * b - 1)) &
                        (uint32_t(sx[k] - ax + reach) <= uint32_t(2 * reach)) & (uint32_t(sy[k] - ay + reach) <= uint32_t(2 * reach));
      mark[k] = uint8_t(pass);
    }
  }
  kept.resize(n);
  uint32_t* out = kept.data();
  uint32_t m = 0;
  for (size_t k = 0; k < n; ++k) {
    out[m] = uint32_t(k);
    m += marks[k];
  }
  const double reach = double(limit) + 0.5;
  const double ax = A.cx, ay = A.cy;
  const uint32_t pixels = A.pixels;
  const uint64_t* rows = bucket.rows.data();
  for (uint32_t j = 0; j < m; ++j) {
    const uint32_t k = out[j];
    const uint32_t p = uint32_t(bucket.pixels[k]);
    if ((p > pixels ? p - pixels : pixels - p) >= bound) continue;
    if (std::fabs(bucket.cx[k] - ax) >= reach || std::fabs(bucket.cy[k] - ay) >= reach) continue;
    const int32_t dy = roundShift(bucket.cy[k] - ay);
    if (profileDistance(profiles.rows[dy + limit], bucket.rowCounts[k], rowBlocks) >= bound) continue;
    const int32_t dx = roundShift(bucket.cx[k] - ax);
    if (profileDistance(profiles.columns[dx + limit], bucket.columnCounts[k], columnBlocks) >= bound) continue;
    const Candidate& c = bucket.candidates[k];
    const uint32_t d = distance(a, A, c, dx, dy, rows + c.rows, bound, *best.trial);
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
        buckets_(kBucketSide * kBucketSide) {}

  void run() {
    const uint32_t n = shapes_.getSize();
    for (uint32_t i = 0; i < n; ++i) {
      if (i % kShapesPerCancelCheck == 0) Orvane::throwIfCancelled();
      classifyOne(i);
    }
  }

 private:
  Shape* shape(uint32_t i) const { return shapes_[i].get(); }

  // The shape being classified, read at its first request.
  const ShapeInfo& info(uint32_t i) {
    if (currentIndex_ != i) refresh(i);
    return current_;
  }

  // Rows and centroid of shape i: x is the mean over rows of each row's mean set column, y the
  // pixel-weighted mean row.
  void refresh(uint32_t i) {
    ShapeInfo& s = current_;
    const ShapeBitmap* bm = shape(i)->getBitmap();
    s.width = bm->width;
    s.height = bm->height;
    double sumX = 0;
    double sumRowWeighted = 0;
    double count = 0;
    std::memset(&s.rowCounts, 0, sizeof(Profile));
    std::memset(&s.columnCounts, 0, sizeof(Profile));
    uint8_t* columns = s.columnCounts.count + kProfileMargin;
    for (uint32_t r = 0; r < bm->height; ++r) {
      const uint64_t v = loadRow(bm->row(int32_t(r)));
      s.rows[r] = v;
      const int bits = std::popcount(v);
      s.rowCounts.count[kProfileMargin + int32_t(r)] = uint8_t(bits);
      if (bits) {
        uint64_t sumCols = 0;
        for (uint64_t w = v; w; w &= w - 1) sumCols += uint64_t(std::countl_zero(w));
        for (uint64_t w = v; w; w &= w - 1) ++columns[63 - std::countr_zero(w)];
        sumX += double(sumCols) / double(bits);
      }
      sumRowWeighted += double(r) * double(bits);
      count += double(bits);
    }
    s.pixels = uint32_t(count);
    s.cx = bm->height ? sumX / double(bm->height) : 0;
    s.cy = count > 0 ? sumRowWeighted / count : 0;
    currentIndex_ = i;
  }

  // Appends shape i to the references of its size, with a copy of its rows. A reference is never
  // altered afterwards, so the copy stays its bitmap.
  void place(uint32_t i, size_t key) {
    if (!buckets_[key]) buckets_[key] = std::make_unique<Bucket>();
    Bucket& bucket = *buckets_[key];
    const ShapeInfo& s = info(i);
    if (bucket.candidates.empty()) bucket.pivot = s.rowCounts;
    bucket.pivotDistance.push_back(int32_t(profileDistance(bucket.pivot, s.rowCounts, kProfileBytes / kProfileBlock)));
    bucket.pixels.push_back(int32_t(s.pixels));
    bucket.scaledX.push_back(int32_t(s.cx * kCentroidScale));
    bucket.scaledY.push_back(int32_t(s.cy * kCentroidScale));
    bucket.cx.push_back(s.cx);
    bucket.cy.push_back(s.cy);
    bucket.rowCounts.push_back(s.rowCounts);
    bucket.columnCounts.push_back(s.columnCounts);
    bucket.candidates.push_back(Candidate{i, uint32_t(bucket.rows.size()), uint16_t(s.width), uint16_t(s.height)});
    bucket.rows.insert(bucket.rows.end(), s.rows, s.rows + s.height);
  }

  // Shape i's profiles moved by each shift the policy allows: by d at index limit + d.
  void shiftProfiles(const ShapeInfo& s) {
    const int32_t limit = kMaxShift[policy_];
    for (int32_t d = -limit; d <= limit; ++d) {
      Profile& r = shifted_.rows[d + limit];
      Profile& c = shifted_.columns[d + limit];
      std::memset(&r, 0, sizeof(Profile));
      std::memset(&c, 0, sizeof(Profile));
      std::memcpy(r.count + kProfileMargin + d, s.rowCounts.count + kProfileMargin, kMaxMatchSide);
      std::memcpy(c.count + kProfileMargin + d, s.columnCounts.count + kProfileMargin, kMaxMatchSide);
    }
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
    if (threshold) shiftProfiles(info(i));
    // A distance at or above the threshold never leads to a match, so the search is bounded by it.
    for (const auto& off : kSizeOffsets) {
      if (threshold == 0 || found.distance == 0) break;
      const int64_t cw = int64_t(w) + off[0];
      const int64_t ch = int64_t(h) + off[1];
      if (cw < 0 || ch < 0 || cw > kMaxMatchSide || ch > kMaxMatchSide) continue;
      const Bucket* bucket = buckets_[size_t(ch) * kBucketSide + size_t(cw)].get();
      if (!bucket) continue;
      searchBucket(i, info(i), shifted_, *bucket, kMaxShift[policy_], threshold, found, marks_, kept_);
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
  // Only the shape being classified is read whole; a list of a group's shapes would take about
  // 700 bytes each.
  ShapeInfo current_;
  uint32_t currentIndex_ = UINT32_MAX;
  // By size; a bucket is made at its first reference, as a page uses few of the sizes and a bucket of
  // each would take 1.4 MB for every group.
  std::vector<std::unique_ptr<Bucket>> buckets_;
  Comparison work_[2];
  ShiftedProfiles shifted_;
  std::vector<uint8_t> marks_;
  std::vector<uint32_t> kept_;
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
