// Runs an outside tool (found on PATH) as a test oracle and captures what it prints; requireTool
// and shellQuote come from tests/support.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "../support/oracle.h"
#include "orv_test_util.h"

namespace orv_test {

// Runs `command` through the shell and returns its standard output; a tool that cannot be started
// or that fails is a test failure naming the command.
inline std::string runOracle(const std::string& command) {
  std::string output;
  const int status = orv_test::runCapture(command, &output);
  if (status != 0) ADD_FAILURE() << "oracle failed (status " << status << "; is it installed and on PATH?): " << command;
  return output;
}

}  // namespace orv_test
