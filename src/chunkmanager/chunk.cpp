// Leaf chunks, collections and redirectors of the document tree.
#include "chunkmanager/chunk.h"

#include "chunkmanager/canonical_names.h"
#include "chunkmanager/iff_write.h"
#include "security/djv_security.h"
#include "orv_guid.h"

namespace Orvane::DjVu {

namespace {

using _Orv_Internal_NS_::kChunkIdLength;

// The id is returned unchanged only if it has exactly kChunkIdLength bytes and each lies in 0x20
// to 0x7E. For example, a three-byte id or one holding a tab throws errInvalidParam.
String checkedId(const String& id, const char* function) {
  bool ok = id.getLength() == kChunkIdLength;
  for (int32_t i = 0; ok && i < kChunkIdLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(id.getBuffer()[i]);
    ok = c >= 0x20 && c < 0x7F;
  }
  if (!ok) ORV_THROW(function, errInvalidParam, "A chunk id is four printable ASCII characters");
  return id;
}

// Being noreturn lets the leaf overrides of getChildren and find end without a return statement.
[[noreturn]] void throwNotCollection(const char* function) {
  ORV_THROW(function, errOperationFailed, "Not a collection chunk!");
}

// Each call builds a new name from a fresh Guid, wrapped as "p" + guid + ".iff".
String newComponentName() {
  Guid guid(true);
  return String(Utf8Str("p")) + guid.toString() + String(Utf8Str(".iff"));
}

// A leaf chunk holds an id, an optional payload and its own mutex. Every collection operation
// throws errOperationFailed, and the leaf resolves to itself.
class ChunkImpl : public Chunk {
 public:
  explicit ChunkImpl(const String& id) : id_(id) {}

  String getId() override { return id_; }
  Data* getData() override { return data_.get(); }
  // A null payload clears the chunk: hasData then gives false, and visit and compact skip the
  // payload.
  void setData(Data* data) override { data_ = data; }
  ChunkArray& getChildren() override { throwNotCollection("Orvane::DjVu::ChunkImpl::getChildren"); }
  const ChunkArray& getChildren() const override { throwNotCollection("Orvane::DjVu::ChunkImpl::getChildren"); }
  int32_t find(const String&, const String&, int32_t, bool) override {
    throwNotCollection("Orvane::DjVu::ChunkImpl::find");
  }
  int32_t find(const String&, int32_t, bool) override { throwNotCollection("Orvane::DjVu::ChunkImpl::find"); }
  bool isRedirector() override { return false; }
  bool hasData() override { return bool(data_); }
  bool isCollection() override { return false; }
  // The payload is prepared before the callback sees the chunk. With no callback the result is 0.
  int32_t visit(ChunkVisitCallback callback, void* user) override {
    if (data_) data_->prepareVisit();
    return callback ? callback(user, this) : 0;
  }
  void compact() override {
    if (data_) data_->compact();
  }
  void setSecurityProvider(SecurityProvider*) override {
    ORV_THROW("Orvane::DjVu::ChunkImpl::setSecurityProvider", errOperationFailed,
              "Only collection chunk can have SecurityProvider!");
  }
  SecurityProvider* getSecurityProvider() override { return nullptr; }
  Chunk* resolve() override { return this; }
  String getComponentName() override { return String(); }
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 private:
  AutoPtr<Data> data_;
  String id_;
  Mutex mutex_;
};

// This chunk behaves exactly like a plain leaf. Deriving from ChunkEncoded only lets a cast tell
// these leaves apart from plain ones.
class ChunkEncodedImpl final : public ChunkImpl, public ChunkEncoded {
 public:
  using ChunkImpl::ChunkImpl;
};

class ChunkCollectionImpl final : public ChunkCollection {
 public:
  // Every collection starts with a freshly generated component name.
  explicit ChunkCollectionImpl(const String& id) : id_(id), name_(newComponentName()) {}

  String getId() override { return id_; }
  Data* getData() override {
    ORV_THROW("Orvane::DjVu::ChunkCollection::getData", errNotPermitted, "Cannot get data from collection chunk!");
  }
  void setData(Data*) override {
    ORV_THROW("Orvane::DjVu::ChunkCollection::setData", errNotPermitted, "Cannot set data to collection chunk!");
  }
  ChunkArray& getChildren() override { return children_; }
  const ChunkArray& getChildren() const override { return children_; }
  // Here `start` is the last index already examined, so start 2 searches from index 3. An empty
  // name2 means only `name` matches. With onlyWithData, children that report no data are skipped.
  int32_t find(const String& name, const String& name2, int32_t start, bool onlyWithData) override {
    if (!isCollection()) return -1;
    const uint32_t count = children_.getSize();
    // start + 1 compared as unsigned: -1 begins at the first child, -2 and less find nothing.
    for (uint32_t i = uint32_t(start) + 1; i < count; ++i) {
      Chunk* child = children_[i].get();
      if (onlyWithData && !child->hasData()) continue;
      const String id = child->getId();
      if (id == name || (!name2.isEmpty() && id == name2)) return int32_t(i);
    }
    return -1;
  }
  int32_t find(const String& name, int32_t start, bool onlyWithData) override {
    return find(name, String(), start, onlyWithData);
  }
  bool isRedirector() override { return false; }
  // An empty collection has data. Otherwise the answer is false as soon as any child, checked
  // recursively, lacks data.
  bool hasData() override {
    for (AutoPtr<Chunk>& child : children_) {
      if (!child->hasData()) return false;
    }
    return true;
  }
  bool isCollection() override { return true; }
  // Children are visited before the collection itself. Without a callback, the result is that of
  // the last child visited, or 0 when there are no children.
  int32_t visit(ChunkVisitCallback callback, void* user) override {
    int32_t result = 0;
    for (AutoPtr<Chunk>& child : children_) result = child->visit(callback, user);
    return callback ? callback(user, this) : result;
  }
  // Only a "DJVM" collection is canonicalized; a call on any other collection does nothing.
  void canonicalize(Chunk* reserved, RenameMap* map, bool rewriteLinks, RenameCallback callback,
                    void* user) override {
    if (id_ == String(Utf8Str("DJVM"))) {
      _Orv_Internal_NS_::canonicalizeDocument(this, reserved, map, rewriteLinks, callback, user);
    }
  }
  // An empty child list is freed, and a list with spare capacity is rebuilt with room for exactly
  // its children. Each child is then compacted in turn.
  void compact() override {
    const uint32_t count = children_.getSize();
    if (count == 0) {
      children_.free();
    } else if (children_.getCapacity() > count) {
      ChunkArray exact(0, count);
      for (AutoPtr<Chunk>& child : children_) exact.add(child);
      children_ = std::move(exact);
    }
    for (AutoPtr<Chunk>& child : children_) child->compact();
  }
  // Replacing a provider that is enforced requires privEditProp among that provider's permissions
  // for the empty user name. With no provider, or one not enforced, any provider, null included,
  // may be set.
  void setSecurityProvider(SecurityProvider* provider) override {
    if (provider_ && provider_->isEnforced() &&
        !_Orv_Internal_NS_::hasPrivilege(provider_->getUserPermissions(String()), privEditProp)) {
      ORV_THROW("Orvane::DjVu::ChunkCollection::setSecurityProvider", errNoPermission,
                "Could not set setSecurityProvider.");
    }
    provider_ = provider;
  }
  SecurityProvider* getSecurityProvider() override { return provider_.get(); }
  Chunk* resolve() override { return this; }
  // A name that was set empty is replaced with a fresh one here, whereas getName returns it empty.
  String getComponentName() override {
    if (name_.isEmpty()) name_ = newComponentName();
    return name_;
  }
  String getName() override { return name_; }
  void setName(const String& name) override { name_ = name; }
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

 private:
  String id_;
  ChunkArray children_;
  Mutex mutex_;
  String name_;
  AutoPtr<SecurityProvider> provider_;
};

// A redirector keeps only its own include name and forwards every other call to its target.
class ChunkRedirectorImpl final : public ChunkRedirector {
 public:
  explicit ChunkRedirectorImpl(Chunk* target) { setTarget(target); }

  AutoPtr<Chunk> getTarget() const override { return target_; }
  // Example: if R1 points at R2 and R2 points at C, a redirector given R1 points at C.
  void setTarget(Chunk* target) override {
    if (!target) ORV_THROW("Orvane::DjVu::ChunkRedirector::setTarget", errInvalidParam, "The target is null");
    // A redirector never points at a redirector: follow the chain to the chunk it stands for.
    // This redirector's own target is never a redirector, so the walk ends.
    while (target->isRedirector()) {
      ChunkRedirector* chain = dynamic_cast<ChunkRedirector*>(target);
      if (!chain) break;
      target = chain->getTarget().get();
    }
    target_ = target;
  }
  String getIncludeName() override { return includeName_; }
  void setIncludeName(const String& name) override { includeName_ = name; }

  // Target is never null, because both the constructor and setTarget refuse a null target.
  String getId() override { return target_->getId(); }
  Data* getData() override { return target_->getData(); }
  void setData(Data* data) override { target_->setData(data); }
  ChunkArray& getChildren() override { return target_->getChildren(); }
  const ChunkArray& getChildren() const override { return static_cast<const Chunk*>(target_.get())->getChildren(); }
  // A target without data yields -1 before it is searched at all.
  int32_t find(const String& name, const String& name2, int32_t start, bool onlyWithData) override {
    if (!target_->hasData()) return -1;
    return target_->find(name, name2, start, onlyWithData);
  }
  int32_t find(const String& name, int32_t start, bool onlyWithData) override {
    if (!target_->hasData()) return -1;
    return target_->find(name, start, onlyWithData);
  }
  bool isRedirector() override { return true; }
  bool hasData() override { return target_->hasData(); }
  bool isCollection() override { return target_->isCollection(); }
  // The callbacks receive the target and the chunks below it, never the redirector itself.
  int32_t visit(ChunkVisitCallback callback, void* user) override { return target_->visit(callback, user); }
  void canonicalize(Chunk* reserved, RenameMap* map, bool rewriteLinks, RenameCallback callback,
                    void* user) override {
    target_->canonicalize(reserved, map, rewriteLinks, callback, user);
  }
  void compact() override { target_->compact(); }
  void setSecurityProvider(SecurityProvider* provider) override { target_->setSecurityProvider(provider); }
  SecurityProvider* getSecurityProvider() override { return target_->getSecurityProvider(); }
  Chunk* resolve() override { return target_->resolve(); }
  String getComponentName() override { return target_->getComponentName(); }
  void lock() override { target_->lock(); }
  void unlock() override { target_->unlock(); }

 private:
  AutoPtr<Chunk> target_;
  String includeName_;
};

}  // namespace

AutoPtr<Chunk> Chunk::create(const String& id) {
  return AutoPtr<Chunk>(new ChunkImpl(checkedId(id, "Orvane::DjVu::Chunk::create")));
}

// The id is checked before the source, so a bad id with a null source reports the id. The writer
// is released at the end of the inner block, before the payload is attached to the chunk.
AutoPtr<Chunk> Chunk::createFromStream(const String& id, Stream* source) {
  AutoPtr<Chunk> chunk = create(id);
  if (!source) ORV_THROW("Orvane::DjVu::Chunk::createFromStream", errInvalidParam, "The source is null");
  AutoPtr<MemoryData> data = MemoryData::create();
  {
    // Payloads are copied in blocks of this size.
    constexpr size_t kCopyBlock = 1024;
    AutoPtr<MemoryStorage> writer = MemoryData::openWriter(data.get());
    writer->writeFrom(source, kCopyBlock, nullptr, nullptr);
  }
  chunk->setData(data.get());
  return chunk;
}

AutoPtr<Chunk> ChunkEncoded::create(const String& id) {
  return AutoPtr<Chunk>(new ChunkEncodedImpl(checkedId(id, "Orvane::DjVu::ChunkEncoded::create")));
}

AutoPtr<ChunkCollection> ChunkCollection::create(const String& id) {
  return AutoPtr<ChunkCollection>(new ChunkCollectionImpl(checkedId(id, "Orvane::DjVu::ChunkCollection::create")));
}

// A null target throws errInvalidParam from setTarget. No id is checked, because the id always
// comes from the target.
AutoPtr<ChunkRedirector> ChunkRedirector::create(Chunk* target) {
  return AutoPtr<ChunkRedirector>(new ChunkRedirectorImpl(target));
}

}  // namespace Orvane::DjVu
