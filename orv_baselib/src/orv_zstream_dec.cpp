// zlib inflate stream: decompresses a zlib stream read from a source stream.
#include <climits>
#include <cstdint>
#include <cstring>

#include "orv_error.h"
#include "orv_memory.h"
#include "orv_zstream.h"
#include "orv_zstream_internal.h"

namespace Orvane {

namespace {

using namespace _Orv_Internal_NS_zstream;

// zlib counts output in unsigned int: a larger read is produced in pieces of this size.
constexpr size_t kMaxOutputPiece = UINT_MAX;

enum State { kRunning = 0, kEndReached = 1, kEndReported = 2 };

class InflateStreamImpl final : public InflateStream {
 public:
  explicit InflateStreamImpl(Stream* source) : source_(source) {
    initStream(z_);
    const int result = inflateInit(&z_);
    if (result != Z_OK) throwZlib("Orvane::InflateStreamImpl::InflateStreamImpl", result, z_.msg);
  }

  ~InflateStreamImpl() override {
    inflateEnd(&z_);
    _Orv_Internal_NS_array::secureZero(&z_, sizeof z_);
    _Orv_Internal_NS_array::secureZero(buffer_, sizeof buffer_);
  }

  size_t readBytes(void* buffer, size_t length, bool readAll) override {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t produced = 0;
    while (state_ == kRunning) {
      if (produced == length) return length;
      if (z_.avail_in == 0) refill();
      const size_t piece = length - produced < kMaxOutputPiece ? length - produced : kMaxOutputPiece;
      z_.next_out = out + produced;
      z_.avail_out = uInt(piece);
      const int result = inflate(&z_, Z_NO_FLUSH);
      produced += piece - z_.avail_out;
      if (result == Z_STREAM_END) {
        state_ = kEndReached;
      } else if (result != Z_OK) {
        throwZlib("Orvane::InflateStreamImpl::readBytes", result, z_.msg);
      }
    }
    state_ = kEndReported;
    if (produced < length && readAll) ORV_THROW_CODE("Orvane::InflateStreamImpl::readBytes", errEOF);
    return produced;
  }

  void writeBytes(const void*, size_t) override {
    ORV_THROW_CODE("Orvane::InflateStreamImpl::writeBytes", errNotImplemented);
  }
  void flushBuffer() override { ORV_THROW_CODE("Orvane::InflateStreamImpl::flushBuffer", errNotImplemented); }
  bool isEof() override { return state_ == kEndReported; }

  String getName() override {
    return String::format("zlib inflate stream (%llxh)", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
  }

  void lock() override { source_->lock(); }
  void unlock() override { source_->unlock(); }

 private:
  // Refills the input buffer from the source (a short read is fine). A source that gives nothing
  // has ended: zlib could make no progress without input, and asking again would never end.
  void refill() {
    const size_t got = source_->readBytes(buffer_, sizeof buffer_, false);
    if (got == 0) {
      throwZlib("Orvane::InflateStreamImpl::readBytes", Z_BUF_ERROR,
                "the source ended before the end of the zlib stream");
    }
    z_.next_in = buffer_;
    z_.avail_in = uInt(got);
  }

  AutoPtr<Stream> source_;
  Bytef buffer_[kBufferSize];
  z_stream z_;
  State state_ = kRunning;
};

}  // namespace

AutoPtr<InflateStream> InflateStream::create(Stream* source) {
  if (!source) ORV_THROW("Orvane::InflateStream::create", errInvalidParam, "The source stream is null!");
  return AutoPtr<InflateStream>(new InflateStreamImpl(source));
}

}  // namespace Orvane
