// The NAVM payload: its byte layout, reading it back, the limits of its fields and hostile input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bookmark_test_util.h"

using namespace Orvane;
using namespace Orvane::DjVu;
using orv_test::Bytes;
using orv_test::Node;
using orv_test::Payload;

namespace {

// A root whose `top` top-level bookmarks have `perChild` empty children each.
AutoPtr<Bookmark> wideOutline(uint32_t top, uint32_t perChild) {
  // Builds top × (1 + perChild) bookmarks below the root. Only the top-level ones have a title.
  AutoPtr<Bookmark> root = Bookmark::create(String(), String());
  for (uint32_t i = 0; i < top; ++i) {
    AutoPtr<Bookmark> b = Bookmark::create(orv_test::S("t"), String());
    for (uint32_t j = 0; j < perChild; ++j) b->getChildren().add(Bookmark::create(String(), String()));
    root->getChildren().add(b);
  }
  return root;
}

// A chain of `depth` bookmarks, each the only child of the one before, under a root.
AutoPtr<Bookmark> chain(uint32_t depth) {
  // Each new bookmark becomes child 0 of the previous one, so chain(d) has depth d as depthOf
  // counts it.
  AutoPtr<Bookmark> root = Bookmark::create(String(), String());
  Bookmark* at = root.get();
  for (uint32_t i = 0; i < depth; ++i) {
    at->getChildren().add(Bookmark::create(orv_test::S("d"), orv_test::S("#1")));
    at = at->getChildren()[0].get();
  }
  return root;
}

// Follows first children only and counts the steps until a bookmark without children.
uint32_t depthOf(Bookmark* b) {
  uint32_t d = 0;
  for (; b->getChildren().getSize() != 0; ++d) b = b->getChildren()[0].get();
  return d;
}

}  // namespace

// The explicit bytes show the layout. A 16-bit big-endian bookmark count comes first. Each
// bookmark then has a 1-byte child count, a 24-bit title length, the title, a 24-bit link length
// and the link. For example, {0,1, 0, 0,0,1,'A', 0,0,2,'#','p'} is one bookmark with no children,
// titled "A" and linked "#p". The root stores no entry of its own.
TEST(BookmarkEncode, PayloadLayout) {
  struct Case {
    const char* name;
    Node tree;
    Bytes expected;
  };
  const std::string euro = "\xE2\x82\xAC";  // one character, three bytes
  const std::vector<Case> cases = {
      {"the root alone", Node{}, {0, 0}},
      {"two top-level bookmarks, the first with a child",
       Node{"", "", {Node{"A", "#1", {Node{"B", "#2", {}}}}, Node{"C", "http://c/", {}}}},
       Payload().count(3).bookmark(1, "A", "#1").bookmark(0, "B", "#2").bookmark(0, "C", "http://c/").bytes},
      {"a bookmark that is not a root becomes the only top-level one",
       Node{"A", "#p", {}},
       {0, 1, 0, 0, 0, 1, 'A', 0, 0, 2, '#', 'p'}},
      {"a lone bookmark keeps its subtree", Node{"A", "", {Node{"", "#2", {}}}},
       Payload().count(2).bookmark(1, "A", "").bookmark(0, "", "#2").bytes},
      {"titles store their byte length, not their character count", Node{"", "", {Node{euro + "x", "#1", {}}}},
       Payload().count(1).byte(0).length(4).raw(euro + "x").length(2).raw("#1").bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoPtr<Bookmark> b = orv_test::toBookmark(c.tree);
    EXPECT_EQ(orv_test::encodeToBytes(b.get()), c.expected);
  }
}

// toNAVM stores the payload BZZ-compressed: unbzz of the chunk's payload must equal the plain
// encoding, and createFromNAVM must rebuild the same tree.
TEST(BookmarkDecode, ReadsBackWhatIsWritten) {
  const Node tree{
      "",
      "",
      {Node{"Chapter 1", "#1", {Node{"1.1", "#2", {Node{"1.1.1", "#3", {}}}}, Node{"1.2", "", {}}}}, Node{"", "", {}},
       Node{"Gr\xC3\xBC\xC3\x9F"
            "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x96",
            "http://example.org/a?b=c",
            {}}}};
  AutoPtr<Bookmark> root = orv_test::toBookmark(tree);
  AutoPtr<Chunk> navm = root->toNAVM();
  ASSERT_TRUE(navm);
  EXPECT_EQ(orv_test::text(navm->getId()), "NAVM");
  EXPECT_EQ(orv_test::unbzz(orv_test::payloadOf(navm.get())), orv_test::encodeToBytes(root.get()));
  AutoPtr<Bookmark> back = Bookmark::createFromNAVM(navm.get());
  EXPECT_EQ(orv_test::toNode(back.get()), tree);
  // The root alone reads back as a root without children.
  EXPECT_EQ(orv_test::toNode(Bookmark::createFromNAVM(Bookmark::create(String(), String())->toNAVM().get()).get()),
            Node{});
  // Bytes after the last counted bookmark are not part of the outline.
  Bytes trailing = Payload().count(1).bookmark(0, "A", "#1").raw("junk").bytes;
  // Reading stops after as many bookmarks as the count gives, so the trailing "junk" is ignored.
  EXPECT_EQ(orv_test::toNode(orv_test::decodeBytes(trailing).get()), (Node{"", "", {Node{"A", "#1", {}}}}));
}

TEST(BookmarkDecode, FileLinksBecomeComponentReferences) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#file:///home/user/docs/p0001.djvu", "#p0001.djvu"},
      {"#file://C:/docs/dict0001.iff", "#dict0001.iff"},
      {"#file://", "#"},
      {"#p0001.djvu", "#p0001.djvu"},
      {"#3", "#3"},
      {"file:///home/user/a.djvu", "file:///home/user/a.djvu"},
      {"http://host/#file://x/y", "http://host/#file://x/y"},
      {"", ""},
  };
  for (const auto& [stored, read] : cases) {
    SCOPED_TRACE(stored);
    AutoPtr<Bookmark> b = orv_test::decodeBytes(Payload().count(1).bookmark(0, "t", stored).bytes);
    ASSERT_EQ(b->getChildren().getSize(), 1u);
    EXPECT_EQ(orv_test::text(b->getChildren()[0]->getLink()), read);
  }
}

// Titles and links are kept as the bytes stored, UTF-8 or not, so rewriting an outline loses nothing.
TEST(BookmarkDecode, NonUtf8TextsKeepTheirBytes) {
  // Latin-1 bytes, and a string with an embedded NUL and a cut-off UTF-8 lead byte. The length
  // argument keeps the NUL, which a plain literal would end at.
  const std::string latin1 = "caf\xE9 na\xEFve";
  const std::string broken = std::string(
      "\xFF\xFE"
      "a\0b\xC3",
      6);
  Bytes payload = Payload().count(2).bookmark(0, latin1, "#1").bookmark(0, broken, latin1).bytes;
  AutoPtr<Chunk> navm = orv_test::leaf("NAVM", orv_test::bzz(payload));
  AutoPtr<Bookmark> root = Bookmark::createFromNAVM(navm.get());
  ASSERT_EQ(root->getChildren().getSize(), 2u);
  EXPECT_EQ(orv_test::text(root->getChildren()[0]->getTitle()), latin1);
  EXPECT_EQ(orv_test::text(root->getChildren()[1]->getTitle()), broken);
  EXPECT_EQ(orv_test::text(root->getChildren()[1]->getLink()), latin1);
  // Encoding the read tree gives the stored payload back byte for byte, both plain and inside a
  // NAVM chunk.
  EXPECT_EQ(orv_test::encodeToBytes(root.get()), payload);
  EXPECT_EQ(orv_test::unbzz(orv_test::payloadOf(root->toNAVM().get())), payload);
}

// The top-level bookmark's child count is byte 2, right after the 2-byte outline count. 255 fits
// there, and 256 throws errTooMany before any byte reaches the storage.
TEST(BookmarkEncode, ChildCountLimit) {
  AutoPtr<Bookmark> ok = wideOutline(1, kMaxBookmarkChildren);
  const Bytes bytes = orv_test::encodeToBytes(ok.get());
  EXPECT_EQ(bytes[2], 255) << "the child count of the top-level bookmark";
  EXPECT_EQ(orv_test::decodeBytes(bytes)->getChildren()[0]->getChildren().getSize(), 255u);
  // One more child: refused before anything is written, and no chunk is made.
  AutoPtr<Bookmark> tooMany = wideOutline(1, kMaxBookmarkChildren + 1);
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  orv_test::expectFailure([&] { tooMany->encode(out.get()); }, errTooMany, "Too many bookmark children!");
  EXPECT_EQ(out->getSize(), 0u);
  orv_test::expectFailure([&] { tooMany->toNAVM(); }, errTooMany, "Too many bookmark children!");
  // The root stores no child count: any number of top-level bookmarks fits the outline count.
  AutoPtr<Bookmark> flat = wideOutline(300, 0);
  EXPECT_EQ(orv_test::toNode(orv_test::decodeBytes(orv_test::encodeToBytes(flat.get())).get()),
            orv_test::toNode(flat.get()));
}

// 255 + 255 × 255 + 255 = 65535 bookmarks, which fill the 16-bit count as 0xFFFF. The one added
// later makes 65536.
TEST(BookmarkEncode, OutlineCountLimit) {
  // 255 top-level bookmarks with 255 children each, then 255 more below the first grandchild.
  AutoPtr<Bookmark> root = wideOutline(255, 255);
  Bookmark* grandchild = root->getChildren()[0]->getChildren()[0].get();
  for (uint32_t i = 0; i < 255; ++i) grandchild->getChildren().add(Bookmark::create(String(), String()));
  const Bytes bytes = orv_test::encodeToBytes(root.get());
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);
  AutoPtr<Bookmark> back = orv_test::decodeBytes(bytes);
  EXPECT_EQ(back->getChildren().getSize(), 255u);
  EXPECT_EQ(back->getChildren()[0]->getChildren()[0]->getChildren().getSize(), 255u);
  // One more does not fit the 16-bit count: refused instead of writing a count that wraps to 0.
  grandchild->getChildren()[0]->getChildren().add(Bookmark::create(String(), String()));
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  orv_test::expectFailure([&] { root->encode(out.get()); }, errTooMany, "Outline of 65536 bookmarks exceeds 65535");
  EXPECT_EQ(out->getSize(), 0u);
}

// The payload is a 2-byte count, a 1-byte child count, a 3-byte title length, the title, a 3-byte
// link length and "#1". Bytes 3..5 then hold 65535 as a 24-bit big-endian length.
TEST(BookmarkEncode, TextLengthLimit) {
  const std::string longest(kMaxBookmarkTextLength, 'x');
  AutoPtr<Bookmark> ok = Bookmark::create(orv_test::S(longest), orv_test::S("#1"));
  const Bytes bytes = orv_test::encodeToBytes(ok.get());
  ASSERT_EQ(bytes.size(), 2 + 1 + 3 + longest.size() + 3 + 2);
  EXPECT_EQ(Bytes(bytes.begin() + 3, bytes.begin() + 6), (Bytes{0x00, 0xFF, 0xFF}));
  EXPECT_EQ(orv_test::text(orv_test::decodeBytes(bytes)->getChildren()[0]->getTitle()).size(), longest.size());
  // Longer texts are refused: past 16 bits peers misread the outline, past 24 bits the length wraps.
  for (const uint32_t length : {kMaxBookmarkTextLength + 1, 0x1000000u}) {
    for (const bool inLink : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (inLink ? " link" : " title"));
      const String tooLong = orv_test::S(std::string(length, 'y'));
      AutoPtr<Bookmark> root = Bookmark::create(String(), String());
      root->getChildren().add(inLink ? Bookmark::create(orv_test::S("t"), tooLong)
                                     : Bookmark::create(tooLong, String()));
      AutoPtr<MemoryStorage> out = MemoryStorage::create();
      orv_test::expectFailure([&] { root->encode(out.get()); }, errInvalidParam,
                              std::string("Bookmark ") + (inLink ? "link" : "title") + " of " + std::to_string(length) +
                                  " bytes exceeds 65535");
      EXPECT_EQ(out->getSize(), 0u);
    }
  }
  // Reading takes all 24 bits of a length.
  const std::string wide(70000, 'w');
  AutoPtr<Bookmark> read = orv_test::decodeBytes(Payload().count(1).bookmark(0, wide, "#1").bytes);
  EXPECT_EQ(orv_test::toNode(read.get()), (Node{"", "", {Node{wide, "#1", {}}}}));
}

// 3 × (1 + 170) = 513 bookmarks with two 65535-byte texts each give 513 × 131070 = 67238910 bytes,
// above the 67108864-byte (64 MiB) budget. The check runs before any output.
TEST(BookmarkEncode, TextBudgetLimit) {
  // 513 bookmarks with a 65535-byte title and link each: every text fits its field, together they
  // pass what a reader accepts.
  const String text = orv_test::S(std::string(kMaxBookmarkTextLength, 't'));
  AutoPtr<Bookmark> root = Bookmark::create(String(), String());
  for (int i = 0; i < 3; ++i) {
    AutoPtr<Bookmark> top = Bookmark::create(text, text);
    for (int j = 0; j < 170; ++j) top->getChildren().add(Bookmark::create(text, text));
    root->getChildren().add(top);
  }
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  orv_test::expectFailure([&] { root->encode(out.get()); }, errTooMany,
                          "Outline text of 67238910 bytes exceeds 67108864");
  EXPECT_EQ(out->getSize(), 0u);
}

// A chain of kMaxBookmarkDepth (1024) bookmarks round-trips. One level more is refused with
// errTooMany.
TEST(BookmarkEncode, NestingLimitAndCycles) {
  AutoPtr<Bookmark> deepest = chain(kMaxBookmarkDepth);
  AutoPtr<Bookmark> back = orv_test::decodeBytes(orv_test::encodeToBytes(deepest.get()));
  EXPECT_EQ(depthOf(back.get()), kMaxBookmarkDepth);
  AutoPtr<Bookmark> tooDeep = chain(kMaxBookmarkDepth + 1);
  orv_test::expectFailure([&] { orv_test::encodeToBytes(tooDeep.get()); }, errTooMany,
                          "Bookmarks nested deeper than 1024 levels");
  // A bookmark that holds itself is refused the same way instead of recursing without end.
  AutoPtr<Bookmark> loop = Bookmark::create(orv_test::S("loop"), orv_test::S("#1"));
  // The bookmark now holds itself. Encoding would descend without end, so the depth limit must
  // stop it.
  loop->getChildren().add(loop);
  orv_test::expectFailure([&] { loop->toNAVM(); }, errTooMany, "nested deeper");
  // Empties the children, so the bookmark no longer holds itself when the test ends.
  loop->getChildren().free();
  // A null child is refused, not followed.
  AutoPtr<Bookmark> holey = Bookmark::create(orv_test::S("a"), String());
  holey->getChildren().add(AutoPtr<Bookmark>());
  orv_test::expectFailure([&] { orv_test::encodeToBytes(holey.get()); }, errInvalidParam, "A bookmark child is null");
}

// Cases with ErrorCode(0) end inside a count or length field. Only an Exception is expected there,
// not a particular code. The others end inside a text or break the counts, and need a specific
// code and message.
TEST(BookmarkDecode, HostilePayloads) {
  struct Case {
    const char* name;
    Bytes payload;
    ErrorCode code;
    const char* words;
  };
  // A title length of 0xFFFFFF = 16777215 followed by only 3 bytes.
  const Bytes cutTitle = Payload().count(1).byte(0).length(0xFFFFFF).raw("abc").bytes;
  const std::vector<Case> cases = {
      {"a count and nothing else", Payload().count(5).bytes, ErrorCode(0), ""},
      {"the payload ends inside the title length", Payload().count(1).byte(0).byte(0).bytes, ErrorCode(0), ""},
      {"the payload ends inside the link length", Payload().count(1).byte(0).length(1).raw("a").byte(0).bytes,
       ErrorCode(0), ""},
      {"a 16 MiB title of which three bytes are present", cutTitle, errDataBroken,
       "NAVM data ends inside a bookmark title of 16777215 bytes"},
      {"a link cut short", Payload().count(1).byte(0).length(1).raw("a").length(10).raw("#12").bytes, errDataBroken,
       "NAVM data ends inside a bookmark link of 10 bytes"},
      {"a child count beyond the outline count", Payload().count(1).bookmark(1, "a", "").bookmark(0, "b", "").bytes,
       errDataBroken, "NAVM data holds more bookmarks than its count of 1"},
      {"grandchildren that use up the count before the last child",
       Payload().count(3).bookmark(2, "a", "").bookmark(1, "b", "").bookmark(0, "c", "").bookmark(0, "d", "").bytes,
       errDataBroken, "more bookmarks than its count of 3"},
      {"255 children claimed in a tiny payload", Payload().count(65535).bookmark(255, "", "").bytes, ErrorCode(0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ErrorCode(0) marks the cases where the stream's own read error is enough. The message is not
    // checked.
    if (c.code == ErrorCode(0)) {
      // A payload that ends inside a count or length field fails with the stream's read error.
      EXPECT_THROW(orv_test::decodeBytes(c.payload), Exception);
    } else {
      orv_test::expectFailure([&] { orv_test::decodeBytes(c.payload); }, c.code, c.words);
    }
    // The same through BZZ and a chunk.
    AutoPtr<Chunk> navm = orv_test::leaf("NAVM", orv_test::bzz(c.payload));
    // Every case must also fail when the payload arrives BZZ-compressed in a chunk.
    EXPECT_THROW(Bookmark::createFromNAVM(navm.get()), Exception);
  }
}

// The payload is a chain: depth - 1 bookmarks with one child each, then a leaf, with the count
// equal to depth. 1024 levels decode, and 1025 fail with errDataBroken.
TEST(BookmarkDecode, NestingLimit) {
  for (const uint32_t depth : {kMaxBookmarkDepth, kMaxBookmarkDepth + 1}) {
    SCOPED_TRACE(depth);
    Payload p;
    p.count(depth);
    for (uint32_t i = 0; i + 1 < depth; ++i) p.bookmark(1, "d", "");
    p.bookmark(0, "d", "");
    if (depth <= kMaxBookmarkDepth) {
      EXPECT_EQ(depthOf(orv_test::decodeBytes(p.bytes).get()), depth);
    } else {
      orv_test::expectFailure([&] { orv_test::decodeBytes(p.bytes); }, errDataBroken,
                              "NAVM bookmarks nested deeper than 1024 levels");
    }
  }
}

namespace {

// A stream that yields `head`, then `fill` bytes without end: texts of any claimed length are there.
class EndlessStream : public Stream {
 public:
  // Every read is filled in full: first from head_, then with 'x'. delivered_ counts all bytes
  // handed out, padding included, and isEof never reports an end.
  explicit EndlessStream(Bytes head) : head_(std::move(head)) {}
  size_t readBytes(void* buffer, size_t length, bool) override {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i) out[i] = at_ < head_.size() ? head_[at_++] : uint8_t('x');
    delivered_ += length;
    return length;
  }
  void writeBytes(const void*, size_t) override { ORV_THROW_CODE("EndlessStream::writeBytes", errNotImplemented); }
  void flushBuffer() override {}
  bool isEof() override { return false; }
  void lock() override {}
  void unlock() override {}
  uint64_t delivered() const { return delivered_; }

 private:
  Bytes head_;
  size_t at_ = 0;
  uint64_t delivered_ = 0;
};

}  // namespace

// The head holds a count of 65535, a child count of 0 and a 16777215-byte title length. Everything
// after it is 'x'. delivered() must stay within 64 bytes of kMaxOutlineTextBytes, so the reader
// stops near its text budget instead of reading what the payload claims.
TEST(BookmarkDecode, TextBudget) {
  // 65535 bookmarks claiming two 16 MiB texts each: the reader stops at the outline text budget
  // instead of holding 2 TiB.
  AutoPtr<EndlessStream> in(new EndlessStream(Payload().count(65535).byte(0).length(0xFFFFFF).bytes));
  orv_test::expectFailure([&] { Bookmark::decode(in.get()); }, errDataBroken,
                          "NAVM titles and links exceed 67108864 bytes");
  EXPECT_LE(in->delivered(), kMaxOutlineTextBytes + 64);
}

// A null chunk, a chunk without payload, a form chunk and a null stream are each refused with
// their own code.
TEST(BookmarkDecode, ChunksWithoutAnOutline) {
  orv_test::expectFailure([] { Bookmark::createFromNAVM(nullptr); }, errInvalidParam, "The chunk is null");
  AutoPtr<Chunk> bare = Chunk::create(orv_test::S("NAVM"));
  orv_test::expectFailure([&] { Bookmark::createFromNAVM(bare.get()); }, errInvalidParam, "The chunk has no payload");
  AutoPtr<ChunkCollection> form = ChunkCollection::create(orv_test::S("DJVU"));
  orv_test::expectFailure([&] { Bookmark::createFromNAVM(form.get()); }, errNotPermitted, "");
  orv_test::expectFailure([] { Bookmark::decode(nullptr); }, errInvalidParam, "The stream is null");
  // Bytes that are no BZZ data fail in the decompressor; any chunk id is read.
  AutoPtr<Chunk> garbage = orv_test::leaf("ANTz", Bytes(64, 0xFF));
  EXPECT_THROW(Bookmark::createFromNAVM(garbage.get()), Exception);
  AutoPtr<Chunk> other = orv_test::leaf("XXXX", orv_test::bzz(Payload().count(1).bookmark(0, "A", "#1").bytes));
  EXPECT_EQ(orv_test::toNode(Bookmark::createFromNAVM(other.get()).get()), (Node{"", "", {Node{"A", "#1", {}}}}));
}
