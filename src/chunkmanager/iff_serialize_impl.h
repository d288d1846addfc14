// Internals of the IFF serializer shared by the single-page and the multi-page writers.
#pragma once

#include <cstdint>
#include <map>

#include "chunkmanager/component_names.h"
#include "chunkmanager/djv_iff.h"
#include "orv_autoptr.h"

namespace _Orv_Internal_NS_ {

// The function named in the serializer's messages.
constexpr const char* kSerializeFunction = "Orvane::DjVu::IFF::serialize";
// Reads in which payload storages and the bundled component file are copied: large enough that
// a copy runs at disk speed.
constexpr size_t kSerializeCopyBlock = size_t(1) << 20;

// Reports `done` of `total` when there is a callback.
inline void reportProgress(Orvane::ProgressCallback progress, void* user, size_t done, size_t total) {
  if (progress) progress(user, done, total);
}

// The include names of one serialize call, per target chunk, given in document order of first
// reference.
class InclMap {
 public:
  // The name of a redirector's target (or of a target given itself): the one given before, else
  // the redirector's own include name when set, else a generated one ("dict0001.iff", ...).
  // `newlyNamed` (null allowed) tells whether the name was given just now.
  Orvane::String getIncludeName(Orvane::DjVu::Chunk* chunk, bool* newlyNamed = nullptr);

 private:
  IncludeNamer namer_;
  std::map<const Orvane::DjVu::Chunk*, Orvane::String> names_;
};

// The security context of one secured serialize call.
struct Security {
  // Takes the provider's security information (a missing one throws errInvalidParam) and names
  // it in `table` (sinf0001.iff).
  Security(Orvane::DjVu::SecurityProvider* provider, InclMap& table);

  Orvane::DjVu::SecurityProvider* provider;  // kept alive by the caller for the call
  uint32_t counter = 0;                      // index of the next enciphered leaf
  Orvane::AutoPtr<Orvane::DjVu::Chunk> info;  // the "SINF" leaf, never enciphered
  Orvane::String includeName;
};

// Writes the chunk and everything below it (a pad byte first when the position is odd) and
// returns where it begins. With a table, a redirector to a leaf becomes an INCL chunk (nothing
// for a target without payload); without one, targets are written in place. With a security
// context every FORM starts with the security information (an INCL with a table, else the "SINF"
// itself) and every leaf payload is enciphered. A leaf without payload is written empty.
uint64_t writeChunk(Orvane::Storage* storage, Orvane::DjVu::Chunk* chunk, InclMap* table, Security* security);

// For a collection (or a redirector to one) whether any child contains a redirector; for any
// other chunk whether it is a redirector.
bool containsRedirector(Orvane::DjVu::Chunk* chunk);

// Writes a "DJVM" collection as a bundled or an indirect document into `output`, which must be
// empty (errInvalidParam otherwise). Every name and limit is checked before the first byte.
void writeMultipageDjVu(Orvane::Storage* output, Orvane::DjVu::StorageLocator* locator, Orvane::DjVu::Chunk* djvm,
                        Orvane::ProgressCallback progress, void* user, bool indirect, InclMap& table,
                        Security* security);

}  // namespace _Orv_Internal_NS_
