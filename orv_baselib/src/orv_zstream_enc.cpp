// zlib deflate stream: compresses what is written into a sink stream.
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

// zlib counts input in unsigned int: a larger write is handed over in pieces of this size.
constexpr size_t kMaxInputPiece = UINT_MAX;

constexpr const char* kBrokenText = "The zlib deflate stream failed before and cannot go on!";
constexpr const char* kFinishedText = "The zlib deflate stream is finished!";

class DeflateStreamImpl final : public DeflateStream {
 public:
  explicit DeflateStreamImpl(Stream* sink) : sink_(sink) {
    initStream(z_);
    const int result = deflateInit(&z_, Z_DEFAULT_COMPRESSION);
    if (result != Z_OK) throwZlib("Orvane::DeflateStreamImpl::DeflateStreamImpl", result, z_.msg);
    initialised_ = true;
  }

  ~DeflateStreamImpl() override {
    if (initialised_) {
      if (!finished_ && !broken_) {
        try {
          finish();
        } catch (const Exception&) {
          // A destructor must not throw; the exception entered itself in the debug file when made.
        } catch (...) {
          writeDebugFile("zlib deflate stream: finishing the stream failed");
        }
      }
      deflateEnd(&z_);  // its result tells only of data that was never finished
    }
    _Orv_Internal_NS_array::secureZero(&z_, sizeof z_);
    _Orv_Internal_NS_array::secureZero(buffer_, sizeof buffer_);
  }

  size_t readBytes(void*, size_t, bool) override {
    ORV_THROW_CODE("Orvane::DeflateStreamImpl::readBytes", errNotImplemented);
  }

  void writeBytes(const void* buffer, size_t length) override {
    if (length == 0) return;
    checkWritable("Orvane::DeflateStreamImpl::writeBytes");
    const auto* p = static_cast<const uint8_t*>(buffer);
    Guard guard(this);
    while (length > 0) {
      const size_t piece = length < kMaxInputPiece ? length : kMaxInputPiece;
      z_.next_in = const_cast<Bytef*>(p);
      z_.avail_in = uInt(piece);
      while (z_.avail_in > 0) {
        offerBuffer();
        const int result = deflate(&z_, Z_NO_FLUSH);
        if (result != Z_OK) throwZlib("Orvane::DeflateStreamImpl::writeBytes", result, z_.msg);
        writeProduced();
      }
      p += piece;
      length -= piece;
    }
    z_.next_in = Z_NULL;
    guard.release();
  }

  void flushBuffer() override {
    checkWritable("Orvane::DeflateStreamImpl::flushBuffer");
    Guard guard(this);
    flush(Z_SYNC_FLUSH, "Orvane::DeflateStreamImpl::flushBuffer");
    guard.release();
  }

  void finish() override {
    if (finished_) return;
    checkWritable("Orvane::DeflateStreamImpl::finish");
    Guard guard(this);
    flush(Z_FINISH, "Orvane::DeflateStreamImpl::finish");
    finished_ = true;
    guard.release();
  }

  bool isEof() override { return false; }

  String getName() override {
    return String::format("zlib deflate stream (%llxh)", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
  }

  void lock() override { sink_->lock(); }
  void unlock() override { sink_->unlock(); }

 private:
  // Marks the stream broken unless released: a failure in the middle of an operation may have
  // lost compressed bytes that zlib already counted as given out.
  class Guard {
   public:
    explicit Guard(DeflateStreamImpl* s) : s_(s) {}
    ~Guard() {
      if (s_) s_->broken_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    void release() { s_ = nullptr; }

   private:
    DeflateStreamImpl* s_;
  };

  void checkWritable(const char* func) const {
    if (broken_) ORV_THROW(func, errOperationFailed, kBrokenText);
    if (finished_) ORV_THROW(func, errOperationFailed, kFinishedText);
  }

  void offerBuffer() {
    z_.next_out = buffer_;
    z_.avail_out = sizeof buffer_;
  }

  void writeProduced() {
    const size_t produced = sizeof buffer_ - z_.avail_out;
    if (produced) sink_->writeBytes(buffer_, produced);
  }

  // Offers the buffer, deflates with `mode` and writes what came out, as long as zlib fills the
  // whole buffer; Z_FINISH must end with the end of the stream.
  void flush(int mode, const char* func) {
    for (;;) {
      offerBuffer();
      const int result = deflate(&z_, mode);
      // Z_BUF_ERROR: nothing was pending, no progress was possible; not a failure by itself.
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) throwZlib(func, result, z_.msg);
      writeProduced();
      if (result == Z_STREAM_END) return;
      if (z_.avail_out == 0) continue;
      if (mode == Z_FINISH) throwZlib(func, result, z_.msg ? z_.msg : "the zlib stream could not be ended");
      return;
    }
  }

  AutoPtr<Stream> sink_;
  z_stream z_;
  Bytef buffer_[kBufferSize];
  bool initialised_ = false;
  bool finished_ = false;
  bool broken_ = false;
};

}  // namespace

AutoPtr<DeflateStream> DeflateStream::create(Stream* sink) {
  if (!sink) ORV_THROW("Orvane::DeflateStream::create", errInvalidParam, "The sink stream is null!");
  return AutoPtr<DeflateStream>(new DeflateStreamImpl(sink));
}

}  // namespace Orvane
