// The INFO chunk: golden bytes, short payloads, refused fields, and a hand-wrapped page read by
// djvudump and djvused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "../orv_baselib/orv_test_util.h"
#include "../support/oracle.h"
#include "bzz_test_util.h"
#include "chunkmanager/page_info.h"

using namespace Orvane;
using namespace Orvane::DjVu;

namespace {

Bytes payloadOf(const PageInfo& info) {
  AutoPtr<Chunk> chunk = createInfoChunk(info);
  Data* data = chunk->getData();
  return Bytes(data->getBuffer(), data->getBuffer() + data->getSize());
}

PageInfo read(const Bytes& payload) {
  AutoPtr<MemoryStorage> in = MemoryStorage::create(payload.data(), payload.size());
  PageInfo info;
  info.width = 12345;  // overwritten: reading starts from the defaults
  readPageInfo(in.get(), info);
  return info;
}

bool same(const PageInfo& a, const PageInfo& b) {
  return a.width == b.width && a.height == b.height && a.minorVersion == b.minorVersion &&
         a.majorVersion == b.majorVersion && a.dpi == b.dpi && a.gamma == b.gamma && a.flags == b.flags;
}

PageInfo page(uint32_t w, uint32_t h, uint32_t dpi) {
  PageInfo info;
  info.width = w;
  info.height = h;
  info.dpi = dpi;
  return info;
}

// Output of a shell command, or a failure when it does not exit with 0.
std::string output(const std::string& command) {
  std::string out;
  EXPECT_EQ(orv_test::runCapture(command, &out), 0) << command;
  return out;
}

}  // namespace

TEST(PageInfo, WritesTheGoldenBytesAndReadsThemBack) {
  const PageInfo info = page(2480, 3508, 300);
  const Bytes bytes = payloadOf(info);
  // The ten-byte payload expected for a 2480 by 3508 page at 300 dpi, with every other field at
  // its default; any change in field order or byte order breaks this comparison.
  EXPECT_TRUE(bytes == (Bytes{0x09, 0xB0, 0x0D, 0xB4, 0x19, 0x00, 0x2C, 0x01, 0x16, 0x01}));
  AutoPtr<Chunk> chunk = createInfoChunk(info);
  EXPECT_EQ(chunk->getId(), String(Utf8Str("INFO")));
  EXPECT_EQ(static_cast<MemoryData*>(chunk->getData())->getArray().getCapacity(), 10u) << "compacted";
  PageInfo back;
  // Reads the fields back through the chunk-level entry point rather than from the raw bytes.
  Chunk::getPageInfo(chunk.get(), back);
  EXPECT_TRUE(same(back, info));
  // These values expose range and byte-order faults: height 65535 fills both bytes of its field,
  // gamma 255 fills its byte, and dpi 0x1234 has two different bytes, so a swapped order would
  // read back as 0x3412.
  PageInfo odd;
  odd.width = 1;
  odd.height = 65535;
  odd.minorVersion = 26;
  odd.majorVersion = 1;
  odd.dpi = 0x1234;
  odd.gamma = 255;
  odd.flags = 6;
  EXPECT_TRUE(same(read(payloadOf(odd)), odd));
}

TEST(PageInfo, ShortPayloadsKeepTheDefaultsOfMissingFields) {
  const PageInfo defaults;
  PageInfo five = defaults;
  five.width = 16;
  five.height = 32;
  five.minorVersion = 26;
  // Five bytes carry width, height and minor version. Read big-endian, 0x0010 is 16 and 0x0020 is
  // 32, and 0x1A is 26; every later field keeps its default.
  EXPECT_TRUE(same(read({0x00, 0x10, 0x00, 0x20, 0x1A}), five));
  // Seven bytes: the major version is read, the two-byte resolution is not there.
  PageInfo seven = five;
  seven.majorVersion = 3;
  EXPECT_TRUE(same(read({0x00, 0x10, 0x00, 0x20, 0x1A, 0x03, 0x58}), seven));
  // Bytes after the tenth are not read.
  Bytes twelve = payloadOf(page(7, 8, 600));
  twelve.push_back(0xAA);
  twelve.push_back(0xBB);
  EXPECT_TRUE(same(read(twelve), page(7, 8, 600)));
  // Payloads of zero to four bytes are refused, because five is the fewest that hold width, height
  // and minor version.
  for (size_t n = 0; n < 5; ++n) {
    EXPECT_THROW(read(Bytes(n, 0x11)), Exception) << n << " bytes";
  }
}

TEST(PageInfo, LeafWithoutPayloadReadsAsEmpty) {
  AutoPtr<Chunk> chunk = Chunk::create(String(Utf8Str("INFO")));
  PageInfo info;
  try {
    // A chunk created with only an id has no data, so reading page info must fail with
    // errOperationFailed instead of returning the defaults.
    Chunk::getPageInfo(chunk.get(), info);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errOperationFailed) << e.what();
  }
}

TEST(PageInfo, RefusesFieldsThatDoNotFitAndWritesNothing) {
  struct Field {
    const char* name;
    uint32_t PageInfo::*member;
    uint32_t limit;
  };
  // Each entry reaches its field through a pointer to member, so one loop can set any field. The
  // limit is 65535 for two-byte fields and 255 for one-byte ones.
  const Field fields[] = {
      {"width", &PageInfo::width, 65535},
      {"height", &PageInfo::height, 65535},
      {"minor version", &PageInfo::minorVersion, 255},
      {"major version", &PageInfo::majorVersion, 255},
      {"dpi", &PageInfo::dpi, 65535},
      {"gamma", &PageInfo::gamma, 255},
      {"flags", &PageInfo::flags, 255},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    PageInfo info = page(100, 100, 300);
    info.*f.member = f.limit;
    EXPECT_TRUE(same(read(payloadOf(info)), info)) << "the largest value fits";
    // One past the limit, for example 65536 for width, must be refused with errInvalidParam and a
    // message naming the field and the value, such as "INFO width 65536".
    info.*f.member = f.limit + 1;
    AutoPtr<MemoryStorage> out = MemoryStorage::create();
    try {
      writePageInfo(out.get(), info);
      ADD_FAILURE() << "accepted " << f.limit + 1;
    } catch (const Exception& e) {
      EXPECT_EQ(e.getErrorCode(), errInvalidParam);
      EXPECT_NE(std::string(e.what()).find(std::string("INFO ") + f.name + " " + std::to_string(f.limit + 1)),
                std::string::npos)
          << e.what();
    }
    // The range check runs before any byte goes out, so a refused page leaves the storage empty.
    EXPECT_EQ(out->getSize(), 0u) << "nothing written";
    // The chunk builder refuses the same value.
    EXPECT_THROW(createInfoChunk(info), Exception);
  }
}

TEST(PageInfo, DjvuToolsReadAHandWrappedPage) {
  for (const char* tool : {"djvudump", "djvused"}) ASSERT_TRUE(orv_test::requireTool(tool));
  const Bytes info = payloadOf(page(2480, 3508, 600));
  // A minimal DjVu file built by hand. The FORM size 22 counts the four-byte "DJVU" type, the
  // eight-byte INFO header and its ten payload bytes.
  const uint8_t header[] = {'A', 'T', '&', 'T', 'F', 'O', 'R', 'M', 0, 0, 0, 22, 'D', 'J', 'V', 'U', 'I', 'N', 'F', 'O', 0, 0, 0, 10};
  Bytes file(sizeof header + info.size());
  std::copy(std::begin(header), std::end(header), file.begin());
  std::copy(info.begin(), info.end(), file.begin() + sizeof header);
  TempDir dir;
  const std::string path = dir.file("page.djvu");
  writeFile(path, file);
  const std::string dump = output("djvudump '" + path + "'");
  EXPECT_NE(dump.find("INFO [10]"), std::string::npos) << dump;
  // Fields that page() leaves unset keep their defaults, which djvudump reports as version 25 and
  // gamma 2.2.
  EXPECT_NE(dump.find("DjVu 2480x3508, v25, 600 dpi, gamma=2.2"), std::string::npos) << dump;
  const std::string size = output("djvused -e 'select 1; size' '" + path + "'");
  EXPECT_NE(size.find("width=2480 height=3508"), std::string::npos) << size;
}
