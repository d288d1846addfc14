// BZZ symbol model shared by the block encoder and decoder: contexts, speeds and move-to-front.
#pragma once

#include <cstdint>

#include "zpcoder/zpcoder.h"

namespace Orvane::DjVu::_Orv_Internal_NS_bzz {

// Contexts a stream holds; the symbol model uses the first 260.
constexpr uint32_t kContextCount = 300;
// Block size field: 24 bits.
constexpr uint32_t kBlockSizeBits = 24;
// Largest block our encoder makes (positions including the marker): 1 MiB.
constexpr uint32_t kEncodeBlockCapacity = 0x100000;
// Largest block the decoder accepts: 4 MiB, the most any encoder of the format writes.
constexpr uint32_t kMaxDecodeBlock = 0x400000;
// Marker symbol: past the 256 move-to-front indexes.
constexpr uint32_t kMarkerSymbol = 256;
// Move-to-front positions that keep a frequency.
constexpr uint32_t kFrequencySlots = 4;
// Frequencies are rescaled past this value so that they never overflow.
constexpr uint32_t kFrequencyLimit = 0x10000000;
// Block sizes up to these use estimation speeds 0 and 1; larger blocks use 2.
constexpr uint32_t kSpeed0MaxSize = 99999;
constexpr uint32_t kSpeed1MaxSize = 999999;

inline uint32_t speedForSize(uint32_t n) { return n <= kSpeed0MaxSize ? 0 : n <= kSpeed1MaxSize ? 1 : 2; }

// Context layout: A[3], B[3], then groups 1 to 7, group g holding 2^g contexts (flag, tree).
constexpr uint32_t kContextA = 0;
constexpr uint32_t kContextB = 3;
constexpr uint32_t kContextGroups = 6;

// Move-to-front table with frequency-ranked front positions, reset at the start of each block.
struct MoveToFront {
  uint8_t mtf[256];
  uint8_t rmtf[256];
  uint32_t freq[kFrequencySlots];
  uint32_t fadd;
  uint32_t fshift;

  explicit MoveToFront(uint32_t speed) : freq{0, 0, 0, 0}, fadd(4), fshift(speed) {
    for (uint32_t i = 0; i < 256; ++i) mtf[i] = rmtf[i] = uint8_t(i);
  }

  // Moves byte `c`, found at index `mtfno`, to its new place.
  void update(uint32_t mtfno, uint8_t c) {
    fadd += fadd >> fshift;
    if (fadd > kFrequencyLimit) {
      fadd >>= 24;
      for (uint32_t& f : freq) f >>= 24;
    }
    uint32_t fc = fadd;
    if (mtfno < kFrequencySlots) fc += freq[mtfno];
    uint32_t k = mtfno;
    for (; k >= kFrequencySlots; --k) {
      mtf[k] = mtf[k - 1];
      rmtf[mtf[k]] = uint8_t(k);
    }
    while (k > 0 && fc >= freq[k - 1]) {
      mtf[k] = mtf[k - 1];
      freq[k] = freq[k - 1];
      rmtf[mtf[k]] = uint8_t(k);
      --k;
    }
    mtf[k] = c;
    freq[k] = fc;
    rmtf[c] = uint8_t(k);
  }
};

// Codes a ZP-coded block: N (24 bits), the speed and N symbols. `block` holds N positions, the
// marker's row holding any value. The caller's contexts persist across the blocks of a stream.
void encodeBlock(ZPEncoder& zp, BitContext* ctx, const uint8_t* block, uint32_t n, uint32_t markerPos);

// Decodes the next block into `block` (grown as needed) and returns its size N including the
// marker, 0 for the end block; N - 1 bytes are then valid. `speed` receives the block's speed.
// Damaged blocks throw errOperationFailed "Stream corrupt" or "Index out of range".
uint32_t decodeBlock(ZPDecoder& zp, BitContext* ctx, ByteArray& block, uint32_t& speed);

}  // namespace Orvane::DjVu::_Orv_Internal_NS_bzz
