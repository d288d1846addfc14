// MemoryStorage: a storage over a growable byte array, its own or the caller's.
#include <cstring>

#include "orv_stream.h"

namespace Orvane {

namespace {

// Growth unit every memory storage gives the array it uses: grow by doubling, at least 512 KiB.
constexpr uint32_t kMemoryGrowthUnit = 0x80000;
// Positions are 32-bit: no transfer may end past this.
constexpr uint64_t kMaxMemoryEnd = 0xFFFFFFFFu;

constexpr const char* kReadOnlyText = "The instance is read-only!";

class MemoryStorageImpl final : public MemoryStorage {
 public:
  // Over its own array.
  MemoryStorageImpl() : array_(&own_) { array_->setAllocationUnit(kMemoryGrowthUnit); }
  // Over an outside array; `fixed` keeps it read-only for ever.
  MemoryStorageImpl(ByteArray* array, bool fixed) : array_(array), readOnly_(fixed), fixedReadOnly_(fixed) {
    if (!fixed) array_->setAllocationUnit(kMemoryGrowthUnit);
  }
  // Copies `length` bytes into a fresh storage's own array.
  void assign(const void* data, uint32_t length) { own_.add(static_cast<const uint8_t*>(data), length); }
  // A duplicate: the same array in use, kept alive through `owner` when it is a storage's own.
  MemoryStorageImpl(ByteArray* array, MemoryStorageImpl* owner, uint32_t pos, bool fixed)
      : array_(array), owner_(owner), pos_(pos), readOnly_(fixed), fixedReadOnly_(fixed) {}

  size_t readBytes(void* buffer, size_t length, bool readAll) override {
    const uint32_t size = array_->getSize();
    if (pos_ >= size) {
      if (readAll) ORV_THROW("Orvane::MemoryStorageImpl::readBytes", errOperationFailed,
                             "Current position exceeds the storage end!");
      return 0;
    }
    const size_t left = size - pos_;
    if (length > left) {
      if (readAll) ORV_THROW("Orvane::MemoryStorageImpl::readBytes", errOperationFailed, "No more data!");
      length = left;
    }
    if (length) std::memcpy(buffer, array_->getBuffer() + pos_, length);
    pos_ += uint32_t(length);
    return length;
  }

  void writeBytes(const void* buffer, size_t length) override {
    if (readOnly_) ORV_THROW("Orvane::MemoryStorageImpl::writeBytes", errWriteFailed, kReadOnlyText);
    if (length == 0) return;
    const uint64_t end = uint64_t(pos_) + length;
    if (length > kMaxMemoryEnd || end > kMaxMemoryEnd) {
      ORV_THROW("Orvane::MemoryStorageImpl::writeBytes", errInvalidParam,
                "The write would end past the 32-bit position range!");
    }
    if (end > array_->getSize()) growTo(uint32_t(end));
    std::memcpy(array_->getBuffer() + pos_, buffer, length);
    pos_ = uint32_t(end);
    dirty_ = true;
  }

  void flushBuffer() override {
    if (dirty_) {
      dirty_ = false;
      modified_ = Time::now();
    }
  }

  bool isEof() override { return pos_ >= array_->getSize(); }
  uint64_t getSize() override { return array_->getSize(); }
  uint64_t getPos() override { return pos_; }

  void reserve(uint64_t size) override {
    if (readOnly_) ORV_THROW("Orvane::MemoryStorageImpl::reserve", errOperationFailed, kReadOnlyText);
    if (size > kMaxMemoryEnd) ORV_THROW_CODE("Orvane::MemoryStorageImpl::reserve", errInvalidParam);
    if (size <= array_->getCapacity()) return;
    // A block of exactly that capacity holding the same bytes, with the array's settings.
    ByteArray block(0, uint32_t(size), array_->getAllocator(), array_->getAllocationUnit());
    block.setSecure(array_->isSecure());
    block.add(array_->getBuffer(), array_->getSize());
    *array_ = std::move(block);
  }

  void setPos(uint64_t pos) override {
    if (pos > kMaxMemoryEnd) ORV_THROW_CODE("Orvane::MemoryStorageImpl::setPos", errInvalidParam);
    pos_ = uint32_t(pos);
  }
  void setPosRelative(int64_t offset) override { movePos(int64_t(pos_), offset, "Orvane::MemoryStorageImpl::setPosRelative"); }
  void setPosFromEnd(int64_t offset) override {
    movePos(int64_t(array_->getSize()), offset, "Orvane::MemoryStorageImpl::setPosFromEnd");
  }

  void setEof() override {
    if (readOnly_) ORV_THROW("Orvane::MemoryStorageImpl::setEof", errOperationFailed, kReadOnlyText);
    if (pos_ > array_->getSize()) {
      growTo(pos_);
    } else {
      array_->resize(pos_);  // shrinking keeps the capacity; a secure array wipes the bytes cut off
    }
  }

  String getName() override {
    return String::format("MemoryStorage %llXh", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
  }

  AutoPtr<Storage> duplicate() override {
    MemoryStorageImpl* owner = array_ == &own_ ? this : owner_.get();
    return AutoPtr<Storage>(new MemoryStorageImpl(array_, owner, pos_, fixedReadOnly_));
  }

  Time getLastModified() override {
    flushBuffer();
    return modified_;
  }

  ByteArray& getArray() override {
    if (readOnly_) ORV_THROW("Orvane::MemoryStorageImpl::getArray", errOperationFailed, kReadOnlyText);
    return *array_;
  }
  void setAllocationUnit(uint32_t unit) override {
    if (readOnly_) ORV_THROW("Orvane::MemoryStorageImpl::setAllocationUnit", errOperationFailed, kReadOnlyText);
    array_->setAllocationUnit(unit);
  }
  void setReadOnly(bool readOnly) override {
    if (fixedReadOnly_ && !readOnly) {
      ORV_THROW("Orvane::MemoryStorageImpl::setReadOnly", errOperationFailed, kReadOnlyText);
    }
    readOnly_ = readOnly;
  }

  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 private:
  // Size n above the current size; the bytes between the old size and n read as 0, also those
  // that an earlier shrink left inside the capacity.
  void growTo(uint32_t n) {
    const uint32_t old = array_->getSize();
    array_->resize(n);
    std::memset(array_->getBuffer() + old, 0, n - old);
  }

  void movePos(int64_t base, int64_t offset, const char* func) {
    // Both terms are within [-2^63, 2^32), so the sum is computed without overflow only when the
    // offset is checked first against the room left in either direction.
    if ((offset < 0 && offset < -base) || (offset > 0 && offset > int64_t(kMaxMemoryEnd) - base)) {
      ORV_THROW_CODE(func, errInvalidParam);
    }
    pos_ = uint32_t(base + offset);
  }

  ByteArray own_;
  ByteArray* array_;
  // The storage whose own array a duplicate uses: held so that the array outlives the duplicate.
  AutoPtr<MemoryStorageImpl> owner_;
  uint32_t pos_ = 0;
  bool readOnly_ = false;
  bool fixedReadOnly_ = false;
  Mutex mutex_;
  bool dirty_ = false;
  Time modified_ = Time::now();
};

}  // namespace

AutoPtr<MemoryStorage> MemoryStorage::create() { return AutoPtr<MemoryStorage>(new MemoryStorageImpl()); }

AutoPtr<MemoryStorage> MemoryStorage::create(const void* data, size_t length) {
  if (length > kMaxMemoryEnd) ORV_THROW_CODE("Orvane::MemoryStorage::create", errInvalidParam);
  AutoPtr<MemoryStorageImpl> s(new MemoryStorageImpl());
  s->assign(data, uint32_t(length));
  return AutoPtr<MemoryStorage>(s.get());
}

AutoPtr<MemoryStorage> MemoryStorage::create(ByteArray& array) {
  return AutoPtr<MemoryStorage>(new MemoryStorageImpl(&array, false));
}

AutoPtr<MemoryStorage> MemoryStorage::createReadOnly(const ByteArray& array) {
  // Never written: every writing operation is refused for the storage's whole life.
  return AutoPtr<MemoryStorage>(new MemoryStorageImpl(const_cast<ByteArray*>(&array), true));
}

}  // namespace Orvane
