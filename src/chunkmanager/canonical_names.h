// Canonical component names: renaming the components and includes of a multi-page document so
// that none clashes with the names of another document, the links of its outline and of its
// hyperlink areas following.
#pragma once

#include <cstdint>
#include <set>

#include "chunkmanager/chunk.h"
#include "orv_string.h"

namespace _Orv_Internal_NS_ {

// Every name in use.
using NameSet = std::set<Orvane::String, Orvane::String::Less>;

// Proposals tried for one name before checkNameDup gives up. Two documents of at most 65535
// components each hold at most 131070 names, so the default proposals always find a free name
// within this many trials; only a rename callback that keeps proposing taken names reaches it.
constexpr uint32_t kMaxNameTrials = 1u << 17;

// Link kinds of getLinkKind.
enum LinkKind : int32_t {
  kLinkEmpty = 0,
  kLinkOutside = 1,    // does not start with '#': an outside URL
  kLinkPage = 2,       // '#', an optional sign and decimal digits of a value other than 0, at most 6 bytes
  kLinkComponent = 3,  // any other link starting with '#': a component name
};

// A longest page link: '#' and five more bytes ("#-9999", "#12345").
constexpr int32_t kMaxPageLinkLength = 6;

int32_t getLinkKind(const Orvane::String& link);

// "#file://" followed by a path becomes "#" followed by the path's last name; other links stay.
Orvane::String shortenFileLink(const Orvane::String& link);

// When `link` names a component (kind 3) whose name, after shortenFileLink, the map renames, it
// becomes "#" + the new name and the result is true; any other link stays and gives false.
bool rewriteLink(const Orvane::DjVu::RenameMap& map, Orvane::String& link);

// A name not in `names` is added and kept; one that `map` already renames is left alone; any other
// gets the first proposal not in `names` (from `callback`, else "<base>-<trial + 1><extension>",
// the extension being the part from the last '.'), recorded in `map` and added to `names`. An empty
// proposal throws errOperationFailed "checkNameDup(%s): Empty new name (trial #%u)"; no free
// proposal within kMaxNameTrials throws errOperationFailed. The map and set are unchanged on failure.
void checkNameDup(Orvane::DjVu::RenameMap& map, NameSet& names, const Orvane::String& name,
                  Orvane::DjVu::Chunk* chunk, Orvane::DjVu::RenameCallback callback, void* user);

// ChunkCollection::canonicalize of a "DJVM" collection (see chunk.h). Defined in
// canonical/canonical_document.cpp: it reads the outline and the map areas, whose folders include
// the chunk tree.
void canonicalizeDocument(Orvane::DjVu::Chunk* djvm, Orvane::DjVu::Chunk* reserved, Orvane::DjVu::RenameMap* map,
                          bool rewriteLinks, Orvane::DjVu::RenameCallback callback, void* user);

}  // namespace _Orv_Internal_NS_
