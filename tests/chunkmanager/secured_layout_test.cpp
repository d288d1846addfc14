// The secured layout written through a caller's provider: "ZEPH", the security information in
// every FORM, enciphered leaves in writing order, and the Save right of guarded collections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../djvu_test_util.h"
#include "../orv_baselib/orv_test_util.h"
#include "multipage_test_util.h"
#include "xor_provider.h"

using Orvane::AutoPtr;
using Orvane::MemoryStorage;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::ChunkCollection;
using orv_test::Bytes;
using orv_test::ChunkAt;
using orv_test::S;
using orv_test::XorProvider;
namespace IFF = Orvane::DjVu::IFF;

namespace {

// A leaf without data yields no bytes, so it compares as an empty payload.
Bytes payloadOf(Chunk* leaf) {
  Orvane::DjVu::Data* d = leaf->getData();
  return d ? Bytes(d->getBuffer(), d->getBuffer() + d->getSize()) : Bytes();
}

// Checks an enciphered leaf: "ORVX", its size, the leaf's own id, the XOR of its payload.
void expectEnciphered(const Bytes& bytes, const ChunkAt& c, Chunk* leaf) {
  // An enciphered leaf is an eight-byte "ORVX" header, then the leaf's own four-byte id, then the
  // ciphertext. Its size is therefore four more than the plain payload, for example 14 for a
  // ten-byte INFO.
  ASSERT_EQ(c.id, "ORVX");
  const Bytes plain = payloadOf(leaf);
  EXPECT_EQ(c.size, 4 + plain.size());
  EXPECT_TRUE(orv_test::bytesAt(bytes, c.pos + 8, orv_test::text(leaf->getId())));
  // The ciphertext runs from 12 bytes past the header start to the end of the chunk data, and XOR
  // with the same key again restores the plain bytes.
  Bytes cipher(bytes.begin() + long(c.pos) + 12, bytes.begin() + long(c.pos) + 8 + c.size);
  for (uint8_t& b : cipher) b ^= XorProvider::kKey;
  EXPECT_EQ(cipher, plain);
}

// The file with "AT&T" in place of "ZEPH", as peers then list it.
std::string dumpWithPlainMagic(const Bytes& secured, const std::string& path) {
  // Only the four magic bytes are replaced; the FORM size and every chunk stay exactly as written.
  Bytes patched = secured;
  std::copy_n("AT&T", 4, patched.begin());
  orv_test::writeFile(path, patched);
  return orv_test::oracle("djvudump " + orv_test::quote(path));
}

TEST(SecuredLayout, SinglePage) {
  AutoPtr<ChunkCollection> page = ChunkCollection::create(S("DJVU"));
  page->getChildren().add(orv_test::leaf("INFO", "0123456789"));
  page->getChildren().add(orv_test::leaf("Sjbz", "abcdefg"));
  page->getChildren().add(orv_test::leaf("FGbz", "xyz"));
  AutoPtr<XorProvider> provider = new XorProvider;
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  // The provider is passed to serialize itself, so the output is secured: it gets the "ZEPH"
  // magic, a SINF first and enciphered leaves.
  IFF::serialize(out.get(), page.get(), nullptr, nullptr, IFF::smAuto, nullptr, provider.get());
  const Bytes bytes = orv_test::memoryBytes(out.get());

  ASSERT_TRUE(orv_test::bytesAt(bytes, 0, "ZEPHFORM"));
  // The FORM size leaves out the 12 bytes of magic, "FORM" and the size field itself.
  EXPECT_EQ(orv_test::be32(bytes, 8), bytes.size() - 12);
  EXPECT_TRUE(orv_test::bytesAt(bytes, 12, "DJVU"));
  // The scan starts at offset 16, just past the "DJVU" form type, and should find SINF followed by
  // the three leaves.
  const std::vector<ChunkAt> chunks = orv_test::chunksIn(bytes, 16, bytes.size());
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].id, "SINF");
  EXPECT_TRUE(orv_test::bytesAt(bytes, chunks[0].pos + 8, XorProvider::kInfo)) << "the information in clear";
  for (uint32_t i = 0; i < 3; ++i) expectEnciphered(bytes, chunks[i + 1], page->getChildren()[i].get());
  // The provider is asked for one cipher stream per leaf, indexed from 0 in writing order; SINF is
  // not enciphered and takes no index.
  EXPECT_EQ(provider->indexes, (std::vector<uint32_t>{0, 1, 2}));

  orv_test::TempDir dir;
  const std::string dump = dumpWithPlainMagic(bytes, dir.path() + "/plain.djvu");
  EXPECT_NE(dump.find("SINF"), std::string::npos) << dump;
  EXPECT_LT(dump.find("SINF"), dump.find("ORVX")) << dump;
  std::string message;
  // The exit status is not checked, because only the message matters, and it must report Secure
  // DjVu.
  orv_test::runStatus("ddjvu -format=pbm " + orv_test::quote(dir.path() + "/plain.djvu") + " /dev/null", &message);
  EXPECT_NE(message.find("Secure DjVu"), std::string::npos) << message;
}

TEST(SecuredLayout, BundledDocument) {
  AutoPtr<ChunkCollection> doc = orv_test::sharedDocument();
  AutoPtr<XorProvider> provider = new XorProvider;
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  IFF::serialize(out.get(), doc.get(), nullptr, nullptr, IFF::smAuto, nullptr, provider.get());
  const Bytes bytes = orv_test::memoryBytes(out.get());

  ASSERT_TRUE(orv_test::bytesAt(bytes, 0, "ZEPHFORM"));
  const orv_test::Directory d = orv_test::readDirectory(bytes);
  ASSERT_EQ(d.names.size(), 4u);
  EXPECT_EQ(d.names[0], "sinf0001.iff");
  EXPECT_EQ(d.names[1], "dict0001.iff");
  EXPECT_EQ(d.types, (std::vector<uint8_t>{4, 0, 1, 1}));

  // The security component holds the information in clear and nothing else.
  const std::vector<ChunkAt> sinf = orv_test::chunksIn(bytes, d.offsets[0] + 12, d.offsets[0] + d.sizes[0]);
  ASSERT_EQ(sinf.size(), 1u);
  EXPECT_EQ(sinf[0].id, "SINF");
  EXPECT_TRUE(orv_test::bytesAt(bytes, sinf[0].pos + 8, XorProvider::kInfo));

  // Every other FORM starts with an INCL of it; its leaves are enciphered, in writing order.
  Chunk* dictionary = doc->getChildren()[0]->getChildren()[1]->resolve();
  const std::vector<std::vector<Chunk*>> leaves = {
      {dictionary},
      {doc->getChildren()[0]->getChildren()[0].get(), doc->getChildren()[0]->getChildren()[2].get()},
      {doc->getChildren()[1]->getChildren()[0].get(), doc->getChildren()[1]->getChildren()[2].get()},
  };
  for (size_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(d.names[i]);
    const std::vector<ChunkAt> chunks = orv_test::chunksIn(bytes, d.offsets[i] + 12, d.offsets[i] + d.sizes[i]);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].id, "INCL");
    // Every non-security component opens with an include naming the security component, which sits
    // at directory position 0.
    EXPECT_TRUE(orv_test::bytesAt(bytes, chunks[0].pos + 8, "sinf0001.iff"));
    size_t leaf = 0;
    for (size_t c = 1; c < chunks.size(); ++c) {
      if (chunks[c].id == "INCL") {
        // Includes of the dictionary are not counted as leaves.
        EXPECT_TRUE(orv_test::bytesAt(bytes, chunks[c].pos + 8, "dict0001.iff")) << "includes stay in clear";
        continue;
      }
      ASSERT_LT(leaf, leaves[i - 1].size());
      expectEnciphered(bytes, chunks[c], leaves[i - 1][leaf++]);
    }
    // Every expected leaf must have been met by the end of the component.
    EXPECT_EQ(leaf, leaves[i - 1].size());
  }
  // Five streams in all (one dictionary leaf plus two leaves in each of the two pages), numbered
  // continuously across components.
  EXPECT_EQ(provider->indexes, (std::vector<uint32_t>{0, 1, 2, 3, 4}));

  orv_test::TempDir dir;
  const std::string dump = dumpWithPlainMagic(bytes, dir.path() + "/plain.djvu");
  EXPECT_LT(dump.find("SINF"), dump.find("ORVX")) << dump;
  EXPECT_NE(dump.find("sinf0001.iff"), std::string::npos) << dump;
}

TEST(SecuredLayout, IndirectDocument) {
  orv_test::TempDir dir;
  AutoPtr<XorProvider> provider = new XorProvider;
  // Indirect mode writes each component as its own file in the folder of index.djvu, under the
  // name the directory lists.
  orv_test::serializeToFile(dir.path() + "/index.djvu", orv_test::sharedDocument().get(), IFF::smIndirect, nullptr,
                            provider.get());
  const Bytes index = orv_test::readFile(dir.path() + "/index.djvu");
  EXPECT_TRUE(orv_test::bytesAt(index, 0, "ZEPHFORM"));
  const orv_test::Directory d = orv_test::readDirectory(index);
  ASSERT_EQ(d.names.size(), 4u);
  EXPECT_EQ(d.types, (std::vector<uint8_t>{4, 0, 1, 1}));
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(d.names[i]);
    const Bytes file = orv_test::readFile(dir.path() + "/" + d.names[i]);
    // The security information opens in any reader; what is enciphered says so.
    EXPECT_TRUE(orv_test::bytesAt(file, 0, i == 0 ? "AT&TFORM" : "ZEPHFORM"));
    if (i > 0) {
      // At offset 16, past magic, "FORM", size and form type, comes the include. Its size 12 is
      // the length of "sinf0001.iff", and the length 20 is passed explicitly because the literal
      // holds NUL bytes.
      EXPECT_TRUE(orv_test::bytesAt(file, 16, std::string("INCL\0\0\0\x0csinf0001.iff", 20)));
    }
  }
  EXPECT_EQ(provider->indexes, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

TEST(SecuredLayout, ProviderFailuresReachTheCaller) {
  AutoPtr<ChunkCollection> page = orv_test::fixturePage("single");
  AutoPtr<XorProvider> failing = new XorProvider;
  // Every cipher stream this provider creates now throws on flush.
  failing->failFlush = true;
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  orv_test::expectError(
      [&] { IFF::serialize(out.get(), page.get(), nullptr, nullptr, IFF::smAuto, nullptr, failing.get()); },
      Orvane::errWriteFailed, "cipher failed");
  // A fresh storage, so the size check below concerns only the bundled attempt.
  out = MemoryStorage::create();
  orv_test::expectError(
      [&] { IFF::serialize(out.get(), orv_test::sharedDocument().get(), nullptr, nullptr, IFF::smBundled, nullptr,
                           failing.get()); },
      Orvane::errWriteFailed, "cipher failed");
  EXPECT_EQ(out->getSize(), 0u) << "components are written aside first";
}

TEST(SecuredLayout, GuardedCollectionNeedsTheSaveRight) {
  struct Case {
    const char* what;
    bool enforced;
    std::vector<std::pair<const char*, const char*>> record;  // empty: no record at all
    bool written;
  };
  // When enforced, a missing record or Save "No" refuses the write, while Save "yes" in lowercase
  // or AllPriv "Yes" grants it.
  const std::vector<Case> cases = {
      {"not enforced", false, {}, true},
      {"enforced without a record", true, {}, false},
      {"enforced, Save refused", true, {{"Save", "No"}, {"Print", "Yes"}}, false},
      {"enforced, Save granted", true, {{"Save", "yes"}}, true},
      {"enforced, AllPriv", true, {{"AllPriv", "Yes"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AutoPtr<XorProvider> guard = new XorProvider;
    guard->enforced = c.enforced;
    // The record is stored under the empty user name, the only name getUserPermissions answers.
    if (!c.record.empty()) {
      guard->user = Orvane::DjVu::PropertySet::create();
      for (const auto& [k, v] : c.record) guard->user->set(S(k), S(v));
    }
    AutoPtr<ChunkCollection> page = orv_test::fixturePage("single");
    // The provider guards the collection instead of being passed to serialize, so the output is
    // plain but the Save right is checked first.
    page->setSecurityProvider(guard.get());
    // Both modes go through the same check, each into a fresh storage.
    for (const uint32_t mode : {uint32_t(IFF::smSinglePage), uint32_t(IFF::smBundled)}) {
      AutoPtr<MemoryStorage> out = MemoryStorage::create();
      if (c.written) {
        EXPECT_NO_THROW(IFF::serialize(out.get(), page.get(), nullptr, nullptr, mode));
        EXPECT_TRUE(orv_test::bytesAt(orv_test::memoryBytes(out.get()), 0, "AT&TFORM")) << "not secured itself";
      } else {
        orv_test::expectError([&] { IFF::serialize(out.get(), page.get(), nullptr, nullptr, mode); },
                              Orvane::errPrivilegeDenied, "\"Save\" is not permitted!");
      }
    }
    // The guard is never asked for a cipher stream, whether or not the write succeeded.
    EXPECT_TRUE(guard->indexes.empty()) << "a guard is no document provider";
  }
}

TEST(SecuredLayout, ProviderWithoutSecurityInformationIsRefused) {
  class NoInfo final : public Orvane::DjVu::SecurityProvider {
   public:
    bool isEnforced() override { return false; }
    Orvane::DjVu::PropertySet* getDocumentProperties() override { return nullptr; }
    Orvane::DjVu::PropertySet* getUserPermissions(const Orvane::String&) override { return nullptr; }
    AutoPtr<Orvane::Stream> createCipherStream(Orvane::Storage*, uint32_t) override { return AutoPtr<Orvane::Stream>(); }
    AutoPtr<Chunk> getSecurityInfo() override { return AutoPtr<Chunk>(); }
  };
  AutoPtr<NoInfo> provider = new NoInfo;
  AutoPtr<MemoryStorage> out = MemoryStorage::create();
  // The provider offers no SINF chunk, so serialize refuses it with errInvalidParam before writing
  // anything.
  orv_test::expectError(
      [&] { IFF::serialize(out.get(), orv_test::page(5, 5).get(), nullptr, nullptr, IFF::smAuto, nullptr, provider.get()); },
      Orvane::errInvalidParam);
  EXPECT_EQ(out->getSize(), 0u);
}

}  // namespace
