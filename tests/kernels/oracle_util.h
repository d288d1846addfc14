// Small file helpers for the kernel tests that run the command-line oracles, with the shared
// temporary folder and oracle check.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../support/oracle.h"
#include "../support/temp_dir.h"

namespace kernels_test {

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace kernels_test
