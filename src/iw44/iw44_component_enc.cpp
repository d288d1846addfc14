// Slice coding of IW44 components: bucket states, block, bucket, start and refinement bits.
#include "iw44/iw44_component_enc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "iw44/iw44_transform.h"
#include "orv_cancel.h"
#include "orv_error.h"
#include "zpcoder/zpcoder.h"

namespace Orvane {
namespace DjVu {
namespace IW44 {

namespace {

// Starting thresholds of bands 1 to 9, one per band; band 0 reads its thresholds from
// kInitialQuantLo instead, so its entry here is 0 and stays 0 through every halving.
constexpr uint32_t kInitialQuantHi[kBandCount] = {0,       0x20000, 0x20000, 0x40000, 0x40000,
                                                  0x40000, 0x80000, 0x40000, 0x40000, 0x80000};
// Starting thresholds of the 16 coefficients of bucket 0, used one per coefficient by band 0 and
// halved together after each band-0 slice.
constexpr uint32_t kInitialQuantLo[kBucketSize] = {0x4000,  0x8000,  0x8000,  0x10000, 0x10000, 0x10000,
                                                   0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000,
                                                   0x20000, 0x20000, 0x20000, 0x20000};
// A threshold at or above this codes nothing yet; a threshold of 0 codes nothing any more.
constexpr uint32_t kLiveThresholdLimit = 0x8000;
// Finest-scale buckets (bands 7 to 9), dropped from half-resolution chroma.
constexpr int kFinestScaleFirstBucket = 16;
// Start contexts count at most this many unknown coefficients.
constexpr int kMaxStartCount = 7;
// Blocks coded between two checks of the cancel request.
constexpr size_t kBlocksPerCancelCheck = 4096;

// Example: band 9 starts at 0x80000; after four halvings it is 0x8000 and still codes nothing,
// after five it is 0x4000 and live, and it stays live until the halving reaches 0.
inline bool liveThreshold(uint32_t t) { return t > 0 && t < kLiveThresholdLimit; }

// Error weights of the coefficients of bucket 0 and of the bands 1 to 9.
constexpr float kBand0Weights[kBucketSize] = {2627.989f, 183.2893f, 183.2959f, 51.1469f,
                                              45.83344f, 45.83344f, 45.83344f, 45.83344f,
                                              45.83462f, 45.83462f, 45.83462f, 45.83462f,
                                              12.79225f, 12.79225f, 12.79225f, 12.79225f};
constexpr float kBandWeights[kBandCount] = {0.0f,      11.49671f, 11.49712f, 3.218888f, 2.999281f,
                                            2.999476f, 0.8733161f, 1.074451f, 1.074511f, 0.4289318f};

// Scans down from the last band and stops at the first one whose first bucket is at or below b.
inline int bandOfBucket(int b) {
  int band = kBandCount - 1;
  while (kBandFirstBucket[band] > b) --band;
  return band;
}

// Negates through int, so -32768 gives 32768 instead of overflowing int16_t.
inline int magnitude(int16_t c) { return c < 0 ? -int(c) : int(c); }

// Coded magnitudes are unsigned: refinement can take them to 0x8000.
inline uint16_t* codedBucket(const Map::Block& b, int i) { return reinterpret_cast<uint16_t*>(b.buckets[i]); }

}  // namespace

// A new codec starts at band 0, bit plane 1, with every state cleared and every ZP context zero.
ComponentCodec::ComponentCodec() {
  std::memcpy(quantHi, kInitialQuantHi, sizeof(quantHi));
  std::memcpy(quantLo, kInitialQuantLo, sizeof(quantLo));
  std::memset(coeffState, 0, sizeof(coeffState));
  std::memset(bucketState, 0, sizeof(bucketState));
  std::memset(ctxStart, 0, sizeof(ctxStart));
  std::memset(ctxBucket, 0, sizeof(ctxBucket));
}

// For band 0, bucket 0's coefficient states are rebuilt on each call, so a coefficient whose
// threshold has left the live range turns ZERO and prepareBand0 keeps it so; the slice is null
// only when all 16 are ZERO.
bool ComponentCodec::isNullSlice() {
  if (currentBand == 0) {
    bool isNull = true;
    for (int i = 0; i < kBucketSize; ++i) {
      coeffState[i] = kZero;
      if (liveThreshold(quantLo[i])) {
        coeffState[i] = kUnk;
        isNull = false;
      }
    }
    return isNull;
  }
  return !liveThreshold(quantHi[currentBand]);
}

// Called after every slice, null or not, so thresholds keep halving through slices that code
// nothing. After band 9 the band wraps to 0 and the bit plane advances. The component ends when
// band 9's threshold reaches 0; currentBit then becomes -1, and every later encodeSlice returns
// false at once.
bool ComponentCodec::finishSlice() {
  quantHi[currentBand] >>= 1;
  if (currentBand == 0) {
    for (uint32_t& q : quantLo) q >>= 1;
  }
  if (++currentBand == kBandCount) {
    currentBand = 0;
    ++currentBit;
    if (quantHi[kBandCount - 1] == 0) {
      currentBit = -1;
      return false;
    }
  }
  return true;
}

ComponentEncoder::ComponentEncoder(int width, int height) {
  map_ = new Map(width, height);
  coded_ = new Map(width, height);
  const size_t blocks = map_->getBlockCount();
  // calloc zeroes both tables, so each band maximum starts at 0 and only grows from the bucket
  // maxima that loadPlane fills in.
  bucketMax_ = static_cast<uint16_t*>(std::calloc(blocks * kBucketsPerBlock + 1, sizeof(uint16_t)));
  bandMax_ = static_cast<uint16_t*>(std::calloc(blocks * kBandCount + 1, sizeof(uint16_t)));
  // If either allocation fails, both are freed (freeing a null pointer does nothing) before the
  // throw; the two maps are already held by AutoPtr.
  if (!bucketMax_ || !bandMax_) {
    std::free(bucketMax_);
    std::free(bandMax_);
    ORV_THROW("Orvane::DjVu::IW44::ComponentEncoder::ComponentEncoder", errOutOfMemory, "errOutOfMemory");
  }
}

ComponentEncoder::~ComponentEncoder() {
  std::free(bucketMax_);
  std::free(bandMax_);
}

void ComponentEncoder::loadPlane(Plane& plane, bool halfResolution) {
  // A band of 32 plane rows holds exactly the blocks of one block row, so each band is reordered
  // in place through a copy of it.
  const size_t stride = plane.getStride();
  const size_t bandValues = stride * kBlockSide;
  const std::unique_ptr<int16_t, decltype(&std::free)> bandCopy(
      static_cast<int16_t*>(std::malloc(bandValues * sizeof(int16_t))), &std::free);
  int16_t* band = bandCopy.get();
  if (!band) ORV_THROW("Orvane::DjVu::IW44::ComponentEncoder::loadPlane", errOutOfMemory, "errOutOfMemory");
  // Computed once, since every block has the same layout relative to its top-left corner in the
  // band copy.
  uint32_t offsets[kCoefficientsPerBlock];  // band offset of every coefficient of a block, in order
  for (int i = 0; i < kCoefficientsPerBlock; ++i) {
    offsets[i] = uint32_t(size_t(coefficientRow(i)) * stride + size_t(coefficientColumn(i)));
  }
  // With half resolution only buckets 0 to 15 get a maximum, so the band maxima of bands 7 to 9
  // stay 0.
  const int keptBuckets = halfResolution ? kFinestScaleFirstBucket : kBucketsPerBlock;
  const int wide = map_->getBlocksWide();
  int16_t* data = plane.getData();
  for (int by = 0; by < map_->getBlocksHigh(); ++by) {
    Orvane::throwIfCancelled();
    int16_t* dst = data + size_t(by) * bandValues;
    // Rewriting the band in block order overwrites rows still to be read, so they are read from
    // this copy.
    std::memcpy(band, dst, bandValues * sizeof(int16_t));
    for (int bx = 0; bx < wide; ++bx, dst += kCoefficientsPerBlock) {
      // Block bx's top-left corner sits kBlockSide columns per block along the copied rows.
      const int16_t* origin = band + size_t(bx) * kBlockSide;
      for (int i = 0; i < kCoefficientsPerBlock; ++i) dst[i] = origin[offsets[i]];
      const size_t n = size_t(by) * size_t(wide) + size_t(bx);
      uint16_t* bucketMax = bucketMax_ + n * kBucketsPerBlock;
      uint16_t* bandMax = bandMax_ + n * kBandCount;
      for (int b = 0; b < keptBuckets; ++b) {
        const int16_t* bucket = dst + b * kBucketSize;
        int m = 0;
        for (int k = 0; k < kBucketSize; ++k) m = std::max(m, magnitude(bucket[k]));
        bucketMax[b] = uint16_t(m);
        const int bnd = bandOfBucket(b);
        if (bucketMax[b] > bandMax[bnd]) bandMax[bnd] = bucketMax[b];
      }
    }
  }
  // The map takes the plane's buffer, which now holds the samples in block order, and keeps the
  // first keptBuckets buckets of each block.
  map_->adoptBlocks(plane.releaseData(), keptBuckets);
}

bool ComponentEncoder::encodeSlice(ZPEncoder& zp) {
  if (currentBit < 0) return false;
  // A null slice visits no blocks and writes no bits, but finishSlice still halves its threshold.
  if (!isNullSlice()) {
    for (size_t n = 0; n < map_->getBlockCount(); ++n) {
      if (n % kBlocksPerCancelCheck == 0) Orvane::throwIfCancelled();
      encodeBlock(zp, n);
    }
  }
  return finishSlice();
}

// A ZERO coefficient stays ZERO. Any other becomes ACTIVE once it has a nonzero coded value,
// NEW|UNK when its magnitude reaches its own threshold, and UNK otherwise. Example: magnitude
// 0x5000, nothing coded, quantLo 0x4000 gives NEW|UNK.
uint8_t ComponentEncoder::prepareBand0(const Map::Block& block, const Map::Block& coded) {
  const int16_t* pc = block.buckets[0];
  const uint16_t* ec = codedBucket(coded, 0);
  uint8_t bs = 0;
  for (int k = 0; k < kBucketSize; ++k) {
    uint8_t st = coeffState[k];
    if (st != kZero) {
      st = kUnk;
      if (ec && ec[k]) {
        st = kActive;
      } else if (pc && uint32_t(magnitude(pc[k])) >= quantLo[k]) {
        st = kNew | kUnk;
      }
    }
    coeffState[k] = st;
    bs |= st;
  }
  bucketState[0] = bs;
  return bs;
}

// Coefficient states of the band's i-th bucket sit at coeffState[i * 16]. A bucket without source
// coefficients is only UNK, so it gets a 0 bucket bit and is never read further.
uint8_t ComponentEncoder::prepareBand(const Map::Block& block, const Map::Block& coded, size_t blockIndex) {
  const int band = currentBand;
  const int first = kBandFirstBucket[band];
  const int count = kBandBuckets[band];
  const uint32_t thres = quantHi[band];
  const uint16_t* bucketMax = bucketMax_ + blockIndex * kBucketsPerBlock + first;
  uint8_t all = 0;
  for (int i = 0; i < count; ++i) {
    const int16_t* pc = block.buckets[first + i];
    const uint16_t* ec = codedBucket(coded, first + i);
    uint8_t* cs = coeffState + i * kBucketSize;
    uint8_t bs = 0;
    if (!pc) {
      bs = kUnk;
    } else if (!ec) {
      // If the bucket's largest magnitude is below the threshold, none of its coefficients can
      // become new.
      if (bucketMax[i] < thres) {
        bs = kUnk;  // no coefficient states are read for a bucket that is neither new nor active
      } else {
        for (int k = 0; k < kBucketSize; ++k) {
          const uint8_t st = uint32_t(magnitude(pc[k])) >= thres ? uint8_t(kNew | kUnk) : uint8_t(kUnk);
          cs[k] = st;
          bs |= st;
        }
      }
    } else {
      for (int k = 0; k < kBucketSize; ++k) {
        uint8_t st = kUnk;
        if (ec[k]) {
          st = kActive;
        } else if (uint32_t(magnitude(pc[k])) >= thres) {
          st = kNew | kUnk;
        }
        cs[k] = st;
        bs |= st;
      }
    }
    bucketState[i] = bs;
    all |= bs;
  }
  return all;
}

void ComponentEncoder::encodeBlock(ZPEncoder& zp, size_t blockIndex) {
  const int band = currentBand;
  const int first = kBandFirstBucket[band];
  const int count = kBandBuckets[band];
  const Map::Block& block = map_->getBlocks()[blockIndex];
  Map::Block& coded = coded_->getBlocks()[blockIndex];

  // Number of significant coefficients among the four parents of a bucket, the bucket context.
  auto parentContext = [&](int bucket) -> int {
    if (band == 0) return 0;
    // The four parents of bucket b are coefficients 4b to 4b+3 of the coded map. For bucket 5, k =
    // 20 selects coded bucket 1, coefficients 4 to 7.
    const int k = bucket << 2;
    const uint16_t* parent = codedBucket(coded, k >> 4);
    if (!parent) return 0;
    const uint16_t* p = parent + (k & 15);
    int ctx = 0;
    if (p[0]) ++ctx;
    if (p[1]) ++ctx;
    if (p[2]) ++ctx;
    // The count is capped at 3, so adding activeBit 4 keeps the index within ctxBucket's 8
    // entries.
    if (ctx < 3 && p[3]) ++ctx;
    return ctx;
  };

  uint8_t blockState;
  if (band == 0) {
    blockState = prepareBand0(block, coded);
  } else {
    bool anyCoded = false;
    for (int i = 0; i < count; ++i) anyCoded |= coded.buckets[first + i] != nullptr;
    // No coded bucket means no ACTIVE coefficient; a band maximum below the threshold means no NEW
    // one. The shortcut writes the same zero bits the full path would: the block bit for a
    // 16-bucket band, otherwise one bucket bit per bucket.
    if (!anyCoded && bandMax_[blockIndex * kBandCount + band] < quantHi[band]) {
      // Nothing significant yet and nothing new: every bucket stays unknown.
      if (count == kBucketSize) {
        zp.encode(ctxRoot, 0);
      } else {
        for (int i = 0; i < count; ++i) zp.encode(ctxBucket[band][parentContext(first + i)], 0);
      }
      return;
    }
    blockState = prepareBand(block, coded, blockIndex);
  }

  // Block bit.
  if (count < kBucketSize || (blockState & kActive)) {
    blockState |= kNew;
  } else if (blockState & kUnk) {
    zp.encode(ctxRoot, (blockState & kNew) ? 1 : 0);
  }
  if (blockState & kNew) {
    // Bucket bits.
    const int activeBit = (blockState & kActive) ? 4 : 0;
    for (int i = 0; i < count; ++i) {
      if (bucketState[i] & kUnk) {
        zp.encode(ctxBucket[band][parentContext(first + i) | activeBit], (bucketState[i] & kNew) ? 1 : 0);
      }
    }
    // Start bits and signs of the coefficients that become significant.
    uint32_t thres = quantHi[band];
    for (int i = 0; i < count; ++i) {
      if (!(bucketState[i] & kNew)) continue;
      const int16_t* pc = block.buckets[first + i];
      // A coded bucket is created when its first coefficient becomes significant. From then on its
      // presence marks the bucket as coded for prepareBand and parentContext.
      if (!coded.buckets[first + i]) coded.buckets[first + i] = coded_->allocateBuckets(1);
      uint16_t* ec = codedBucket(coded, first + i);
      const uint8_t* cs = coeffState + i * kBucketSize;
      int unknown = 0;
      for (int k = 0; k < kBucketSize; ++k) unknown += (cs[k] & kUnk) ? 1 : 0;
      const int activeCtx = (bucketState[i] & kActive) ? 8 : 0;
      for (int k = 0; k < kBucketSize; ++k) {
        if (!(cs[k] & kUnk)) continue;
        if (band == 0) thres = quantLo[k];
        // The context is the number of still-unknown coefficients, capped at 7, plus 8 when the
        // bucket is active, so it indexes ctxStart[0..15].
        const int ctx = (unknown < kMaxStartCount ? unknown : kMaxStartCount) | activeCtx;
        if (cs[k] & kNew) {
          zp.encode(ctxStart[ctx], 1);
          zp.encodeSimpleIW(pc[k] < 0 ? 1 : 0);
          // The reconstruction is set to 1.5 × threshold; for a threshold of 0x4000 that is
          // 0x6000.
          ec[k] = uint16_t(thres + (thres >> 1));
          unknown = 0;
        } else {
          zp.encode(ctxStart[ctx], 0);
          if (unknown > 0) --unknown;
        }
      }
    }
  }
  // Refinement bits of the coefficients already significant.
  if (blockState & kActive) {
    uint32_t thres = quantHi[band];
    for (int i = 0; i < count; ++i) {
      if (!(bucketState[i] & kActive)) continue;
      const int16_t* pc = block.buckets[first + i];
      uint16_t* ec = codedBucket(coded, first + i);
      const uint8_t* cs = coeffState + i * kBucketSize;
      for (int k = 0; k < kBucketSize; ++k) {
        if (!(cs[k] & kActive)) continue;
        if (band == 0) thres = quantLo[k];
        const uint32_t e = ec[k];
        const int bit = uint32_t(magnitude(pc[k])) >= e ? 1 : 0;
        // Near the threshold the refinement bit uses the adaptive context. Once the reconstruction
        // exceeds three times the threshold, the bit is written with encodeSimpleIW.
        if (e <= 3 * thres) {
          zp.encode(ctxMant, bit);
        } else {
          zp.encodeSimpleIW(bit);
        }
        // A refinement bit of 0 drops the reconstruction by the threshold, and either way half the
        // threshold is added back. Example: e = 0x6000, thres = 0x2000, magnitude 0x5000 gives bit
        // 0 and e becomes 0x5000; bit 1 would give 0x7000.
        ec[k] = uint16_t(e - (bit ? 0 : thres) + (thres >> 1));
      }
    }
  }
}

// Sums weighted squared magnitude errors over the buckets present in both maps, using
// per-coefficient weights for bucket 0 and per-band weights elsewhere. The sum is averaged per
// block, then over the blocks, then divided by 4096; with no blocks the result is 0.
float ComponentEncoder::calculateMSE() const {
  const Map::Block* blocks = map_->getBlocks();
  const Map::Block* coded = coded_->getBlocks();
  const size_t count = map_->getBlockCount();
  float sum = 0.0f;
  for (size_t n = 0; n < count; ++n) {
    float e = 0.0f;
    for (int b = 0; b < kBucketsPerBlock; ++b) {
      const int16_t* pc = blocks[n].buckets[b];
      const uint16_t* ec = codedBucket(coded[n], b);
      if (!pc || !ec) continue;
      for (int k = 0; k < kBucketSize; ++k) {
        const float w = b == 0 ? kBand0Weights[k] : kBandWeights[bandOfBucket(b)];
        const float d = float(magnitude(pc[k]) - int(ec[k]));
        e += w * d * d;
      }
    }
    sum += e / float(kCoefficientsPerBlock);
  }
  return count ? sum / float(count) / 4096.0f : 0.0f;
}

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
