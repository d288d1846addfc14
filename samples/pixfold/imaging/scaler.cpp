// The bitmap scaler: the toolkit's linear resampler over every pixel format.
#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

HRESULT scaleSource(BitmapSource*, uint32_t, uint32_t, AutoPtr<BitmapSource>*) {
  return fail(kErrNotImplemented, "scaler pending");
}

}  // namespace Orvane::DjVu::ImageFiles
