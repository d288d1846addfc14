// Orderly stop of the converter on SIGINT and SIGTERM: the handler only sets a flag, which the
// run checks between pages and while the output is written.
#pragma once

namespace Orvane::DjVu::Converter {

// Installs the handlers for SIGINT and SIGTERM (system calls restart, so reads and writes are not
// cut short by the signal).
void installInterruptHandlers();
// The number of the first signal received, or 0.
int getInterruptSignal();
// Throws errOperationFailed "Interrupted by signal N." once a signal was received.
void throwIfInterrupted();

}  // namespace Orvane::DjVu::Converter
