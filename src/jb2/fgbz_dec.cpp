// The FGbz reader: palette and per-shape indices into the shapes' colours.
#include "blocksortcoder/bzz.h"
#include "jb2/jb2_palette.h"
#include "orv_error.h"
#include "orv_stream.h"
#include "orv_string.h"

namespace Orvane::DjVu::JB2::Compressor {

namespace {
constexpr const char* kFunction = "Orvane::DjVu::JB2::Compressor::decodeFGbz";
// Version of the FGbz layout (low 7 bits of the first byte).
constexpr uint8_t kFGbzVersion = 0;
}  // namespace

void decodeFGbz(Stream* stream, ShapeList& shapes) {
  if (!stream) ORV_THROW(kFunction, errInvalidParam, "No stream");
  // The head holds the version byte and the palette size as a 16-bit big-endian number; for
  // example, bytes 0x80 0x01 0x02 give version 0 and 258 colours.
  uint8_t head[3];
  stream->readBytes(head, 3, true);
  // Only the low 7 bits are the version, so the high bit that encodeFGbz sets (0x80) is ignored
  // here.
  if ((head[0] & 0x7F) != kFGbzVersion) ORV_THROW(kFunction, errDataBroken, "JB2Decoder: Unknown FGbz version.");
  const uint32_t n = (uint32_t(head[1]) << 8) | head[2];
  ByteArray palette(3 * n, 3 * n);
  if (n) stream->readBytes(palette.getBuffer(), 3 * size_t(n), true);
  uint8_t count[3];
  stream->readBytes(count, 3, true);
  const uint32_t m = (uint32_t(count[0]) << 16) | (uint32_t(count[1]) << 8) | count[2];
  // Every shape decoded from the Sjbz stream needs exactly one index, so any other count rejects
  // the payload.
  if (m != shapes.getSize()) {
    ORV_THROW(kFunction, errDataBroken, "JB2Decoder::decodeFGbz : Shape count mismatch to the one of Sjbz!");
  }
  // m is below 2^24: 2 * m bytes of indices fit easily.
  ByteArray indices(2 * m, 2 * m);
  // The BZZ stream is opened only when there are indices, so a payload with a count of 0 ends
  // after its count bytes.
  if (m) {
    AutoPtr<InflateStream> bzz = InflateStream::create(stream);
    bzz->readBytes(indices.getBuffer(), 2 * size_t(m), true);
  }
  // All indices are checked in a first pass so that a bad one throws before any shape's colour
  // changes.
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t index = (uint32_t(indices[2 * i]) << 8) | indices[2 * i + 1];
    if (index >= n) ORV_THROW(kFunction, errDataBroken, "JB2Decoder::decodeFGbz : Palette index out of range!");
  }
  for (uint32_t i = 0; i < m; ++i) {
    // The palette stores blue, green, red triples; for example, index 2 gives k = 6, and the
    // colour becomes 0x00RRGGBB with red taken from byte 8.
    const uint32_t k = 3 * ((uint32_t(indices[2 * i]) << 8) | indices[2 * i + 1]);
    shapes[i]->setColor((Color(palette[k + 2]) << 16) | (Color(palette[k + 1]) << 8) | palette[k]);
  }
}

}  // namespace Orvane::DjVu::JB2::Compressor
