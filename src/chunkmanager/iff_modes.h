// Serialize modes of the IFF writer and the choice of what a root chunk becomes in each of them.
#pragma once

#include <cstdint>

#include "orv_memory.h"
#include "orv_string.h"

namespace Orvane::DjVu::IFF {

// What IFF::serialize writes (unsigned 32-bit values).
enum SerializeMode : uint32_t {
  smAuto = 0,        // "DJVM": one page alone when nothing else would be written, else bundled
  smSinglePage = 1,  // a "DJVU" root as a single-page file
  smBundled = 2,     // one file with directory and every component ("DJVU" roots are wrapped)
  smIndirect = 3,    // an index file plus one file per component ("DJVU" roots are wrapped)
  smChunkOnly = 4,   // the root chunk alone, without magic
};

}  // namespace Orvane::DjVu::IFF

namespace _Orv_Internal_NS_ {

enum class OutputKind { kChunkOnly, kSinglePage, kBundled, kIndirect };

// What the multi-page writer would do with one child of a "DJVM" root.
struct ChildSummary {
  Orvane::String id;
  bool isCollection = false;        // also a redirector whose target is a collection
  bool containsRedirector = false;  // containsRedirector of the child
};

// Decides the output for a root (its id and whether it is a collection) in `mode`:
// - mode 4: the chunk alone, for any root;
// - "DJVU" collection: modes 0 and 1 a single page, 2 bundled, 3 indirect;
// - "DJVM" collection: modes 2 and 3 as given; mode 0 a single page when exactly one "DJVU" child
//   holds no redirector and every other child is a "DJVI" collection (which a bundled document
//   would not write either), `pageIndex` then naming that child; otherwise bundled, except that
//   without any child to write it throws errInvalidParam "No page!".
// Every other combination throws errInvalidParam (a mode above 4, a "DJVM" in mode 1, any other
// root in modes 0-3), so the caller refuses it before writing anything.
OutputKind chooseOutput(const Orvane::String& rootId, bool rootIsCollection, uint32_t mode,
                        const Orvane::SimpleArray<ChildSummary>& children, int32_t* pageIndex);

}  // namespace _Orv_Internal_NS_
