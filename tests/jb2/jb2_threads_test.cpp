// Dictionary groups coded on threads of their own: the encoders share no state, so each group's
// chunks are the bytes it gives when coded alone (run under the thread sanitizer too).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "chunkmanager/chunk.h"
#include "jb2/jb2_encoder.h"
#include "jb2_test_util.h"

using namespace Orvane::DjVu::JB2;
using namespace jb2test;
using Orvane::AutoPtr;
using Orvane::DjVu::Chunk;

namespace {

// The Djbz payload, then each page's Sjbz payload, of one group coded under `policy`.
std::vector<std::string> codeGroup(const std::vector<Mask>& pages, int32_t policy) {
  AutoPtr<JB2Encoder> encoder = groupOf(pages, policy);
  std::vector<std::string> out;
  AutoPtr<Chunk> djbz = encoder->encodeDjbzChunk();
  out.push_back(payloadOf(djbz.get()));
  for (uint32_t p = 0; p < encoder->getPageCount(); ++p) {
    AutoPtr<Chunk> sjbz = encoder->encodeSjbzChunk(p);
    out.push_back(payloadOf(sjbz.get()));
  }
  return out;
}

TEST(Jb2Threads, TwoGroupsOnTwoThreadsGiveTheirBytesAlone) {
  const std::vector<Mask> first = pagesSharingGlyphs(3, 320, 200, 40, 10, 7);
  std::vector<Mask> second;
  for (const Mask& m : pagesSharingGlyphs(3, 320, 200, 40, 10, 8)) second.push_back(noisy(m, 3));
  for (int32_t policy : {0, 2, 4}) {
    SCOPED_TRACE(policy);
    const std::vector<std::string> aloneFirst = codeGroup(first, policy);
    const std::vector<std::string> aloneSecond = codeGroup(second, policy);
    std::vector<std::string> threadFirst, threadSecond;
    std::thread a([&] { threadFirst = codeGroup(first, policy); });
    std::thread b([&] { threadSecond = codeGroup(second, policy); });
    a.join();
    b.join();
    EXPECT_EQ(threadFirst, aloneFirst);
    EXPECT_EQ(threadSecond, aloneSecond);
    ASSERT_EQ(aloneFirst.size(), 4u);
    EXPECT_FALSE(aloneFirst[0].empty()) << "the pages share a dictionary";
  }
}

}  // namespace
