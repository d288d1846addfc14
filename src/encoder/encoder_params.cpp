// Page encoder parameters: defaults and equality.
#include "encoder/djv_encoder.h"

namespace Orvane::DjVu {

// Only the two layer plans' intent, quality and chroma settings are set here; blackCompensation,
// gamma and flags keep their member initialisers (false, 22, 0).
DjVuEncoder::Params::Params(int32_t encodeMode, uint32_t fgSubsample, uint32_t fgQuality, uint32_t bgSubsample,
                            uint32_t bgQuality, uint32_t upsample)
    : encodeMode(encodeMode), upsample(upsample), fgSubsample(fgSubsample), bgSubsample(bgSubsample) {
  // The layers differ only in intent and quality, and the intent decides the chunk id through
  // colourLayerChunkId.
  fgParams.intent = IW44::kIntentFG44;
  fgParams.quality = fgQuality;
  fgParams.cbcrMode = IW44::kCbCrNormal;
  fgParams.cbcrDelay = IW44::kCbCrDelayAuto;
  bgParams.intent = IW44::kIntentBG44;
  bgParams.quality = bgQuality;
  bgParams.cbcrMode = IW44::kCbCrNormal;
  bgParams.cbcrDelay = IW44::kCbCrDelayAuto;
}

// Every field counts, so records differing only in gamma or an option text are unequal; the
// segmenter and JB2 records are compared through their own !=.
bool DjVuEncoder::Params::operator==(const Params& o) const {
  return encodeMode == o.encodeMode && blackCompensation == o.blackCompensation && upsample == o.upsample &&
         fgSubsample == o.fgSubsample && bgSubsample == o.bgSubsample && flags == o.flags && fgParams == o.fgParams &&
         bgParams == o.bgParams && !(segmenterParams != o.segmenterParams) && !(jb2Params != o.jb2Params) &&
         fgJpxParams == o.fgJpxParams && jpxParams == o.jpxParams && gamma == o.gamma;
}

}  // namespace Orvane::DjVu
