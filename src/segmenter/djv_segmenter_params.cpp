#include <algorithm>

#include "djv_segmenter.h"

namespace Orvane::DjVu::Seg {

namespace {

// The resolution that the sizes are scaled to for a page stated at `dpi`: a dpi of 0 or below (the
// resolution unknown) is kReferenceDpi, one above kMaxScaledDpi is kMaxScaledDpi.
int32_t segmentingDpi(int32_t dpi) {
  return dpi <= 0 ? kReferenceDpi : std::min(dpi, kMaxScaledDpi);
}

}  // namespace

int32_t scaledBlockSize(int32_t blockSize, int32_t dpi) {
  if (blockSize < kMinBlockSize || blockSize > kMaxBlockSize) return blockSize;
  return std::clamp(scaledLength(blockSize, segmentingDpi(dpi)), kMinBlockSize, kMaxBlockSize);
}

SegmenterInternal::SegmenterInternal(const SegmenterParams* params, int32_t dpi) {
  const SegmenterParams p = params ? *params : SegmenterParams();
  dpi = segmentingDpi(dpi);
  blockSize = scaledBlockSize(p.blockSize, dpi);
  blockArea = int64_t(blockSize) * int64_t(blockSize);
  // An area: scaled twice, rounded once.
  maxSizeOfNoiseObj = int32_t((int64_t(p.maxSizeOfNoiseObj) * dpi * dpi + kReferenceDpi * kReferenceDpi / 2) /
                              (int64_t(kReferenceDpi) * kReferenceDpi));
  noiseMargin = std::max(1, scaledLength(kNoiseMargin, dpi));
  noiseHueThreshold = p.noiseHueThreshold;
  upsample = p.upsample;
  detectEdge = p.detectEdge;
  thickenShapes = p.thickenShapes;
  useFgIfEmpty = p.useFgIfEmpty;
  // An upsampled page has no one-pixel features.
  fineTextures = dpi >= kFineTextureDpi && upsample == 1;
}

}  // namespace Orvane::DjVu::Seg
