// Helpers of base-library tests: the bytes of a std::string as a String and back.
#pragma once

#include <string>

#include "orv_string.h"

namespace orv_test {

// NULs are kept both ways.
inline Orvane::String str(const std::string& s) {
  return Orvane::String(Orvane::Utf8Str(s.c_str()), int32_t(s.size()));
}
inline std::string text(const Orvane::String& s) { return std::string(s.getBuffer(), size_t(s.getLength())); }

}  // namespace orv_test
