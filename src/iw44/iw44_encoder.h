// IW44 layer encoder: codes one colour layer as a sequence of IW44 chunks (BG44, FG44, ...).
#pragma once

#include <cstdint>

#include "orv_autoptr.h"
#include "orv_memory.h"

namespace Orvane {
class Stream;
namespace DjVu {
class Chunk;
namespace IW44 {

// Kinds of layer; each names the id of its chunks.
enum : int32_t { kIntentIW44 = 0, kIntentBG44 = 1, kIntentFG44 = 2, kIntentPM44 = 3, kIntentBM44 = 4, kIntentTH44 = 5 };
// Chroma modes.
enum : int32_t { kCbCrNone = 0, kCbCrHalf = 1, kCbCrNormal = 2 };
// cbcrDelay value asking for the automatic delay.
constexpr uint32_t kCbCrDelayAuto = 255;
// The chunk header holds the delay in 7 bits, the slice count and the chunk serial in one byte each.
constexpr uint32_t kMaxCbCrDelay = 127;
constexpr uint32_t kMaxSlicesPerChunk = 255;
constexpr uint32_t kMaxChunks = 256;
// The chunk header stores width and height in 16 bits.
constexpr int32_t kMaxLayerSide = 65535;

class IW44Encoder : public Referable {
 public:
  // Limits of one chunk; 0 means no limit of that kind.
  struct ChunkConfig {
    uint32_t slices = 0;
    uint32_t bytes = 0;
    bool operator==(const ChunkConfig& o) const { return slices == o.slices && bytes == o.bytes; }
  };

  // Progress hook called after every slice with the chunk index, the slices coded in this chunk
  // so far and the bytes of coded data in this chunk so far; answers 0 go on, 1 close this chunk
  // now, 2 abort.
  typedef int32_t (*SliceCallback)(IW44Encoder* encoder, uint32_t chunkIndex, uint32_t slices, uint32_t bytes,
                                   void* datum);

  struct Params {
    int32_t intent = kIntentIW44;
    uint32_t quality = 75;  // 0 to 100, only used to derive the chunk plan
    int32_t cbcrMode = kCbCrNormal;
    uint32_t cbcrDelay = kCbCrDelayAuto;  // slices coded before the chroma starts
    SimpleArray<ChunkConfig> chunks;      // empty: derived from intent and quality
    SliceCallback sliceCallback = nullptr;
    void* callbackDatum = nullptr;

    // Replaces the chunk plan by the default plan of the intent at the quality; a quality above
    // 100 throws errInvalidParam "inQuality must be in 0-100".
    void configureChunks(int32_t intent, uint32_t quality);
    bool operator==(const Params& o) const;
  };

  // A new encoder over the caller's pixels (top row first, `stride` bytes per row, photometric
  // 0 RGB, 1 BGR, 2 grey, 3 YCbCr), which must stay valid until the last chunk is coded.
  // Throws errInvalidParam for an intent outside 0..5, a side of 0 or above 65535, a quality
  // above 100, a chroma mode outside 0..2, a cbcrDelay of 128..254, a plan entry over 255 slices
  // or a plan of more than 256 chunks.
  static AutoPtr<IW44Encoder> create(const uint8_t* pixels, int32_t stride, int32_t photometric, int32_t width,
                                     int32_t height, const Params& params);

  // Codes the next chunk (header and data) into the stream and answers whether coefficients
  // remain to be coded. Writes nothing and answers false once the plan is used up, the
  // coefficients have run out in an earlier chunk, or the callback aborted. bytesOut, when not
  // null, receives the chunk's size in bytes (0 when nothing was written). Throws errInvalidParam
  // for a plan entry with both limits 0, errTooMany for a 257th chunk, errInvalidParam "Not
  // supported Photometric." for an unknown photometric.
  virtual bool encode(Stream* stream, uint32_t* bytesOut) = 0;
  // The next chunk as a new leaf (a ChunkEncoded) with the intent's id holding what encode writes,
  // the chunk in which the coefficients run out included; null when encode writes nothing (plan used
  // up, coefficients run out earlier, or aborted). Errors of encode pass through.
  virtual AutoPtr<Chunk> encodeChunk() = 0;
  // Mean squared error of the luminance as coded so far; errInternalError before the first chunk.
  virtual float calculateMSE() = 0;
  // Colour conversion and wavelet transform; encode runs it for the first chunk. Later calls do
  // nothing. Throws errInvalidParam "Not supported Photometric." for an unknown photometric.
  virtual void decompose() = 0;
};

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
