// Reading the INFO payload of a page.
#include "chunkmanager/page_info.h"

namespace Orvane::DjVu {

namespace {
uint32_t readByte(Stream* stream) {
  uint8_t b = 0;
  stream->readBytes(&b, 1, true);
  return b;
}
}  // namespace

void readPageInfo(Stream* stream, PageInfo& info) {
  if (!stream) ORV_THROW("Orvane::DjVu::readPageInfo", errInvalidParam, "The stream is null");
  info = PageInfo();
  uint8_t word[2];
  stream->readBytes(word, 2, true);
  info.width = uint32_t(word[0]) << 8 | word[1];
  stream->readBytes(word, 2, true);
  info.height = uint32_t(word[0]) << 8 | word[1];
  info.minorVersion = readByte(stream);
  // The remaining fields are optional: the first one missing ends the reading.
  try {
    info.majorVersion = readByte(stream);
    stream->readBytes(word, 2, true);
    info.dpi = uint32_t(word[1]) << 8 | word[0];
    info.gamma = readByte(stream);
    info.flags = readByte(stream);
  } catch (const Exception&) {
  }
}

void Chunk::getPageInfo(Chunk* chunk, PageInfo& info) {
  if (!chunk) ORV_THROW("Orvane::DjVu::Chunk::getPageInfo", errInvalidParam, "The chunk is null");
  Data* data = chunk->getData();
  AutoPtr<Storage> storage;
  if (data) storage = data->getStorage(true);
  // A leaf without payload reads as an empty one.
  if (!storage) storage = AutoPtr<Storage>(MemoryStorage::create().get());
  readPageInfo(storage.get(), info);
}

}  // namespace Orvane::DjVu
