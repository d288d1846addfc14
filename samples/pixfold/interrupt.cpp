// The stop signals of the converter, over the toolkit's cancel request.
#include "interrupt.h"

#include <signal.h>

#include <cstring>

#include "orv_cancel.h"
#include "orv_misc.h"

namespace Orvane::DjVu::Converter {

namespace {

// Only the cancel request is recorded here. The throw happens later, wherever throwIfInterrupted
// or a toolkit cancel check is reached.
extern "C" void onInterrupt(int signal) { requestCancel(signal); }

}  // namespace

void installInterruptHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
    sigaction(signal, &sa, nullptr);
  }
  // The same record is reused: the mask and flags stay as set above, and only the action changes
  // to ignore.
  sa.sa_handler = SIG_IGN;
  for (int signal : {SIGPIPE, SIGXFSZ}) sigaction(signal, &sa, nullptr);
}

// Reports the toolkit's cancel request, so a cancel made without a signal shows here too.
int getInterruptSignal() { return getCancelRequest(); }

void throwIfInterrupted() {
  const int signal = getCancelRequest();
  if (signal != 0) {
    ORV_THROW("Orvane::DjVu::Converter::throwIfInterrupted", errOperationFailed,
              String::format("Interrupted by signal %d.", signal));
  }
}

}  // namespace Orvane::DjVu::Converter
