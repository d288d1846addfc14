// IFF::serialize and the chunk writer: single-page files and bare chunks.
#include <memory>

#include "chunkmanager/chunk.h"
#include "chunkmanager/iff_serialize_impl.h"
#include "chunkmanager/iff_write.h"
#include "orv_error.h"
#include "security/djv_security.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::ChunkRedirector;
using Orvane::DjVu::Data;

namespace _Orv_Internal_NS_ {

namespace {

// Writes the payload's `size` bytes, from its storage when it offers one, else from its buffer.
void writePayload(Orvane::Stream* target, Data* data, uint32_t size) {
  // Nothing is written for a missing or empty payload; the chunk header written before already
  // carries a size of 0.
  if (!data || size == 0) return;
  // Asks for a storage without copying, so a payload that could only offer one by copying (an
  // in-memory payload returns none here) is written straight from its buffer.
  AutoPtr<Orvane::Storage> source = data->getStorage(false);
  if (!source) {
    target->writeBytes(data->getBuffer(), size);
    return;
  }
  // Rewinds the source so that the copy covers the payload from its first byte, whatever position
  // an earlier reader left.
  source->setPos(0);
  const size_t copied = target->writeFrom(source.get(), size, kSerializeCopyBlock, nullptr, nullptr);
  // A short copy throws errReadFailed instead of leaving a chunk whose size field promises more
  // bytes than follow.
  if (copied != size) {
    ORV_THROW(kSerializeFunction, Orvane::errReadFailed,
              String::format("A payload of %u bytes gave only %llu bytes!", size,
                             static_cast<unsigned long long>(copied)));
  }
}

}  // namespace

// The security information is named in the include table as soon as the context exists, so its
// name is given before any redirector target of the same call.
Security::Security(Orvane::DjVu::SecurityProvider* p, InclMap& table) : provider(p), info(p->getSecurityInfo()) {
  if (!info) {
    ORV_THROW(kSerializeFunction, Orvane::errInvalidParam, "The SecurityProvider gives no security information!");
  }
  includeName = table.getIncludeName(info.get());
}

bool containsRedirector(Chunk* chunk) {
  if (!chunk->isCollection()) return chunk->isRedirector();
  for (const AutoPtr<Chunk>& child : chunk->getChildren()) {
    if (containsRedirector(child.get())) return true;
  }
  return false;
}

uint64_t writeChunk(Orvane::Storage* storage, Chunk* chunk, InclMap* table, Security* security) {
  // The include branch applies only when a table is given and only to leaf redirectors; a
  // redirector to a collection is written in place like any collection.
  if (table && !chunk->isCollection() && chunk->isRedirector()) {
    // An include; a target without payload gives no component, so nothing refers to it.
    Data* data = chunk->getData();
    // A target without payload writes nothing, not even a pad byte, and the current position is
    // returned.
    if (!data || data->getSize() == 0) return storage->getPos();
    // The pad comes before the start is taken, so the returned offset is even and points at the
    // INCL header; writeInclChunk's own pad then finds an even position and adds nothing.
    writePadByte(storage);
    const uint64_t start = storage->getPos();
    writeInclChunk(table->getIncludeName(chunk), storage);
    return start;
  }
  writePadByte(storage);
  const uint64_t start = storage->getPos();
  if (chunk->isCollection()) {
    // A collection carrying its own provider must grant save permission before its FORM header is
    // written.
    if (Orvane::DjVu::SecurityProvider* own = chunk->getSecurityProvider()) {
      own->throwIfNoPermission(Orvane::DjVu::privSave, String());
    }
    // The four stars stand in for the size until patchChunkSize, after every child, writes the
    // real value at start + 4.
    storage->writeBytes("FORM****", 8);
    writeChunkId(storage, chunk->getId());
    if (security) {
      if (table) {
        writeInclChunk(security->includeName, storage);
      } else {
        // The SINF leaf is written with no security context, so it stays in clear and this nested
        // call does not add security information again.
        writeChunk(storage, security->info.get(), nullptr, nullptr);
      }
    }
    for (const AutoPtr<Chunk>& child : chunk->getChildren()) writeChunk(storage, child.get(), table, security);
    patchChunkSize(start, storage);
    return start;
  }
  AutoPtr<Data> data = chunk->getData();
  const uint32_t size = data ? data->getSize() : 0;
  // An unsecured leaf knows its size in advance, so it needs no patching.
  if (!security) {
    writeChunkId(storage, chunk->getId());
    Orvane::writeUInt32BE(storage, size);
    writePayload(storage, data.get(), size);
    return start;
  }
  storage->writeBytes("ORVX****", 8);
  writeChunkId(storage, chunk->getId());
  // Each enciphered leaf gets its own index in writing order: the first gets 0, the next 1, and so
  // on.
  AutoPtr<Orvane::Stream> cipher = security->provider->createCipherStream(storage, security->counter++);
  if (!cipher) ORV_THROW(kSerializeFunction, Orvane::errInvalidParam, "The SecurityProvider gives no cipher stream!");
  writePayload(cipher.get(), data.get(), size);
  // The flush completes the ciphertext: its failure reaches the caller, and the size patched
  // below counts every byte of it.
  cipher->flushBuffer();
  // The cipher stream is dropped before patchChunkSize moves the storage position back to the size
  // field.
  cipher = nullptr;
  patchChunkSize(start, storage);
  return start;
}

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu::IFF {

void serialize(Storage* storage, Chunk* root, ProgressCallback progress, void* user, uint32_t mode,
               StorageLocator* locator, SecurityProvider* provider) {
  namespace in = _Orv_Internal_NS_;
  if (!root) ORV_THROW(in::kSerializeFunction, errInvalidParam, "inChunk is NULL!");
  if (!storage) ORV_THROW(in::kSerializeFunction, errInvalidParam, "The output storage is NULL!");
  // The root stays locked for the whole call, so the tree summarised for chooseOutput is the tree
  // that is written.
  AutoLock lock(static_cast<Lockable*>(root));

  const String rootId = root->getId();
  const bool rootIsCollection = root->isCollection();
  const bool isDjvm = rootIsCollection && rootId == String(Utf8Str("DJVM"));
  // Only a "DJVM" root gets child summaries; for any other root chooseOutput sees an empty list.
  SimpleArray<in::ChildSummary> children;
  if (isDjvm) {
    for (const AutoPtr<Chunk>& child : root->getChildren()) {
      in::ChildSummary s;
      s.id = child->getId();
      s.isCollection = child->isCollection();
      s.containsRedirector = in::containsRedirector(child.get());
      children.add(s);
    }
  }
  // -1 means the root itself is the page; chooseOutput sets an index only when a "DJVM" in mode 0
  // reduces to one child.
  int32_t pageIndex = -1;
  const in::OutputKind kind = in::chooseOutput(rootId, rootIsCollection, mode, children, &pageIndex);

  in::InclMap table;
  std::unique_ptr<in::Security> security;
  // The context is built before anything is written, so a provider without security information
  // throws while the storage is untouched.
  if (provider) security = std::make_unique<in::Security>(provider, table);

  switch (kind) {
    case in::OutputKind::kChunkOnly:
      in::reportProgress(progress, user, 0, 1);
      in::writeChunk(storage, root, nullptr, security.get());
      in::reportProgress(progress, user, 1, 1);
      return;
    case in::OutputKind::kSinglePage: {
      // A "DJVM" reduced to one page writes only that child, with a single-page magic of its own.
      Chunk* page = pageIndex >= 0 ? root->getChildren()[uint32_t(pageIndex)].get() : root;
      in::reportProgress(progress, user, 0, 1);
      storage->writeBytes(security ? "ZEPH" : "AT&T", 4);
      in::writeChunk(storage, page, nullptr, security.get());
      in::reportProgress(progress, user, 1, 1);
      return;
    }
    case in::OutputKind::kBundled:
    case in::OutputKind::kIndirect: {
      // Any other root reaching here is wrapped as the only child of a new "DJVM" collection, so
      // the multi-page writer always receives a "DJVM".
      AutoPtr<Chunk> djvm = root;
      if (!isDjvm) {
        djvm = ChunkCollection::create(String(Utf8Str("DJVM")));
        djvm->getChildren().add(AutoPtr<Chunk>(root));
      }
      in::writeMultipageDjVu(storage, locator, djvm.get(), progress, user, kind == in::OutputKind::kIndirect, table,
                             security.get());
      return;
    }
  }
}

}  // namespace Orvane::DjVu::IFF
