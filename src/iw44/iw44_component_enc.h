// IW44 component coding: the slice-by-slice coding of one component's coefficient buckets.
#pragma once

#include <cstdint>

#include "iw44/iw44_map.h"
#include "orv_autoptr.h"

namespace Orvane {
namespace DjVu {
class ZPEncoder;
namespace IW44 {

class Plane;

// Coding state of one component: band thresholds, the current band and bit plane, per-slice
// work areas and the ZP contexts.
class ComponentCodec : public Referable {
 public:
  // Coefficient states of the slice being coded.
  enum : uint8_t { kZero = 1, kActive = 2, kNew = 4, kUnk = 8 };

  ComponentCodec();

  int getCurrentBand() const { return currentBand; }
  // 1 at the start, -1 once every threshold is exhausted.
  int getCurrentBit() const { return currentBit; }

 protected:
  // Whether the slice of the current band codes nothing. For band 0 also marks the
  // coefficients of bucket 0 ZERO (threshold exhausted) or UNK in coeffState.
  bool isNullSlice();
  // Halves the thresholds of the band just coded and moves on; false once all are exhausted.
  bool finishSlice();

  uint32_t quantHi[kBandCount];
  uint32_t quantLo[kBucketSize];
  int currentBand = 0;
  int currentBit = 1;
  uint8_t coeffState[kBucketSize * kBucketSize];  // a band holds at most 16 buckets
  uint8_t bucketState[kBucketSize];
  uint8_t ctxStart[32];
  uint8_t ctxBucket[kBandCount][8];
  uint8_t ctxMant = 0;
  uint8_t ctxRoot = 0;
};

// Encoder of one component: the transformed coefficients and the coded map of the magnitudes a
// decoder has reconstructed so far.
class ComponentEncoder : public ComponentCodec {
 public:
  // Empty maps for a layer of width x height; throws errOutOfMemory.
  ComponentEncoder(int width, int height);
  ~ComponentEncoder() override;

  // Makes a transformed plane of the same size the coefficient map: its samples are put into
  // block order in place and the map takes them over, leaving the plane empty. With
  // `halfResolution` the buckets of the finest scale (16 to 63) are dropped. Throws errOutOfMemory.
  void loadPlane(Plane& plane, bool halfResolution);

  // Codes the slice of the current band at the current threshold and advances; false once the
  // component has nothing left to code (the slice that exhausts it is still coded).
  bool encodeSlice(ZPEncoder& zp);

  // Mean squared error, in squared pixel units, of the coefficients as coded so far.
  float calculateMSE() const;

 private:
  void encodeBlock(ZPEncoder& zp, size_t blockIndex);
  uint8_t prepareBand0(const Map::Block& block, const Map::Block& coded);
  uint8_t prepareBand(const Map::Block& block, const Map::Block& coded, size_t blockIndex);

  AutoPtr<Map> map_;
  AutoPtr<Map> coded_;
  // Largest magnitude of every bucket and of every band of every block, so that buckets and
  // blocks far below a threshold are passed over without looking at their coefficients.
  uint16_t* bucketMax_ = nullptr;
  uint16_t* bandMax_ = nullptr;
};

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
