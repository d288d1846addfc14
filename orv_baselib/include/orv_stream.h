// Byte streams and seekable storages, the copy with progress reports, and the memory storage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orv_autoptr.h"
#include "orv_memory.h"
#include "orv_string.h"
#include "orv_time.h"

namespace Orvane {

// Progress report of a copy: the caller's value, the bytes done and the total (0 where there is
// none). A null callback means no reports.
typedef void (*ProgressCallback)(void* user, size_t done, size_t total);

// A sequential byte stream. Counted (deletes itself at its last release) and lockable as a whole;
// no operation takes the lock by itself.
class Stream : public Referable, public Lockable {
 public:
  ~Stream() override = default;

  // Reads up to `length` bytes and returns the count. Without `readAll` a short count (0 at the
  // end) is normal; with it anything short of `length` throws (the code is the stream's own).
  virtual size_t readBytes(void* buffer, size_t length, bool readAll) = 0;
  // Writes every byte or throws.
  virtual void writeBytes(const void* buffer, size_t length) = 0;
  // Pushes buffered state to the medium.
  virtual void flushBuffer() = 0;
  // Whether the stream has reached its end, in the implementation's sense.
  virtual bool isEof() = 0;

  // Copies `source` to this stream in reads of at most `blockSize` bytes until the source reports
  // its end or a read returns nothing; returns the bytes copied. The callback, when given, gets
  // (user, 0, 0) first and (user, total so far, 0) after every block. A block size of 0 throws
  // errInvalidParam. A failure passes to the caller; the blocks written before it stay written.
  virtual size_t writeFrom(Stream* source, size_t blockSize, ProgressCallback callback, void* user);
  // The same for at most `length` bytes; reports carry `length` as the total. A length of 0 copies
  // the whole source as above, without reports.
  virtual size_t writeFrom(Stream* source, size_t length, size_t blockSize, ProgressCallback callback,
                           void* user);
};

// A stream with a 64-bit size and a movable position. Reads and writes start at the position and
// advance it; a position past the size is allowed (reading there finds the end, writing there
// extends the storage).
class Storage : public Stream {
 public:
  virtual uint64_t getSize() = 0;
  virtual uint64_t getPos() = 0;
  // Prepares room for `size` bytes; the size does not change.
  virtual void reserve(uint64_t size) = 0;
  // The positioning operations return nothing; read the new position with getPos.
  virtual void setPos(uint64_t pos) = 0;
  virtual void setPosRelative(int64_t offset) = 0;
  virtual void setPosFromEnd(int64_t offset) = 0;
  // The size becomes the position (truncating or extending).
  virtual void setEof() = 0;
  // A name for messages and for opening the same bytes again (a path for disk storages).
  virtual String getName() = 0;
  // A second, independent storage on the same bytes, with its own position, starting at this one's.
  virtual AutoPtr<Storage> duplicate() = 0;
  virtual Time getLastModified() = 0;
};

// A storage over a growable byte array in memory. Positions are 32-bit: a position of 2^32 or
// more, or a transfer whose end would pass 2^32 - 1, throws errInvalidParam and changes nothing.
// Bytes of a gap left by a write past the end or a growing setEof read as 0.
class MemoryStorage : public Storage {
 public:
  // The array in use; a read-only storage throws errOperationFailed "The instance is read-only!".
  virtual ByteArray& getArray() = 0;
  // Growth unit of the array in use (0 means 128); refused on a read-only storage as getArray.
  virtual void setAllocationUnit(uint32_t unit) = 0;
  // Turns writing off or on; reading, positioning and duplicating stay allowed. A storage made by
  // createReadOnly refuses to be made writable (errOperationFailed).
  virtual void setReadOnly(bool readOnly) = 0;

  // An empty storage over its own array.
  static AutoPtr<MemoryStorage> create();
  // A storage over its own array holding a copy of `length` bytes at `data`; position 0.
  static AutoPtr<MemoryStorage> create(const void* data, size_t length);
  // A storage that reads and writes the caller's array in place (its growth unit becomes 512 KiB).
  // The caller keeps owning the array, which must outlive the storage and its duplicates.
  static AutoPtr<MemoryStorage> create(ByteArray& array);
  // A read-only storage over the caller's array, which is never written through it or through its
  // duplicates; the array must outlive them.
  static AutoPtr<MemoryStorage> createReadOnly(const ByteArray& array);
};

// Writes `value` as 4 bytes, most significant first, in one writeBytes call.
void writeUInt32BE(Stream* stream, uint32_t value);
// Reads 4 bytes, most significant first; a stream that ends first throws its read error.
uint32_t readUInt32BE(Stream* stream);
// Reads exactly `length` bytes into `bytes` (which then holds them and nothing else), in pieces of at
// most 64 KiB: a length taken from outside bytes costs only what the stream really holds, never an
// allocation of the whole length up front. A stream that ends first throws its read error.
void readByteArray(Stream* stream, uint32_t length, ByteArray& bytes);

}  // namespace Orvane

namespace _Orv_Internal_NS_ {
// A 64-bit value as 8 bytes, most significant first; reading requires all 8 bytes.
uint64_t readUInt64BE(Orvane::Stream* stream);
void writeUInt64BE(Orvane::Stream* stream, uint64_t value);
}  // namespace _Orv_Internal_NS_
