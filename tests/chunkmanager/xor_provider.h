// A test SecurityProvider whose cipher XORs every byte with one key, recording the chunk indexes
// it is asked for; its cipher streams write only when flushed, and can be told to fail there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunkmanager/chunk.h"
#include "djv_propertyset.h"
#include "orv_error.h"
#include "security/djv_security.h"

namespace orv_test {

class XorCipherStream final : public Orvane::Stream {
 public:
  XorCipherStream(Orvane::Storage* target, uint8_t key, bool failFlush)
      : target_(target), key_(key), failFlush_(failFlush) {}

  size_t readBytes(void*, size_t, bool) override {
    ORV_THROW("XorCipherStream::readBytes", Orvane::errNotImplemented, "write only");
  }
  void writeBytes(const void* buffer, size_t length) override {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i) pending_.push_back(uint8_t(p[i] ^ key_));
  }
  // Writes the ciphertext; nothing reaches the target without this call.
  void flushBuffer() override {
    if (failFlush_) ORV_THROW("XorCipherStream::flushBuffer", Orvane::errWriteFailed, "cipher failed");
    if (!pending_.empty()) target_->writeBytes(pending_.data(), pending_.size());
    pending_.clear();
  }
  bool isEof() override { return false; }
  void lock() override {}
  void unlock() override {}

 private:
  Orvane::AutoPtr<Orvane::Storage> target_;
  uint8_t key_;
  bool failFlush_;
  std::vector<uint8_t> pending_;
};

class XorProvider final : public Orvane::DjVu::SecurityProvider {
 public:
  static constexpr uint8_t kKey = 0x5A;
  static constexpr const char* kInfo = "xor-5A";

  bool enforced = false;
  bool failFlush = false;
  std::vector<uint32_t> indexes;  // chunk indexes asked for, in order
  Orvane::AutoPtr<Orvane::DjVu::PropertySet> document = Orvane::DjVu::PropertySet::create();
  Orvane::AutoPtr<Orvane::DjVu::PropertySet> user;  // the record of "", null: none

  bool isEnforced() override { return enforced; }
  Orvane::DjVu::PropertySet* getDocumentProperties() override { return document.get(); }
  Orvane::DjVu::PropertySet* getUserPermissions(const Orvane::String& name) override {
    return name.isEmpty() ? user.get() : nullptr;
  }
  Orvane::AutoPtr<Orvane::Stream> createCipherStream(Orvane::Storage* target, uint32_t index) override {
    indexes.push_back(index);
    return Orvane::AutoPtr<Orvane::Stream>(new XorCipherStream(target, kKey, failFlush));
  }
  Orvane::AutoPtr<Orvane::DjVu::Chunk> getSecurityInfo() override {
    Orvane::AutoPtr<Orvane::DjVu::Chunk> sinf = Orvane::DjVu::Chunk::create(Orvane::String(Orvane::Utf8Str("SINF")));
    Orvane::AutoPtr<Orvane::DjVu::MemoryData> data = Orvane::DjVu::MemoryData::create();
    {
      Orvane::AutoPtr<Orvane::MemoryStorage> w = Orvane::DjVu::MemoryData::openWriter(data.get());
      w->writeBytes(kInfo, std::char_traits<char>::length(kInfo));
    }
    sinf->setData(data.get());
    return sinf;
  }
};

}  // namespace orv_test
