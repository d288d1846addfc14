// IW44 layer encoder: chunks for the chunk tree.
#include "iw44/iw44_encoder_impl.h"
#include "orv_error.h"

namespace Orvane {
namespace DjVu {
namespace IW44 {

// The chunk tree (MemoryData and ChunkEncoded) is not in the library yet. Until it is, chunks
// come from encode into a stream.
AutoPtr<ChunkEncoded> IW44EncoderImpl::encodeChunk() {
  ORV_THROW("Orvane::DjVu::IW44::IW44EncoderImpl::encodeChunk", errNotImplemented,
            "encodeChunk needs the chunk tree; code the chunk with encode into a stream");
}

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
