// Writing the INFO payload and building the INFO chunk.
#include "chunkmanager/page_info.h"

namespace Orvane::DjVu {

namespace {
// Throws errInvalidParam naming the field when the value is above the limit; a value equal to the
// limit passes.
void checkField(const char* name, uint32_t value, uint32_t limit) {
  if (value > limit) {
    ORV_THROW("Orvane::DjVu::writePageInfo", errInvalidParam,
              String::format("INFO %s %u exceeds %u", name, value, limit));
  }
}
}  // namespace

// Every field is checked before the first byte goes out, so a rejected PageInfo leaves the stream
// untouched. The payload is 10 bytes: width and height high byte first, minor, major, dpi low byte
// first, gamma, flags. For example, width 2550 (0x09F6) is written 09 F6 and dpi 300 (0x012C) is
// written 2C 01.
void writePageInfo(Stream* stream, const PageInfo& info) {
  if (!stream) ORV_THROW("Orvane::DjVu::writePageInfo", errInvalidParam, "The stream is null");
  checkField("width", info.width, kMaxInfoWord);
  checkField("height", info.height, kMaxInfoWord);
  checkField("minor version", info.minorVersion, kMaxInfoByte);
  checkField("major version", info.majorVersion, kMaxInfoByte);
  checkField("dpi", info.dpi, kMaxInfoWord);
  checkField("gamma", info.gamma, kMaxInfoByte);
  checkField("flags", info.flags, kMaxInfoByte);
  const uint8_t width[2] = {uint8_t(info.width >> 8), uint8_t(info.width)};
  const uint8_t height[2] = {uint8_t(info.height >> 8), uint8_t(info.height)};
  const uint8_t minor = uint8_t(info.minorVersion), major = uint8_t(info.majorVersion);
  // The resolution is the one field stored least significant byte first.
  const uint8_t dpi[2] = {uint8_t(info.dpi), uint8_t(info.dpi >> 8)};
  const uint8_t gamma = uint8_t(info.gamma), flags = uint8_t(info.flags);
  stream->writeBytes(width, 2);
  stream->writeBytes(height, 2);
  stream->writeBytes(&minor, 1);
  stream->writeBytes(&major, 1);
  stream->writeBytes(dpi, 2);
  stream->writeBytes(&gamma, 1);
  stream->writeBytes(&flags, 1);
}

AutoPtr<Chunk> createInfoChunk(const PageInfo& info) {
  AutoPtr<Chunk> chunk = Chunk::create(String(Utf8Str("INFO")));
  AutoPtr<MemoryData> data = MemoryData::create();
  {
    // The writer lives only in this block, so it is released before compact and setData touch the
    // data.
    AutoPtr<MemoryStorage> writer = MemoryData::openWriter(data.get());
    writePageInfo(writer.get(), info);
  }
  data->compact();
  chunk->setData(data.get());
  return chunk;
}

}  // namespace Orvane::DjVu
