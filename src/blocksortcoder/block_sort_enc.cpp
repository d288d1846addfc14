// Burrows-Wheeler block sort by prefix doubling over rank groups.
//
// Suffixes are bucket-sorted by their first one or two symbols (the marker being symbol 0, byte b
// symbol b + 1), then every group of suffixes that are still equal is sorted by the rank of the
// suffix `depth` positions later, the depth doubling after every pass. The rank of a suffix is the
// last index of its group. Ranks are refined in place, strictly from left to right within a pass:
// a rank that is still old then always belongs to a group that lies wholly after every refined one,
// so comparisons that mix old and refined ranks stay correct. Sorted runs of `posn` are replaced
// by their length (flag kSorted) and skipped; the final order is read back from the ranks.
#include "blocksortcoder/bzz.h"
#include "orv_error.h"
#include "orv_memory.h"

namespace Orvane::DjVu::CompressStream {

namespace {

// Marks a posn entry that holds the length of a run of sorted rows instead of a suffix.
constexpr uint32_t kSorted = 0x80000000u;
// Blocks up to this size are bucket-sorted by one symbol; larger ones by two.
constexpr uint32_t kOneSymbolRadixMax = 32768;
// Groups up to this size are sorted by insertion.
constexpr uint32_t kInsertionMax = 10;
// Ranges wider than this take their pivot as a median of three medians.
constexpr uint32_t kNintherMin = 256;
// Symbols of the alphabet: the marker and 256 byte values.
constexpr uint32_t kSymbols = 257;
// Largest block: 2^31 - 1 positions, so that run lengths fit below kSorted.
constexpr uint32_t kMaxPositions = kSorted - 1;

struct Range {
  uint32_t lo, hi;
  bool update;  // only assign the group's rank, the range is already ordered
};

class Sorter {
 public:
  Sorter(uint32_t* posn, uint32_t* rank) : posn_(posn), rank_(rank) {}

  // Sorts posn[lo..hi] (one group) by rank[p + depth], refining the ranks left to right.
  void sortGroup(uint32_t lo, uint32_t hi, uint32_t depth) {
    depth_ = depth;
    stack_.setSize(0, stack_.getCapacity());
    uint32_t a = lo, b = hi;
    for (;;) {
      if (b - a + 1 <= kInsertionMax) {
        insertionSort(a, b);
      } else {
        // Three-way partition: [a, lt) below the pivot, [lt, gt) equal, [gt, b] above.
        const uint32_t v = choosePivot(a, b);
        uint32_t lt = a, i = a, gt = b + 1;
        while (i < gt) {
          const uint32_t k = key(i);
          if (k < v) {
            swap(lt++, i++);
          } else if (k > v) {
            swap(i, --gt);
          } else {
            ++i;
          }
        }
        // The left part first, then the equal part's rank, then the right part. The pivot is
        // one of the keys, so the equal part is never empty.
        if (gt <= b) stack_.add(Range{gt, b, false});
        stack_.add(Range{lt, gt - 1, true});
        if (lt > a) {
          b = lt - 1;
          continue;
        }
      }
      for (;;) {
        if (stack_.isEmpty()) return;
        const Range r = stack_[stack_.getSize() - 1];
        stack_.resize(stack_.getSize() - 1);
        if (!r.update) {
          a = r.lo;
          b = r.hi;
          break;
        }
        assignGroup(r.lo, r.hi);
      }
    }
  }

  // Gives every row of posn[a..b] the rank b; a single row is marked sorted.
  void assignGroup(uint32_t a, uint32_t b) {
    for (uint32_t k = a; k <= b; ++k) rank_[posn_[k]] = b;
    if (a == b) posn_[a] = kSorted | 1;
  }

 private:
  uint32_t key(uint32_t i) const { return rank_[posn_[i] + depth_]; }
  void swap(uint32_t i, uint32_t j) {
    const uint32_t t = posn_[i];
    posn_[i] = posn_[j];
    posn_[j] = t;
  }
  static uint32_t median(uint32_t x, uint32_t y, uint32_t z) {
    if (x > y) {
      const uint32_t t = x;
      x = y;
      y = t;
    }
    // x <= y
    if (z <= x) return x;
    if (z >= y) return y;
    return z;
  }
  uint32_t median3(uint32_t a, uint32_t m, uint32_t b) const { return median(key(a), key(m), key(b)); }
  uint32_t choosePivot(uint32_t a, uint32_t b) const {
    const uint64_t la = a, lb = b;
    if (b - a <= kNintherMin) return median3(a, a + (b - a) / 2, b);
    const uint32_t a1 = a, b1 = uint32_t((6 * la + 2 * lb) / 8);
    const uint32_t a2 = uint32_t((5 * la + 3 * lb) / 8), b2 = uint32_t((3 * la + 5 * lb) / 8);
    const uint32_t a3 = uint32_t((2 * la + 6 * lb) / 8), b3 = b;
    return median(median3(a1, a1 + (b1 - a1) / 2, b1), median3(a2, a2 + (b2 - a2) / 2, b2),
                  median3(a3, a3 + (b3 - a3) / 2, b3));
  }
  // Sorts posn[a..b] (at most kInsertionMax rows) and assigns the ranks of its subgroups.
  void insertionSort(uint32_t a, uint32_t b) {
    uint32_t keys[kInsertionMax], rows[kInsertionMax];
    const uint32_t n = b - a + 1;
    for (uint32_t i = 0; i < n; ++i) {
      rows[i] = posn_[a + i];
      keys[i] = rank_[rows[i] + depth_];
    }
    for (uint32_t i = 1; i < n; ++i) {
      const uint32_t k = keys[i], r = rows[i];
      uint32_t j = i;
      for (; j > 0 && keys[j - 1] > k; --j) {
        keys[j] = keys[j - 1];
        rows[j] = rows[j - 1];
      }
      keys[j] = k;
      rows[j] = r;
    }
    for (uint32_t i = 0; i < n; ++i) posn_[a + i] = rows[i];
    uint32_t s = 0;
    for (uint32_t i = 1; i <= n; ++i) {
      if (i == n || keys[i] != keys[s]) {
        assignGroup(a + s, a + i - 1);
        s = i;
      }
    }
  }

  uint32_t* posn_;
  uint32_t* rank_;
  uint32_t depth_ = 0;
  SimpleArray<Range> stack_;
};

}  // namespace

uint32_t BlockSort::run() {
  const uint32_t n = size_;
  if (n == 0 || n > kMaxPositions) {
    ORV_THROW("Orvane::DjVu::CompressStream::BlockSort::run", errInvalidParam, "Invalid block size");
  }
  uint8_t* data = data_;
  if (n == 1) {
    data[0] = 0;
    return 0;
  }
  SimpleArray<uint32_t> posnArray(n, n);
  SimpleArray<uint32_t> rankArray(n + 1, n + 1);
  uint32_t* posn = posnArray.getBuffer();
  uint32_t* rank = rankArray.getBuffer();
  rank[n] = 0;

  // Bucket sort by the first one or two symbols; the marker suffix (n - 1) sorts first.
  const bool twoSymbols = n > kOneSymbolRadixMax;
  const uint32_t buckets = twoSymbols ? kSymbols * kSymbols : kSymbols;
  SimpleArray<uint32_t> countArray(buckets + 1, buckets + 1);
  uint32_t* count = countArray.getBuffer();
  for (uint32_t i = 0; i <= buckets; ++i) count[i] = 0;
  auto keyOf = [&](uint32_t p) -> uint32_t {
    if (p == n - 1) return 0;
    const uint32_t first = uint32_t(data[p]) + 1;
    if (!twoSymbols) return first;
    const uint32_t second = p + 1 == n - 1 ? 0 : uint32_t(data[p + 1]) + 1;
    return first * kSymbols + second;
  };
  for (uint32_t p = 0; p < n; ++p) ++count[keyOf(p) + 1];
  for (uint32_t k = 1; k <= buckets; ++k) count[k] += count[k - 1];
  // count[k] is now the first row of bucket k and count[k + 1] - 1 its last.
  for (uint32_t p = 0; p < n; ++p) rank[p] = count[keyOf(p) + 1] - 1;
  for (uint32_t p = 0; p < n; ++p) posn[count[keyOf(p)]++] = p;
  countArray.free();
  for (uint32_t i = 0; i < n;) {
    const uint32_t last = rank[posn[i]];
    if (last == i) posn[i] = kSorted | 1;
    i = last + 1;
  }

  Sorter sorter(posn, rank);
  uint32_t depth = twoSymbols ? 2 : 1;
  while (posn[0] != (kSorted | n)) {
    uint32_t i = 0, run = 0;
    while (i < n) {
      const uint32_t v = posn[i];
      if (v & kSorted) {
        const uint32_t len = v & ~kSorted;
        i += len;
        run += len;
        continue;
      }
      if (run) {
        posn[i - run] = kSorted | run;
        run = 0;
      }
      const uint32_t last = rank[v];
      sorter.sortGroup(i, last, depth);
      i = last + 1;
    }
    if (run) posn[i - run] = kSorted | run;
    depth = depth < n ? depth * 2 : n;
  }

  // Every rank is now the suffix's row: rebuild the order, then permute the bytes through the
  // rank array, which is no longer needed.
  for (uint32_t p = 0; p < n; ++p) posn[rank[p]] = p;
  uint32_t marker = n;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t p = posn[i];
    if (p == 0) {
      marker = i;
      rank[i] = 0;
    } else {
      rank[i] = data[p - 1];
    }
  }
  if (marker >= n) {
    ORV_THROW("Orvane::DjVu::CompressStream::BlockSort::run", errOperationFailed, "Invalid marker in block sorting");
  }
  for (uint32_t i = 0; i < n; ++i) data[i] = uint8_t(rank[i]);
  return marker;
}

}  // namespace Orvane::DjVu::CompressStream
