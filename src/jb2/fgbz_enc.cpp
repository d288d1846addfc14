// The FGbz writer: palette and per-shape indices, the indices BZZ-compressed.
#include "blocksortcoder/bzz.h"
#include "jb2/jb2_palette.h"
#include "orv_error.h"
#include "orv_stream.h"
#include "orv_string.h"

namespace Orvane::DjVu::JB2::Compressor {

void encodeFGbz(const SimpleArray<Color>& colours, const SimpleArray<uint32_t>& indices, Storage* storage) {
  constexpr const char* kFunction = "Orvane::DjVu::JB2::Compressor::encodeFGbz";
  const uint32_t n = colours.getSize();
  const uint32_t m = indices.getSize();
  // All limits are checked before the storage and before anything is written, so a refused palette
  // leaves the storage untouched.
  if (n > _Orv_Internal_NS_::kMaxPaletteColours) {
    ORV_THROW(kFunction, errOperationFailed, String::format("FGbz palette of %u colours exceeds %u", n, _Orv_Internal_NS_::kMaxPaletteColours));
  }
  if (m > _Orv_Internal_NS_::kMaxPaletteIndices) {
    ORV_THROW(kFunction, errOperationFailed, String::format("FGbz of %u shapes exceeds 16777215", m));
  }
  for (uint32_t i = 0; i < m; ++i) {
    if (indices[i] >= n) ORV_THROW(kFunction, errOperationFailed, String::format("FGbz index %u past a palette of %u", indices[i], n));
  }
  if (!storage) ORV_THROW(kFunction, errInvalidParam, "No storage");
  // The space reserved is three version and size bytes, three bytes per colour, and three count
  // bytes.
  ByteArray head(0, 6 + 3 * n);
  // The high bit is set; decodeFGbz masks it off and reads version 0 from the low 7 bits.
  const uint8_t start[3] = {0x80, uint8_t(n >> 8), uint8_t(n)};
  head.add(start, 3);
  for (uint32_t i = 0; i < n; ++i) {
    // Each colour 0x00RRGGBB is stored as blue, green, red.
    const uint8_t bgr[3] = {uint8_t(colours[i]), uint8_t(colours[i] >> 8), uint8_t(colours[i] >> 16)};
    head.add(bgr, 3);
  }
  // The count is 24-bit big-endian; for example, m = 300 gives 0x00 0x01 0x2C.
  const uint8_t count[3] = {uint8_t(m >> 16), uint8_t(m >> 8), uint8_t(m)};
  head.add(count, 3);
  ByteArray body(2 * m, 2 * m);
  for (uint32_t i = 0; i < m; ++i) {
    body[2 * i] = uint8_t(indices[i] >> 8);
    body[2 * i + 1] = uint8_t(indices[i]);
  }
  // The head goes out uncompressed; only the two-byte big-endian indices pass through BZZ.
  storage->writeBytes(head.getBuffer(), head.getSize());
  AutoPtr<DeflateStream> bzz = DeflateStream::create(storage);
  if (m) bzz->writeBytes(body.getBuffer(), body.getSize());
  bzz->flushBuffer();
}

}  // namespace Orvane::DjVu::JB2::Compressor
