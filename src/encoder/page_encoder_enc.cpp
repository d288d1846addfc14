// The page encoder: layer choice, INFO, masks through dictionary groups, colour layers.
#include "encoder/djv_encoder.h"
#include "orv_error.h"

namespace Orvane::DjVu {

AutoPtr<DjVuEncoder> DjVuEncoder::create(bool, uint32_t, const Params*) {
  ORV_THROW("Orvane::DjVu::DjVuEncoder::create", errNotImplemented, "The page encoder is not built yet.");
}

}  // namespace Orvane::DjVu
