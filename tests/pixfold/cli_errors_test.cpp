// build/pixfold's usage text and the runs that fail without writing anything.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

// The exact usage text, one entry per line: the test joins the entries with newlines and adds one
// more empty line, so the run must print this text byte for byte. The count assertion below
// catches an entry added or dropped by accident.
const char* const kUsageLines[] = {
    "Usage: pixfold OPTIONS... OUTPUTDJVUNAME",
    "",
    "OPTIONS  FILENAME",
    "    Specifies an input file name.",
    "  -autoresize",
    "    If the input image is not 300dpi, resize it to keep",
    "    the resolution 300dpi.",
    "  -auto",
    "    The conversion mode is automatically configured.",
    "    This is the DEFAULT.",
    "  -doc",
    "    The input files after this will be encoded as normal",
    "    DjVu pages. (a.k.a. quirefold mode)",
    "  -bitonal",
    "    The input files after this will be encoded as bitonal",
    "    pages. (a.k.a. inkfold mode)",
    "  -picture",
    "    The input files after this will be encoded as picture",
    "    pages. (a.k.a. tintfold mode)",
    "  -cad",
    "    The input files after this will be encoded as cad type",
    "    pages. (encoded using Color-JB2)",
    "  -dict NUM_PAGES",
    "    Specify the number of pages which share a dictionary.",
    "  -nodict",
    "    Specify not to use dictionary.",
    "  -fgsubsample SUBSAMPLE",
    "    Specify the SUBSAMPLE rate for the foreground layer (1-12).",
    "      The default is 12.",
    "  -fgquality QUALITY",
    "    Specify the QUALITY of the foreground layer (0-100).",
    "      The default is 75.",
    "  -bgsubsample SUBSAMPLE",
    "    Specify the SUBSAMPLE rate for the background layer (1-12).",
    "      The default is 3.",
    "  -bgquality QUALITY",
    "    Specify the QUALITY of the background layer (0-100).",
    "      The default is 75.",
    "  -profile PROFILENAME",
    "      Loads the specified profile.",
    "  -profxml PROFILE_XML_FILENAME",
    "      Loads the specified profile XML file.",
    "  -time",
    "    Show consumed time after successful conversion.",
};
// The text that ends the output of a failed run: "Error:" and the exception's message.
bool endsInError(const std::string& out, const std::string& text) {
  // rfind picks the last "Error:", so the message only counts when it comes after that line. The
  // run's output must also end in a blank line; the size check keeps the compare from starting
  // before the output's first byte.
  const size_t at = out.rfind("Error:");
  return at != std::string::npos && out.find(text, at) != std::string::npos && out.size() >= 2 &&
         out.compare(out.size() - 2, 2, "\n\n") == 0;
}
// Both zero and one argument count as fewer than two: each run must exit 0, print only the usage
// text and leave the temporary folder empty.
TEST(PixfoldUsage, FewerThanTwoArgumentsPrintTheUsageAndWriteNothing) {
  std::string usage;
  for (const char* line : kUsageLines) usage += std::string(line) + "\n";
  usage += "\n";
  ASSERT_EQ(sizeof kUsageLines / sizeof kUsageLines[0], 44u);
  TempDir dir;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"x"}}) {
    const RunResult r = runPixfold(dir.path(), args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, usage);
    EXPECT_TRUE(listFolder(dir.path()).empty());
  }
}
// One case of a run that must fail, with the text its error line must hold.
struct FailingRun {
  const char* what;
  std::vector<std::string> args;
  const char* message;  // part of the error line
  // Left as nullptr, nothing is checked for absence.
  const char* absent = nullptr;  // not in the output
};

// Each failing run is tried twice, once with no out.djvu and once with a copy of old.djvu in its
// place. It must exit 1, end with its message, keep the old bytes or create no file, and leave no
// working file behind.
TEST(PixfoldErrors, RunsThatFailWriteNothingAndKeepAnExistingOutput) {
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && echo hello > text.txt && head -c 300 a.png > cut.png"));
  const FailingRun runs[] = {
      {"every input bad", {"text.txt", "cut.png", "missing.png", "-Doc", "OUT"}, "No page!", "cannot be written"},
      {"an option takes the output name as its value", {"a.png", "-fgquality", "OUT"}, "no output file name"},
      {"an unknown profile", {"-profile", "nosuch", "a.png", "OUT"}, "No profile by the name: \"nosuch\""},
      {"a missing profile XML file", {"-profxml", "a.xml", "a.png", "OUT"}, "a.xml"},
  };
  // An existing output is a document of an earlier run (any other file is never written over).
  ASSERT_EQ(runPixfold(dir.path(), {"a.png", "old.djvu"}).exitCode, 0);
  const std::vector<uint8_t> old = readFile(dir.file("old.djvu"));
  for (const FailingRun& f : runs) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(std::string(f.what) + (existing ? ", existing output" : ", new output"));
      const std::string out = dir.file("out.djvu");
      // Clears what the previous case left; an error for a missing file is ignored.
      unlink(out.c_str());
      if (existing) writeFile(out, old);
      std::vector<std::string> args = f.args;
      // Every case ends in the placeholder "OUT", replaced here so the output name is always the
      // last argument. In the -fgquality case it becomes that option's value, so the run has no
      // output name.
      args.back() = "out.djvu";
      const RunResult r = runPixfold(dir.path(), args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(endsInError(r.out, f.message)) << r.out;
      if (f.absent) {
        EXPECT_EQ(r.out.find(f.absent), std::string::npos) << r.out;
      }
      if (existing) {
        EXPECT_EQ(readFile(out), old);
      } else {
        EXPECT_FALSE(exists(out));
      }
      EXPECT_FALSE(hasWorkingFile(dir.path()));
    }
  }
  // Not a single file is converted when the output name is missing.
  const RunResult r = runPixfold(dir.path(), {"a.png", "-fgquality", "out.djvu"});
  // The same -fgquality run again: the missing output name must stop the run before any input is
  // processed.
  EXPECT_EQ(r.out.find("Processing:"), std::string::npos) << r.out;

  // An output inside folders that do not exist must fail with an error line, and the run must not
  // create any of those folders.
  const RunResult missingFolder = runPixfold(dir.path(), {"a.png", "no/such/folder/out.djvu"});
  EXPECT_EQ(missingFolder.exitCode, 1);
  EXPECT_NE(missingFolder.out.find("Error:"), std::string::npos) << missingFolder.out;
  EXPECT_FALSE(exists(dir.file("no")));
}
}  // namespace
}  // namespace pixfold_test
