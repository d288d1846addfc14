// Test helper: what a call throws, as its error code and message.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "orv_error.h"

namespace orv_test {

// The exception's code and message from running `f`; code 0 when nothing was thrown.
template <class F>
std::pair<int32_t, std::string> failureOf(F&& f) {
  try {
    f();
  } catch (const Orvane::Exception& e) {
    return {e.getErrorCode(), e.what()};
  }
  return {0, std::string()};
}

}  // namespace orv_test
