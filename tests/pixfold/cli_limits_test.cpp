// build/pixfold within an address-space limit: headers that claim more than their data can fill,
// or more than the frame limits, fail at once naming the file, before memory is taken.
//
// These cases run in both trees: under the sanitizers with their stand-in for the limit, and,
// labelled large, in the optimised tree under a real RLIMIT_AS with the resident set measured.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_util.h"
#include "imaging_fixtures.h"

#ifndef PIXFOLD_LIMITS_SUITE
#define PIXFOLD_LIMITS_SUITE PixfoldLimits
#endif

namespace pixfold_test {
namespace {

// The address space a run gets: far below what any of the claims would take.
constexpr uint64_t kAddressLimit = uint64_t(1) << 30;
// A hang guard, not a speed bound: a header fails in well under a second, also under the
// sanitizers; the bound leaves room for a loaded machine and names the file that hung.
constexpr double kHangGuardSeconds = 60;
// What a run that fails at the header may hold at its peak.
constexpr long kMaxPeakRssKb = 100 * 1024;

TEST(PIXFOLD_LIMITS_SUITE, HostileHeadersFailAtOnceNamingTheFile) {
  TempDir dir;
  const std::vector<HostileFile> files = makeHostileHeaders(dir.path());
  ASSERT_FALSE(files.empty());
  for (const HostileFile& f : files) {
    SCOPED_TRACE(std::string(f.name) + ": " + f.what);
    const RunResult r = runPixfoldWithin(dir.path(), {f.name, "out.djvu"}, kAddressLimit);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_LT(r.seconds, kHangGuardSeconds);
    // The call's text ("Open failed: NAME", "...GetFrame(0) failed."), then the layer's reason,
    // which starts with the file's name.
    EXPECT_NE(r.out.find(": " + f.name + ": "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  - OK."), std::string::npos) << r.out;
    EXPECT_FALSE(exists(dir.file("out.djvu")));
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory grows with what is allocated, so the peak is measured here.
    EXPECT_LT(r.peakRssKb, kMaxPeakRssKb);
#endif
  }
}

struct Enlargement {
  const char* what;
  std::string profile;  // attributes and children of the profile element
  const char* planes;   // the planes' size in the line
};

// A segmenter upsample (or a page upsample) whose planes a letter page cannot take fails that page at
// once, before any plane is made, in a line that names the file; the page before it converts, and the
// run ends as one with a skipped input does.
TEST(PIXFOLD_LIMITS_SUITE, AnUpsampleTheSegmenterCannotTakeFailsThePageNamingTheFile) {
  for (const char* tool : {"convert", "djvused"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && convert -size 2550x3300 xc:'#f4eee0' -fill '#203080' "
                  "-draw 'rectangle 200,200 2350,900' -fill black -draw 'rectangle 200,2600 2350,2620' "
                  "-depth 8 letter.png && convert -size 100x80 xc:white -fill black "
                  "-draw 'rectangle 20,20 60,40' -depth 8 small.png"));
  const std::vector<Enlargement> cases = {
      // Each plane well below 2 GB, all of them together above.
      {"segmenter upsample 8", "><segmenter upsample=\"8\"/>", "2550x3300 pixels (upsample 8, block size 16)"},
      {"segmenter upsample 12", "><segmenter upsample=\"12\"/>", "2550x3300 pixels (upsample 12, block size 16)"},
      {"segmenter upsample 16", "><segmenter upsample=\"16\"/>", "2550x3300 pixels (upsample 16, block size 16)"},
      // The encoder's enlarged copy is one of the page's planes; the page, now of 2100 dpi, is cut in
      // blocks of 16 x 7 pixels.
      {"page upsample 7", " upsample=\"7\">", "17850x23100 pixels (upsample 1, block size 112)"},
  };
  for (const Enlargement& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string xml = "<profile xmlns=\"urn:pixfold:djvu/1.0/profile/\" name=\"u\" encode-mode=\"fg44\"" +
                            c.profile + "</profile>\n";
    writeFile(dir.file("p.xml"), std::vector<uint8_t>(xml.begin(), xml.end()));
    const RunResult r =
        runPixfoldWithin(dir.path(), {"-profxml", "p.xml", "small.png", "letter.png", "out.djvu"}, kAddressLimit);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_LT(r.seconds, kHangGuardSeconds);
    const std::string line = "letter.png: Segmenter planes of " + std::string(c.planes) + " would take ";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" MB in all; a page may take 2048 MB\n"), std::string::npos) << r.out;
    EXPECT_EQ(pageCount(dir.file("out.djvu")), 1);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(r.peakRssKb, kMaxPeakRssKb);
#endif
  }
}

#if defined(PIXFOLD_LARGE_TESTS)
// A frame of 16000 x 16000 grey whose PNG is 250 kB: the data proves the claim, the page converts.
TEST(PIXFOLD_LIMITS_SUITE, LargeFrameBackedByItsDataConverts) {
  for (const char* tool : {"pgmmake", "pnmtopng", "djvudump"}) ASSERT_TRUE(requireTool(tool));
  TempDir dir;
  ASSERT_TRUE(run("cd " + quote(dir.path()) + " && pgmmake 1 16000 16000 | pnmtopng -compression 9 > white.png"));
  const RunResult r = runPixfold(dir.path(), {"-bitonal", "white.png", "out.djvu"});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("  - OK."), std::string::npos) << r.out;
  const std::vector<DumpForm> forms = dumpDocument(dir.file("out.djvu"));
  ASSERT_EQ(forms.size(), 1u);
  const DumpChunk* info = forms[0].find("INFO");
  ASSERT_NE(info, nullptr);
  uint32_t w = 0, h = 0, dpi = 0;
  ASSERT_TRUE(parseInfo(info->text, &w, &h, &dpi));
  EXPECT_EQ(w, 16000u);
  EXPECT_EQ(h, 16000u);
}
#endif

}  // namespace
}  // namespace pixfold_test
