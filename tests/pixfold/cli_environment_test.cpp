// What a run's caller leaves it: standard descriptors closed, a $TMPDIR that is missing, no folder or
// on a full file system. None of them changes how the run ends or the document it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../orv_baselib/orv_test_util.h"
#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

// The input of a run and the pages it gives.
struct Input {
  const char* what;
  std::string arg;  // relative to the output's folder
  int pages;
};

// Makes "in/" beside the output folders: two pages and a text file that fails (its error line has
// to go somewhere too). Returns the inputs: one page, and the folder.
std::vector<Input> makeInputs(const TempDir& dir) {
  EXPECT_TRUE(run("cd " + quote(dir.path()) +
                  " && mkdir in && convert -size 120x90 gradient:white-gray +dither in/a.png && "
                  "convert -size 90x120 -seed 3 plasma: +dither in/b.tif && echo notes > in/c.txt"));
  return {{"one page", "../in/a.png", 1}, {"a folder", "../in", 2}};
}

// The folder `out` made empty again, holding a copy of `existing` as doc.djvu when it is not empty.
void resetOutputFolder(const std::string& out, const std::vector<uint8_t>& existing) {
  ASSERT_TRUE(run("rm -rf " + quote(out) + " && mkdir " + quote(out)));
  if (!existing.empty()) writeFile(out + "/doc.djvu", existing);
}

// The document the run left: doc.djvu alone in its folder, a DjVu file that djvused counts `pages`
// in and ddjvu renders page by page.
void expectWholeDocument(const std::string& out, int pages) {
  EXPECT_EQ(listFolder(out), std::vector<std::string>({"doc.djvu"}));
  const std::vector<uint8_t> bytes = readFile(out + "/doc.djvu");
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 8)), "AT&TFORM");
  ASSERT_EQ(pageCount(out + "/doc.djvu"), pages);
  for (int p = 1; p <= pages; ++p) {
    Image page;
    EXPECT_TRUE(renderPage(out + "/doc.djvu", p, &page)) << "page " << p;
  }
}

// A shell command that runs pixfold in `out` with `args` and `redirections`, and writes its exit
// status into the file `status` (outside `out`).
std::string pixfoldCommand(const std::string& out, const std::vector<std::string>& args,
                           const std::string& redirections, const std::string& status) {
  std::string command = "rm -f " + quote(status) + " && cd " + quote(out) + " && { " + quote(PIXFOLD_EXE);
  for (const std::string& arg : args) command += " " + quote(arg);
  return command + " " + redirections + "; echo $? > " + quote(status) + "; }";
}

int statusIn(const std::string& file) {
  const std::vector<uint8_t> bytes = readFile(file);
  return bytes.empty() ? -1 : std::stoi(std::string(bytes.begin(), bytes.end()));
}

// Standard input, output, error or all three closed: the run ends as it does with them open, onto a
// new and an existing output, and its lines never reach the document.
TEST(PixfoldEnvironment, ClosedStandardDescriptorsLeaveTheRunAndTheDocumentAsTheyAre) {
  for (const char* tool : {"convert", "ddjvu", "djvused"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  const std::vector<Input> inputs = makeInputs(dir);
  const std::string out = dir.file("out");
  const std::string status = dir.file("status");
  const struct {
    const char* what;
    const char* redirections;
    bool outputSeen;  // standard output is still open
  } closings[] = {
      {"standard output", ">&-", false},
      {"standard error", "2>&-", true},
      {"standard input", "<&-", true},
      {"all three", "<&- >&- 2>&-", false},
  };
  for (const Input& input : inputs) {
    const std::vector<std::string> args = {input.arg, "doc.djvu"};
    resetOutputFolder(out, {});
    const RunResult open = runPixfold(out, args);
    ASSERT_EQ(open.exitCode, 0) << open.out;
    const std::vector<uint8_t> existing = readFile(out + "/doc.djvu");
    for (const auto& closing : closings) {
      for (bool existingOutput : {false, true}) {
        SCOPED_TRACE(std::string(input.what) + ", " + closing.what + " closed, " +
                     (existingOutput ? "an existing output" : "a new output"));
        resetOutputFolder(out, existingOutput ? existing : std::vector<uint8_t>());
        std::string seen;
        orv_test::runCapture(pixfoldCommand(out, args, closing.redirections, status), &seen);
        EXPECT_EQ(statusIn(status), open.exitCode) << seen;
        if (closing.outputSeen) {
          EXPECT_EQ(seen, open.out);
        }
        expectWholeDocument(out, input.pages);
      }
    }
  }
}

// Replacing a multi-page output, or writing a new one, needs nothing outside the output's folder: a
// $TMPDIR that is missing, a file or on a full file system changes nothing.
TEST(PixfoldEnvironment, AnUnusableTemporaryFolderDoesNotStopTheDocument) {
  for (const char* tool : {"convert", "ddjvu", "djvused", "unshare", "mount"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  const Input folder = makeInputs(dir)[1];
  const std::string out = dir.file("out");
  const std::string status = dir.file("status");
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && echo text > file.txt && mkdir full"));
  // A full file system: a tmpfs of 16 KiB, filled, in a user and mount namespace of the command's own
  // (so that no mount outlives it, and no root is needed).
  const std::string full = dir.file("full");
  const auto onFullFileSystem = [&](const std::string& command) {
    return "unshare -rm sh -c " + quote("mount -t tmpfs -o size=16k tmpfs " + quote(full) + " && { cat /dev/zero > " +
                                       quote(full + "/fill") + " 2>/dev/null; df " + quote(full) +
                                       " | grep -q ' 100% '; } && " + command);
  };
  std::string probe;
  ASSERT_EQ(orv_test::runCapture(onFullFileSystem("true"), &probe), 0)
      << "a full file system is made as a filled 16 KiB tmpfs in a user and mount namespace of its own "
         "(unshare -rm, mount -t tmpfs), which the kernel must allow";
  const struct {
    const char* what;
    std::string tmpdir;
    bool onFullFileSystem;
  } places[] = {
      {"a missing folder", dir.file("missing"), false},
      {"a file", dir.file("file.txt"), false},
      {"a full file system", full, true},
  };
  const std::vector<std::string> args = {folder.arg, "doc.djvu"};
  resetOutputFolder(out, {});
  ASSERT_EQ(runPixfold(out, args).exitCode, 0);
  const std::vector<uint8_t> existing = readFile(out + "/doc.djvu");
  for (const auto& place : places) {
    for (bool existingOutput : {false, true}) {
      SCOPED_TRACE(std::string(place.what) + " as TMPDIR, " + (existingOutput ? "an existing output" : "a new output"));
      resetOutputFolder(out, existingOutput ? existing : std::vector<uint8_t>());
      const std::string command = pixfoldCommand(out, args, "2>&1", status);
      const std::string withTmpdir = "TMPDIR=" + quote(place.tmpdir) + " && export TMPDIR && " + command;
      std::string seen;
      orv_test::runCapture(place.onFullFileSystem ? onFullFileSystem(withTmpdir) : withTmpdir, &seen);
      EXPECT_EQ(statusIn(status), 0) << seen;
      EXPECT_EQ(seen.find("Error:"), std::string::npos) << seen;
      expectWholeDocument(out, folder.pages);
    }
  }
  EXPECT_FALSE(exists(dir.file("missing")));
}

}  // namespace
}  // namespace pixfold_test
