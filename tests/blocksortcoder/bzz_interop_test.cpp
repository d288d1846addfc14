// BZZ against the `bzz` program of djvulibre-bin: its streams decode with our decoder, ours decode
// with `bzz -d`, and blocks, speeds and bytes equal those of `bzz -e1024`, which cuts blocks
// where our encoder does.
#include <gtest/gtest.h>

#include <functional>

#include "blocksortcoder/bzz.h"
#include "blocksortcoder/bzz_symbols.h"
#include "bzz_test_util.h"
#include "../support/oracle.h"

using namespace Orvane;
using namespace Orvane::DjVu;

namespace {

// Yields an empty path when requireTool reports no `bzz`, so the parameterised test stops at its
// ASSERT_FALSE instead of running shell commands with an empty program name.
std::string bzzProgram() { return orv_test::requireTool("bzz") ? orv_test::findTool("bzz") : std::string(); }

// One block as decodeBlock reports it: its length N, which counts the marker as well as the input
// bytes, and its speed. Equality compares both fields, so two vectors of blocks compare block by
// block.
struct Block {
  uint32_t size;
  uint32_t speed;
  bool operator==(const Block& o) const { return size == o.size && speed == o.speed; }
};

// The (N, speed) of every block of a stream, read with the block decoder.
std::vector<Block> blocksOf(const Bytes& code) {
  // Reads the stream block by block with the low-level decoder instead of an InflateStream, so
  // block boundaries and speeds become visible.
  AutoPtr<MemoryStorage> in = MemoryStorage::create(code.data(), code.size());
  ZPDecoder zp(in.get());
  // Zeroed once and passed to every call, so each block is decoded with the contexts the block
  // before it left.
  BitContext ctx[_Orv_Internal_NS_bzz::kContextCount] = {};
  ByteArray block;
  std::vector<Block> blocks;
  for (;;) {
    uint32_t speed = 0;
    const uint32_t n = _Orv_Internal_NS_bzz::decodeBlock(zp, ctx, block, speed);
    // A length of 0 is the end block. It is not recorded, so an empty input gives an empty vector,
    // as in the "nothing" case of BzzBlocks.
    if (n == 0) return blocks;
    blocks.push_back({n, speed});
  }
}

// The generator runs only when its case runs, so the MiB-sized inputs are built one at a time, not
// all at suite setup.
struct InteropCase {
  const char* name;
  std::function<Bytes()> make;
};

// Makes gtest print the case name instead of the raw bytes of the std::function.
void PrintTo(const InteropCase& c, std::ostream* os) { *os << c.name; }

class BzzInterop : public ::testing::TestWithParam<InteropCase> {};

TEST_P(BzzInterop, BothDirectionsGiveTheInputBack) {
  const std::string bzz = bzzProgram();
  ASSERT_FALSE(bzz.empty());
  const Bytes input = GetParam().make();
  TempDir dir;
  writeFile(dir.file("in"), input);

  // Ours through the test tool, decoded by `bzz -d`.
  ASSERT_EQ(run(std::string(ORV_PF_BZZ) + " -e '" + dir.file("in") + "' '" + dir.file("ours") + "'"), 0);
  // `bzz -d` decodes the stream our tool wrote, so a mismatch in either encoder output or format
  // shows up here.
  ASSERT_EQ(run(bzz + " -d '" + dir.file("ours") + "' '" + dir.file("ours.out") + "'"), 0);
  EXPECT_TRUE(readFile(dir.file("ours.out")) == input) << "bzz -d of our stream differs from the input";
  const Bytes ours = readFile(dir.file("ours"));
  // Feeding the DeflateStream in 100000-byte pieces must give the same bytes the tool wrote, so
  // how the input is split into writes cannot move block cuts.
  EXPECT_TRUE(bzzCompress(input, 100000) == ours) << "written in pieces, the stream differs";

  // Streams of `bzz -e` with its default, small and largest block sizes, decoded by us.
  for (const char* option : {"-e", "-e1024", "-e4096"}) {
    // Labels any failure inside this iteration with the option.
    SCOPED_TRACE(option);
    const std::string name = dir.file(std::string("bzz") + option);
    ASSERT_EQ(run(bzz + " " + option + " '" + dir.file("in") + "' '" + name + "'"), 0);
    const Bytes code = readFile(name);
    EXPECT_TRUE(bzzDecompress(code) == input) << "our decoder differs on bzz " << option;
    // Only `-e1024` cuts blocks where our encoder does, so only that stream is compared block by
    // block and byte by byte.
    if (std::string(option) == "-e1024") {
      EXPECT_TRUE(blocksOf(code) == blocksOf(ours)) << "block sizes or speeds differ from bzz -e1024";
      EXPECT_TRUE(code == ours) << "our stream is not the bytes of bzz -e1024";
    }
  }
  // The test tool's decoder, as `bzz -d` is used.
  ASSERT_EQ(run(std::string(ORV_PF_BZZ) + " -d '" + dir.file("bzz-e") + "' '" + dir.file("tool.out") + "'"), 0);
  // `dir.file("bzz-e")` is the file the loop wrote for option "-e", so this checks the tool's
  // decoder on the default-block-size stream of `bzz`.
  EXPECT_TRUE(readFile(dir.file("tool.out")) == input);
}

// 1 << 20 = 1048576, one MiB.
const size_t kMiB = 1 << 20;

// The text sizes sit on either side of the thresholds that BzzBlocks checks. N is the byte count
// plus one, so 99999 bytes reach N 100000 and 999999 reach N 1000000, each raising the speed, and
// 1048576 bytes need a second block.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BzzInterop,
    ::testing::Values(InteropCase{"empty", [] { return Bytes(); }},
                      InteropCase{"one byte", [] { return Bytes{'x'}; }},
                      InteropCase{"text 99998", [] { return textBytes(99998); }},
                      InteropCase{"text 99999", [] { return textBytes(99999); }},
                      InteropCase{"text 999998", [] { return textBytes(999998); }},
                      InteropCase{"text 999999", [] { return textBytes(999999); }},
                      InteropCase{"text 1048575", [] { return textBytes(1048575); }},
                      InteropCase{"text 1048576", [] { return textBytes(1048576); }},
                      InteropCase{"random 1 MiB", [] { return randomBytes(kMiB); }},
                      InteropCase{"4 MiB plus 5 zero bytes", [] { return Bytes(4 * kMiB + 5, 0); }},
                      InteropCase{"Fibonacci word 1 MiB", [] { return fibonacciWord(kMiB); }},
                      InteropCase{"period 2", [] { return periodic(kMiB, "ab"); }},
                      InteropCase{"period 3", [] { return periodic(kMiB, "abc"); }}),
    [](const ::testing::TestParamInfo<InteropCase>& info) {
      // gtest accepts only letters, digits and underscores in parameter names, so "4 MiB plus 5
      // zero bytes" becomes "4_MiB_plus_5_zero_bytes".
      std::string name = info.param.name;
      for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// N is the input length plus one for the marker. Speed is 0 below N 100000, 1 below N 1000000 and
// 2 from there on. A block holds at most N 1048576. So 1048576 bytes become a full block of
// 1048575 bytes plus the marker, then one byte left over as N 2 at speed 0.
TEST(BzzBlocks, SizesAndSpeedsFollowTheThresholds) {
  struct Case {
    const char* name;
    size_t bytes;
    std::vector<Block> blocks;
  };
  const Case cases[] = {
      {"nothing: only the end block", 0, {}},
      {"99998 bytes: speed 0", 99998, {{99999, 0}}},
      {"99999 bytes: N 100000, speed 1", 99999, {{100000, 1}}},
      {"999998 bytes: speed 1", 999998, {{999999, 1}}},
      {"999999 bytes: N 1000000, speed 2", 999999, {{1000000, 2}}},
      {"1048575 bytes: one full block", 1048575, {{1048576, 2}}},
      {"1048576 bytes: a second block of one byte", 1048576, {{1048576, 2}, {2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The digit pattern only sets the length. The content does not matter for where blocks are cut
    // or which speed is chosen.
    const Bytes input = periodic(c.bytes, "0123456789");
    const Bytes code = bzzCompress(input);
    EXPECT_TRUE(blocksOf(code) == c.blocks);
    EXPECT_TRUE(bzzDecompress(code) == input);
  }
}

}  // namespace
