// Multi-page writer: plans every component and its name, checks names and limits, then writes
// the components, the DIRM directory and the bookmarks as a bundled or an indirect document.
#include "blocksortcoder/bzz.h"
#include "chunkmanager/chunk.h"
#include "chunkmanager/dirm_enc.h"
#include "chunkmanager/iff_serialize_impl.h"
#include "chunkmanager/iff_write.h"
#include "orv_diskstorage.h"
#include "orv_error.h"
#include "orv_guid.h"

using Orvane::AutoPtr;
using Orvane::SimpleArray;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::ChunkCollection;
using Orvane::DjVu::ChunkRedirector;

namespace _Orv_Internal_NS_ {

namespace {

// The "DJVM" child a component belongs to, for the progress reports; none for the security
// component that precedes every child.
constexpr uint32_t kNoChild = UINT32_MAX;

bool isId(const String& id, const char* text) { return id == String(Utf8Str(text)); }

// One component to write, planned before anything is written.
struct Component {
  String name;
  AutoPtr<Chunk> chunk;
  uint8_t type = kComponentInclude;
  bool secured = true;        // written with the document's security context, when there is one
  uint32_t child = kNoChild;  // index of the "DJVM" child it is written for
};

uint8_t componentType(Chunk* chunk) {
  if (!chunk->isCollection()) return kComponentInclude;
  const String id = chunk->getId();
  if (isId(id, "DJVU")) return kComponentPage;
  if (isId(id, "THUM")) return kComponentThumbnails;
  if (isId(id, "DJVI")) {
    const Orvane::DjVu::ChunkArray& children = chunk->getChildren();
    if (children.getSize() == 1) {
      const String inner = children[0]->getId();
      if (isId(inner, "ANTz") || isId(inner, "ANTa")) return kComponentAnnotation;
      if (isId(inner, "SINF")) return kComponentSecurity;
    }
  }
  return kComponentInclude;
}

// Appends the leaf targets of the redirectors below `chunk` that are named for the first time,
// so names follow the document order of first reference.
void collectRedirectors(Chunk* chunk, SimpleArray<AutoPtr<Chunk>>& targets, InclMap& table) {
  if (chunk->isCollection()) {
    for (const AutoPtr<Chunk>& child : chunk->getChildren()) collectRedirectors(child.get(), targets, table);
    return;
  }
  auto* redirector = dynamic_cast<ChunkRedirector*>(chunk);
  if (!redirector) return;
  bool newlyNamed = false;
  table.getIncludeName(chunk, &newlyNamed);
  if (newlyNamed) targets.add(redirector->getTarget());
}

AutoPtr<Chunk> wrapInDjvi(Chunk* target) {
  AutoPtr<ChunkCollection> djvi = ChunkCollection::create(String(Utf8Str("DJVI")));
  djvi->getChildren().add(AutoPtr<Chunk>(target));
  return djvi;
}

// The component name of a collection as stored (an emptied name stays empty and is refused).
String collectionName(Chunk* collection) {
  auto* nameable = dynamic_cast<Orvane::DjVu::Nameable*>(collection->resolve());
  return nameable ? nameable->getName() : collection->getComponentName();
}

// The components in writing order: the security information, then for every child of the
// "DJVM" the includes it names first and the child itself. Bookmarks ("NAVM" leaves, wherever
// they stand) go to `bookmarks` instead.
void planComponents(Chunk* djvm, InclMap& table, Security* security, SimpleArray<Component>& plan,
                    SimpleArray<AutoPtr<Chunk>>& bookmarks) {
  if (security) {
    Component c;
    c.name = security->includeName;
    c.chunk = wrapInDjvi(security->info.get());
    c.type = kComponentSecurity;
    c.secured = false;  // readers need it in clear, and it has no INCL of its own
    plan.add(c);
  }
  const Orvane::DjVu::ChunkArray& children = djvm->getChildren();
  for (uint32_t i = 0; i < children.getSize(); ++i) {
    Chunk* child = children[i].get();
    const bool collection = child->isCollection();
    const String id = child->getId();
    if (collection && isId(id, "DJVI")) continue;  // shared components are written as includes only
    if (!collection && isId(id, "NAVM")) {
      bookmarks.add(children[i]);
      continue;
    }
    Component c;
    c.child = i;
    if (collection) {
      SimpleArray<AutoPtr<Chunk>> targets;
      collectRedirectors(child, targets, table);
      for (const AutoPtr<Chunk>& target : targets) {
        Orvane::DjVu::Data* data = target->getData();
        if (!data || data->getSize() == 0) continue;  // nothing to include, and no INCL names it
        Component include;
        include.name = table.getIncludeName(target.get());
        include.chunk = wrapInDjvi(target.get());
        include.type = componentType(include.chunk.get());
        include.child = i;
        plan.add(include);
      }
      c.name = collectionName(child);
      c.chunk = children[i];
    } else {
      c.name = Orvane::Guid(true).toString() + String(Utf8Str(".iff"));
      c.chunk = child->resolve();  // a leaf component is its own bytes, never an INCL
    }
    c.type = componentType(c.chunk.get());
    plan.add(c);
  }
}

AutoPtr<Orvane::Storage> openComponentStorage(Orvane::DjVu::StorageLocator* locator, const String& name, bool secured) {
  AutoPtr<Orvane::Storage> storage = locator->openStorage(name);
  storage->writeBytes(secured ? "ZEPH" : "AT&T", 4);
  return storage;
}

void copyAll(Orvane::Storage* output, Orvane::Storage* source) {
  source->setPos(0);
  const uint64_t size = source->getSize();
  const size_t copied = output->writeFrom(source, kSerializeCopyBlock, nullptr, nullptr);
  if (copied != size) {
    ORV_THROW(kSerializeFunction, Orvane::errReadFailed,
              String::format("Copied %llu of %llu bytes!", static_cast<unsigned long long>(copied),
                             static_cast<unsigned long long>(size)));
  }
}

}  // namespace

String InclMap::getIncludeName(Chunk* chunk, bool* newlyNamed) {
  auto* redirector = dynamic_cast<ChunkRedirector*>(chunk);
  AutoPtr<Chunk> key = redirector ? redirector->getTarget() : AutoPtr<Chunk>(chunk);
  const auto it = names_.find(key.get());
  if (it != names_.end()) {
    if (newlyNamed) *newlyNamed = false;
    return it->second;
  }
  String name = redirector ? redirector->getIncludeName() : String();
  if (name.isEmpty()) name = namer_.next(key->getId());
  names_.emplace(key.get(), name);
  if (newlyNamed) *newlyNamed = true;
  return name;
}

void writeMultipageDjVu(Orvane::Storage* output, Orvane::DjVu::StorageLocator* locator, Chunk* djvm,
                        Orvane::ProgressCallback progress, void* user, bool indirect, InclMap& table,
                        Security* security) {
  // Both size fields are patched at absolute positions 8 and 20.
  if (output->getPos() != 0 || output->getSize() != 0) {
    ORV_THROW(kSerializeFunction, Orvane::errInvalidParam,
              "A multi-page document needs an empty storage at position 0!");
  }
  const String outputName = output->getName();
  const bool namedDiskFile = dynamic_cast<Orvane::DiskStorage*>(output) && !outputName.isEmpty();
  // Without a locator the components go beside the output, which must then be a named file: any
  // other storage would put them in the working folder.
  if (indirect && !locator && !namedDiskFile) {
    ORV_THROW(kSerializeFunction, Orvane::errInvalidParam,
              "An indirect document needs a StorageLocator or a named disk file as output!");
  }

  // Every component and its name, every rule checked before the first byte is written.
  SimpleArray<Component> plan;
  SimpleArray<AutoPtr<Chunk>> bookmarks;
  planComponents(djvm, table, security, plan, bookmarks);
  SimpleArray<String> names;
  for (const Component& c : plan) names.add(c.name);
  checkComponentNames(names, indirect, indirect ? Orvane::Path::getFileName(outputName) : String());

  AutoPtr<Orvane::DjVu::StorageLocator> ownLocator;
  AutoPtr<Orvane::Storage> components;  // bundled: every component, copied behind the directory
  if (indirect && !locator) {
    ownLocator = Orvane::DjVu::StorageLocator::create(outputName);
    locator = ownLocator.get();
  }
  // A bundled document's components wait in a nameless file: beside a named disk output, so that
  // writing it needs nothing outside the output's folder; else in $TMPDIR.
  if (!indirect) {
    components = Orvane::DiskStorage::createTemp(
        namedDiskFile ? Orvane::Path::getDirectory(Orvane::Path::getFullPath(outputName)) : String());
  }

  SimpleArray<DirectoryEntry> entries;
  entries.setSize(0, plan.getSize());
  // The directory alone puts the components at least this far: a component that would start past
  // the bundled limit is refused before the rest is written.
  const uint64_t minFirstPos = kDirmHeaderBytes + (indirect ? 0 : 4 * uint64_t(plan.getSize()));
  SimpleArray<DirectoryEntry> probe;
  probe.setSize(1);
  const uint32_t childCount = djvm->getChildren().getSize();
  uint32_t reported = 0;  // children announced to the progress callback
  for (const Component& c : plan) {
    for (; c.child != kNoChild && reported <= c.child; ++reported) reportProgress(progress, user, reported, childCount);
    Security* context = c.secured ? security : nullptr;
    DirectoryEntry e;
    e.name = c.name;
    e.type = c.type;
    if (indirect) {
      AutoPtr<Orvane::Storage> file = openComponentStorage(locator, c.name, context != nullptr);
      writeChunk(file.get(), c.chunk.get(), &table, context);
      file->flushBuffer();
    } else {
      probe[0].name = c.name;
      probe[0].offset = components->getPos() + (components->getPos() & 1);
      checkBundledLayout(probe, minFirstPos, 0);
      e.offset = writeChunk(components.get(), c.chunk.get(), &table, context);
      e.size = components->getPos() - e.offset;
    }
    entries.add(e);
  }
  for (; reported <= childCount; ++reported) reportProgress(progress, user, reported, childCount);

  // The compressed part of the directory and the bookmark part.
  AutoPtr<Orvane::MemoryStorage> compressed = Orvane::MemoryStorage::create();
  {
    AutoPtr<Orvane::DjVu::DeflateStream> bzz = Orvane::DjVu::DeflateStream::create(compressed.get());
    writeDirectoryTable(bzz.get(), entries, !indirect);
    bzz->flushBuffer();
  }
  AutoPtr<Orvane::MemoryStorage> navm = Orvane::MemoryStorage::create();
  for (const AutoPtr<Chunk>& b : bookmarks) writeChunk(navm.get(), b.get(), nullptr, nullptr);

  const uint32_t count = entries.getSize();
  const uint64_t componentBytes = indirect ? 0 : components->getSize();
  const uint64_t firstPos = getFirstComponentPos(count, !indirect, compressed->getSize(), navm->getSize());
  if (!indirect) checkBundledLayout(entries, firstPos, componentBytes);

  // The output: header, directory, bookmarks, components.
  output->writeBytes(security ? "ZEPHFORM****DJVMDIRM****" : "AT&TFORM****DJVMDIRM****", 24);
  const uint8_t head[3] = {indirect ? kDirmIndirect : kDirmBundled, uint8_t(count >> 8), uint8_t(count)};
  output->writeBytes(head, sizeof head);
  if (!indirect) {
    for (const DirectoryEntry& e : entries) Orvane::writeUInt32BE(output, uint32_t(firstPos + e.offset));
  }
  copyAll(output, compressed.get());
  patchChunkSize(16, output);
  if (navm->getSize()) {
    writePadByte(output);
    copyAll(output, navm.get());
  }
  if (componentBytes) {
    writePadByte(output);
    copyAll(output, components.get());
  }
  patchChunkSize(4, output);
}

}  // namespace _Orv_Internal_NS_
