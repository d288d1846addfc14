// Orderly stop of the converter on the signals whose default action ends a process and that a
// user or a timer sends (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF): the handler only makes the toolkit's cancel request, which the run and the long steps
// of a page check, so the run unwinds and reports the signal.
#pragma once

namespace Orvane::DjVu::Converter {

// Installs the handlers for the stop signals above (system calls restart, so reads and writes are
// not cut short by the signal), and ignores SIGPIPE and SIGXFSZ: a closed standard output does not
// stop the conversion, and a write past the file size limit fails with EFBIG.
void installInterruptHandlers();
// The number of the first signal received, or 0.
int getInterruptSignal();
// Throws errOperationFailed "Interrupted by signal N." once a signal was received.
void throwIfInterrupted();

}  // namespace Orvane::DjVu::Converter
