// The SIGINT/SIGTERM flag of the converter.
#include "interrupt.h"

#include <signal.h>

#include <cstring>

#include "orv_misc.h"

namespace Orvane::DjVu::Converter {

namespace {

volatile sig_atomic_t gInterruptSignal = 0;

extern "C" void onInterrupt(int signal) {
  if (gInterruptSignal == 0) gInterruptSignal = signal;
}

}  // namespace

void installInterruptHandlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int getInterruptSignal() { return gInterruptSignal; }

void throwIfInterrupted() {
  const int signal = gInterruptSignal;
  if (signal != 0) {
    ORV_THROW("Orvane::DjVu::Converter::throwIfInterrupted", errOperationFailed,
              String::format("Interrupted by signal %d.", signal));
  }
}

}  // namespace Orvane::DjVu::Converter
