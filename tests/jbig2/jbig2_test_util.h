// Test helpers for the JBIG2 tests: groups encoded to embedded JBIG2 streams and decoded by jbig2dec.
#pragma once

#include <string>
#include <vector>

#include "jb2/jb2_encoder.h"
#include "jb2_test_util.h"

namespace jbig2test {

// The payloads of one group: the global segments (empty without a dictionary) and one stream a page.
struct Streams {
  std::string globals;
  std::vector<std::string> pages;
};

// Encodes pages as one group. shared: a shared dictionary is asked for first (isDjbzEmpty) and its
// globals written; otherwise the pages are classified one by one.
Streams encodeGroup(const std::vector<jb2test::Mask>& pages, const Orvane::DjVu::JB2::JB2Encoder::Params& params, bool shared);

// Decodes a page stream (with its globals, when not empty) by "jbig2dec -e -t pbm". Fails the test
// when jbig2dec exits non-zero or reports a FATAL ERROR or WARNING line (it exits 0 after both).
jb2test::Mask jbig2decMask(const std::string& globals, const std::string& page);

}  // namespace jbig2test
