// Fixture files for the imaging tests, made by ImageMagick, netpbm and libtiff-tools at test time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pixfold_test {

// A temporary folder removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command; fails the current test (with its output) when it does not exit 0.
bool run(const std::string& command);
// Fails the current test with a clear message when `tool` is not on PATH.
bool requireTool(const std::string& tool);
// Runs a command and returns its standard output.
std::vector<uint8_t> capture(const std::string& command, bool* ok);

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// ImageMagick's decoding of frame `index` of `path` as 8-bit RGB with alpha composited on white.
std::vector<uint8_t> magickRgb(const std::string& path, int index, uint32_t* width, uint32_t* height, bool coalesce = false);

}  // namespace pixfold_test
