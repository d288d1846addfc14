// A test's temporary folder: made fresh under $TMPDIR (else /tmp), removed with everything in it.
#pragma once

#include <string>

namespace orv_test {

class TempDir {
 public:
  // Makes "<prefix>_XXXXXX" under $TMPDIR when that is an absolute path, else under /tmp; throws
  // std::runtime_error naming the folder and the reason when it cannot.
  explicit TempDir(const std::string& prefix = "orv_test");
  // Removes the folder and its contents; a folder that cannot be removed fails the current test.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` (a file or a relative path) inside the folder.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace orv_test
