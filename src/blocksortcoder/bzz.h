// BZZ compression of the DjVu format: Burrows-Wheeler block sort and adaptive move-to-front coding
// through the ZP coder, as streams.
#pragma once

#include <cstdint>

#include "orv_autoptr.h"
#include "orv_stream.h"

namespace Orvane::DjVu {

// A stream that compresses what is written to it into a target storage. `readBytes` and `isEof`
// throw errNotImplemented. `flushBuffer` completes the compressed stream; writing after it throws
// errOperationFailed, and the stream still decodes to the bytes written before. Releasing the
// stream completes it too, ignoring failures: callers call `flushBuffer` to learn of them.
class DeflateStream : public Stream {
 public:
  // A new stream over `target` (it keeps a reference); a null target throws errOperationFailed.
  static AutoPtr<DeflateStream> create(Storage* target);
};

// A stream that decompresses what it reads from a source stream. `writeBytes` and `flushBuffer`
// throw errNotImplemented; `isEof` is true once the end block has been read. Damaged input throws
// errOperationFailed ("Stream corrupt", "Index out of range") or the ZP coder's errors; it never
// reads or writes outside its buffers.
class InflateStream : public Stream {
 public:
  // A new stream over `source` (it keeps a reference); a null source throws errOperationFailed.
  static AutoPtr<InflateStream> create(Stream* source);
};

namespace CompressStream {

// The Burrows-Wheeler transform of one block whose last position is the end marker.
class BlockSort {
 public:
  // A sort over `size` positions at `data`; data[size - 1] is the marker's place. The caller keeps
  // the bytes alive while `run` works.
  BlockSort(uint8_t* data, uint32_t size) : data_(data), size_(size) {}
  // Replaces the block by its transform (0 at the marker's row) and returns the marker's row.
  // Needs two index arrays of the block's size; allocation failures propagate.
  uint32_t run();

 private:
  uint8_t* data_;
  uint32_t size_;
};

}  // namespace CompressStream

}  // namespace Orvane::DjVu
