// zlib streams: compressing into and decompressing from another stream in the zlib format (RFC 1950).
#pragma once

#include "orv_autoptr.h"
#include "orv_stream.h"
#include "orv_string.h"

namespace Orvane {

// A stream that compresses everything written to it, with zlib's default settings, into a sink
// stream. `readBytes` throws errNotImplemented; `isEof` is false. `lock` and `unlock` go to the sink.
// zlib failures throw errOperationFailed "zlib(<result>): <message>\n"; failures of the sink pass
// through. After any failure the stream is broken: every later write, flush or finish throws
// errOperationFailed, so that a sink missing some compressed bytes is never completed as if whole.
class DeflateStream : public Stream {
 public:
  // "zlib deflate stream (<address>h)".
  virtual String getName() = 0;
  // Writes the end of the zlib stream into the sink; afterwards writes and flushes throw
  // errOperationFailed and a second finish does nothing. Releasing a stream that was not finished
  // finishes it, but a failure there is only entered in the debug file: callers that must know
  // whether the sink holds a complete stream call finish themselves.
  virtual void finish() = 0;

  // A new stream over `sink` (it keeps a reference); a null sink throws errInvalidParam. `flushBuffer`
  // makes everything written so far decodable from the sink (a zlib sync flush); the stream goes on.
  static AutoPtr<DeflateStream> create(Stream* sink);
};

// A stream that decompresses a zlib stream read from a source stream, in reads of up to 1024 bytes
// (so the source may be read past the end of the zlib stream). `writeBytes` and `flushBuffer`
// throw errNotImplemented; `lock` and `unlock` go to the source. `isEof` is true once a read has
// reported the end of the zlib stream. A read with the read-all flag that finds the end before the
// count is complete throws errEOF. Damaged input, and a source that ends (a read that returns 0)
// before the zlib stream does, throw errOperationFailed "zlib(<result>): <message>\n".
class InflateStream : public Stream {
 public:
  // "zlib inflate stream (<address>h)".
  virtual String getName() = 0;

  // A new stream over `source` (it keeps a reference); a null source throws errInvalidParam.
  static AutoPtr<InflateStream> create(Stream* source);
};

}  // namespace Orvane
