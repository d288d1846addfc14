// IW44 layer encoder: chunks for the chunk tree.
#include "chunkmanager/djv_chunk.h"
#include "iw44/iw44_encoder_impl.h"
#include "orv_stream.h"
#include "orv_string.h"

namespace Orvane {
namespace DjVu {
namespace IW44 {

AutoPtr<ChunkEncoded> IW44EncoderImpl::encodeChunk() {
  AutoPtr<MemoryData> data = MemoryData::create();
  const uint32_t before = chunkIndex_;
  {
    AutoPtr<MemoryStorage> writer = MemoryData::openWriter(data.get());
    encode(writer.get(), nullptr);
  }
  if (chunkIndex_ == before) return AutoPtr<ChunkEncoded>();
  data->compact();
  AutoPtr<ChunkEncoded> chunk = ChunkEncoded::create(String(Utf8Str(kChunkIds[params_.intent])));
  chunk->setData(data.get());
  return chunk;
}

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
