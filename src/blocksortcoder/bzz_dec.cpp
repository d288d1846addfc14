// BZZ decompressor: ZP-coded move-to-front symbols and the inverse block sort.
#include <cstring>

#include "blocksortcoder/bzz.h"
#include "blocksortcoder/bzz_symbols.h"

namespace Orvane::DjVu {

namespace _Orv_Internal_NS_bzz {

namespace {

[[noreturn]] void throwCorrupt() {
  ORV_THROW("Orvane::DjVu::InflateStreamImpl::decode", errOperationFailed, "Stream corrupt");
}

// Reads `bits` bits, most significant first; n starts at 1, so it ends as 2^bits plus the value.
// Example: bits 3 and bits 1,0,1 give n = 13, returning 5.
uint32_t decodeRaw(ZPDecoder& zp, uint32_t bits) {
  uint32_t n = 1;
  const uint32_t m = 1u << bits;
  while (n < m) n = (n << 1) | uint32_t(zp.decodeSimple());
  return n - m;
}

// Decodes one symbol: a move-to-front index or kMarkerSymbol.
inline uint32_t decodeSymbol(ZPDecoder& zp, BitContext* ctx, uint32_t ctxid) {
  // Contexts are chosen by ctxid, the previous symbol clamped to 2; symbols 0 and 1 cost one flag
  // each.
  if (zp.decode(ctx[kContextA + ctxid])) return 0;
  if (zp.decode(ctx[kContextB + ctxid])) return 1;
  BitContext* group = ctx + kContextGroups;
  // Group g holds symbols 2^g to 2^(g+1)-1: a flag in group[0], then g bits through the tree
  // contexts group[1..2^g-1]. Example g=2 with bits 1,0: node 1, 3, 6, so the result is 6 = 4 + 2.
  for (uint32_t g = 1; g <= 7; ++g) {
    if (zp.decode(group[0])) {
      uint32_t node = 1;
      for (uint32_t b = 0; b < g; ++b) node = 2 * node + uint32_t(zp.decode(group[node]));
      // node is now 2^g + value.
      return node;
    }
    group += 1u << g;
  }
  return kMarkerSymbol;
}

}  // namespace

uint32_t decodeBlock(ZPDecoder& zp, BitContext* ctx, ByteArray& block, uint32_t& speed) {
  const uint32_t n = decodeRaw(zp, kBlockSizeBits);
  // A size of 0 is the end block.
  if (n == 0) return 0;
  if (n > kMaxDecodeBlock) throwCorrupt();
  // The buffer is reallocated only when it is too small; otherwise its capacity is kept.
  if (block.getCapacity() < n) {
    block.setSize(n, n);
  } else {
    block.resize(n);
  }
  uint8_t* data = block.getBuffer();

  // The speed is sent as up to two flags, giving 0, 1 or 2.
  speed = 0;
  if (zp.decodeSimple()) {
    speed = 1;
    if (zp.decodeSimple()) speed = 2;
  }
  MoveToFront m(speed);
  uint32_t markerPos = n;
  // Starting at 3 makes the first symbol use context 2, as the encoder does.
  uint32_t mtfno = 3;
  for (uint32_t i = 0; i < n; ++i) {
    mtfno = decodeSymbol(zp, ctx, mtfno < 2 ? mtfno : 2);
    if (mtfno == kMarkerSymbol) {
      // A second marker is as wrong as none.
      if (markerPos != n) throwCorrupt();
      data[i] = 0;
      markerPos = i;
      continue;
    }
    const uint8_t c = m.mtf[mtfno];
    data[i] = c;
    m.update(mtfno, c);
  }
  // Exactly one marker is required.
  if (markerPos >= n) throwCorrupt();

  // Inverse transform. Row i's predecessor row is start[c] + (occurrences of c before row i),
  // where c = data[i]; row 0 belongs to the marker, so the ranges of the bytes start at 1.
  SimpleArray<uint32_t> nextArray(n, n);
  uint32_t* next = nextArray.getBuffer();
  uint32_t count[256] = {};
  for (uint32_t i = 0; i < n; ++i) {
    if (i == markerPos) continue;
    // Each non-marker row gets the number of earlier rows holding the same byte.
    next[i] = count[data[i]]++;
  }
  uint32_t start[256];
  // Bytes' rows start at 1 after the marker's row 0. Example: one 'a' and two 'b' give start['a']
  // = 1 and start['b'] = 2.
  uint32_t sum = 1;
  for (uint32_t c = 0; c < 256; ++c) {
    start[c] = sum;
    sum += count[c];
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (i != markerPos) next[i] = (next[i] + start[data[i]]) | (uint32_t(data[i]) << 24);
  }
  // next[i] packs the predecessor row (low 24 bits, below kMaxDecodeBlock) and the byte.
  constexpr uint32_t kRowMask = 0xFFFFFF;
  uint32_t row = 0;
  // Walks predecessors from row 0, filling the bytes backwards from n - 2; position n - 1 stays
  // the marker's place.
  for (uint32_t j = n - 1; j-- > 0;) {
    // Reaching the marker row early means a shorter cycle, and that row's next entry was never
    // set.
    if (row == markerPos) throwCorrupt();
    const uint32_t v = next[row];
    data[j] = uint8_t(v >> 24);
    row = v & kRowMask;
    if (row >= n) {
      ORV_THROW("Orvane::DjVu::InflateStreamImpl::decode", errOperationFailed, "Index out of range");
    }
  }
  // After n - 1 steps the walk must stand on the marker row, or the transform was inconsistent.
  if (row != markerPos) throwCorrupt();
  return n;
}

}  // namespace _Orv_Internal_NS_bzz

namespace {

using namespace _Orv_Internal_NS_bzz;

class InflateStreamImpl final : public InflateStream {
 public:
  explicit InflateStreamImpl(Stream* source) : zp_(source) {
    // All contexts start at zero so that decoder and encoder adapt alike.
    for (BitContext& c : ctx_) c = 0;
  }

  size_t readBytes(void* buffer, size_t length, bool readAll) override {
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length && !eof_) {
      if (remaining_ == 0) {
        uint32_t speed = 0;
        const uint32_t n = decodeBlock(zp_, ctx_, block_, speed);
        // The end block ends the stream: the buffer is freed and later reads return 0.
        if (n == 0) {
          eof_ = true;
          block_.free();
          break;
        }
        pos_ = 0;
        // The block's last position is the marker's place, so only n - 1 bytes are data.
        remaining_ = n - 1;
        continue;
      }
      const size_t want = length - done;
      const size_t take = want < remaining_ ? want : remaining_;
      // A null buffer consumes bytes without copying them.
      if (dst) std::memcpy(dst + done, block_.getBuffer() + pos_, take);
      pos_ += uint32_t(take);
      remaining_ -= uint32_t(take);
      done += take;
    }
    // The bytes already read stay consumed even though the call throws.
    if (readAll && done < length) {
      ORV_THROW("Orvane::DjVu::InflateStreamImpl::readBytes", errOperationFailed, "Could not read 'size' many bytes");
    }
    return done;
  }
  void writeBytes(const void*, size_t) override {
    ORV_THROW_CODE("Orvane::DjVu::InflateStreamImpl::writeBytes", errNotImplemented);
  }
  void flushBuffer() override { ORV_THROW_CODE("Orvane::DjVu::InflateStreamImpl::flushBuffer", errNotImplemented); }
  bool isEof() override { return eof_; }

  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 private:
  bool eof_ = false;
  uint32_t pos_ = 0;
  uint32_t remaining_ = 0;
  ByteArray block_;
  ZPDecoder zp_;
  Mutex mutex_;
  BitContext ctx_[kContextCount];
};

}  // namespace

AutoPtr<InflateStream> InflateStream::create(Stream* source) { return AutoPtr<InflateStream>(new InflateStreamImpl(source)); }

}  // namespace Orvane::DjVu
