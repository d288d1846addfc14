// The chunk tree: searching children, redirectors and their targets, walks, component names,
// payloads and their writer, id checks and the security provider guard.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chunkmanager/chunk.h"
#include "djv_propertyset.h"
#include "security/djv_security.h"

using namespace Orvane;
using namespace Orvane::DjVu;

namespace {

// Wraps a NUL-terminated UTF-8 literal as a String, so ids that must keep an embedded zero byte
// use the length-taking constructor instead, as further down.
String S(const char* text) { return String(Utf8Str(text)); }

// Builds a leaf chunk. A null payload leaves the chunk with no data object at all, which is the
// state that find's onlyWithData flag and hasData detect.
AutoPtr<Chunk> leaf(const char* id, const char* payload) {
  AutoPtr<Chunk> c = Chunk::create(S(id));
  if (payload) {
    AutoPtr<MemoryData> data = MemoryData::create();
    {
      // The writer is released at the end of this inner block, before the data is attached.
      // WriterKeepsItsDataAlive shows that an open writer holds its data by itself.
      AutoPtr<MemoryStorage> w = MemoryData::openWriter(data.get());
      w->writeBytes(payload, strlen(payload));
    }
    c->setData(data.get());
  }
  return c;
}

// Copies by length rather than up to a NUL, so ids and messages with zero bytes compare intact.
std::string text(const String& s) { return std::string(s.getBuffer(), size_t(s.getLength())); }

// Error code and message of a call, or 0 and "" when it does not throw.
std::pair<int32_t, std::string> failure(const std::function<void()>& f) {
  // Only Orvane Exception is caught. Any other exception type escapes and fails the calling test
  // through gtest.
  try {
    f();
  } catch (const Exception& e) {
    return {e.getErrorCode(), e.what()};
  }
  return {0, ""};
}

// A page: INFO, Sjbz (data), FGbz, Sjbz (data), Sjbz (no data), BG44.
AutoPtr<ChunkCollection> samplePage() {
  // The find cases use these child indices: 0 INFO, 1 Sjbz, 2 FGbz, 3 Sjbz, 4 Sjbz without
  // payload, 5 BG44.
  AutoPtr<ChunkCollection> page = ChunkCollection::create(S("DJVU"));
  ChunkArray& kids = page->getChildren();
  kids.add(leaf("INFO", "0123456789"));
  kids.add(leaf("Sjbz", "a"));
  kids.add(leaf("FGbz", "b"));
  kids.add(leaf("Sjbz", "c"));
  kids.add(leaf("Sjbz", nullptr));
  kids.add(leaf("BG44", "d"));
  return page;
}

// Used as a visit callback. It appends the chunk's id to the vector passed as user data and
// returns the count so far, so after a full walk the last return equals the number of nodes seen.
int recordId(void* user, Chunk* chunk) {
  static_cast<std::vector<std::string>*>(user)->push_back(text(chunk->getId()));
  return int(static_cast<std::vector<std::string>*>(user)->size());
}

// A provider whose record for the empty user holds "EditProp" "Yes" when `editProp`, else
// "Print" only; with no record at all when `record` is false.
class TestProvider final : public SecurityProvider {
 public:
  // The user record only ever gets one permission, so with editProp false the record exists but
  // lacks "EditProp". The document property set stays empty.
  TestProvider(bool enforced, bool editProp, bool record = true)
      : enforced_(enforced), record_(record), props_(PropertySet::create()), user_(PropertySet::create()) {
    user_->set(S(editProp ? "EditProp" : "Print"), S("Yes"));
  }
  bool isEnforced() override { return enforced_; }
  PropertySet* getDocumentProperties() override { return props_.get(); }
  // Answers only the empty user name, and only when a record was asked for. Any other name gets
  // null, as does every name when record is false.
  PropertySet* getUserPermissions(const String& user) override {
    return record_ && user.isEmpty() ? user_.get() : nullptr;
  }
  // Cipher streams and security info play no part in these checks, so both return empty pointers.
  AutoPtr<Stream> createCipherStream(Storage*, uint32_t) override { return AutoPtr<Stream>(); }
  AutoPtr<Chunk> getSecurityInfo() override { return AutoPtr<Chunk>(); }

 private:
  bool enforced_, record_;
  AutoPtr<PropertySet> props_, user_;
};

}  // namespace

TEST(ChunkTree, FindWalksTheChildrenAfterTheStart) {
  AutoPtr<ChunkCollection> page = samplePage();
  struct Case {
    const char* name;
    const char* id;
    const char* id2;
    int32_t start;
    bool onlyWithData;
    int32_t want;
  };
  // The start index is exclusive and the search begins at start + 1. So -1 scans from index 0, and
  // start 1 skips the first Sjbz and lands on index 3. A start below -1 or past the end gives -1
  // rather than an error.
  const Case cases[] = {
      {"first Sjbz from -1", "Sjbz", "", -1, false, 1},
      {"next Sjbz after the first", "Sjbz", "", 1, false, 3},
      {"Sjbz without data after the second", "Sjbz", "", 3, false, 4},
      {"only with data skips the empty Sjbz", "Sjbz", "", 3, true, -1},
      {"after the last", "Sjbz", "", 4, false, -1},
      {"start -2 finds nothing", "Sjbz", "", -2, false, -1},
      {"start far past the end", "Sjbz", "", 100, false, -1},
      {"second name", "FGbz", "BG44", 2, false, 5},
      {"either name, first wins", "BG44", "FGbz", -1, false, 2},
      {"no such id", "TXTz", "", -1, false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page->find(S(c.id), S(c.id2), c.start, c.onlyWithData), c.want) << c.name;
    // The single-name overload is checked only for cases without a second id, and it must agree
    // with the two-name form.
    if (!*c.id2) {
      EXPECT_EQ(page->find(S(c.id), c.start, c.onlyWithData), c.want) << c.name << " (one name)";
    }
  }
  // hasData is false while any child lacks a payload. Removing index 4, the Sjbz without data,
  // makes it true, and a collection with no children also reports true.
  EXPECT_FALSE(page->hasData()) << "one child has no payload";
  page->getChildren().remove(4);
  EXPECT_TRUE(page->hasData());
  EXPECT_TRUE(ChunkCollection::create(S("DJVI"))->hasData()) << "no children";
}

TEST(ChunkTree, OperationsANodeKindDoesNotHaveThrow) {
  AutoPtr<Chunk> info = leaf("INFO", "x");
  AutoPtr<ChunkCollection> page = ChunkCollection::create(S("DJVU"));
  AutoPtr<TestProvider> provider(new TestProvider(false, false));
  // Each case pairs a call with the error code and a substring the message must contain. Leaf-only
  // operations on a collection give errNotPermitted, while collection-only ones on a leaf give
  // errOperationFailed. Removing index 0 from an empty child array gives errInvalidParam.
  const struct {
    const char* name;
    std::function<void()> call;
    int32_t code;
    const char* message;
  } cases[] = {
      {"leaf getChildren", [&] { info->getChildren(); }, errOperationFailed, "Not a collection chunk!"},
      {"leaf find", [&] { info->find(S("INFO"), -1, false); }, errOperationFailed, "Not a collection chunk!"},
      {"collection getData", [&] { page->getData(); }, errNotPermitted, "Cannot get data from collection chunk!"},
      {"collection setData", [&] { page->setData(nullptr); }, errNotPermitted, "Cannot set data to collection chunk!"},
      {"leaf setSecurityProvider", [&] { info->setSecurityProvider(provider.get()); }, errOperationFailed,
       "Only collection chunk can have SecurityProvider!"},
      {"removing past the children", [&] { page->getChildren().remove(0); }, errInvalidParam,
       "The range to remove is out of the array!"},
  };
  for (const auto& c : cases) {
    // When nothing throws, failure returns an empty message, so the substring check fails too and
    // reports the missing throw next to the code.
    const auto [code, message] = failure(c.call);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
  }
}

TEST(ChunkTree, RedirectorAnswersForItsFinalTarget) {
  AutoPtr<ChunkCollection> dict = ChunkCollection::create(S("DJVI"));
  dict->getChildren().add(leaf("Djbz", "shapes"));
  dict->setName(S("dict0001.iff"));
  AutoPtr<ChunkRedirector> first = ChunkRedirector::create(dict.get());
  // Creating a redirector to a redirector collapses the chain: second's target is dict itself, not
  // first.
  AutoPtr<ChunkRedirector> second = ChunkRedirector::create(first.get());
  EXPECT_EQ(second->getTarget().get(), static_cast<Chunk*>(dict.get()));
  EXPECT_TRUE(second->isRedirector());
  EXPECT_TRUE(second->isCollection());
  EXPECT_EQ(text(second->getId()), "DJVI");
  // Collection calls are forwarded to the final target, so this is the target's own children
  // array.
  EXPECT_EQ(&second->getChildren(), &dict->getChildren());
  EXPECT_EQ(second->find(S("Djbz"), -1, false), 0);
  EXPECT_EQ(second->resolve(), static_cast<Chunk*>(dict.get()));
  // The component name comes from the name set on dict above.
  EXPECT_EQ(text(second->getComponentName()), "dict0001.iff");
  // The include name belongs only to the redirector it is set on: first stays empty and dict's own
  // name is untouched.
  second->setIncludeName(S("shared.iff"));
  EXPECT_EQ(text(second->getIncludeName()), "shared.iff");
  EXPECT_EQ(text(first->getIncludeName()), "");
  EXPECT_EQ(text(dict->getName()), "dict0001.iff");

  AutoPtr<Chunk> sjbz = leaf("Sjbz", "bits");
  AutoPtr<ChunkRedirector> toLeaf = ChunkRedirector::create(sjbz.get());
  // For a leaf target the data pointer is forwarded as is, and isCollection reports the target's
  // kind.
  EXPECT_EQ(toLeaf->getData(), sjbz->getData());
  EXPECT_FALSE(toLeaf->isCollection());

  // find through a redirector whose target lacks data returns -1 without searching.
  dict->getChildren().add(leaf("Djbz", nullptr));
  EXPECT_EQ(second->find(S("Djbz"), -1, false), -1);
  // Searching dict directly still finds index 0, since onlyWithData is false and the payload-less
  // child does not matter here.
  EXPECT_EQ(dict->find(S("Djbz"), -1, false), 0);
}

TEST(ChunkTree, SetTargetCollapsesChainsAndRefusesNull) {
  AutoPtr<Chunk> a = leaf("Djbz", "a");
  AutoPtr<Chunk> b = leaf("ANTz", "b");
  AutoPtr<ChunkRedirector> toB = ChunkRedirector::create(b.get());
  struct Case {
    const char* name;
    // The target is computed from the redirector under test so that a case can hand setTarget the
    // redirector itself.
    std::function<Chunk*(ChunkRedirector*)> target;
    bool refused;
    Chunk* want;
  };
  const Case cases[] = {
      {"another redirector: its target", [&](ChunkRedirector*) { return toB.get(); }, false, b.get()},
      {"the redirector itself: its own target stays", [](ChunkRedirector* self) { return self; }, false, a.get()},
      {"null: refused, the old target stays", [](ChunkRedirector*) { return nullptr; }, true, a.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh redirector to a, so a refused call can be checked by a still
    // being the target.
    AutoPtr<ChunkRedirector> r = ChunkRedirector::create(a.get());
    // In the self case setTarget receives r. The chain collapse takes r's own target, a, so the
    // stored target stays a and is never a redirector.
    const auto [code, message] = failure([&] { r->setTarget(c.target(r.get())); });
    EXPECT_EQ(code, c.refused ? errInvalidParam : 0) << message;
    EXPECT_EQ(r->getTarget().get(), c.want);
    EXPECT_FALSE(r->getTarget()->isRedirector());
    // Forwarded calls return.
    EXPECT_EQ(r->getId(), c.want->getId());
    EXPECT_TRUE(r->hasData());
    std::vector<std::string> seen;
    // Visiting through a redirector walks only the target. That is one callback with the target's
    // id, so the count returned is 1.
    EXPECT_EQ(r->visit(recordId, &seen), 1);
    EXPECT_EQ(seen, std::vector<std::string>{text(c.want->getId())});
  }
  // A null target is refused at creation as well, with the same code setTarget uses.
  EXPECT_EQ(failure([] { ChunkRedirector::create(nullptr); }).first, errInvalidParam);
}

TEST(ChunkTree, VisitGoesChildrenFirst) {
  AutoPtr<ChunkCollection> doc = ChunkCollection::create(S("DJVM"));
  AutoPtr<ChunkCollection> page = samplePage();
  doc->getChildren().add(AutoPtr<Chunk>(page.get()));
  doc->getChildren().add(leaf("NAVM", "n"));
  std::vector<std::string> seen;
  // The walk is post-order: each collection is reported after all its children. So DJVU follows
  // its six children and DJVM comes last, and 6 children plus DJVU, NAVM and DJVM gives 9.
  EXPECT_EQ(doc->visit(recordId, &seen), 9);
  EXPECT_EQ(seen, (std::vector<std::string>{"INFO", "Sjbz", "FGbz", "Sjbz", "Sjbz", "BG44", "DJVU", "NAVM", "DJVM"}));
  // With a null callback, visit returns 0 even for a tree that has nodes.
  EXPECT_EQ(ChunkCollection::create(S("DJVU"))->visit(nullptr, nullptr), 0);
  EXPECT_EQ(doc->visit(nullptr, nullptr), 0);
}

// "p" + an upper-case version-4 GUID text + ".iff": pXXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX.iff
bool isGuidComponentName(const std::string& n) {
  // In the shape, H marks an upper-case hex digit and V one of 8, 9, A, B. Every other character
  // must match exactly. The length check (41 characters) runs first, so the loop never indexes
  // past shape.
  const std::string shape = "pHHHHHHHH-HHHH-4HHH-VHHH-HHHHHHHHHHHH.iff";
  if (n.size() != shape.size()) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    const char c = n[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    // Lower-case hex digits fail here, since only 0-9 and A-F count as hex.
    if (shape[i] == 'H' ? !hex : shape[i] == 'V' ? !(c == '8' || c == '9' || c == 'A' || c == 'B') : c != shape[i]) return false;
  }
  return true;
}

TEST(ChunkTree, ComponentNamesAreVersion4GuidNames) {
  AutoPtr<ChunkCollection> a = ChunkCollection::create(S("DJVU"));
  AutoPtr<ChunkCollection> b = ChunkCollection::create(S("DJVU"));
  // A collection with no name set gets a generated one. Repeated calls return the same text, and
  // another collection gets a different one.
  const std::string name = text(a->getComponentName());
  EXPECT_TRUE(isGuidComponentName(name)) << name;
  EXPECT_EQ(text(a->getComponentName()), name) << "stable";
  EXPECT_NE(text(b->getComponentName()), name) << "fresh per collection";
  // An empty name is stored as given, but getComponentName then generates a fresh GUID name that
  // differs from the first one.
  a->setName(String());
  EXPECT_EQ(text(a->getName()), "") << "stored unchanged";
  const std::string renamed = text(a->getComponentName());
  EXPECT_TRUE(isGuidComponentName(renamed)) << renamed;
  EXPECT_NE(renamed, name);
  // A leaf has only the empty string as its component name.
  EXPECT_EQ(text(leaf("INFO", "x")->getComponentName()), "");
}

TEST(ChunkTree, FactoriesRefuseIdsThatAreNotFourPrintableBytes) {
  // Every factory must refuse each of these ids: wrong length, a zero byte, or bytes outside
  // printable ASCII. The UTF-8 case is four bytes long yet refused, because its first two bytes
  // are not printable.
  const std::pair<const char*, String> ids[] = {
      {"empty", String()},
      {"three bytes", S("abc")},
      {"five bytes", S("ABCDE")},
      {"an embedded NUL", String(Utf8Str("AB\0D"), 4)},
      {"a two-byte letter and two bytes", S("\xC3\xA9" "ab")},
      {"a control byte", S("AB\tD")},
  };
  const std::pair<const char*, std::function<void(const String&)>> factories[] = {
      {"Chunk::create", [](const String& id) { Chunk::create(id); }},
      {"ChunkEncoded::create", [](const String& id) { ChunkEncoded::create(id); }},
      {"ChunkCollection::create", [](const String& id) { ChunkCollection::create(id); }},
      {"Chunk::createFromStream", [](const String& id) {
         // A two-byte source is enough for the accepted id to succeed through this factory too.
         AutoPtr<MemoryStorage> src = MemoryStorage::create("xy", 2);
         Chunk::createFromStream(id, src.get());
       }},
  };
  for (const auto& [factory, make] : factories) {
    for (const auto& [name, id] : ids) {
      EXPECT_EQ(failure([&] { make(id); }).first, errInvalidParam) << factory << ", " << name;
    }
    // "AT&T" is four printable bytes, ampersand included, and every factory accepts it.
    EXPECT_EQ(failure([&] { make(S("AT&T")); }).first, 0) << factory << " takes four printable bytes";
  }
}

TEST(ChunkTree, PayloadStorageCloneAndCompact) {
  AutoPtr<MemoryStorage> src = MemoryStorage::create("payload bytes", 13);
  AutoPtr<Chunk> c = Chunk::createFromStream(S("ANTa"), src.get());
  Data* data = c->getData();
  ASSERT_NE(data, nullptr);
  // For this payload, getStorage(false) yields nothing. getStorage(true) gives a fresh storage at
  // position 0 that reads all 13 bytes and then reports end of file.
  EXPECT_FALSE(data->getStorage(false));
  AutoPtr<Storage> copy = data->getStorage(true);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->getPos(), 0u);
  char back[13];
  EXPECT_EQ(copy->readBytes(back, 13, true), 13u);
  EXPECT_EQ(std::string(back, 13), "payload bytes");
  EXPECT_TRUE(copy->isEof());

  MemoryData* mem = dynamic_cast<MemoryData*>(data);
  ASSERT_NE(mem, nullptr);
  EXPECT_GT(mem->getArray().getCapacity(), 13u) << "the writer grew the array in large steps";
  // clone(true) trims the copy's capacity to the 13 used bytes, and clone(false) keeps the
  // source's larger capacity. compact on the chunk trims the very payload object mem points at.
  AutoPtr<Data> exact = data->clone(true);
  EXPECT_EQ(dynamic_cast<MemoryData*>(exact.get())->getArray().getCapacity(), 13u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(exact->getBuffer()), exact->getSize()), "payload bytes");
  AutoPtr<Data> loose = data->clone(false);
  EXPECT_EQ(dynamic_cast<MemoryData*>(loose.get())->getArray().getCapacity(), mem->getArray().getCapacity());
  c->compact();
  EXPECT_EQ(mem->getArray().getCapacity(), 13u);

  AutoPtr<MemoryData> empty = MemoryData::create();
  // Compacting an array of size 0 releases its buffer completely, leaving capacity 0 and a null
  // buffer.
  empty->getArray().setSize(0, 100);
  empty->compact();
  EXPECT_EQ(empty->getArray().getCapacity(), 0u);
  EXPECT_EQ(empty->getArray().getBuffer(), nullptr);
}

TEST(ChunkTree, WriterKeepsItsDataAlive) {
  AutoPtr<MemoryData> data = MemoryData::create();
  AutoPtr<MemoryStorage> writer = MemoryData::openWriter(data.get());
  MemoryData* raw = data.get();
  data = nullptr;  // the caller lets go first; under ASan a freed array would show here
  // The writer keeps its own reference, so writing after the caller released data still lands in a
  // live array reachable through raw.
  writer->writeBytes("abc", 3);
  EXPECT_EQ(raw->getSize(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getBuffer()), 3), "abc");
  AutoPtr<Chunk> c = Chunk::create(S("TXTa"));
  // Attaching raw gives the chunk a reference before the writer, the only other owner, is
  // released. The payload then lives on through the chunk alone.
  c->setData(raw);
  writer = nullptr;
  EXPECT_EQ(c->getData()->getSize(), 3u);
}

TEST(ChunkTree, ProviderGuardNeedsEditPropOfAnEnforcedProvider) {
  AutoPtr<TestProvider> open(new TestProvider(false, false));
  AutoPtr<TestProvider> locked(new TestProvider(true, false));
  AutoPtr<TestProvider> editable(new TestProvider(true, true));
  AutoPtr<TestProvider> noRecord(new TestProvider(true, true, false));
  AutoPtr<ChunkCollection> doc = ChunkCollection::create(S("DJVM"));
  doc->setSecurityProvider(open.get());
  doc->setSecurityProvider(locked.get());  // the unenforced one allows it
  EXPECT_EQ(doc->getSecurityProvider(), locked.get());
  // locked is enforced and its user record lacks EditProp, so replacing it, even with null, fails
  // with errNoPermission and locked stays installed.
  const auto [code, message] = failure([&] { doc->setSecurityProvider(nullptr); });
  EXPECT_EQ(code, errNoPermission);
  EXPECT_NE(message.find("Could not set setSecurityProvider."), std::string::npos);
  EXPECT_EQ(doc->getSecurityProvider(), locked.get()) << "kept";

  AutoPtr<ChunkCollection> doc2 = ChunkCollection::create(S("DJVM"));
  // editable's record holds EditProp, so it may be replaced by null.
  doc2->setSecurityProvider(editable.get());
  doc2->setSecurityProvider(nullptr);
  EXPECT_EQ(doc2->getSecurityProvider(), nullptr);
  // A leaf answers null here rather than throwing as setSecurityProvider does.
  EXPECT_EQ(leaf("INFO", "x")->getSecurityProvider(), nullptr);

  AutoPtr<ChunkCollection> doc3 = ChunkCollection::create(S("DJVM"));
  // Installing noRecord succeeds because doc3 had no provider. Replacing it fails because no
  // record exists for the empty user, even though editProp was set.
  doc3->setSecurityProvider(noRecord.get());
  EXPECT_EQ(failure([&] { doc3->setSecurityProvider(open.get()); }).first, errNoPermission) << "no record";
}
