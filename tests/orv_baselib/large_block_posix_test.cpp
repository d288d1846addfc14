// The Linux layer's large blocks: mappings aligned to and rounded up to whole huge pages, advised
// for transparent huge pages, zero-filled and given back whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "posix/orv_posix.h"

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

// The /proc/self/smaps record of the mapping that starts at `start`, or "".
std::string smapsOf(uintptr_t start) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line, record;
  bool inside = false;
  while (std::getline(smaps, line)) {
    const size_t dash = line.find('-');
    const bool header = dash != std::string::npos && dash > 0 && line.find(' ') > dash &&
                        line.find_first_not_of("0123456789abcdef") == dash;
    if (header) {
      if (inside) return record;
      inside = std::stoull(line.substr(0, dash), nullptr, 16) == start;
      record.clear();
    }
    if (inside) record += line + "\n";
  }
  return inside ? record : "";
}

// The size in kB of a field of a smaps record ("Size", "Rss").
long field(const std::string& record, const std::string& name) {
  std::istringstream in(record);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

TEST(LargeBlockPosix, MappingsAreWholeAlignedHugePagesAdvisedForThem) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  for (size_t bytes : {size_t(1), kHugePage / 2 - 1, kHugePage / 2, kHugePage, kHugePage + 1, 4 * kHugePage + 100,
                       3 * kHugePage + kHugePage / 2 + 1}) {
    SCOPED_TRACE(bytes);
    size_t mapped = 0;
    uint8_t* p = static_cast<uint8_t*>(_Orv_Internal_NS_::mapLargeBlock(bytes, &mapped));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHugePage, 0u);
    EXPECT_EQ(mapped, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    size_t nonZero = 0;
    for (size_t i = 0; i < mapped; i += page) nonZero += p[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    std::memset(p, 1, mapped);
    // The block is a mapping of exactly its length (the spare head and tail given back), advised
    // for huge pages.
    const std::string record = smapsOf(reinterpret_cast<uintptr_t>(p));
    ASSERT_FALSE(record.empty()) << "no mapping starts at the block";
    EXPECT_EQ(field(record, "Size"), long(mapped / 1024));
    EXPECT_NE(record.find("VmFlags:"), std::string::npos);
    EXPECT_NE(record.substr(record.find("VmFlags:")).find(" hg"), std::string::npos) << record;
    _Orv_Internal_NS_::unmapLargeBlock(p, mapped);
    EXPECT_TRUE(smapsOf(reinterpret_cast<uintptr_t>(p)).empty());
  }
  size_t mapped = 0;
  EXPECT_EQ(_Orv_Internal_NS_::mapLargeBlock(0, &mapped), nullptr);
}

}  // namespace
