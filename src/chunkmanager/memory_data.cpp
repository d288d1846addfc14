// Chunk payloads in memory and the storage that writes them.
#include "chunkmanager/chunk.h"
#include "orv_forwardingstorage.h"

namespace Orvane::DjVu {

namespace {

class MemoryDataImpl final : public MemoryData {
 public:
  const uint8_t* getBuffer() override { return bytes_.getBuffer(); }
  uint32_t getSize() override { return bytes_.getSize(); }
  AutoPtr<Storage> getStorage(bool copyAllowed) override {
    // A request that forbids copying gets no storage, so callers such as the serializer fall back
    // to getBuffer.
    if (!copyAllowed) return AutoPtr<Storage>();
    return AutoPtr<Storage>(MemoryStorage::create(bytes_.getBuffer(), bytes_.getSize()).get());
  }
  void prepareVisit() override {}
  // The copy keeps the allocator and allocation unit, and its capacity is the size when exactSize
  // is set, else the source's capacity: size 10 in capacity 64 clones to capacity 64, or to 10
  // with exactSize. A source of capacity 0 allocates nothing.
  AutoPtr<Data> clone(bool exactSize) override {
    AutoPtr<MemoryDataImpl> copy(new MemoryDataImpl);
    ByteArray& to = copy->bytes_;
    to = ByteArray(0, 0, bytes_.getAllocator(), bytes_.getAllocationUnit());
    const uint32_t size = bytes_.getSize();
    const uint32_t capacity = exactSize ? size : bytes_.getCapacity();
    if (capacity) {
      to.setSize(0, capacity);
      to.add(bytes_.getBuffer(), size);
    }
    return AutoPtr<Data>(copy.get());
  }
  // An empty array is freed; a larger-than-needed one is replaced by an exact-size array that
  // keeps the secure flag; an exact one is left as it is.
  void compact() override {
    const uint32_t size = bytes_.getSize();
    if (size == 0) {
      bytes_.free();
    } else if (bytes_.getCapacity() > size) {
      ByteArray exact(0, 0, bytes_.getAllocator(), bytes_.getAllocationUnit());
      exact.setSecure(bytes_.isSecure());
      exact.setSize(0, size);
      exact.add(bytes_.getBuffer(), size);
      bytes_ = std::move(exact);
    }
  }
  ByteArray& getArray() override { return bytes_; }
  // The mutex lets callers hold the payload while they read or change its array.
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 private:
  ByteArray bytes_;
  Mutex mutex_;
};

// Holds the payload for a DataWriter; as its first base it outlives the storage over the array.
struct DataKeeper {
  AutoPtr<MemoryData> data;
};

// A memory storage over a payload's array that keeps the payload alive while it exists.
class DataWriter final : private DataKeeper, public StorageForwarder<MemoryStorage> {
 public:
  // The payload is held by the first base before inner_ is created over its array, so the array
  // outlives the storage that writes to it.
  explicit DataWriter(MemoryData* data) : DataKeeper{AutoPtr<MemoryData>(data)} {
    inner_ = MemoryStorage::create(data->getArray());
  }

  // The duplicate is the inner storage's own, not a DataWriter, so it does not hold the payload
  // through DataKeeper.
  AutoPtr<Storage> duplicate() override { return inner_->duplicate(); }
  ByteArray& getArray() override { return inner_->getArray(); }
  void setAllocationUnit(uint32_t unit) override { inner_->setAllocationUnit(unit); }
  void setReadOnly(bool readOnly) override { inner_->setReadOnly(readOnly); }
};

}  // namespace

AutoPtr<MemoryData> MemoryData::create() { return AutoPtr<MemoryData>(new MemoryDataImpl); }

AutoPtr<MemoryStorage> MemoryData::openWriter(MemoryData* data) {
  // A null payload throws errInvalidParam before any writer is made.
  if (!data) ORV_THROW("Orvane::DjVu::MemoryData::openWriter", errInvalidParam, "The data is null");
  return AutoPtr<MemoryStorage>(new DataWriter(data));
}

}  // namespace Orvane::DjVu
