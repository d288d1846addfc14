// The SSE2 build of the mask renderer: the plain build's workers over the SSE2 float row operations.
#include "djv_maskscaling.h"

#if defined(__SSE2__)

#include "djv_maskscaling_impl.h"
#include "djv_resample_rows.h"

namespace _Orv_Internal_NS_ {

void resampleMaskSSE2(const MaskTile& tile, const MaskPage& page, uint32_t photometric, bool alphaOutput,
                      bool boxFilter) {
  maskscaling::resampleMaskT<Sse2RowOps>(tile, page, photometric, alphaOutput, boxFilter);
}

}  // namespace _Orv_Internal_NS_

#endif  // __SSE2__
