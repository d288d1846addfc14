// A read-only storage over a remote resource: bytes come block by block from a loader (HTTP range
// requests) into a nameless temporary file, and no byte is fetched twice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orv_autoptr.h"
#include "orv_stream.h"
#include "orv_string.h"
#include "orv_time.h"

namespace Orvane {

class HttpManager;

// {start; length} of some span.
template <class T>
struct Range {
  T start;
  T length;
};

// The size of a loader before an answer has told it.
constexpr uint64_t kSizeUndetermined = ~uint64_t(0);

// Fetches spans of one remote resource into a cache storage.
class StorageLoader : public Referable {
 public:
  ~StorageLoader() override = default;
  // Fetches the blocks that cover `length` bytes at `offset`, writes what the answer holds into
  // `cache` at the answer's own position and returns that span (which may start before `offset`
  // and hold less or more). A failure records nothing.
  virtual Range<uint64_t> load(Storage* cache, uint64_t offset, size_t length) = 0;
  // kSizeUndetermined until an answer tells the size; it never changes after.
  virtual uint64_t getSize() = 0;
  // The resource's name for messages; a password in it is written "***".
  virtual String getName() = 0;
  // Last-Modified of the answers; 0 until one carries it.
  virtual Time getLastModified() = 0;
  // A new loader for the same resource, knowing nothing yet.
  virtual AutoPtr<StorageLoader> duplicate() = 0;
  // The unit of every request: the smallest power of two that is at least `size` (1 for 0; at
  // most kMaxBlockSize).
  virtual void setBlockSize(uint32_t size) = 0;
  // Reports of the copies into the cache (see Stream::writeFrom).
  virtual void setProgress(ProgressCallback callback, void* user) = 0;
  // The most bytes the reader takes (0: no limit of its own). An answer that gives a larger size
  // (the Content-Length of a whole answer, the total of a Content-Range) is refused with
  // errReadFailed naming both before any of its body is copied; an answer without a length is
  // refused once it passes the limit (or kMaxUnsizedAnswerBytes, the smaller one).
  virtual void setSizeLimit(uint64_t bytes) = 0;
  // The most time the reader gives the whole resource, from the first load after this call (0: no
  // limit of its own): every answer must have come whole by then, across all the requests that the
  // reads take. Past it a load fails with errOperationFailed naming the limit.
  virtual void setTimeLimit(uint32_t ms) = 0;
};

// The largest block: the largest power of two of 32 bits.
constexpr uint32_t kMaxBlockSize = uint32_t(1) << 31;

// A read-only storage over a loader. Reads are served from the cache where it holds the bytes and
// loaded where it does not; a load that does not bring the byte at the position fails the read
// with errReadFailed "Cannot read all of requested bytes!" (never a short read that looks like
// the end). A read whose end would pass 2^64 - 1 throws errInvalidParam and asks nothing.
// writeBytes and setEof throw errNotImplemented; duplicate fails (the cache cannot be shared).
// lock and unlock are the cache's.
class AdvCachedStorage : public Storage {
 public:
  virtual void setBlockSize(uint32_t size) = 0;
  virtual void setProgress(ProgressCallback callback, void* user) = 0;
  // Passed to the loader (StorageLoader::setSizeLimit, StorageLoader::setTimeLimit).
  virtual void setSizeLimit(uint64_t bytes) = 0;
  virtual void setTimeLimit(uint32_t ms) = 0;
  // A storage at position 0 with a new cache in the temporary folder.
  static AutoPtr<AdvCachedStorage> create(StorageLoader* loader);
};

// A whole answer without Content-Length is copied up to this many bytes and refused beyond, so
// that a server cannot fill the temporary folder: far above a profile or repository file.
constexpr uint64_t kMaxUnsizedAnswerBytes = uint64_t(256) << 20;

}  // namespace Orvane

namespace _Orv_Internal_NS_ {
// The loader of an http or https URL through `manager` (HttpManager::createStorage uses it). A
// user name and password in the URL are percent-decoded (a bad escape throws errDataBroken) and
// answer only a server challenge of the URL's own host and port; nobody is prompted then. Another
// scheme throws errInvalidParam "Invalid protocol \"<scheme>\"\n".
Orvane::AutoPtr<Orvane::StorageLoader> createHttpStorageLoader(Orvane::HttpManager* manager, const Orvane::String& url,
                                                               uint32_t flags, Orvane::ProgressCallback callback,
                                                               void* user);
// Test switch: the cap of unsized answers in place of kMaxUnsizedAnswerBytes; 0 restores it.
void setUnsizedAnswerCapForTest(uint64_t bytes);

// A Content-Range header value "bytes first-last/total" or "bytes first-last/*".
struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;
  bool totalKnown = false;
  uint64_t total = 0;
};
// Reads the unit "bytes" (any case) and blanks, decimal digits, '-', decimal digits, '/', digits
// or '*', then nothing but blanks. False for anything else, also for a number past 2^64 - 1; the
// order of the numbers is not checked here.
bool parseContentRange(const Orvane::String& text, ContentRange& out);
}  // namespace _Orv_Internal_NS_
