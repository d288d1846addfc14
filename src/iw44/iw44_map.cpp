// Coefficient map blocks and their pooled bucket storage.
#include "iw44/iw44_map.h"

#include <cstdlib>

#include "orv_error.h"
#include "orv_string.h"

namespace Orvane {
namespace DjVu {
namespace IW44 {

// Gathers bits 1, 3, 5, 7 and 9 of i into bits 4 down to 0 of the row. For example, i = 2 lies in
// row 16 and i = 3 in row 16, column 16.
int coefficientRow(int i) {
  int r = 0;
  for (int k = 0; k < 5; ++k) r |= ((i >> (2 * k + 1)) & 1) << (4 - k);
  return r;
}

// Same as the row, with bits 0, 2, 4, 6 and 8: i = 1 lies in column 16, row 0.
int coefficientColumn(int i) {
  int c = 0;
  for (int k = 0; k < 5; ++k) c |= ((i >> (2 * k)) & 1) << (4 - k);
  return c;
}

// Block counts round up, so a 33 x 32 map has 2 x 1 blocks.
Map::Map(int width, int height)
    : width_(width),
      height_(height),
      blocksWide_((width + kBlockSide - 1) / kBlockSide),
      blocksHigh_((height + kBlockSide - 1) / kBlockSide),
      blockCount_(size_t(blocksWide_) * size_t(blocksHigh_)) {
  // calloc zeroes every bucket pointer. One block is allocated even for a count of 0, so a null
  // result means only failure.
  blocks_ = static_cast<Block*>(std::calloc(blockCount_ ? blockCount_ : 1, sizeof(Block)));
  if (!blocks_) {
    ORV_THROW("Orvane::DjVu::IW44::Map::Map", errOutOfMemory,
              String::format("No memory for the blocks of a %d x %d map", width, height));
  }
}

Map::~Map() {
  for (int16_t* p : pieces_) std::free(p);
  std::free(bulk_);
  std::free(blocks_);
}

// Block n's values start at n * 1024; any values adopted earlier are freed first.
void Map::adoptBlocks(int16_t* values, int count) {
  std::free(bulk_);
  bulk_ = values;
  for (size_t n = 0; n < blockCount_; ++n) {
    int16_t* block = bulk_ + n * kCoefficientsPerBlock;
    for (int b = 0; b < kBucketsPerBlock; ++b) blocks_[n].buckets[b] = b < count ? block + b * kBucketSize : nullptr;
  }
}

int16_t* Map::allocateBuckets(int count) {
  const size_t n = size_t(count) * kBucketSize;
  // A new piece is taken when none exists or the current one cannot fit the request. A request
  // above 4080 values gets a piece of exactly its size. The abandoned rest of the old piece is
  // freed with the map.
  if (!piece_ || pieceUsed_ + n > pieceSize_) {
    const size_t size = n > kPoolPieceValues ? n : kPoolPieceValues;
    int16_t* piece = static_cast<int16_t*>(std::calloc(size, sizeof(int16_t)));
    if (!piece) ORV_THROW("Orvane::DjVu::IW44::Map::allocateBuckets", errOutOfMemory, "errOutOfMemory");
    // If recording the piece throws, it is freed here, so the pool never loses track of a piece.
    try {
      pieces_.add(piece);
    } catch (...) {
      std::free(piece);
      throw;
    }
    piece_ = piece;
    pieceUsed_ = 0;
    pieceSize_ = size;
  }
  int16_t* p = piece_ + pieceUsed_;
  pieceUsed_ += n;
  return p;
}

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
