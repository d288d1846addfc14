// What the README tells a user holds: its lossless profile file gives masks that ddjvu renders as
// the black-and-white input, bit for bit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

// The first ```xml block after `heading` in the README; empty when there is none.
std::string readmeXmlAfter(const std::string& heading) {
  const std::vector<uint8_t> bytes = readFile(std::string(PIXFOLD_SOURCE_DIR) + "/README.md");
  const std::string readme(bytes.begin(), bytes.end());
  const size_t section = readme.find(heading);
  if (section == std::string::npos) return std::string();
  const size_t open = readme.find("```xml\n", section);
  if (open == std::string::npos) return std::string();
  const size_t start = open + 7;
  const size_t end = readme.find("```", start);
  return end == std::string::npos ? std::string() : readme.substr(start, end - start);
}

TEST(PixfoldReadme, TheLosslessProfileKeepsAScannedPageExact) {
  for (const char* tool : {"convert", "ddjvu"}) ASSERT_TRUE(requireTool(tool));
  const std::string profile = readmeXmlAfter("### Lossless masks");
  ASSERT_FALSE(profile.empty()) << "README.md holds no profile file under \"### Lossless masks\"";
  TempDir dir;
  writeFile(dir.file("lossless.xml"), std::vector<uint8_t>(profile.begin(), profile.end()));
  // Text blurred, noised and thresholded as a scan is: letters alike but not equal.
  ASSERT_TRUE(run("cd " + quote(dir.path()) +
                  " && convert -size 800x500 xc:white -density 300 -units PixelsPerInch -font DejaVu-Serif "
                  "-pointsize 10 -fill black -annotate +40+60 'GNU GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\n\n"
                  "Everyone is permitted to copy and distribute\nverbatim copies of this license document,\n"
                  "but changing it is not allowed.' -seed 7 -blur 0x1.2 -attenuate 0.4 +noise Gaussian "
                  "-threshold 55% page.pbm"));
  const std::vector<uint8_t> page = readFile(dir.file("page.pbm"));
  for (bool lossless : {true, false}) {
    SCOPED_TRACE(lossless ? "the README's profile" : "the default settings");
    std::vector<std::string> args = {"page.pbm", "book.djvu"};
    if (lossless) args.insert(args.begin(), {"-profxml", "lossless.xml"});
    const RunResult r = runPixfold(dir.path(), args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    ASSERT_TRUE(run("ddjvu -format=pbm -mode=mask -page=1 " + quote(dir.file("book.djvu")) + " " +
                    quote(dir.file("mask.pbm"))));
    // The default setting loses pixels of this page: the page shows what the profile keeps.
    EXPECT_EQ(readFile(dir.file("mask.pbm")) == page, lossless);
  }
}

}  // namespace
}  // namespace pixfold_test
