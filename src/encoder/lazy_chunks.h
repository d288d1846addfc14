// Mask chunks coded on demand: leaves that ask a group's JB2 encoder for their payload the first time it is needed.
#pragma once

#include <cstdint>
#include <exception>

#include "chunkmanager/chunk.h"
#include "jb2/jb2_encoder.h"

namespace _Orv_Internal_NS_ {

// A leaf whose payload is produced by encodeData. Pending (encoder held, no payload) until the first
// encodeData or getData; then encoded (payload held, encoder released), once. A failed encoder call is
// kept: the encoder is released and every later encodeData or getData throws that failure again, so
// an encoder that has moved on is never asked twice. The chunk takes no lock while encoding.
class ChunkBase : public Orvane::DjVu::Chunk {
 public:
  ~ChunkBase() override = default;

  Orvane::String getId() override { return id_; }
  // Runs encodeData when there is no payload yet (its failures pass through); then the payload, or null
  // when the encoder was released without coding.
  Orvane::DjVu::Data* getData() override;
  void setData(Orvane::DjVu::Data* data) override { data_ = data; }
  // Leaves have no children: errOperationFailed "Not a collection chunk!".
  Orvane::DjVu::ChunkArray& getChildren() override;
  const Orvane::DjVu::ChunkArray& getChildren() const override;
  int32_t find(const Orvane::String& name, const Orvane::String& name2, int32_t start, bool onlyWithData) override;
  int32_t find(const Orvane::String& name, int32_t start, bool onlyWithData) override;
  bool isRedirector() override { return false; }
  // True only once the payload exists.
  bool hasData() override { return bool(data_); }
  bool isCollection() override { return false; }
  // Does not encode: prepares the payload when there is one, then calls the callback.
  int32_t visit(Orvane::DjVu::ChunkVisitCallback callback, void* user) override;
  void compact() override;
  // errOperationFailed "Only collection chunk can have SecurityProvider!".
  void setSecurityProvider(Orvane::DjVu::SecurityProvider* provider) override;
  Orvane::DjVu::SecurityProvider* getSecurityProvider() override { return nullptr; }
  Orvane::DjVu::Chunk* resolve() override { return this; }
  Orvane::String getComponentName() override { return Orvane::String(); }
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

  // Produces the payload from the encoder and releases it; does nothing once that happened or after
  // releaseEncoder. A failure of the encoder is kept and thrown now and by every later call.
  virtual void encodeData() = 0;
  // Drops the encoder reference; a chunk released while pending stays without payload.
  virtual void releaseEncoder() = 0;

 protected:
  explicit ChunkBase(const Orvane::String& id);
  // Rethrows a kept failure; else runs `encode` into a new payload unless `pending` is false, then
  // sets the payload and releases the encoder. A failure of `encode` is kept, the encoder released.
  template <class Encode>
  void produce(bool pending, Encode&& encode);

 private:
  Orvane::AutoPtr<Orvane::DjVu::Data> data_;
  Orvane::String id_;
  Orvane::Mutex mutex_;
  std::exception_ptr failure_;
};

// The shared dictionary of a group: encoder operation encodeDjbz.
class ChunkDjbz : public ChunkBase {
 public:
  // id "Djbz" (or "JB2d" for JBIG2); holds a reference to the encoder (null: released from the start).
  ChunkDjbz(Orvane::DjVu::JB2::JB2Encoder* encoder, const Orvane::String& id);
  void encodeData() override;
  void releaseEncoder() override { encoder_.assign(nullptr); }

 private:
  Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Encoder> encoder_;
};

// A page's shapes: encoder operation encodeSjbz with the page index.
class ChunkSjbz : public ChunkBase, public Orvane::DjVu::ChunkEncoded {
 public:
  // id "Sjbz" (or "JB2p" for JBIG2); holds a reference to the encoder.
  ChunkSjbz(Orvane::DjVu::JB2::JB2Encoder* encoder, const Orvane::String& id, uint32_t pageIndex);
  void encodeData() override;
  void releaseEncoder() override { encoder_.assign(nullptr); }

 private:
  Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Encoder> encoder_;
  uint32_t pageIndex_;
};

// A page's palette: encoder operation encodeFGbz with the page index.
class ChunkFGbz : public ChunkBase {
 public:
  // id "FGbz"; holds a reference to the encoder.
  ChunkFGbz(Orvane::DjVu::JB2::JB2Encoder* encoder, const Orvane::String& id, uint32_t pageIndex);
  void encodeData() override;
  void releaseEncoder() override { encoder_.assign(nullptr); }

 private:
  Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Encoder> encoder_;
  uint32_t pageIndex_;
};

}  // namespace _Orv_Internal_NS_
