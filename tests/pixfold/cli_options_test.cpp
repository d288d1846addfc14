// build/pixfold's command line: options, output file handling and stop signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

TEST(PixfoldOutput, NewOutputTakesTheUmaskAndTimeIsShownOnlyOnSuccess) {
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  // Each umask gets its own output, named by the mask's decimal value: 022 gives "out18.djvu" and
  // 077 gives "out63.djvu".
  for (mode_t mask : {mode_t(022), mode_t(077)}) {
    const std::string name = "out" + std::to_string(mask) + ".djvu";
    const RunResult r = runPixfold(dir.path(), {"-time", "a.png", name}, mask);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
    // A new output takes the default file mode minus the umask: 0666 & ~022 is 0644, and 0666 &
    // ~077 is 0600.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    const std::string expected = "Processing: a.png (1/1)\n  - OK.\nTime: ";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    unsigned ms = 0;
    char tail[8] = {};
    // The pattern matches the milliseconds, then the literal " [ms", then whatever follows up to
    // whitespace. The tail must be exactly "]", so the line reads "Time: N [ms]". A result of 2
    // means both fields were read.
    EXPECT_EQ(sscanf(r.out.c_str() + expected.size(), "%u [ms%7s", &ms, tail), 2) << r.out;
    EXPECT_EQ(std::string(tail), "]");
    EXPECT_EQ(r.out.back(), '\n');
  }
  // An input that cannot be opened makes the whole run fail, and the failed run must print no Time
  // line.
  const RunResult failed = runPixfold(dir.path(), {"-time", "missing.png", "out.djvu"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out.find("Time:"), std::string::npos) << failed.out;
}


// The components of a document, split into pages and shared dictionaries.
struct Components {
  std::vector<DumpForm> pages, dictionaries;
};
// Forms whose id is "DJVU" count as pages, and every other id counts as a dictionary. Document
// order is kept in both lists, so pages[i] is the i-th page.
Components components(const std::string& djvu) {
  Components c;
  for (const DumpForm& f : dumpDocument(djvu)) (f.id == "DJVU" ? c.pages : c.dictionaries).push_back(f);
  return c;
}

TEST(PixfoldOptions, DictionaryGroups) {
  for (const char* tool : {"pbmtext", "pnmpad", "djvudump"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  std::vector<std::string> pages;
  // Five pages of the same words: every group of two or more pages shares shapes.
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "p" + std::to_string(i) + ".pbm";
    ASSERT_TRUE(run("cd " + quote(dir.path()) + " && pbmtext -builtin fixed 'the same words on page " +
                    std::to_string(i) + "' | pnmpad -white -width 300 -height 400 > " + name));
    pages.push_back(name);
  }
  // incl holds one entry per page, true where that page must include a shared dictionary.
  // dictionaries is the number of Djbz forms expected.
  struct Row {
    const char* what;
    std::vector<std::string> options;
    std::vector<bool> incl;  // pages with an INCL
    size_t dictionaries;
  };
  // Worked case for "-nodict, then -dict 3": p1 comes before -dict and gets no dictionary. p2 to
  // p4 form one group of three that shares one Djbz. p5 is alone in the next group and gets none.
  const Row rows[] = {
      {"default: one group of up to 20 pages", {}, {true, true, true, true, true}, 1},
      {"-dict 2: groups of two, the last page alone", {"-dict", "2"}, {true, true, true, true, false}, 2},
      {"-dict 4000000000: one group", {"-dict", "4000000000"}, {true, true, true, true, true}, 1},
      {"-nodict", {"-nodict"}, {false, false, false, false, false}, 0},
      {"-dict 0: a new group before every page", {"-dict", "0"}, {false, false, false, false, false}, 0},
      {"-nodict, then -dict 3", {"-nodict", "p1.pbm", "-dict", "3"}, {false, true, true, true, false}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> args = row.options;
    // A row may already name a page among its options, as the last row does with p1.pbm. Pages are
    // appended only when missing, so each page appears once, the five stay in order, and options
    // placed before a page apply only to the pages after them.
    for (const std::string& p : pages) {
      if (std::find(args.begin(), args.end(), p) == args.end()) args.push_back(p);
    }
    args.push_back("out.djvu");
    const RunResult r = runPixfold(dir.path(), args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Components c = components(dir.file("out.djvu"));
    EXPECT_EQ(c.dictionaries.size(), row.dictionaries);
    ASSERT_EQ(c.pages.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      // ids() lists the chunk ids in order, joined by commas, so the chunk order is checked as
      // well as the chunks themselves.
      EXPECT_EQ(c.pages[i].ids(), row.incl[i] ? "INFO,INCL,Sjbz" : "INFO,Sjbz") << "page " << i + 1;
    }
    for (const DumpForm& d : c.dictionaries) EXPECT_EQ(d.ids(), "Djbz");
  }
}

TEST(PixfoldOptions, LayerOptionsAndValuesOutOfRange) {
  for (const char* tool : {"convert", "djvudump"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  // The plain -doc output is the byte-for-byte reference that every ignored value must reproduce.
  ASSERT_EQ(runPixfold(dir.path(), {"-doc", "a.png", "default.djvu"}).exitCode, 0);
  const std::vector<uint8_t> reference = readFile(dir.file("default.djvu"));
  ASSERT_FALSE(reference.empty());

  // Values outside the accepted ranges are consumed and ignored: the single-page file is the same.
  const std::vector<std::vector<std::string>> unchanged = {
      {"-fgquality", "0"},           {"-fgquality", "101"},         {"-bgsubsample", "13"},
      {"-bgsubsample", "x"},         {"-fgsubsample", "0"},         {"-fgquality", "75abc"},
      {"-fgsubsample", "4294967299"},  // 2^32 + 3 does not wrap to 3
      {"-bgquality", "4294967346"},    // nor 2^32 + 50 to 50
      {"-bgsubsample", "99999999999999999999999"},
  };
  for (const std::vector<std::string>& options : unchanged) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    // Options follow -doc, as in the reference run, so only the option under test differs.
    std::vector<std::string> args = {"-doc"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("a.png");
    args.push_back("out.djvu");
    const RunResult r = runPixfold(dir.path(), args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(readFile(dir.file("out.djvu")) == reference);
  }

  // Values in range change the layers.
  ASSERT_EQ(runPixfold(dir.path(), {"-doc", "-fgquality", "50", "a.png", "fg50.djvu"}).exitCode, 0);
  std::vector<DumpForm> forms = dumpDocument(dir.file("fg50.djvu"));
  ASSERT_EQ(forms.size(), 1u);
  const DumpChunk* fg = forms[0].find("FG44");
  ASSERT_NE(fg, nullptr) << forms[0].ids();
  // With -fgquality 50, djvudump's text for the FG44 chunk must show 62 slices. A run that ignored
  // the value would not produce this count.
  EXPECT_EQ(parseSlices(fg->text), 62) << fg->text;

  ASSERT_EQ(runPixfold(dir.path(), {"-doc", "-bgsubsample", "4", "a.png", "bg4.djvu"}).exitCode, 0);
  forms = dumpDocument(dir.file("bg4.djvu"));
  ASSERT_EQ(forms.size(), 1u);
  const DumpChunk* bg = forms[0].find("BG44");
  uint32_t w = 0, h = 0;
  // The null check comes before the parse, so a missing BG44 chunk fails the assertion instead of
  // dereferencing null.
  ASSERT_TRUE(bg && parseLayerSize(bg->text, &w, &h)) << forms[0].ids();
  EXPECT_EQ(w, 75u);   // 300 / 4
  EXPECT_EQ(h, 100u);  // 400 / 4

  // Mode options are exact and case-sensitive: "-Doc" is an input that cannot be opened.
  const RunResult r = runPixfold(dir.path(), {"-Doc", "a.png", "out.djvu"});
  // The misspelt mode only skips itself as an input. a.png still converts, and the run exits 0 as
  // any run with a skipped input does.
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Open failed: -Doc"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Processing: a.png (1/1)\n  - OK.\n"), std::string::npos) << r.out;
}

TEST(PixfoldOutput, RerunsGiveTheSameDocument) {
  for (const char* tool : {"convert", "pbmtext", "ddjvu"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && pbmtext -builtin fixed 'some text' > t.pbm"));
  // Single-page outputs must match byte for byte between two runs.
  for (const char* name : {"one1.djvu", "one2.djvu"}) {
    ASSERT_EQ(runPixfold(dir.path(), {"a.png", name}).exitCode, 0);
  }
  EXPECT_TRUE(readFile(dir.file("one1.djvu")) == readFile(dir.file("one2.djvu")));
  // Bundled page names hold a GUID: compare what the pages render to.
  for (const char* name : {"many1.djvu", "many2.djvu"}) {
    // The inputs a.png and t.pbm are given twice, the second pair after -doc, which makes four
    // pages. The pages are rendered instead of compared as files.
    ASSERT_EQ(runPixfold(dir.path(), {"a.png", "t.pbm", "-doc", "a.png", "t.pbm", name}).exitCode, 0);
    // -eachpage writes one file per page, such as many1.djvu-1.pnm, which the loop below reads for
    // pages 1 to 4.
    ASSERT_TRUE(run("cd " + quote(dir.path()) + " && ddjvu -format=pnm -eachpage " + name + " " + name + "-%d.pnm"));
  }
  for (int page = 1; page <= 4; ++page) {
    const std::vector<uint8_t> a = readFile(dir.file("many1.djvu-" + std::to_string(page) + ".pnm"));
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == readFile(dir.file("many2.djvu-" + std::to_string(page) + ".pnm"))) << "page " << page;
  }
}

// Arguments for a run that takes a while: the same page many times.
std::vector<std::string> longRun(const std::string& input, int pages, const std::string& output) {
  // -doc comes first so every copy of the page is converted in the same mode. The output is the
  // last argument.
  std::vector<std::string> args = {"-doc"};
  for (int i = 0; i < pages; ++i) args.push_back(input);
  args.push_back(output);
  return args;
}

TEST(PixfoldSignals, StopRequestsLeaveTheOldOutputAndNoWorkingFile) {
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  ASSERT_EQ(runPixfold(dir.path(), {"a.png", "old.djvu"}).exitCode, 0);
  const std::vector<uint8_t> old = readFile(dir.file("old.djvu"));
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    // The output is reset to the old document before each signal, so each case starts from the
    // same existing file.
    writeFile(dir.file("out.djvu"), old);
    PixfoldProcess p(dir.path(), longRun("a.png", 400, "out.djvu"));
    // The signal is sent only after the second OK line, so it arrives while later pages are still
    // being converted.
    ASSERT_TRUE(p.waitForOutput("  - OK.\n", 2, 60)) << p.output();
    p.kill(signal);
    const RunResult r = p.wait();
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("Error:"), std::string::npos);
    EXPECT_NE(r.out.find("Interrupted by signal " + std::to_string(signal)), std::string::npos) << r.out;
    // Fewer than 400 OK lines shows that the signal stopped the run and did not just arrive after
    // it had finished.
    EXPECT_LT(countOf(r.out, "  - OK."), 400);
    // The existing output must be unchanged and no working file may remain, so nothing was
    // published before the run was stopped.
    EXPECT_EQ(readFile(dir.file("out.djvu")), old);
    EXPECT_FALSE(hasWorkingFile(dir.path()));
  }
}

// SIGKILL cannot be caught, so the only check is that the output is either missing or a complete
// document of all kPages pages.
TEST(PixfoldSignals, KilledRunsLeaveNoOutputOrACompleteOne) {
  ASSERT_TRUE(requireTool("djvused"));
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  constexpr int kPages = 12;
  // Moments: while converting the first pages, in the middle, after the last page was converted.
  for (int okLines : {1, kPages / 2, kPages}) {
    SCOPED_TRACE("killed after " + std::to_string(okLines) + " pages");
    const std::string name = "out" + std::to_string(okLines) + ".djvu";
    PixfoldProcess p(dir.path(), longRun("a.png", kPages, name));
    // The wait's result is not checked. If the run ends before the lines appear, the kill comes
    // late and a complete document is still accepted.
    p.waitForOutput("  - OK.\n", okLines, 120);
    p.kill(SIGKILL);
    p.wait();
    if (exists(dir.file(name))) {
      EXPECT_EQ(pageCount(dir.file(name)), kPages);
    }
  }
}

}  // namespace
}  // namespace pixfold_test
