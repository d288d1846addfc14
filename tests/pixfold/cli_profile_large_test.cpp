// A lossless profile over twenty scanned text pages sharing a dictionary: every page's mask comes
// back from ddjvu bit for bit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

TEST(ProfileCliLarge, ALosslessProfileKeepsEveryScannedPageExact) {
  TempDir dir;
  // The benchmark's twenty scan-like text pages (tilted, blurred, noised and thresholded with fixed
  // seeds), at half their width and height so that making them stays short.
  ASSERT_TRUE(run(std::string(PIXFOLD_SOURCE_DIR) + "/bench/make-text-pages.sh " + quote(dir.path()) +
                  " 20 1275x1650 >/dev/null"));
  const std::string profile = "<profile xmlns=\"urn:pixfold:djvu/1.0/profile/\" name=\"lossless\">"
                              "<jb2 quality-policy=\"lossless\"/></profile>\n";
  writeFile(dir.file("p.xml"), std::vector<uint8_t>(profile.begin(), profile.end()));
  std::vector<std::string> args = {"-profxml", "p.xml", "-bitonal", "-dict", "20"};
  for (int p = 0; p < 20; ++p) args.push_back("scan/page-" + std::string(p < 10 ? "0" : "") + std::to_string(p) + ".pbm");
  args.push_back("out.djvu");
  const RunResult r = runPixfold(dir.path(), args);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  ASSERT_EQ(pageCount(dir.file("out.djvu")), 20);
  for (int p = 0; p < 20; ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    Image in, out;
    ASSERT_TRUE(readPnm(dir.file(args[size_t(5 + p)]), &in));
    ASSERT_TRUE(renderPage(dir.file("out.djvu"), p + 1, &out, "black"));
    ASSERT_EQ(out.width, in.width);
    ASSERT_EQ(out.height, in.height);
    size_t differing = 0;
    for (size_t i = 0; i < size_t(in.width) * in.height; ++i) {
      differing += in.pixels[i * in.channels] != out.pixels[i * out.channels];
    }
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
}  // namespace pixfold_test
