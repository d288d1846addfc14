// IW44 coefficient map: the coefficients of one component in 32 x 32 blocks of 64 buckets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orv_autoptr.h"
#include "orv_memory.h"

namespace Orvane {
namespace DjVu {
namespace IW44 {

constexpr int kBlockSide = 32;                             // a block covers 32 x 32 plane samples
constexpr int kBucketSize = 16;                            // coefficients per bucket
constexpr int kBucketsPerBlock = 64;                       // 64 buckets of 16 make a block's 1024
constexpr int kCoefficientsPerBlock = kBucketSize * kBucketsPerBlock;
constexpr int kBandCount = 10;                             // bands of the format, coarse to fine

// First bucket and bucket count of each band.
constexpr int kBandFirstBucket[kBandCount] = {0, 1, 2, 3, 4, 8, 12, 16, 32, 48};
constexpr int kBandBuckets[kBandCount] = {1, 1, 1, 1, 4, 4, 4, 16, 16, 16};

// Row and column inside a block of coefficient i (0 to 1023) in the format's order: bit 2k of i
// is bit 4 - k of the column, bit 2k + 1 bit 4 - k of the row.
int coefficientRow(int i);
int coefficientColumn(int i);

// Blocks of a layer, numbered row by row from the bottom-left, each holding 64 bucket pointers
// (null = a bucket of zeros). Bucket storage comes from pooled pieces freed with the map.
class Map : public Referable {
 public:
  struct Block {
    int16_t* buckets[kBucketsPerBlock];
  };

  // A map for a layer of width x height with every bucket null; throws errOutOfMemory.
  Map(int width, int height);
  ~Map() override;

  int getWidth() const { return width_; }
  int getHeight() const { return height_; }
  int getBlocksWide() const { return blocksWide_; }
  int getBlocksHigh() const { return blocksHigh_; }
  size_t getBlockCount() const { return blockCount_; }
  Block* getBlocks() { return blocks_; }
  const Block* getBlocks() const { return blocks_; }

  // `count` consecutive zeroed buckets from the pool; throws errOutOfMemory.
  int16_t* allocateBuckets(int count);
  // Takes ownership of `values` (from malloc, 1024 values per block in block order) and points
  // every block's buckets 0 to count - 1 into it; the other buckets stay null.
  void adoptBlocks(int16_t* values, int count);

 private:
  // Pool pieces hold this many values, 255 buckets; larger requests get a piece of their own.
  static constexpr size_t kPoolPieceValues = 4080;

  int width_;
  int height_;
  int blocksWide_;
  int blocksHigh_;
  size_t blockCount_;
  Block* blocks_ = nullptr;
  int16_t* bulk_ = nullptr;  // the values of adoptBlocks
  SimpleArray<int16_t*> pieces_;
  int16_t* piece_ = nullptr;  // the piece being filled
  size_t pieceUsed_ = 0;
  size_t pieceSize_ = 0;
};

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
