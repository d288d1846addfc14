// StorageForwarder: the base of storages that hand every Storage operation to an inner storage.
#pragma once

#include "orv_stream.h"

namespace Orvane {

// Derives from `Interface` (Storage or one of its interfaces) and forwards the operations every
// storage has to `inner_`, which the derived class sets. `duplicate` stays with the derived class:
// what a copy of a forwarding storage is depends on why it forwards.
template <class Interface, class Inner = Interface>
class StorageForwarder : public Interface {
 public:
  size_t readBytes(void* buffer, size_t length, bool readAll) override {
    return inner_->readBytes(buffer, length, readAll);
  }
  void writeBytes(const void* buffer, size_t length) override { inner_->writeBytes(buffer, length); }
  void flushBuffer() override { inner_->flushBuffer(); }
  bool isEof() override { return inner_->isEof(); }
  uint64_t getSize() override { return inner_->getSize(); }
  uint64_t getPos() override { return inner_->getPos(); }
  void reserve(uint64_t size) override { inner_->reserve(size); }
  void setPos(uint64_t pos) override { inner_->setPos(pos); }
  void setPosRelative(int64_t offset) override { inner_->setPosRelative(offset); }
  void setPosFromEnd(int64_t offset) override { inner_->setPosFromEnd(offset); }
  void setEof() override { inner_->setEof(); }
  String getName() override { return inner_->getName(); }
  Time getLastModified() override { return inner_->getLastModified(); }
  void lock() override { inner_->lock(); }
  void unlock() override { inner_->unlock(); }

 protected:
  AutoPtr<Inner> inner_;
};

}  // namespace Orvane
