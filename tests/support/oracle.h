// The outside programs that tests use as oracles: finding one on PATH, and failing the test (never
// skipping it) with the tool and its Debian package named when it is missing.
#pragma once

#include <string>

namespace orv_test {

// The full path of the executable `tool` in the first folder of PATH that holds one, or "".
std::string findTool(const std::string& tool);

// Whether `tool` is on PATH. When it is not, fails the current test with a message naming the tool
// and the Debian package that installs it (scripts/test installs them all). A tool whose package
// the table in oracle.cpp does not record fails the test too, found or not, so that every message
// can name one.
bool requireTool(const std::string& tool);

// `text` quoted for the shell.
std::string shellQuote(const std::string& text);

// Whether xmllint finds the file well formed; a missing xmllint fails the test (requireTool).
bool xmllintAccepts(const std::string& path);

}  // namespace orv_test
