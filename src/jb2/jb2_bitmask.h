// Small bit-row helpers shared by the JB2 extraction, classification and record coders.
#pragma once

#include <cstdint>

namespace Orvane::DjVu::JB2 {

// Sets bits c0..c1 (inclusive, most significant bit first) of a packed row.
inline void setBitRun(uint8_t* row, uint32_t c0, uint32_t c1) {
  uint32_t b0 = c0 >> 3;
  const uint32_t b1 = c1 >> 3;
  const uint8_t head = uint8_t(0xFFu >> (c0 & 7));
  const uint8_t tail = uint8_t(0xFF00u >> ((c1 & 7) + 1));
  if (b0 == b1) {
    row[b0] |= uint8_t(head & tail);
    return;
  }
  row[b0++] |= head;
  while (b0 < b1) row[b0++] = 0xFF;
  row[b1] |= tail;
}

}  // namespace Orvane::DjVu::JB2
