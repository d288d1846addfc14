// build/pixfold's output: checked before the first input is converted (never an input, never a
// file that is not a DjVu document, a folder that can be written), and output-side errors naming it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../orv_baselib/orv_test_util.h"
#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The same page `count` times, then the output.
std::vector<std::string> pagesInto(const std::string& input, int count, const std::string& output) {
  std::vector<std::string> args(size_t(count), input);
  args.push_back(output);
  return args;
}

// A run that ended before converting anything: exit 1, one error line naming `name`.
void expectRefusedUnconverted(const RunResult& r, const std::string& name) {
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_EQ(r.out.find("Processing:"), std::string::npos) << r.out;
  EXPECT_EQ(countOf(r.out, "Error:"), 1) << r.out;
  EXPECT_EQ(r.out.rfind("Error:", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
}

TEST(PixfoldOutputGuard, AnOutputThatIsAnInputOrNoDocumentIsLeftAlone) {
  for (const char* tool : {"convert", "djvused"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  const std::string cd = "cd " + quote(dir.path()) + " && ";
  ASSERT_TRUE(run(cd + "convert -size 120x90 gradient:white-gray +dither a.tif && cp a.tif b.tif && "
                  "convert -size 120x90 gradient:white-black +dither in.png && mkdir -p folder/sub empty && "
                  "cp in.png folder/sub/page.png && ln -s a.tif link.djvu && ln a.tif hard.djvu && "
                  "echo notes > notes.txt && : > zero.djvu"));
  const std::string base = dir.path().substr(dir.path().rfind('/') + 1);
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* named;  // in the error line
  } refused[] = {
      {"the input itself", {"a.tif", "a.tif"}, "a.tif"},
      {"the last of two inputs", {"in.png", "b.tif", "b.tif"}, "b.tif"},
      {"the input through ./", {"a.tif", "./a.tif"}, "./a.tif"},
      {"the input through ..", {"a.tif", "../" + base + "/a.tif"}, "/a.tif"},
      {"a symbolic link to the input", {"a.tif", "link.djvu"}, "link.djvu"},
      {"a hard link of the input", {"a.tif", "hard.djvu"}, "hard.djvu"},
      {"a file inside an input folder", {"folder", "folder/sub/page.png"}, "folder/sub/page.png"},
      {"a TIFF that is no input (pixfold *.tif)", {"in.png", "a.tif", "b.tif"}, "b.tif"},
      {"a text file", {"in.png", "notes.txt"}, "notes.txt"},
      {"an empty file", {"in.png", "zero.djvu"}, "zero.djvu"},
      {"a folder", {"in.png", "empty"}, "empty"},
  };
  const std::vector<std::string> files = {"a.tif", "b.tif", "in.png", "folder/sub/page.png", "notes.txt", "zero.djvu"};
  std::vector<std::vector<uint8_t>> before;
  for (const std::string& f : files) before.push_back(readFile(dir.file(f)));
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    expectRefusedUnconverted(runPixfold(dir.path(), c.args), c.named);
    for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(readFile(dir.file(files[i])) == before[i]) << files[i];
    EXPECT_FALSE(hasWorkingFile(dir.path()));
  }
  // A new output, and an existing DjVu document, are written as before.
  ASSERT_EQ(runPixfold(dir.path(), {"a.tif", "new.djvu"}).exitCode, 0);
  ASSERT_EQ(runPixfold(dir.path(), {"a.tif", "in.png", "new.djvu"}).exitCode, 0);
  EXPECT_EQ(pageCount(dir.file("new.djvu")), 2);
  // A new output inside an input folder: the walk meets the run's working file and passes it over.
  const RunResult inside = runPixfold(dir.path(), {"folder", "folder/out.djvu"});
  EXPECT_EQ(inside.exitCode, 0) << inside.out;
  EXPECT_EQ(inside.out.find(".~wt"), std::string::npos) << inside.out;
  EXPECT_EQ(pageCount(dir.file("folder/out.djvu")), 1);
}

TEST(PixfoldOutputGuard, AnOutputFolderThatCannotBeWrittenIsReportedFirst) {
  ASSERT_TRUE(requireTool("convert"));
  TempDir dir;
  const std::string cd = "cd " + quote(dir.path()) + " && ";
  ASSERT_TRUE(run(cd + "convert -size 120x90 gradient:white-gray +dither a.png && echo text > file.txt && "
                  "mkdir locked && chmod 555 locked && chmod 755 ."));
  for (const char* output : {"missing/out.djvu", "file.txt/out.djvu"}) {
    SCOPED_TRACE(output);
    expectRefusedUnconverted(runPixfold(dir.path(), pagesInto("a.png", 30, output)), output);
  }
  // The read-only folder, as a user who cannot write into it (the test may run as root).
  const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (!asUser.empty()) {
    ASSERT_TRUE(requireTool("setpriv"));
  }
  std::string command = cd + asUser + quote(PIXFOLD_EXE);
  for (const std::string& arg : pagesInto("a.png", 30, "locked/out.djvu")) command += " " + quote(arg);
  RunResult r;
  r.exitCode = orv_test::runCapture(command, &r.out);
  expectRefusedUnconverted(r, "locked/out.djvu");
  EXPECT_NE(r.out.find("Permission denied"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(dir.file("locked/out.djvu")));
}

// A file size limit: SIGXFSZ is ignored, so the write fails with EFBIG; the error line names the
// output, and neither it nor a working file is left.
TEST(PixfoldOutputGuard, AWriteThatFailsNamesTheOutputAndLeavesNothing) {
  ASSERT_TRUE(requireTool("convert"));
  TempDir dir;
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && convert -size 300x400 -seed 5 plasma: +dither a.png"));
  std::string command = "cd " + quote(dir.path()) + " && ulimit -f 64 && " + quote(PIXFOLD_EXE);
  for (const std::string& arg : pagesInto("a.png", 30, "out.djvu")) command += " " + quote(arg);
  std::string out;
  EXPECT_EQ(orv_test::runCapture(command, &out), 1) << out;
  EXPECT_EQ(countOf(out, "Error:"), 1) << out;
  const size_t error = out.find("Error:");
  ASSERT_NE(error, std::string::npos) << out;
  EXPECT_NE(out.find("The output file out.djvu cannot be written", error), std::string::npos) << out;
  EXPECT_NE(out.find("File too large", error), std::string::npos) << out;
  EXPECT_FALSE(exists(dir.file("out.djvu")));
  EXPECT_FALSE(hasWorkingFile(dir.path()));
}

}  // namespace
}  // namespace pixfold_test
