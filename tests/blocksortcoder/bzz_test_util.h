// Helpers of the BZZ tests: compressing in memory, test inputs, files and running a command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

using Bytes = std::vector<uint8_t>;
using orv_test::TempDir;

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

void writeFile(const std::string& path, const Bytes& data);
Bytes readFile(const std::string& path);
// Runs a command through the shell; returns its exit status.
int run(const std::string& command);
