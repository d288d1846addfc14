#include "djv_segmenter.h"

namespace Orvane::DjVu::Seg {

SegmenterInternal::SegmenterInternal(const SegmenterParams* params) {
  const SegmenterParams p = params ? *params : SegmenterParams();
  blockSize = p.blockSize;
  blockArea = int64_t(p.blockSize) * int64_t(p.blockSize);
  maxSizeOfNoiseObj = p.maxSizeOfNoiseObj;
  noiseHueThreshold = p.noiseHueThreshold;
  upsample = p.upsample;
  detectEdge = p.detectEdge;
  thickenShapes = p.thickenShapes;
  useFgIfEmpty = p.useFgIfEmpty;
}

}  // namespace Orvane::DjVu::Seg
