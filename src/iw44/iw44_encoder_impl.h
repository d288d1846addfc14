// The IW44 layer encoder's implementation object, shared by its chunk-stream and chunk-tree halves.
#pragma once

#include "iw44/iw44_component_enc.h"
#include "iw44/iw44_encoder.h"

namespace Orvane {
namespace DjVu {
namespace IW44 {

constexpr int32_t kIntentCount = 6;
// Chunk ids in intent order.
inline const char* const kChunkIds[kIntentCount] = {"IW44", "BG44", "FG44", "PM44", "BM44", "TH44"};

// Created by IW44Encoder::create with checked parameters.
class IW44EncoderImpl : public IW44Encoder {
 public:
  IW44EncoderImpl(const uint8_t* pixels, int32_t stride, int32_t photometric, int32_t width, int32_t height,
                  const Params& params)
      : pixels_(pixels), stride_(stride), width_(width), height_(height), photometric_(photometric), params_(params) {}

  bool encode(Stream* stream, uint32_t* bytesOut) override;
  AutoPtr<Chunk> encodeChunk() override;
  float calculateMSE() override;
  void decompose() override;

 private:
  const uint8_t* pixels_;
  int32_t stride_;
  int32_t width_;
  int32_t height_;
  int32_t photometric_;
  Params params_;
  AutoPtr<ComponentEncoder> y_;
  AutoPtr<ComponentEncoder> cb_;
  AutoPtr<ComponentEncoder> cr_;
  uint32_t slicesSoFar_ = 0;
  uint32_t chunkIndex_ = 0;
  uint32_t bytesSoFar_ = 0;
  bool aborted_ = false;
  bool finished_ = false;  // the coefficients ran out in the last chunk written
};

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
