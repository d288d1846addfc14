// The line that ends a failed run names what failed (the input folder, or the file or URL given to
// -profxml, and the option) and the real reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../orv_baselib/orv_test_util.h"
#include "cli_http_util.h"
#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

// The "Error:" line of a run's output.
std::string errorLineOf(const std::string& out) {
  const size_t at = out.find("Error:");
  return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

TEST(PixfoldErrorLines, NameWhatFailedAndWhy) {
  ASSERT_TRUE(requireTool("convert"));
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && mkdir -p folder empty/sub nolib && mkfifo fifo && "
                  ": > nolib/libcurl.so.4"));
  const std::string longUrl = "http://127.0.0.1/" + std::string(70000, 'a') + ".xml";
  // A libcurl.so.4 that is no library stands in for a missing one.
  const std::string withoutLibcurl = "LD_LIBRARY_PATH=" + quote(dir.file("nolib"));
  const struct {
    const char* what;
    std::string environment;  // assignments for `env`
    std::vector<std::string> args;
    std::string named;   // in the line
    std::string reason;  // in the line
  } cases[] = {
      {"a gopher: URL", "", {"-profxml", "gopher://127.0.0.1/p.xml"}, "gopher://127.0.0.1/p.xml",
       "Unknown resource protocol!"},
      {"a URL over 64 KiB", "", {"-profxml", longUrl}, longUrl.substr(0, 200), "URL longer than 65536 bytes"},
      {"a URL without libcurl", withoutLibcurl, {"-profxml", "http://127.0.0.1:9/p.xml"}, "http://127.0.0.1:9/p.xml",
       "HTTP needs libcurl.so.4, which cannot be loaded"},
      {"a folder", "", {"-profxml", "folder"}, "folder", "a folder, not a file"},
      {"a FIFO", "", {"-profxml", "fifo"}, "fifo", "not a regular file"},
      {"a device", "", {"-profxml", "/dev/zero"}, "/dev/zero", "not a regular file"},
      {"an input folder that holds only an empty folder", "", {"empty"}, "empty", "holds no file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string command = "cd " + quote(dir.path()) + " && env " + c.environment + " " + quote(PIXFOLD_EXE);
    for (const std::string& arg : c.args) command += " " + quote(arg);
    const bool profile = c.args[0] == "-profxml";
    if (profile) command += " a.png";
    command += " out.djvu";
    std::string out;
    EXPECT_EQ(orv_test::runCapture(command, &out), 1) << out.substr(0, 2000);
    EXPECT_EQ(errorLineCount(out), 1) << out.substr(0, 2000);
    const std::string line = errorLineOf(out);
    EXPECT_LT(line.size(), 1000u) << "a long name is cut";
    EXPECT_NE(line.find(c.named), std::string::npos) << line.substr(0, 2000);
    EXPECT_NE(line.find(c.reason), std::string::npos) << line.substr(0, 2000);
    if (profile) {
      EXPECT_NE(line.find("-profxml"), std::string::npos) << line.substr(0, 2000);
      EXPECT_EQ(out.find("Processing:"), std::string::npos) << out.substr(0, 2000);
      EXPECT_EQ(line.find("Permission denied"), std::string::npos) << line;
    }
    EXPECT_FALSE(exists(dir.file("out.djvu")));
    EXPECT_FALSE(hasWorkingFile(dir.path()));
  }
}

}  // namespace
}  // namespace pixfold_test
