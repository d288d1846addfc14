// Quality policies over whole groups: sizes on scan-like pages, what ddjvu shows against the encoder's
// own shapes, matched copies against their references, and references that never change once used.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "jb2/jb2_classify.h"
#include "jb2/jb2_coder.h"
#include "jb2/jb2_extract.h"
#include "jb2_test_util.h"
#include "orv_stream.h"

using namespace Orvane::DjVu::JB2;
using namespace jb2test;
using Orvane::AutoPtr;
using Orvane::MemoryStorage;

namespace {

constexpr uint32_t kRefineThreshold = 21;

// Scan-like pages of bench/make-text-pages.sh, made at a reduced size.
std::vector<Mask> scanPages(int count, int width, int height) {
  TempDir dir;
  run("bash", std::string("'") + JB2_TEXT_PAGES_SCRIPT + "' '" + dir.path() + "' " + std::to_string(count) + " " +
                  std::to_string(width) + "x" + std::to_string(height));
  std::vector<Mask> pages;
  for (int p = 0; p < count; ++p) {
    char name[32];
    std::snprintf(name, sizeof(name), "scan/page-%02d.pbm", p);
    pages.push_back(pbmMask(readFile(dir.file(name))));
  }
  return pages;
}

// A shape as extraction made it: its pixels (1 = ink) and where they stand.
struct Snapshot {
  int32_t x = 0;
  int32_t y = 0;
  Mask pixels;
};

Snapshot snapshotOf(const Shape& s) {
  const ShapeBitmap& bm = *s.getBitmap();
  Snapshot out{s.getX(), s.getY(), Mask(int(bm.width), int(bm.height))};
  for (uint32_t r = 0; r < bm.height; ++r)
    for (uint32_t c = 0; c < bm.width; ++c) out.pixels.at(int(c), int(r)) = bm.get(c, int32_t(r));
  return out;
}

// One group classified page-wise or into a shared dictionary. `shapes` holds every extracted shape in
// list order (page by page), so shapes are found again by index after the pages were rearranged.
struct Group {
  Orvane::SimpleArray<AutoPtr<JB2Page>> pages;
  AutoPtr<JB2Dictionary> dictionary = JB2Dictionary::create();
  std::vector<AutoPtr<Shape>> shapes;
  std::map<const Shape*, Snapshot> extracted;
};

// Extracts the pages, keeps the first `keep` shapes of the group (all by default) and classifies them in
// extraction order.
std::unique_ptr<Group> classifyGroup(const std::vector<Mask>& masks, int policy, bool shared, size_t keep = SIZE_MAX) {
  auto g = std::make_unique<Group>();
  for (const Mask& m : masks) {
    AutoPtr<JB2Page> page = JB2Page::create(m.width, m.height);
    const std::vector<uint8_t> packed = m.packed();
    extractShapes(m.width, m.height, 1, m.stride(), packed.data(), nullptr, 0, 0, page.get());
    ShapeList& list = page->getShapes();
    list.resize(uint32_t(std::min<size_t>(list.getSize(), keep - std::min(keep, g->shapes.size()))));
    for (const auto& s : list) {
      g->shapes.push_back(s);
      g->extracted.emplace(s.get(), snapshotOf(*s));
    }
    g->pages.add(page);
  }
  if (shared) {
    generateSharedDictionary(g->pages, g->dictionary.get(), policy, kRefineThreshold, false);
  } else {
    for (const auto& page : g->pages) classifyPageShapes(page.get(), policy, kRefineThreshold, false);
  }
  return g;
}

// Pixels where a shape's extracted pixels and a bitmap placed at (x, y) differ, as page positions.
std::set<std::pair<int, int>> differences(const Snapshot& a, const ShapeBitmap& b, int32_t x, int32_t y) {
  std::set<std::pair<int, int>> out;
  for (int r = 0; r < a.pixels.height; ++r)
    for (int c = 0; c < a.pixels.width; ++c)
      if (a.pixels.at(c, r)) out.insert({a.x + c, a.y + r});
  for (uint32_t r = 0; r < b.height; ++r) {
    for (uint32_t c = 0; c < b.width; ++c) {
      if (!b.get(c, int32_t(r))) continue;
      const std::pair<int, int> at{x + int(c), y + int(r)};
      if (!out.erase(at)) out.insert(at);
    }
  }
  return out;
}

// Every matched copy shows its reference where the copy stands. Lossless: exactly the extracted pixels;
// else only pixels the policy removed, fewer than the threshold and none beside another. Returns the
// number of copies checked.
size_t checkCopies(const Group& g, int policy) {
  size_t copies = 0;
  for (const auto& page : g.pages) {
    for (const auto& s : page->getShapes()) {
      const auto it = g.extracted.find(s.get());
      if (s->getType() != Shape::kMatchedCopy || it == g.extracted.end()) continue;  // a dictionary shape's place
      ++copies;
      const Snapshot& was = it->second;
      const auto diff = differences(was, *s->getReference()->getBitmap(), s->getX(), s->getY());
      if (policy == kPolicyLossless) {
        EXPECT_EQ(diff.size(), 0u) << "copy at " << was.x << "," << was.y;
        continue;
      }
      EXPECT_LT(diff.size(), size_t(was.pixels.width) * size_t(was.pixels.height) * kRefineThreshold / 100)
          << "copy at " << was.x << "," << was.y;
      for (const auto& [x, y] : diff) {
        EXPECT_FALSE(diff.count({x + 1, y}) || diff.count({x, y + 1})) << "touching differences at " << x << "," << y;
      }
    }
  }
  return copies;
}

// Codes the group, has ddjvu decode every page and compares it with the shapes rendered; returns the
// bytes of all payloads.
size_t checkDecodes(const Group& g, const std::vector<Mask>& masks, bool shared) {
  TempDir dir;
  size_t total = 0;
  std::string incl, list;
  const ShapeList& dict = g.dictionary->getShapes();
  if (shared) {
    AutoPtr<MemoryStorage> st = MemoryStorage::create();
    Compressor::encodeDjbz(st.get(), dict);
    total += st->getSize();
    writeFile(dir.file("dict.djbz"), form("DJVI", chunk("Djbz", bytes(st->getArray()))));
    incl = chunk("INCL", "dict.djbz");
  }
  for (size_t p = 0; p < masks.size(); ++p) {
    AutoPtr<MemoryStorage> st = MemoryStorage::create();
    Compressor::encodeSjbz(st.get(), g.pages[uint32_t(p)]->getShapes(), masks[p].width, masks[p].height, &dict);
    total += st->getSize();
    const std::string name = dir.file("p" + std::to_string(p) + ".djvu");
    writeFile(name, form("DJVU", infoChunk(masks[p].width, masks[p].height) + incl + chunk("Sjbz", bytes(st->getArray()))));
    list += " '" + name + "'";
  }
  const std::string bundle = dir.file("bundle.djvu");
  run("djvm", "-c '" + bundle + "'" + list);
  for (size_t p = 0; p < masks.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "page " << p + 1);
    Mask model(masks[p].width, masks[p].height);
    renderShapes(g.pages[uint32_t(p)]->getShapes(), model);
    const Mask back = ddjvuMask(bundle, int(p) + 1);
    EXPECT_EQ(countDifferences(back, model), 0u);
    EXPECT_LT(countDifferences(model, masks[p]), masks[p].count() / 10);
  }
  return total;
}

}  // namespace

TEST(Jb2Policies, ScanPagesShrinkWithEachPolicy) {
  const std::vector<Mask> pages = scanPages(3, 1275, 1650);
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared dictionary" : "page by page");
    size_t sizes[5] = {};
    for (int policy = kPolicyLossless; policy <= kPolicyLossy; ++policy) {
      SCOPED_TRACE(testing::Message() << "policy " << policy);
      const std::unique_ptr<Group> g = classifyGroup(pages, policy, shared);
      EXPECT_GT(checkCopies(*g, policy), 50u);
      sizes[policy] = checkDecodes(*g, pages, shared);
      if (policy == kPolicyLossless) {
        for (size_t p = 0; p < pages.size(); ++p) {
          Mask model(pages[p].width, pages[p].height);
          renderShapes(g->pages[uint32_t(p)]->getShapes(), model);
          EXPECT_EQ(countDifferences(model, pages[p]), 0u);
        }
      }
    }
    // Each policy from 2 on differs from the one before by a larger centroid shift only. The few more
    // refinements it admits are cross-coded aligned by their boxes, not by their centroids, and may
    // cost a few bytes more than the new marks they replace: a policy gives at most 0.5% more.
    EXPECT_LT(sizes[kPolicyQuasiLossless], sizes[kPolicyLossless] * 3 / 4);
    for (int policy = kPolicyConservative; policy <= kPolicyLossy; ++policy) {
      EXPECT_LE(sizes[policy], sizes[policy - 1] + sizes[policy - 1] / 200) << "policy " << policy << " against " << policy - 1;
    }
  }
}

// Classifying a prefix of the group shows each shape as it stood when the prefix ended: a shape that
// already served as a reference then must look the same at the end of the whole group.
TEST(Jb2Policies, ReferencesNeverChangeOnceUsed) {
  std::vector<Mask> pages;
  for (uint64_t p = 0; p < 3; ++p) pages.push_back(noisy(textPage(700, 500, 40 + p, 18, 10), 60 + p, 25));
  for (int policy = kPolicyLossless; policy <= kPolicyLossy; ++policy) {
    for (bool shared : {false, true}) {
      SCOPED_TRACE(testing::Message() << "policy " << policy << (shared ? ", shared dictionary" : ", page by page"));
      const std::unique_ptr<Group> whole = classifyGroup(pages, policy, shared);
      const size_t n = whole->shapes.size();
      std::map<const Shape*, size_t> index;
      for (size_t k = 0; k < n; ++k) index[whole->shapes[k].get()] = k;
      size_t refinementsOfUsedReferences = 0;
      for (size_t keep = n / 6; keep < n; keep += n / 6) {
        const std::unique_ptr<Group> prefix = classifyGroup(pages, policy, shared, keep);
        std::set<const Shape*> used;
        for (const auto& s : prefix->shapes) used.insert(s->getReference());
        for (const auto& s : prefix->dictionary->getShapes()) used.insert(s->getReference());
        for (size_t k = 0; k < keep; ++k) {
          const Shape* before = prefix->shapes[k].get();
          if (!used.count(before)) continue;
          const Shape* after = whole->shapes[k].get();
          SCOPED_TRACE(testing::Message() << "shape " << k << " of " << n << ", first " << keep << " classified");
          ASSERT_EQ(after->getType(), before->getType());
          const Snapshot a = snapshotOf(*before), b = snapshotOf(*after);
          EXPECT_EQ(a.x, b.x);
          EXPECT_EQ(a.y, b.y);
          EXPECT_TRUE(a.pixels == b.pixels);
        }
        for (size_t k = keep; k < n; ++k) {
          const Shape* s = whole->shapes[k].get();
          if (s->getType() != Shape::kRefinement) continue;
          const size_t ref = index.at(s->getReference());
          if (ref < keep && used.count(prefix->shapes[ref].get())) ++refinementsOfUsedReferences;
        }
      }
      // The group exercises the case: later shapes refine references that earlier shapes already use.
      EXPECT_GT(refinementsOfUsedReferences, 10u);
    }
  }
}
