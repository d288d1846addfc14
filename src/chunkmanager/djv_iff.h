// IFF serializer: writes a chunk tree as a single-page, bundled or indirect DjVu document, or as
// a bare chunk.
#pragma once

#include <cstdint>

#include "chunkmanager/iff_modes.h"
#include "orv_stream.h"

namespace Orvane::DjVu {
class Chunk;
class StorageLocator;
class SecurityProvider;
}  // namespace Orvane::DjVu

namespace Orvane::DjVu::IFF {

// Writes `root` into `storage` in `mode` (a SerializeMode, see iff_modes.h):
// - a "DJVU" root in smAuto or smSinglePage: "AT&T" and the page's FORM, from the storage's
//   current position;
// - a "DJVM" root in smAuto: the single page alone when it is the only thing a bundled document
//   would hold, else a bundled document; smBundled and smIndirect write a multi-page document
//   (a "DJVU" root is wrapped in a "DJVM" first);
// - smChunkOnly: the root chunk alone at the current position, for any root.
// A multi-page document needs an empty storage at position 0. An indirect one writes each
// component through `locator` (null: the folder of the output, which must then be a named disk
// file). `provider` (null: not secured) makes the secured layout: "ZEPH" magic, its "SINF"
// information in every FORM and every leaf payload passed through its cipher stream.
// `progress` (null allowed) gets `user`, the children of the document written so far and their
// count (0 of 1, then 1 of 1, for a single page or a bare chunk).
// Throws errInvalidParam before writing anything for a null root, a mode or root it cannot write,
// a multi-page document into a non-empty storage, or a component name that breaks the directory
// (or, indirect, is no plain file name); errAlreadyExists "Duplicated chunk name: %s";
// errTooMany beyond 65535 components; errBufferOverflow for a bundled component that would start
// at 2 GiB or later (write an indirect document instead). Storage, payload, provider and
// permission failures propagate; what was written before them stays, for the caller to discard.
// The root is locked for the call.
void serialize(Storage* storage, Chunk* root, ProgressCallback progress, void* user, uint32_t mode,
               StorageLocator* locator = nullptr, SecurityProvider* provider = nullptr);

}  // namespace Orvane::DjVu::IFF
