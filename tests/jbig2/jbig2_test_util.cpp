// Test helpers for the JBIG2 tests: encoding a group and decoding its streams with jbig2dec.
#include "jbig2_test_util.h"

#include <gtest/gtest.h>

#include "jbig2/jbig2_encoder.h"
#include "orv_stream.h"

using namespace Orvane::DjVu;
using jb2test::Mask;

namespace jbig2test {

// Each mask is packed into bytes with its own stride and added as one page, and all pages go to
// one encoder, so they are encoded as a single group.
Streams encodeGroup(const std::vector<Mask>& pages, const JB2::JB2Encoder::Params& params, bool shared) {
  Orvane::AutoPtr<JBIG2::JBIG2Encoder> enc = JBIG2::JBIG2Encoder::create(&params);
  for (const Mask& m : pages) {
    const std::vector<uint8_t> packed = m.packed();
    enc->addPage(packed.data(), m.stride(), 1, m.width, m.height, nullptr, 0, 0, nullptr);
  }
  Streams out;
  // Without shared, out.globals stays empty, which jbig2decMask takes to mean that no globals file
  // is passed.
  if (shared) {
    Orvane::AutoPtr<Orvane::MemoryStorage> st = Orvane::MemoryStorage::create();
    enc->encodeDjbz(st.get());
    out.globals = jb2test::bytes(st->getArray());
  } else {
    enc->isSjbzEmpty(0);
  }
  // Each page gets a fresh MemoryStorage, so each entry of out.pages holds only that page's
  // stream.
  for (uint32_t i = 0; i < enc->getPageCount(); ++i) {
    Orvane::AutoPtr<Orvane::MemoryStorage> st = Orvane::MemoryStorage::create();
    enc->encodeSjbz(i, st.get());
    out.pages.push_back(jb2test::bytes(st->getArray()));
  }
  return out;
}

Mask jbig2decMask(const std::string& globals, const std::string& page) {
  jb2test::TempDir dir;
  std::string inputs;
  // The globals path goes on the command line before the page path, the order jbig2dec reads
  // embedded streams in. Single quotes keep the temporary paths whole for the shell.
  if (!globals.empty()) {
    jb2test::writeFile(dir.file("JB2d"), globals);
    inputs += " '" + dir.file("JB2d") + "'";
  }
  jb2test::writeFile(dir.file("JB2p"), page);
  inputs += " '" + dir.file("JB2p") + "'";
  const std::string out = dir.file("out.pbm");
  const std::string messages = jb2test::run("jbig2dec", "-e -t pbm -o '" + out + "'" + inputs);
  // EXPECT rather than ASSERT: a FATAL or WARNING line marks the test failed, but the decoded mask
  // is still read and returned.
  EXPECT_EQ(messages.find("FATAL"), std::string::npos) << messages;
  EXPECT_EQ(messages.find("WARNING"), std::string::npos) << messages;
  return jb2test::pbmMask(jb2test::readFile(out));
}

}  // namespace jbig2test
