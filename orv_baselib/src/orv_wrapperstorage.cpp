// WrapperStorage: a memory copy in front of a storage, written back at release.
#include "orv_wrapperstorage.h"

namespace Orvane {

namespace {

// Block size of the write-back into the source.
constexpr size_t kWriteBackBlock = 1024;

class WrapperStorageImpl final : public WrapperStorage {
 public:
  WrapperStorageImpl(Storage* source, MemoryStorage* memory) : memory_(memory), source_(source) {}

  ~WrapperStorageImpl() override {
    if (!source_ || !memory_) return;
    try {
      memory_->setPos(0);
      source_->writeFrom(memory_.get(), kWriteBackBlock, nullptr, nullptr);
    } catch (const Exception&) {
      // A destructor must not throw; the exception entered itself in the debug file when made.
    } catch (...) {
      writeDebugFile("WrapperStorage: writing back into the source failed");
    }
  }

  size_t readBytes(void* buffer, size_t length, bool readAll) override {
    return memory()->readBytes(buffer, length, readAll);
  }
  void writeBytes(const void* buffer, size_t length) override { memory()->writeBytes(buffer, length); }
  void flushBuffer() override {}
  bool isEof() override { return memory()->isEof(); }
  uint64_t getSize() override { return memory()->getSize(); }
  uint64_t getPos() override { return memory_ ? memory_->getPos() : 0; }
  void reserve(uint64_t size) override { memory()->reserve(size); }
  void setPos(uint64_t pos) override { memory()->setPos(pos); }
  void setPosRelative(int64_t offset) override { memory()->setPosRelative(offset); }
  void setPosFromEnd(int64_t offset) override { memory()->setPosFromEnd(offset); }
  void setEof() override { memory()->setEof(); }
  String getName() override {
    memory();
    return String::format("WrapperStorage %08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
  }
  // The same bytes with a position of their own and no source; the memory duplicate keeps the
  // bytes alive after this wrapper is gone.
  AutoPtr<Storage> duplicate() override {
    AutoPtr<Storage> copy = memory()->duplicate();
    return AutoPtr<Storage>(new WrapperStorageImpl(nullptr, static_cast<MemoryStorage*>(copy.get())));
  }
  Time getLastModified() override { return memory()->getLastModified(); }

  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 private:
  MemoryStorage* memory() {
    AutoLock hold(&mutex_);
    if (!memory_) memory_ = MemoryStorage::create();
    return memory_.get();
  }

  AutoPtr<MemoryStorage> memory_;
  AutoPtr<Storage> source_;
  Mutex mutex_;
};

}  // namespace

AutoPtr<WrapperStorage> WrapperStorage::create(Storage* source) {
  return AutoPtr<WrapperStorage>(new WrapperStorageImpl(source, nullptr));
}

}  // namespace Orvane
