// Helpers of the BZZ tests: compressing in memory, test inputs, files and the external programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Compresses `data` through a DeflateStream, written in pieces of `piece` bytes (0: all at once).
Bytes bzzCompress(const Bytes& data, size_t piece = 0);
// Decompresses through an InflateStream until its end; Orvane::Exception passes through.
Bytes bzzDecompress(const Bytes& code);
// Decompresses at most `cap` bytes; returns how many were delivered (exceptions pass through).
size_t bzzDecompressCapped(const Bytes& code, size_t cap);

// Test inputs, all deterministic.
Bytes textBytes(size_t n, uint32_t seed = 1);
Bytes randomBytes(size_t n, uint32_t seed = 1);
Bytes fibonacciWord(size_t n);
Bytes periodic(size_t n, const std::string& period);

// A fresh folder under the system's temporary folder, removed with its files on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

void writeFile(const std::string& path, const Bytes& data);
Bytes readFile(const std::string& path);
// The full path of a program found on PATH, or empty.
std::string findOnPath(const std::string& program);
// Runs a command through the shell; returns its exit status.
int run(const std::string& command);
