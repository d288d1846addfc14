// The page information chunk "INFO": page size, resolution, gamma and orientation.
#pragma once

#include <cstdint>

#include "chunkmanager/chunk.h"

namespace Orvane::DjVu {

// Largest width, height and resolution: INFO stores them in 16 bits.
constexpr uint32_t kMaxInfoWord = 65535;
// Largest version, gamma and flags value: INFO stores them in 8 bits.
constexpr uint32_t kMaxInfoByte = 255;
// Bytes of an INFO payload.
constexpr uint32_t kInfoPayloadSize = 10;

// The INFO fields; the values are those a reader keeps when the payload lacks a field.
struct PageInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t minorVersion = 25;
  uint32_t majorVersion = 0;
  uint32_t dpi = 300;
  uint32_t gamma = 22;  // gamma times ten
  uint32_t flags = 1;   // orientation code, 1 upright
};

// Writes the 10-byte INFO payload. A field that does not fit its bytes (width, height or dpi
// above 65535, another field above 255) throws errInvalidParam naming the field, and nothing is
// written. Stream failures propagate.
void writePageInfo(Stream* stream, const PageInfo& info);

// A new "INFO" leaf holding the payload of `info`; refuses fields as writePageInfo does.
AutoPtr<Chunk> createInfoChunk(const PageInfo& info);

// Reads an INFO payload into `info`. Width, height and minor version are required: a shorter
// payload throws the stream's short-read error. The later fields are read while bytes remain; the
// missing ones keep the PageInfo defaults. Bytes after the tenth are not read.
void readPageInfo(Stream* stream, PageInfo& info);

}  // namespace Orvane::DjVu
