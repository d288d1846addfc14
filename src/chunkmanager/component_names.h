// Names of the components of multi-page documents: generated include names, and the rules every
// name passes before the first byte of a document is written.
#pragma once

#include <cstdint>
#include <map>

#include "orv_memory.h"
#include "orv_string.h"

namespace _Orv_Internal_NS_ {

// DIRM stores the component count in 16 bits.
constexpr uint32_t kMaxDirmComponents = 65535;
// An indirect component becomes a file of its name, and file names hold at most NAME_MAX bytes.
constexpr int32_t kMaxComponentNameLength = 255;

// Gives include names "<base><NNNN>.iff" by chunk id: "Djbz" dict, "SINF" sinf, "ANTz" and "ANTa"
// anno, any other id chunk. Each base name has one counter, starting at 1, so an "ANTz" and an
// "ANTa" include never get the same name.
class IncludeNamer {
 public:
  Orvane::String next(const Orvane::String& id);

 private:
  std::map<Orvane::String, uint32_t, Orvane::String::Less> counters_;
};

// Throws errInvalidParam when the name is empty or holds a NUL byte (both break the name list of
// DIRM). For an indirect document, whose every name becomes a file beside the index, the name
// must also be a plain file name: no '/' or '\\', not "." or "..", no control character, at most
// kMaxComponentNameLength bytes, and not `indexName` (the index file's own name; empty: none).
void checkComponentName(const Orvane::String& name, bool indirect, const Orvane::String& indexName);

// checkComponentName for every name in order; then more than kMaxDirmComponents names throws
// errTooMany, and a name given twice throws errAlreadyExists "Duplicated chunk name: %s".
void checkComponentNames(const Orvane::SimpleArray<Orvane::String>& names, bool indirect,
                         const Orvane::String& indexName);

}  // namespace _Orv_Internal_NS_
