// Helpers of the document-model tests: checking an Orvane::Exception's code and text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "orv_error.h"

namespace orv_test {

// Whether the exception's message ends in ": <text>\n", i.e. carries exactly that text.
inline bool hasText(const Orvane::Exception& e, const std::string& text) {
  const std::string message = e.what();
  const std::string tail = ": " + text + "\n";
  return message.size() >= tail.size() && message.compare(message.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs `fn` and checks that it throws an Orvane::Exception with `code` (and `text` when given).
template <class F>
void expectError(F&& fn, int32_t code, const std::string& text = std::string()) {
  try {
    fn();
    ADD_FAILURE() << "expected error " << Orvane::getErrorCodeName(code) << ", nothing was thrown";
  } catch (const Orvane::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), code) << e.what();
    if (!text.empty()) {
      EXPECT_TRUE(hasText(e, text)) << "message: " << e.what() << "expected text: " << text;
    }
  }
}

}  // namespace orv_test
