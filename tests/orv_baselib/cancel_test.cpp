// The cancel request: the first reason wins, a signal handler may make it, a check (and a fill)
// throws while it is in force and is silent once it is withdrawn.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "orv_cancel.h"
#include "orv_misc.h"

namespace {

extern "C" void cancelOnSignal(int signal) { Orvane::requestCancel(signal); }

TEST(Cancel, RequestsChecksAndWithdrawal) {
  Orvane::clearCancelRequest();
  EXPECT_EQ(Orvane::getCancelRequest(), 0);
  EXPECT_NO_THROW(Orvane::throwIfCancelled());

  struct sigaction sa = {};
  struct sigaction old = {};
  sa.sa_handler = cancelOnSignal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  ASSERT_EQ(raise(SIGUSR1), 0);
  sigaction(SIGUSR1, &old, nullptr);
  Orvane::requestCancel(7);  // a later request keeps the first reason
  EXPECT_EQ(Orvane::getCancelRequest(), SIGUSR1);
  try {
    Orvane::throwIfCancelled();
    ADD_FAILURE() << "no throw while a request is in force";
  } catch (const Orvane::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), Orvane::errOperationFailed);
    EXPECT_NE(std::string(e.what()).find("Cancelled (reason " + std::to_string(SIGUSR1) + ")."), std::string::npos)
        << e.what();
  }
  // A fill stops at its first piece while the request is in force, and runs whole once it is gone.
  std::string buffer(9u << 20, 'x');
  EXPECT_THROW(Orvane::fillCancellable(buffer.data(), 'y', buffer.size()), Orvane::Exception);
  EXPECT_EQ(buffer.find('y'), std::string::npos);
  Orvane::clearCancelRequest();
  EXPECT_EQ(Orvane::getCancelRequest(), 0);
  EXPECT_NO_THROW(Orvane::throwIfCancelled());
  Orvane::fillCancellable(buffer.data(), 'y', buffer.size());
  EXPECT_EQ(buffer.find('x'), std::string::npos);
}

}  // namespace
