// The ZP coder's probability state table, generated from zp-states.csv (scripts/gen-zp-states).
#pragma once

#include <cstdint>

namespace Orvane::DjVu::_Orv_Internal_NS_zp {

// The table has 251 states; the coders index arrays of 256 entries with a context byte, and the
// entries past the last state are zero (no `up` or `dn` entry leads there).
constexpr uint32_t kZpStateCount = 251;
constexpr uint32_t kZpTableSize = 256;

extern const uint32_t kZpP[kZpTableSize];   // LPS probability in 16-bit units
extern const uint32_t kZpM[kZpTableSize];   // interval threshold for moving up after an MPS
extern const uint8_t kZpUp[kZpTableSize];   // next state after an MPS
extern const uint8_t kZpDn[kZpTableSize];   // next state after an LPS

}  // namespace Orvane::DjVu::_Orv_Internal_NS_zp
