// The settings a profile stores and the converter keeps as its option record: page Params plus the dictionary choice.
#pragma once

#include <cstdint>

#include "encoder/djv_encoder.h"

namespace Orvane::DjVu::Profile {

struct Settings {
  explicit Settings(int32_t useDictionary = kDefaultUseDictionary,
                    uint32_t pagesPerDictionary = kDefaultPagesPerDictionary, int32_t encodeMode = kDefaultEncodeMode,
                    uint32_t fgSubsample = kDefaultFgSubsample, uint32_t fgQuality = kDefaultFgQuality,
                    uint32_t bgSubsample = kDefaultBgSubsample, uint32_t bgQuality = kDefaultBgQuality,
                    uint32_t upsample = kDefaultUpsample)
      : useDictionary(useDictionary),
        pagesPerDictionary(pagesPerDictionary),
        params(encodeMode, fgSubsample, fgQuality, bgSubsample, bgQuality, upsample) {}

  int32_t useDictionary;        // pages share a dictionary of shapes (0 or 1)
  uint32_t pagesPerDictionary;  // pages in one dictionary group; 0 with useDictionary 0
  DjVuEncoder::Params params;   // everything else

  bool operator==(const Settings& o) const {
    return useDictionary == o.useDictionary && pagesPerDictionary == o.pagesPerDictionary && params == o.params;
  }
  bool operator!=(const Settings& o) const { return !(*this == o); }
};

}  // namespace Orvane::DjVu::Profile
