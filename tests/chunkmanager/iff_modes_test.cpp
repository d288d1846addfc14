// The root × mode table and the automatic single-page or bundled decision.
#include <gtest/gtest.h>

#include <vector>

#include "../djvu_test_util.h"
#include "chunkmanager/iff_modes.h"

using Orvane::SimpleArray;
using Orvane::String;
using Orvane::Utf8Str;
using _Orv_Internal_NS_::ChildSummary;
using _Orv_Internal_NS_::OutputKind;
namespace in = _Orv_Internal_NS_;

namespace {

ChildSummary child(const char* id, bool collection, bool redirector = false) {
  ChildSummary c;
  c.id = String(Utf8Str(id));
  c.isCollection = collection;
  c.containsRedirector = redirector;
  return c;
}

// Stands for a refused call in the expected tables.
constexpr int kRefused = -1;

TEST(IffModes, RootByModeTable) {
  SimpleArray<ChildSummary> twoPages;
  twoPages.add(child("DJVU", true));
  twoPages.add(child("DJVU", true));
  struct Case {
    const char* root;
    bool collection;
    int expected[6];  // modes 0..5: an OutputKind or kRefused
  };
  const int C = int(OutputKind::kChunkOnly), S = int(OutputKind::kSinglePage), B = int(OutputKind::kBundled),
            I = int(OutputKind::kIndirect), X = kRefused;
  // Mode 5 is refused for every root, and mode 4 gives chunk-only output for every root. Only DJVM
  // and DJVU collections accept modes 0 to 3, where mode 1 refuses DJVM and modes 0 and 1 write a
  // DJVU page alone.
  const std::vector<Case> cases = {
      {"DJVM", true, {B, X, B, I, C, X}},
      {"DJVU", true, {S, S, B, I, C, X}},
      {"DJVI", true, {X, X, X, X, C, X}},
      {"THUM", true, {X, X, X, X, C, X}},
      {"INFO", false, {X, X, X, X, C, X}},
      {"DJVU", false, {X, X, X, X, C, X}},  // a leaf that merely carries the id
  };
  for (const Case& c : cases) {
    for (uint32_t mode = 0; mode < 6; ++mode) {
      SCOPED_TRACE(testing::Message() << c.root << (c.collection ? " collection" : " leaf") << " in mode " << mode);
      // got stays kRefused when chooseOutput throws, and any throw must carry errInvalidParam.
      int got = kRefused;
      try {
        // The page pointer is null because the table does not ask which page would be written
        // alone.
        got = int(in::chooseOutput(String(Utf8Str(c.root)), c.collection, mode, twoPages, nullptr));
      } catch (const Orvane::Exception& e) {
        EXPECT_EQ(e.getErrorCode(), Orvane::errInvalidParam);
      }
      EXPECT_EQ(got, c.expected[mode]);
    }
  }
  // Mode 1 on a DJVM root names the two multi-page modes in its message.
  orv_test::expectError([&] { in::chooseOutput(String(Utf8Str("DJVM")), true, 1, twoPages, nullptr); },
                        Orvane::errInvalidParam,
                        "IFF::serialize cannot serialize DJVM chunk without IFF::smBundled or IFF::smIndirect.");
}

TEST(IffModes, AutomaticDecision) {
  struct Case {
    const char* what;
    std::vector<ChildSummary> children;
    int expected;   // OutputKind or kRefused ("No page!")
    int32_t page;   // the page written alone
  };
  const int S = int(OutputKind::kSinglePage), B = int(OutputKind::kBundled);
  // In mode 0, a DJVM whose only page stands alone, next to at most an unused DJVI, is written as
  // that page. A second page, an include, bookmarks, thumbnails or another leaf make it bundled.
  // No children, or only a DJVI, is refused, while bookmarks with no page are still bundled.
  const std::vector<Case> cases = {
      {"one page alone", {child("DJVU", true)}, S, 0},
      {"one page beside an unused shared component", {child("DJVI", true), child("DJVU", true)}, S, 1},
      {"two pages", {child("DJVU", true), child("DJVU", true)}, B, -1},
      {"a page with an include", {child("DJVU", true, true)}, B, -1},
      {"a page and bookmarks", {child("DJVU", true), child("NAVM", false)}, B, -1},
      {"bookmarks before the page", {child("NAVM", false), child("DJVU", true)}, B, -1},
      {"a page and thumbnails", {child("DJVU", true), child("THUM", true)}, B, -1},
      {"a page and another leaf", {child("DJVU", true), child("ANTz", false)}, B, -1},
      {"bookmarks without a page", {child("NAVM", false)}, B, -1},
      {"no child", {}, kRefused, -1},
      {"only a shared component", {child("DJVI", true)}, kRefused, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimpleArray<ChildSummary> children;
    for (const ChildSummary& s : c.children) children.add(s);
    int got = kRefused;
    // Starts at 7 so the check shows that chooseOutput wrote the index: the page's position among
    // the children, or -1 for bundled output.
    int32_t page = 7;
    try {
      got = int(in::chooseOutput(String(Utf8Str("DJVM")), true, 0, children, &page));
    } catch (const Orvane::Exception& e) {
      // The refusal must carry "No page!" in its message.
      EXPECT_TRUE(orv_test::hasText(e, "No page!")) << e.what();
    }
    EXPECT_EQ(got, c.expected);
    if (got != kRefused) {
      EXPECT_EQ(page, c.page);
    }
  }
}

}  // namespace
