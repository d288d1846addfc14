// IW44 layer encoder: chunks for the chunk tree.
#include "chunkmanager/chunk_payload.h"
#include "iw44/iw44_encoder_impl.h"

namespace Orvane {
namespace DjVu {
namespace IW44 {

AutoPtr<Chunk> IW44EncoderImpl::encodeChunk() {
  const uint32_t before = chunkIndex_;
  AutoPtr<Chunk> chunk =
      _Orv_Internal_NS_::encodedChunk(kChunkIds[params_.intent], [this](Storage* s) { encode(s, nullptr); });
  // encode answers false for the chunk in which the coefficients run out; that chunk is still
  // returned. Only a call that wrote nothing gives null.
  if (chunkIndex_ == before) return AutoPtr<Chunk>();
  return chunk;
}

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
