// Annotations: reading every expression, the text form, metadata keys, streams read whole, ANTa and
// ANTz chunks, merging, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "annotation/djv_annotation.h"
#include "annotation_test_util.h"
#include "blocksortcoder/bzz.h"
#include "command_oracle.h"
#include "djvu_test_util.h"
#include "orv_test_util.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::Annotation;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::MapRect;
using Orvane::DjVu::PageInfo;
using orv_test::annotationOf;
using orv_test::bytes;
using orv_test::fromBytes;

namespace {

// The defaults give a 100 by 200 page with flags 1 and version 25, which the map-area tests need.
PageInfo page(uint32_t width = 100, uint32_t height = 200, uint32_t flags = 1, uint32_t version = 25) {
  return orv_test::pageInfo(width, height, flags, version);
}

// With the default PageInfo, map areas are left out of the text, as the check at 447 shows.
std::string textOf(const Annotation* a, const PageInfo& info = PageInfo()) { return bytes(a->toString(info)); }

// A stream that gives at most `step` bytes a call, as a decompressing or network stream may.
class TrickleStream : public Orvane::Stream {
 public:
  TrickleStream(const std::string& bytes, size_t step) : bytes_(bytes), step_(step) {}
  // Gives at most step_ bytes a call and returns 0 at the end, so readers must loop until they get
  // nothing; the third argument is ignored.
  size_t readBytes(void* buffer, size_t length, bool) override {
    const size_t n = std::min({length, step_, bytes_.size() - at_});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    // Every call is counted, the final empty one included.
    ++calls_;
    return n;
  }
  void writeBytes(const void*, size_t) override {}
  void flushBuffer() override {}
  bool isEof() override { return at_ == bytes_.size(); }
  void lock() override {}
  void unlock() override {}
  size_t calls() const { return calls_; }

 private:
  std::string bytes_;
  size_t step_;
  // Offset of the next byte to give; isEof is true once it reaches the size.
  size_t at_ = 0;
  size_t calls_ = 0;
};

TEST(Annotation, ReadsEachExpression) {
  struct Case {
    const char* what;
    std::string text;
    std::string written;
  };
  // Each row is read and then written; even an empty text yields (mode color), so it is written.
  const std::vector<Case> cases = {
      {"an empty text gives mode color", "", "(mode color)\n"},
      {"text without parentheses", "no lists here", "(mode color)\n"},
      {"text outside lists is ignored", "words (mode bw) more words", "(mode bw)\n"},
      {"mode fore", "(mode fore)", "(mode fore)\n"},
      {"mode none writes no mode", "(mode none)", ""},
      {"zoom d300", "(zoom d300)", "(zoom d300)\n(mode color)\n"},
      {"zoom page", "(zoom page)", "(zoom page)\n(mode color)\n"},
      {"zoom none", "(zoom none)", "(mode color)\n"},
      {"zoom d alone", "(zoom d)", "(mode color)\n"},
      {"zoom d-2 is width", "(zoom d-2)", "(zoom width)\n(mode color)\n"},
      {"background", "(background #FF0000)", "(background #FF0000)\n(mode color)\n"},
      {"alignment", "(align right bottom)", "(mode color)\n(align right bottom)\n"},
      {"alignment none is written center", "(align none top)", "(mode color)\n(align center top)\n"},
      {"align of two items stays as text", "(align left)", "(mode color)\n(align left)\n"},
      {"metadata takes its pairs only", "(metadata (Author \"A\") (Title) x)", "(mode color)\n(metadata (Author \"A\"))\n"},
      {"a property of a key alone stays as text", "(property k)", "(mode color)\n(property k)\n"},
      {"a property with a plain key is metadata", "(property Title \"T\")", "(mode color)\n(metadata (Title \"T\"))\n"},
      {"a kept token with a quote", "(xyzzy \"a\\\"b\")", "(mode color)\n(xyzzy \"a\\\"b\")\n"},
      {"keywords are case-sensitive", "(MODE bw)", "(mode color)\n(MODE bw)\n"},
      {"a later expression wins", "(mode bw) (mode back)", "(mode back)\n"},
      {"empty lists are skipped", "() (())", "(mode color)\n(())\n"},
  };
  // Each written text is read again to check the text form round trips.
  for (const Case& c : cases) {
    AutoPtr<Annotation> a = annotationOf(c.text);
    EXPECT_EQ(textOf(a.get()), c.written) << c.what;
    // What is written reads back to the same text (an empty text reads as mode color).
    if (!c.written.empty()) {
      EXPECT_EQ(textOf(annotationOf(c.written).get()), c.written) << c.what;
    }
  }
  AutoPtr<Annotation> zoom = annotationOf("(zoom d300)");
  // The fields show the parsed values: d300 is zoom 300, page is -1, fore is mode 3.
  EXPECT_EQ(zoom->zoom, 300);
  EXPECT_EQ(annotationOf("(zoom page)")->zoom, -1);
  EXPECT_EQ(annotationOf("(mode fore)")->displayMode, 3);
  EXPECT_EQ(annotationOf("(background #FF0000)")->backgroundColor, 0xFF0000u);
  // A fresh annotation already has mode color, so it is not empty.
  EXPECT_FALSE(annotationOf("")->isEmpty());
}

TEST(Annotation, BadValuesFailTheParse) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"(mode foreground)", "Invalid Data \"foreground\"!"},
      {"(background red)", "Invalid Color \"red\"!"},
      {"(background #FF00)", "Invalid Color \"#FF00\"!"},
      {"(zoom large)", "Invalid Data \"large\"!"},
      {"(align left middle)", "Invalid Data \"middle\"!"},
      {"(mode bw", "No matching ')' found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    orv_test::expectError([&] { annotationOf(c.text); }, Orvane::errDataBroken, c.message);
  }
  // The expressions before the failing one stay applied; a syntax error leaves the reset state.
  AutoPtr<Annotation> a = annotationOf("(mode bw)");
  orv_test::expectError([&] { a->parse(String(Orvane::Utf8Str("(zoom d5) (align left up)"))); }, Orvane::errDataBroken);
  EXPECT_EQ(a->zoom, 5);
  EXPECT_EQ(a->horizontalAlignment, 0);
  orv_test::expectError([&] { a->parse(String(Orvane::Utf8Str("(zoom d7) (mode"))); }, Orvane::errDataBroken);
  EXPECT_EQ(a->zoom, 0);
  EXPECT_EQ(a->displayMode, 1);
}

TEST(Annotation, ResetAndTextOrder) {
  // A map area, a header, a mode and a kept expression are set, so the reset below must clear all
  // of them.
  AutoPtr<Annotation> a = annotationOf("(maparea \"\" \"\" (rect 1 1 1 1)) (phead \"left::x\") (mode bw) (k)", page());
  // The output shows this call setting center and top alignment, zoom 150 and mode none, with no
  // background written.
  a->reset(0, 1, 0xFFFFFFFF, 150, 0);
  EXPECT_EQ(textOf(a.get(), page()), "(zoom d150)\n(align center top)\n");
  EXPECT_TRUE(a->mapAreas.isEmpty());
  EXPECT_FALSE(a->printHeader);
  a->reset(0, 0, 0xFFFFFFFF, 0, 0);
  // With all zero and no background, the annotation is empty.
  EXPECT_TRUE(a->isEmpty());

  // The input order is scrambled on purpose; the text form writes the fixed order checked below,
  // and the map area gains a (none) border.
  AutoPtr<Annotation> all = annotationOf(
      "(maparea \"#a\" \"\" (rect 1 2 3 4)) (k v) (pfoot \"right::f\") (phead \"left::h\") (metadata (A \"1\"))"
      "(align left top) (mode back) (zoom stretch) (background #000001)",
      page());
  EXPECT_EQ(textOf(all.get(), page()),
            "(background #000001)\n(zoom stretch)\n(mode back)\n(align left top)\n(metadata (A \"1\"))\n"
            "(phead \"left::h\")\n(pfoot \"right::f\")\n(k v)\n(maparea \"#a\" \"\" (rect 1 2 3 4) (none))\n");
  // Without a page the map areas are neither written nor read.
  EXPECT_EQ(textOf(all.get()).find("maparea"), std::string::npos);
  // Parsed without a page, the maparea expression is dropped.
  EXPECT_TRUE(annotationOf("(maparea \"#a\" \"\" (rect 1 2 3 4))")->mapAreas.isEmpty());
  // A phead without items is an empty header: not empty, nothing written.
  AutoPtr<Annotation> header = annotationOf("(phead)");
  // After the reset, parsing "(phead)" gives a header with no items.
  header->reset(0, 0, 0xFFFFFFFF, 0, 0);
  header->parse(String(Orvane::Utf8Str("(phead) (mode none)")));
  EXPECT_FALSE(header->isEmpty());
  EXPECT_EQ(textOf(header.get()), "");
}

TEST(Annotation, MetadataKeysRoundTrip) {
  // Keys the metadata form can carry stay there; any other key takes the property form, since a
  // key written bare must read back as the same single token.
  struct Case {
    const char* what;
    std::string key;
    bool asMetadata;
  };
  // Each row says whether the key can stay in the metadata form; the value holds a blank, quotes
  // and a backslash so that value escaping is also covered.
  const std::vector<Case> cases = {
      {"a plain key", "Author", true},
      {"UTF-8", "Caf\xC3\xA9", true},
      {"a blank", "x y", false},
      {"a tab", "x\ty", false},
      {"a line break", "x\ny", false},
      {"a carriage return", "x\ry", false},
      {"a no-break space", "x\xC2\xA0y", false},
      {"an ideographic space", "x\xE3\x80\x80y", false},
      {"a zero-width space", "x\xE2\x80\x8By", false},
      {"the empty key", "", false},
      {"a parenthesis", "x(y", false},
      {"a quote", "x\"y", false},
      {"a backslash", "x\\y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AutoPtr<Annotation> a = annotationOf("");
    a->metadata->set(fromBytes(c.key), fromBytes("v \"q\" \\"));
    const std::string text = textOf(a.get());
    EXPECT_EQ(text.find("(metadata ") != std::string::npos, c.asMetadata) << text;
    AutoPtr<Annotation> back = annotationOf(text);
    // Reading the text back must give the same keys and values, whichever form was written.
    EXPECT_TRUE(back->metadata->isIdenticalTo(a->metadata.get())) << text;
    EXPECT_EQ(textOf(back.get()), text);
  }
  // Author with a quoted value and the key x y: the metadata expression, a line break, a blank and
  // the property expression (the second entry of the set), with no line break after it.
  AutoPtr<Annotation> a = annotationOf("");
  // Mode none keeps the mode line out of the text, so only the metadata forms remain.
  a->displayMode = 0;
  a->metadata->set(String(Orvane::Utf8Str("Author")), String(Orvane::Utf8Str("A \"B\"")));
  a->metadata->set(String(Orvane::Utf8Str("x y")), String(Orvane::Utf8Str("1")));
  EXPECT_EQ(textOf(a.get()), "(metadata (Author \"A \\\"B\\\"\"))\n (property \"x y\" \"1\")");
  a->metadata->erase(String(Orvane::Utf8Str("Author")));
  // With Author gone, only the property form is left, and no line break or blank comes before it.
  EXPECT_EQ(textOf(a.get()), "(property \"x y\" \"1\")");
}

TEST(Annotation, StreamsAreReadToTheirEnd) {
  // A short read is no end: the stream is read until it gives nothing.
  const std::string text = "(mode bw) (zoom d42) (metadata (Author \"A\"))";
  // The text is 44 bytes; with steps of 7, reads return 7 six times, then 2, then 0.
  AutoPtr<TrickleStream> trickle = new TrickleStream(text, 7);
  AutoPtr<Annotation> a = annotationOf("");
  a->parse(trickle.get());
  EXPECT_EQ(textOf(a.get()), "(zoom d42)\n(mode bw)\n(metadata (Author \"A\"))\n");
  // That is 8 calls, more than 44 / 7 = 6, so the parser went on after short reads.
  EXPECT_GT(trickle->calls(), text.size() / 7);

  // More than one piece of 1 MiB is read as a whole.
  std::string large = "(mode back) (kept \"" + std::string(3 << 20, 'x') + "\") (zoom d7)";
  AutoPtr<Orvane::MemoryStorage> storage = Orvane::MemoryStorage::create(large.data(), large.size());
  a->parse(storage.get());
  EXPECT_EQ(a->zoom, 7);
  EXPECT_EQ(a->displayMode, 4);
  ASSERT_EQ(a->uninterpreted.getSize(), 1u);
  // The kept expression is stored whole: the 7 bytes of (kept " and the 2 bytes of ") add to
  // 3,145,728 + 9 = 3,145,737.
  EXPECT_EQ(a->uninterpreted[0].getLength(), int32_t(3 << 20) + 9);
  // A null stream is refused with errInvalidParam.
  orv_test::expectError([&] { a->parse(static_cast<Orvane::Stream*>(nullptr)); }, Orvane::errInvalidParam);
}

TEST(Annotation, ChunksAreReadAndWrittenAsANTaAndANTz) {
  const std::string text =
      "(background #123456) (metadata (Title \"T\")) (phead \"left::L\") (x \"y\")\n"
      "(maparea \"#p\" \"c\" (oval 1 2 3 4) (xor))";
  AutoPtr<Annotation> a = annotationOf(text, page());
  // Both chunks are written from the same annotation and page, so they must carry the same text.
  AutoPtr<Chunk> anta = a->writeANTa(page());
  AutoPtr<Chunk> antz = a->writeANTz(page());
  EXPECT_EQ(bytes(anta->getId()), "ANTa");
  EXPECT_EQ(bytes(antz->getId()), "ANTz");
  const std::string written = textOf(a.get(), page());
  // The ANTa payload is exactly the text form's bytes, with no header.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(anta->getData()->getBuffer()), anta->getData()->getSize()), written);
  // The same annotation from both chunks.
  EXPECT_EQ(textOf(Annotation::create(antz.get(), page()).get(), page()), written);
  EXPECT_EQ(textOf(Annotation::create(anta.get(), page()).get(), page()), written);
  // bzz, an independent decoder, gets the text back from the ANTz payload.
  ASSERT_TRUE(orv_test::requireTool("bzz"));
  orv_test::TempDir dir;
  {
    std::ofstream out(dir.path() + "/antz.bzz", std::ios::binary);
    out.write(reinterpret_cast<const char*>(antz->getData()->getBuffer()), antz->getData()->getSize());
  }
  orv_test::runOracle("bzz -d " + orv_test::shellQuote(dir.path() + "/antz.bzz") + " " +
                      orv_test::shellQuote(dir.path() + "/antz.txt"));
  EXPECT_EQ(orv_test::fileBytes(dir.path() + "/antz.txt"), written);

  // Chunks that hold no annotation leave it unchanged.
  AutoPtr<Chunk> info = Chunk::create(String(Orvane::Utf8Str("INFO")));
  info->setData(anta->getData());
  // A chunk with another ID is refused even though its data is valid annotation text.
  orv_test::expectError([&] { a->decode(info.get(), page()); }, Orvane::errInvalidParam, "Not a ANT* chunk!");
  orv_test::expectError([&] { a->decode(nullptr, page()); }, Orvane::errInvalidParam);
  AutoPtr<Chunk> empty = Chunk::create(String(Orvane::Utf8Str("ANTz")));
  // An ANTz chunk with no data is refused both by decode and by create.
  orv_test::expectError([&] { a->decode(empty.get(), page()); }, Orvane::errInvalidParam);
  orv_test::expectError([&] { Annotation::create(empty.get(), page()); }, Orvane::errInvalidParam);
  AutoPtr<Chunk> broken = Chunk::create(String(Orvane::Utf8Str("ANTz")));
  broken->setData(anta->getData());  // plain text is no BZZ data
  // Any exception type passes, since the decoder's error code is not pinned here.
  EXPECT_THROW(a->decode(broken.get(), page()), Orvane::Exception);
  // None of the failed decodes changed the annotation.
  EXPECT_EQ(textOf(a.get(), page()), written);
}

TEST(Annotation, MergeTakesWhatIsUnsetOrEverythingWithOverwrite) {
  AutoPtr<Annotation> base = annotationOf("(mode bw) (phead \"left::mine\") (k 1)", page());
  AutoPtr<Annotation> other = annotationOf(
      "(zoom d80) (background #00FF00) (phead \"left::theirs\") (pfoot \"right::f\") (metadata (A \"2\")) (j 2)"
      "(maparea \"#x\" \"\" (rect 1 2 3 4))",
      page());
  // Setting mode none on other makes an overwriting merge show up in displayMode.
  other->displayMode = 0;
  base->metadata->set(String(Orvane::Utf8Str("A")), String(Orvane::Utf8Str("1")));
  base->metadata->set(String(Orvane::Utf8Str("B")), String(Orvane::Utf8Str("1")));
  // Without overwrite, base keeps its mode bw (2), its header and its kept text, and takes zoom,
  // background, footer and map areas; for a shared metadata key other's value wins, and base-only
  // keys stay.
  base->merge(other.get(), false);
  EXPECT_EQ(base->displayMode, 2);
  EXPECT_EQ(base->zoom, 80);
  EXPECT_EQ(base->backgroundColor, 0x00FF00u);
  EXPECT_EQ(bytes(base->printHeader->getLeft().text), "mine");
  EXPECT_EQ(bytes(base->printFooter->getRight().text), "f");
  EXPECT_EQ(bytes(base->metadata->get(String(Orvane::Utf8Str("A")))), "2");
  EXPECT_EQ(bytes(base->metadata->get(String(Orvane::Utf8Str("B")))), "1");
  ASSERT_EQ(base->uninterpreted.getSize(), 1u);
  EXPECT_EQ(bytes(base->uninterpreted[0]), "(k 1)");
  ASSERT_EQ(base->mapAreas.getSize(), 1u);
  // The merged map area is a copy, not the same object as other's.
  EXPECT_NE(base->mapAreas[0].get(), other->mapAreas[0].get());

  // With overwrite, other's mode, header and kept text replace base's, and its map area is added
  // again, giving 2.
  base->merge(other.get(), true);
  EXPECT_EQ(base->displayMode, 0);
  EXPECT_EQ(bytes(base->printHeader->getLeft().text), "theirs");
  EXPECT_EQ(bytes(base->uninterpreted[0]), "(j 2)");
  EXPECT_EQ(base->mapAreas.getSize(), 2u);
  // Merging base into itself copies each of its own areas, so 2 become 4.
  base->merge(base.get(), false);
  EXPECT_EQ(base->mapAreas.getSize(), 4u);
}

TEST(AnnotationHostile, RefusedOrSkippedWithoutHarm) {
  // The compressed file in the test data directory is used as an ANTz payload that must be
  // refused.
  const std::string bomb = std::string(ORV_ANNOTATION_DATA) + "/bomb.bzz";
  struct Case {
    const char* what;
    std::function<void(Annotation*)> run;
    int32_t code;  // 0: no error, the areas skipped
  };
  const std::vector<Case> cases = {
      {"an ANTz that inflates past 64 MiB",
       [&](Annotation* a) {
         AutoPtr<Orvane::MemoryStorage> in = Orvane::MemoryStorage::create();
         const std::string packed = orv_test::fileBytes(bomb);
         in->writeBytes(packed.data(), packed.size());
         // The storage is rewound so the chunk reads the bytes just written.
         in->setPos(0);
         AutoPtr<Chunk> chunk = Chunk::createFromStream(String(Orvane::Utf8Str("ANTz")), in.get());
         a->decode(chunk.get(), page());
       },
       Orvane::errDataBroken},
      {"a rectangle at the ends of 32 bits",
       [](Annotation* a) {
         // Parsing resets the areas, and an area at the ends of 32 bits is skipped, so none
         // remain.
         a->parse(String(Orvane::Utf8Str("(maparea \"\" \"\" (rect 2147483647 -2147483648 2147483647 2147483647))")),
                  page());
       },
       0},
      {"a polygon at INT32_MIN and INT32_MAX",
       [](Annotation* a) {
         a->parse(String(Orvane::Utf8Str("(maparea \"\" \"\" (poly -2147483648 2147483647 2147483647 -2147483648))")),
                  page());
       },
       0},
      {"numbers far beyond 64 bits",
       [](Annotation* a) {
         a->parse(String(Orvane::Utf8Str("(maparea \"\" \"\" (line 99999999999999999999999 1 2 3))")), page());
       },
       0},
      {"setRotation(4)", [](Annotation* a) { a->setRotation(4); }, Orvane::errInvalidParam},
      {"setRotation(-1)", [](Annotation* a) { a->setRotation(-1); }, Orvane::errInvalidParam},
      {"reset with mode 9", [](Annotation* a) { a->reset(0, 0, 0xFFFFFFFF, 0, 9); }, Orvane::errInvalidParam},
      {"reset with alignment 4", [](Annotation* a) { a->reset(4, 0, 0xFFFFFFFF, 0, 1); }, Orvane::errInvalidParam},
      {"a mode outside its table is not written",
       [](Annotation* a) {
         a->displayMode = 5;
         a->toString();
       },
       Orvane::errInvalidParam},
      {"an area that would leave 32 bits when turned",
       [](Annotation* a) {
         AutoPtr<MapRect> far = MapRect::create();
         far->rect = {INT32_MIN, 0, 10, 10};
         // A rectangle starting at INT32_MIN cannot be turned within 32 bits, so setRotation(1)
         // must refuse the whole turn.
         a->mapAreas.add(AutoPtr<Orvane::DjVu::MapArea>(far.get()));
         a->setRotation(1);
       },
       Orvane::errInvalidParam},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from mode bw and one area so a change would show in the text.
    AutoPtr<Annotation> a = annotationOf("(mode bw) (maparea \"#k\" \"\" (rect 1 2 3 4))", page());
    const std::string before = textOf(a.get(), page());
    if (c.code) {
      orv_test::expectError([&] { c.run(a.get()); }, c.code);
      // Nothing changed, but what the row itself set.
      a->displayMode = 2;
      if (a->mapAreas.getSize() > 1) a->mapAreas.resize(1);
      EXPECT_EQ(textOf(a.get(), page()), before);
      // The page flags stay the 1 the page was created with, so the refused rotation left them
      // unchanged.
      EXPECT_EQ(a->getPageInfo().flags, 1u);
    } else {
      c.run(a.get());
      // Success rows parse again, which clears the #k area, and the hostile area is skipped, so
      // none remain.
      EXPECT_TRUE(a->mapAreas.isEmpty());
    }
  }
}

}  // namespace
