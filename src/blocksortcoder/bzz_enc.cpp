// BZZ compressor: blocks of written bytes, sorted and coded through the ZP encoder.
#include <cstring>

#include "blocksortcoder/bzz.h"
#include "blocksortcoder/bzz_symbols.h"

namespace Orvane::DjVu {

namespace _Orv_Internal_NS_bzz {

namespace {
void encodeRaw(ZPEncoder& zp, uint32_t bits, uint32_t value) {
  for (uint32_t i = bits; i-- > 0;) zp.encodeSimple((value >> i) & 1);
}
}  // namespace

void encodeBlock(ZPEncoder& zp, BitContext* ctx, const uint8_t* block, uint32_t n, uint32_t markerPos) {
  encodeRaw(zp, kBlockSizeBits, n);
  const uint32_t speed = speedForSize(n);
  zp.encodeSimple(speed > 0);
  if (speed > 0) zp.encodeSimple(speed > 1);
  MoveToFront m(speed);
  uint32_t mtfno = 3;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t ctxid = mtfno < 2 ? mtfno : 2;
    const uint8_t c = block[i];
    mtfno = i == markerPos ? kMarkerSymbol : m.rmtf[c];
    zp.encode(ctx[kContextA + ctxid], mtfno == 0);
    if (mtfno == 0) {
      m.update(mtfno, c);
      continue;
    }
    zp.encode(ctx[kContextB + ctxid], mtfno == 1);
    if (mtfno == 1) {
      m.update(mtfno, c);
      continue;
    }
    BitContext* group = ctx + kContextGroups;
    bool coded = false;
    for (uint32_t g = 1; g <= 7; ++g) {
      const bool here = mtfno < (2u << g);
      zp.encode(group[0], here);
      if (here) {
        // mtfno - 2^g in g bits, most significant first, through a binary tree of contexts.
        const uint32_t value = mtfno - (1u << g);
        uint32_t node = 1;
        for (uint32_t b = g; b-- > 0;) {
          const uint32_t bit = (value >> b) & 1;
          zp.encode(group[node], bit);
          node = 2 * node + bit;
        }
        coded = true;
        break;
      }
      group += 1u << g;
    }
    if (coded) m.update(mtfno, c);
  }
}

}  // namespace _Orv_Internal_NS_bzz

namespace {

using namespace _Orv_Internal_NS_bzz;

class DeflateStreamImpl final : public DeflateStream {
 public:
  explicit DeflateStreamImpl(Storage* target) : zp_(ZPEncoder::kDefaultBufferCapacity, target) {
    for (BitContext& c : ctx_) c = 0;
  }
  ~DeflateStreamImpl() override {
    try {
      complete();
    } catch (...) {
      // Completion failures are reported by flushBuffer only.
    }
  }

  size_t readBytes(void*, size_t, bool) override {
    ORV_THROW_CODE("Orvane::DjVu::DeflateStreamImpl::readBytes", errNotImplemented);
  }
  bool isEof() override { ORV_THROW_CODE("Orvane::DjVu::DeflateStreamImpl::isEof", errNotImplemented); }

  void writeBytes(const void* buffer, size_t length) override {
    if (length == 0) return;
    if (completed_) {
      ORV_THROW("Orvane::DjVu::DeflateStreamImpl::writeBytes", errOperationFailed,
                "The compressed stream is already complete");
    }
    const uint8_t* src = static_cast<const uint8_t*>(buffer);
    while (length > 0) {
      if (block_.getCapacity() == 0) block_.setSize(kEncodeBlockCapacity, kEncodeBlockCapacity);
      // A block carries at most capacity - 1 bytes: the marker takes the last position.
      const size_t room = kEncodeBlockCapacity - 1 - buffered_;
      const size_t n = length < room ? length : room;
      std::memcpy(block_.getBuffer() + buffered_, src, n);
      buffered_ += uint32_t(n);
      src += n;
      length -= n;
      if (buffered_ + 1 == kEncodeBlockCapacity) encodePending();
    }
  }

  void flushBuffer() override { complete(); }

  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 private:
  void encodePending() {
    if (buffered_ == 0) return;
    const uint32_t n = buffered_ + 1;
    buffered_ = 0;
    const uint32_t marker = CompressStream::BlockSort(block_.getBuffer(), n).run();
    encodeBlock(zp_, ctx_, block_.getBuffer(), n, marker);
  }

  // Codes the pending block and the end block, then terminates and writes the code. Runs once:
  // a failure leaves the stream complete and is not repeated.
  void complete() {
    if (completed_) return;
    completed_ = true;
    encodePending();
    block_.free();
    for (uint32_t i = kBlockSizeBits; i-- > 0;) zp_.encodeSimple(false);
    zp_.flush();
  }

  uint32_t buffered_ = 0;
  bool completed_ = false;
  ByteArray block_;
  ZPEncoder zp_;
  Mutex mutex_;
  BitContext ctx_[kContextCount];
};

}  // namespace

AutoPtr<DeflateStream> DeflateStream::create(Storage* target) { return AutoPtr<DeflateStream>(new DeflateStreamImpl(target)); }

}  // namespace Orvane::DjVu
