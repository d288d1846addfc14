// Test storages whose operations fail or stall, for failure paths of writers and readers.
#pragma once

#include "orv_error.h"
#include "orv_stream.h"

namespace OrvTest {

// A storage that refuses every write (errWriteFailed) and counts the attempts.
class FailingStorage final : public Orvane::Storage {
 public:
  size_t readBytes(void*, size_t, bool) override { return 0; }
  void writeBytes(const void*, size_t) override {
    ++writes;
    ORV_THROW("FailingStorage::writeBytes", Orvane::errWriteFailed, "disk full");
  }
  void flushBuffer() override {}
  bool isEof() override { return true; }
  uint64_t getSize() override { return 0; }
  uint64_t getPos() override { return 0; }
  void reserve(uint64_t) override {}
  void setPos(uint64_t) override {}
  void setPosRelative(int64_t) override {}
  void setPosFromEnd(int64_t) override {}
  void setEof() override {}
  Orvane::String getName() override { return Orvane::String(Orvane::Utf8Str("failing")); }
  Orvane::AutoPtr<Orvane::Storage> duplicate() override { return Orvane::AutoPtr<Orvane::Storage>(); }
  Orvane::Time getLastModified() override { return Orvane::Time(); }
  void lock() override {}
  void unlock() override {}
  int writes = 0;
};

// A stream that returns nothing although it is not at its end.
class StalledStream final : public Orvane::Stream {
 public:
  size_t readBytes(void*, size_t, bool) override { return 0; }
  void writeBytes(const void*, size_t) override {}
  void flushBuffer() override {}
  bool isEof() override { return false; }
  void lock() override {}
  void unlock() override {}
};

}  // namespace OrvTest
