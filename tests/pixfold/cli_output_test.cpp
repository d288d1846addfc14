// build/pixfold's output: checked before the first input is converted (never an input, never a
// file that is not a DjVu document, a folder that can be written), written whole into a folder
// that cannot be read, and output-side errors naming it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../orv_baselib/orv_test_util.h"
#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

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

// A folder that the user may write and search but not read (0733, run as uid 65534; 0333 when the
// test itself is no root): the output is published, and the folder sync that fails after the
// rename goes to the debug file, not to the run: exit 0 and the whole document, a new output and
// an existing one alike, and nothing else left in the folder.
TEST(PixfoldOutputGuard, AnOutputFolderThatCannotBeReadStillGetsTheWholeDocument) {
  for (const char* tool : {"convert", "ddjvu", "djvused"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  const std::string cd = "cd " + quote(dir.path()) + " && ";
  ASSERT_TRUE(run(cd + "convert -size 120x90 gradient:white-gray +dither a.png && "
                  "convert -size 120x90 -seed 4 plasma: +dither b.png && chmod 755 . && mkdir out"));
  const bool root = geteuid() == 0;
  const std::string asUser = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (root) {
    ASSERT_TRUE(requireTool("setpriv"));
  }
  ASSERT_EQ(orv_test::runCapture(cd + asUser + "true", nullptr), 0) << "cannot run as uid 65534: " << asUser;
  // The existing output belongs to the user who writes it.
  ASSERT_EQ(runPixfold(dir.path(), {"b.png", "out/old.djvu"}).exitCode, 0);
  const std::string debugFile = dir.file("debug.log");
  ASSERT_TRUE(run(cd + ": > debug.log" + (root ? " && chown 65534:65534 debug.log out/old.djvu" : "") +
                  " && chmod " + (root ? "0733" : "0333") + " out"));
  ASSERT_NE(orv_test::runCapture(cd + asUser + "ls out > /dev/null 2>&1", nullptr), 0)
      << "the folder can still be listed by the run's user: the case is not made";
  for (const char* output : {"out/new.djvu", "out/old.djvu"}) {
    SCOPED_TRACE(output);
    std::string out;
    const int status = orv_test::runCapture(cd + "_KVMT_DEBUG_FILE=" + quote(debugFile) + " " + asUser +
                                                quote(PIXFOLD_EXE) + " a.png b.png " + output,
                                            &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
    EXPECT_EQ(countOf(out, "  - OK.\n"), 2) << out;
    ASSERT_TRUE(run(cd + "chmod 0755 out"));
    EXPECT_EQ(pageCount(dir.file(output)), 2);
    EXPECT_TRUE(run("ddjvu -format=ppm -eachpage " + quote(dir.file(output)) + " " + quote(dir.file("page%d.ppm"))));
    ASSERT_TRUE(run(cd + "chmod " + (root ? "0733" : "0333") + " out"));
    const std::vector<uint8_t> noted = readFile(debugFile);
    const std::string text(noted.begin(), noted.end());
    EXPECT_NE(text.find("/" + std::string(output) + " is published, but its folder could not be synced"),
              std::string::npos)
        << text;
  }
  ASSERT_TRUE(run(cd + "chmod 0755 out"));
  EXPECT_EQ(listFolder(dir.file("out")), std::vector<std::string>({"new.djvu", "old.djvu"}));
}

// A file size limit: SIGXFSZ is ignored, so the write fails with EFBIG; the error line names the
// output, and neither it nor a working file is left. The limit is 8 KB (sh counts blocks of 512 bytes),
// far below the 30 pages' document (about 30 KB), whatever the pages cost.
TEST(PixfoldOutputGuard, AWriteThatFailsNamesTheOutputAndLeavesNothing) {
  ASSERT_TRUE(requireTool("convert"));
  TempDir dir;
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && convert -size 300x400 -seed 5 plasma: +dither a.png"));
  std::string command = "cd " + quote(dir.path()) + " && ulimit -f 16 && " + quote(PIXFOLD_EXE);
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
