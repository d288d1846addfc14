// A process-wide request to stop long work, which the toolkit's long loops (image decoding,
// segmentation, wavelet passes, shape extraction) honour every few rows by throwing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Orvane {

// Asks every long loop to stop: its next check throws. `reason` (not 0; a signal number, say) is
// kept until clearCancelRequest, and the first request wins. A lock-free atomic store: safe in a
// signal handler and from any thread.
void requestCancel(int reason) noexcept;
// The reason of the request in force, or 0.
int getCancelRequest() noexcept;
// Withdraws the request, so that the next piece of work runs to its end.
void clearCancelRequest() noexcept;
// Throws errOperationFailed "Cancelled (reason N)." while a request is in force; otherwise does
// nothing, at the cost of one atomic load.
void throwIfCancelled();
// memset of `bytes` bytes in pieces, with throwIfCancelled between them: the first touch of a fresh
// buffer of hundreds of megabytes takes seconds.
void fillCancellable(void* buffer, uint8_t value, size_t bytes);

}  // namespace Orvane
