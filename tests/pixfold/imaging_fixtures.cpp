#include "imaging_fixtures.h"
#include "../orv_baselib/orv_test_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace pixfold_test {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/pixfold-imaging-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", path_.c_str());
  }
}

std::vector<uint8_t> capture(const std::string& command, bool* ok) {
  std::string out;
  *ok = orv_test::runCapture(command + " 2>/dev/null", &out) == 0;
  return std::vector<uint8_t>(out.begin(), out.end());
}

bool run(const std::string& command) {
  bool ok = false;
  std::vector<uint8_t> out = capture(command + " 2>&1", &ok);
  EXPECT_TRUE(ok) << "command failed: " << command << "\n" << std::string(out.begin(), out.end());
  return ok;
}

bool requireTool(const std::string& tool) {
  const bool found = system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
  EXPECT_TRUE(found) << "the test oracle '" << tool << "' is not installed (scripts/setup installs it)";
  return found;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> magickRgb(const std::string& path, int index, uint32_t* width, uint32_t* height, bool coalesce) {
  bool ok = false;
  const std::string flatten = " -background white -alpha remove -alpha off -depth 8 ";
  if (coalesce) {
    const std::string prefix = path + ".frame";
    if (!run("convert '" + path + "' -coalesce" + flatten + "+adjoin 'rgb:" + prefix + "-%d.rgb'")) return {};
    std::vector<uint8_t> dims = capture("convert '" + path + "' -coalesce -format '%w %h\\n' info:", &ok);
    std::string d(dims.begin(), dims.end());
    size_t at = 0;
    for (int i = 0; i < index && at != std::string::npos; ++i) at = d.find('\n', at) + 1;
    if (!ok || sscanf(d.c_str() + at, "%u %u", width, height) != 2) {
      ADD_FAILURE() << "ImageMagick cannot read " << path << " frame " << index;
      return {};
    }
    return readFile(prefix + "-" + std::to_string(index) + ".rgb");
  }
  // One run gives both the pixels and the size.
  const std::string input = "'" + path + "[" + std::to_string(index) + "]'";
  const std::string dimsFile = path + ".size";
  std::vector<uint8_t> rgb =
      capture("convert " + input + flatten + "-format '%w %h' -write 'info:" + dimsFile + "' rgb:-", &ok);
  std::vector<uint8_t> dims = readFile(dimsFile);
  std::string d(dims.begin(), dims.end());
  if (!ok || sscanf(d.c_str(), "%u %u", width, height) != 2) {
    ADD_FAILURE() << "ImageMagick cannot read " << path << " frame " << index;
    return {};
  }
  return rgb;
}

}  // namespace pixfold_test
