// The in-memory document tree: leaf chunks with payloads, collections (FORMs), redirectors to
// shared chunks, memory payloads, and the locator that opens component files.
#pragma once

#include <cstdint>
#include <map>

#include "orv_autoptr.h"
#include "orv_memory.h"
#include "orv_stream.h"
#include "orv_string.h"

namespace Orvane::DjVu {

class Chunk;
class SecurityProvider;
struct PageInfo;

using ChunkArray = SimpleArray<AutoPtr<Chunk>>;
// Called for every node of a walk with the caller's value; children come before their parent.
typedef int (*ChunkVisitCallback)(void* user, Chunk* chunk);
// Component renames of canonicalize: old name → new name.
using RenameMap = std::map<String, String, String::Less>;
// Proposes a new name for `oldName`, carried by `chunk`, at trial 0, 1, 2, ... of canonicalize.
typedef String (*RenameCallback)(void* user, const String& oldName, Chunk* chunk, uint32_t trial);

// A chunk payload: bytes with a size, shared by reference count.
class Data : public Referable, public Lockable {
 public:
  ~Data() override = default;
  virtual const uint8_t* getBuffer() = 0;
  virtual uint32_t getSize() = 0;
  // A storage holding a copy of the bytes at position 0 when `copyAllowed`, else null.
  virtual AutoPtr<Storage> getStorage(bool copyAllowed) = 0;
  // Called by a leaf's visit before the callback.
  virtual void prepareVisit() = 0;
  // A new payload with the same bytes; with `exactSize` its capacity equals its size.
  virtual AutoPtr<Data> clone(bool exactSize) = 0;
  // Gives back spare capacity (frees the memory of an empty payload).
  virtual void compact() = 0;
};

// The payload over a byte array in memory.
class MemoryData : public Data {
 public:
  static AutoPtr<MemoryData> create();
  // A storage that writes into the data's own array: what is written becomes the payload. The
  // writer keeps the data alive; release it before reading the payload.
  static AutoPtr<MemoryStorage> openWriter(MemoryData* data);
  // The byte array holding the payload.
  virtual ByteArray& getArray() = 0;
};

// A node of the document tree. Operations a node kind does not support throw (see each kind).
// A chunk id is exactly four printable ASCII bytes; every factory refuses any other id with
// errInvalidParam.
class Chunk : public Referable, public Lockable {
 public:
  ~Chunk() override = default;

  virtual String getId() = 0;
  // The payload (no new reference) or null; collections throw errNotPermitted.
  virtual Data* getData() = 0;
  // Replaces the payload; collections throw errNotPermitted.
  virtual void setData(Data* data) = 0;
  // The children in document order; leaves throw errOperationFailed "Not a collection chunk!".
  virtual ChunkArray& getChildren() = 0;
  virtual const ChunkArray& getChildren() const = 0;
  // Index of the first child after `start` whose id is `name` or `name2`, skipping children
  // without data when `onlyWithData`; -1 when none. Start -1 searches from the first child.
  virtual int32_t find(const String& name, const String& name2, int32_t start, bool onlyWithData) = 0;
  virtual int32_t find(const String& name, int32_t start, bool onlyWithData) = 0;
  virtual bool isRedirector() = 0;
  // A leaf has data when a payload is set; a collection when all its children have.
  virtual bool hasData() = 0;
  virtual bool isCollection() = 0;
  // Walks the subtree, children first; returns the callback's result for this node (or, with a
  // null callback, the last child's result, 0 without children).
  virtual int32_t visit(ChunkVisitCallback callback, void* user) = 0;
  // Renames the components of a "DJVM" document so that no name clashes with a name of `reserved`
  // (a tree whose collection names and include names count as taken) or occurs twice; empty names
  // are not looked at. The document's shared "DJVI" children are removed (shared components are
  // reached through redirectors). Each renamed name is recorded in `map` (null: a map of the
  // call's own; entries already in it rename their names too), proposed by `callback` when given,
  // else "<base>-<n><extension>". With `rewriteLinks`, bookmark links and the urls of the pages'
  // map areas that name a renamed component follow: a changed outline is written anew, a changed
  // annotation keeps its text byte for byte but those urls and becomes "ANTz". Everything is
  // checked before anything changes: a null reserved tree throws errInvalidParam, a broken
  // outline or annotation its decoding error, a callback that finds no name errOperationFailed,
  // and the document and map are then unchanged. Leaves and other collections do nothing; a
  // redirector canonicalizes its target.
  virtual void canonicalize(Chunk* reserved, RenameMap* map, bool rewriteLinks, RenameCallback callback,
                            void* user) {
    (void)reserved, (void)map, (void)rewriteLinks, (void)callback, (void)user;
  }
  // Gives back spare memory of the subtree.
  virtual void compact() = 0;
  // Collections only (leaves throw errOperationFailed); replacing an enforced provider needs its
  // EditProp right (else errNoPermission "Could not set setSecurityProvider.").
  virtual void setSecurityProvider(SecurityProvider* provider) = 0;
  virtual SecurityProvider* getSecurityProvider() = 0;
  // The chunk a redirector stands for; itself for other kinds.
  virtual Chunk* resolve() = 0;
  // The component file name of a collection, generated when none is stored; empty for leaves.
  virtual String getComponentName() = 0;

  // A leaf with the given id and no payload.
  static AutoPtr<Chunk> create(const String& id);
  // A leaf whose payload is a copy of `source` up to its end.
  static AutoPtr<Chunk> createFromStream(const String& id, Stream* source);
  // Reads the INFO fields of a page's "INFO" leaf; a leaf without payload reads as an empty one.
  static void getPageInfo(Chunk* chunk, PageInfo& info);
};

// Marks leaves whose payload a codec encodes; behaves as a plain leaf.
class ChunkEncoded {
 public:
  virtual ~ChunkEncoded() = default;
  static AutoPtr<Chunk> create(const String& id);
};

// Access to the component file name of a collection, as stored.
class Nameable {
 public:
  virtual ~Nameable() = default;
  virtual String getName() = 0;
  virtual void setName(const String& name) = 0;
};

// A FORM: "DJVM", "DJVU", "DJVI" or "THUM" with its ordered children.
class ChunkCollection : public Chunk, public Nameable {
 public:
  // An empty collection with a fresh component name "p<GUID>.iff".
  static AutoPtr<ChunkCollection> create(const String& id);
};

// A node that stands for a chunk held elsewhere and answers for it. Its target is never itself a
// redirector: a redirector given as target is replaced by that redirector's target.
class ChunkRedirector : public Chunk {
 public:
  virtual AutoPtr<Chunk> getTarget() const = 0;
  // A null target throws errInvalidParam and keeps the old target.
  virtual void setTarget(Chunk* target) = 0;
  virtual String getIncludeName() = 0;
  virtual void setIncludeName(const String& name) = 0;

  // A null target throws errInvalidParam.
  static AutoPtr<ChunkRedirector> create(Chunk* target);
};

// Opens the component files of an indirect document.
class StorageLocator : public Referable {
 public:
  // A writable storage for the component `name`, created or truncated.
  virtual AutoPtr<Storage> openStorage(const String& name) = 0;
  // A locator for the directory of `path` (up to its last '/'; the current one when it has none).
  // The directory is opened at once; failure throws the errno form.
  static AutoPtr<StorageLocator> create(const String& path);
};

}  // namespace Orvane::DjVu
