// A test's temporary folder.
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace orv_test {

// TMPDIR is used only when it starts with '/'. mkdtemp fills in the XXXXXX inside pattern's own
// buffer, so path_ is taken from pattern after it succeeds.
TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/" + prefix + "_XXXXXX";
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot make the temporary folder " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // The error_code overload reports a failure through `error` instead of throwing out of the
  // destructor.
  std::filesystem::remove_all(path_, error);
  if (error) ADD_FAILURE() << "cannot remove the temporary folder " << path_ << ": " << error.message();
}

}  // namespace orv_test
