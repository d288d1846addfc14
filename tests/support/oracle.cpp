// The outside programs that tests use as oracles.
#include "oracle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace orv_test {

namespace {

// Pairs a program name with the package that requireTool names when the program is missing.
struct Oracle {
  const char* tool;
  const char* package;
};

// Every program a test requires, with the Debian package that installs it.
constexpr Oracle kOracles[] = {
    {"bzz", "djvulibre-bin"},        {"c44", "djvulibre-bin"},          {"cjb2", "djvulibre-bin"},
    {"ddjvu", "djvulibre-bin"},      {"djvm", "djvulibre-bin"},         {"djvudump", "djvulibre-bin"},
    {"djvuextract", "djvulibre-bin"}, {"djvumake", "djvulibre-bin"},    {"djvused", "djvulibre-bin"},
    {"djvutoxml", "djvulibre-bin"},  {"minidjvu", "minidjvu"},          {"jbig2dec", "jbig2dec"},
    {"opj_compress", "libopenjp2-tools"}, {"opj_decompress", "libopenjp2-tools"},
    {"opj_dump", "libopenjp2-tools"}, {"convert", "imagemagick"},       {"cwebp", "webp"},
    {"pamflip", "netpbm"},           {"pbmmake", "netpbm"},             {"pbmtext", "netpbm"},
    {"pgmmake", "netpbm"},           {"pgmramp", "netpbm"},             {"pnmpad", "netpbm"},
    {"pnmtopng", "netpbm"},          {"pnmtotiff", "netpbm"},           {"tiffcp", "libtiff-tools"},
    {"tiffset", "libtiff-tools"},    {"tiff2rgba", "libtiff-tools"},    {"xmllint", "libxml2-utils"},      {"openssl", "openssl"},
    {"curl", "curl"},                {"md5sum", "coreutils"},           {"sha1sum", "coreutils"},
    {"sha256sum", "coreutils"},      {"perl", "perl-base"},             {"setpriv", "util-linux"},
    {"unshare", "util-linux"},       {"mount", "mount"},
    {"bash", "bash"},
};

// Searches the table for an exact name match. It returns nullptr for an unlisted tool, which
// requireTool treats as a failure.
const char* packageOf(const std::string& tool) {
  for (const Oracle& o : kOracles) {
    if (tool == o.tool) return o.package;
  }
  return nullptr;
}

}  // namespace

std::string findTool(const std::string& tool) {
  const char* path = std::getenv("PATH");
  // An unset PATH counts as empty. The loop then runs once, finds no entry and returns "".
  const std::string dirs = path ? path : "";
  size_t start = 0;
  // The `<=` lets the entry after the last ':' be checked. For "/a:/b" the loop tries /a, then /b,
  // then start becomes 6 > 5 and the loop stops.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // Empty entries (a leading, trailing or doubled ':') are skipped rather than treated as the
    // current directory.
    if (end > start) {
      const std::string candidate = dirs.substr(start, end - start) + "/" + tool;
      struct stat st;
      // S_ISREG rules out directories, which access(X_OK) would accept because they are
      // searchable.
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::string();
}

// The table is checked before PATH, so an unlisted tool fails the test even when it is installed.
bool requireTool(const std::string& tool) {
  const char* package = packageOf(tool);
  if (!package) {
    // ADD_FAILURE marks the test failed but lets it continue, so callers must act on the false.
    ADD_FAILURE() << "the test oracle '" << tool << "' has no Debian package recorded in tests/support/oracle.cpp";
    return false;
  }
  if (findTool(tool).empty()) {
    ADD_FAILURE() << "the test oracle '" << tool << "' is not on PATH (install the Debian package " << package
                  << "; scripts/test installs it)";
    return false;
  }
  return true;
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool xmllintAccepts(const std::string& path) {
  if (!requireTool("xmllint")) return false;
  // Only an exit status of 0 counts as accepted. xmllint's messages are discarded.
  return std::system(("xmllint --noout " + shellQuote(path) + " 2>/dev/null").c_str()) == 0;
}

}  // namespace orv_test
