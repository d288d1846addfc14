// Bundled documents near 2 GiB, with payloads that stream zeros: a component that would start at
// 2^31 or later is refused before the output is touched; one just below renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "../djvu_test_util.h"
#include "../orv_baselib/orv_test_util.h"
#include "multipage_test_util.h"

using Orvane::AutoPtr;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::ChunkCollection;
using orv_test::Bytes;
using orv_test::S;
namespace IFF = Orvane::DjVu::IFF;

namespace {

// A read-only storage of `size` zero bytes that holds no memory for them.
class ZeroStorage final : public Orvane::Storage {
 public:
  explicit ZeroStorage(uint64_t size) : size_(size) {}
  size_t readBytes(void* buffer, size_t length, bool readAll) override {
    // n is what remains between pos_ and size_, capped at length. min(pos_, size_) keeps the
    // subtraction from wrapping when the position is past the end, so a read there yields 0. For
    // example, size 10, pos 7 and length 5 give n = 3.
    const size_t n = size_t(std::min<uint64_t>(length, size_ - std::min(pos_, size_)));
    // With readAll, a short read throws errReadFailed instead of returning partial data.
    if (readAll && n < length) ORV_THROW("ZeroStorage::readBytes", Orvane::errReadFailed, "past the end");
    std::memset(buffer, 0, n);
    pos_ += n;
    return n;
  }
  void writeBytes(const void*, size_t) override {
    ORV_THROW("ZeroStorage::writeBytes", Orvane::errNotPermitted, "read only");
  }
  void flushBuffer() override {}
  bool isEof() override { return pos_ >= size_; }
  uint64_t getSize() override { return size_; }
  uint64_t getPos() override { return pos_; }
  void reserve(uint64_t) override {}
  void setPos(uint64_t pos) override { pos_ = pos; }
  // The offset is added as unsigned. A negative offset wraps modulo 2^64, which gives pos_ +
  // offset.
  void setPosRelative(int64_t offset) override { pos_ += uint64_t(offset); }
  // The same wrap applies here: an offset of -4 gives size_ - 4.
  void setPosFromEnd(int64_t offset) override { pos_ = size_ + uint64_t(offset); }
  void setEof() override { ORV_THROW("ZeroStorage::setEof", Orvane::errNotPermitted, "read only"); }
  Orvane::String getName() override { return S("zeros"); }
  // The copy starts at position 0, whatever the position of this storage is.
  AutoPtr<Orvane::Storage> duplicate() override { return AutoPtr<Orvane::Storage>(new ZeroStorage(size_)); }
  Orvane::Time getLastModified() override { return Orvane::Time(); }
  void lock() override {}
  void unlock() override {}

 private:
  uint64_t size_;
  uint64_t pos_ = 0;
};

// A payload of `size` zeros that the writer reads through its storage.
class ZeroData final : public Orvane::DjVu::Data {
 public:
  explicit ZeroData(uint32_t size) : size_(size) {}
  // A null buffer leaves getStorage as the only way to the bytes. Each call gives a fresh
  // ZeroStorage at position 0.
  const uint8_t* getBuffer() override { return nullptr; }
  uint32_t getSize() override { return size_; }
  AutoPtr<Orvane::Storage> getStorage(bool) override { return AutoPtr<Orvane::Storage>(new ZeroStorage(size_)); }
  void prepareVisit() override {}
  AutoPtr<Orvane::DjVu::Data> clone(bool) override { return AutoPtr<Orvane::DjVu::Data>(new ZeroData(size_)); }
  void compact() override {}
  void lock() override {}
  void unlock() override {}

 private:
  uint32_t size_;
};

// Page one carries `zeros` bytes in a chunk peers skip; page two is the fixture page.
AutoPtr<ChunkCollection> documentWithZeros(uint32_t zeros) {
  // Page one is the fixture page with a PFxx filler added after its own chunks, so its component
  // grows by the filler's size.
  AutoPtr<ChunkCollection> big = orv_test::fixturePage("single");
  AutoPtr<Chunk> filler = Chunk::create(S("PFxx"));
  AutoPtr<Orvane::DjVu::Data> data = new ZeroData(zeros);
  filler->setData(data.get());
  big->getChildren().add(filler);
  AutoPtr<ChunkCollection> doc = ChunkCollection::create(S("DJVM"));
  doc->getChildren().add(AutoPtr<Chunk>(big.get()));
  // Page two is a second, separate fixture page object.
  doc->getChildren().add(AutoPtr<Chunk>(orv_test::fixturePage("single").get()));
  return doc;
}

// Reads at most n bytes from the start of the file and shrinks the result to what was read. Only
// the head is needed because the directory lies within the first 4096 bytes, and the file is close
// to 2 GiB.
Bytes head(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  Bytes out(n);
  in.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
  out.resize(size_t(in.gcount()));
  return out;
}

constexpr uint64_t k2GiB = uint64_t(1) << 31;

TEST(MultipageLimits, ComponentAt2GiBIsRefusedBeforeTheOutputIsTouched) {
  AutoPtr<Orvane::DiskStorage> out = Orvane::DiskStorage::createTemp();
  // Page one alone ends at 2 GiB, so page two would start there.
  try {
    // The filler size makes page one end exactly at 2^31. smAuto is used so the refusal is shown
    // to hold even when the writer picks the mode.
    IFF::serialize(out.get(), documentWithZeros(uint32_t(k2GiB - 38)).get(), nullptr, nullptr, IFF::smAuto);
    ADD_FAILURE() << "a component at 2 GiB was accepted";
  } catch (const Orvane::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), Orvane::errBufferOverflow) << e.what();
    // The message must mention indirect mode, where no offsets are stored.
    EXPECT_NE(std::string(e.what()).find("indirect"), std::string::npos) << "advises indirect mode: " << e.what();
  }
  // Size 0 shows the refusal came before any byte, including the file header, was written.
  EXPECT_EQ(out->getSize(), 0u);
}

TEST(MultipageLimits, ComponentJustBelow2GiBRenders) {
  orv_test::TempDir dir;
  const std::string path = dir.path() + "/large.djvu";
  // Leaving 4096 bytes of room keeps page two's start just under 2^31.
  orv_test::serializeToFile(path, documentWithZeros(uint32_t(k2GiB - 4096)).get(), IFF::smBundled);
  const orv_test::Directory d = orv_test::readDirectory(head(path, 4096));
  ASSERT_EQ(d.offsets.size(), 2u);
  // Together with the next check, this pins page two's offset into the range (2^31 - 4096, 2^31).
  EXPECT_LT(d.offsets[1], k2GiB);
  EXPECT_GT(d.offsets[1], k2GiB - 4096);
  // Page one is larger than 2^24 bytes, so its directory size is written as 0.
  EXPECT_EQ(d.sizes[0], 0u);
  // Page two is rendered, so the reader must seek to an offset close to 2 GiB.
  orv_test::expectRendersAs(path, 2, orv_test::fixture("single.pbm"), dir.path());
}

}  // namespace
