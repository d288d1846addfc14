// Canonical component names of a whole document: the name walk, the renames, and the links of the
// outline and of the pages' map areas that follow them. Declared with the name rules in
// chunkmanager/canonical_names.h for the chunk tree's canonicalize; it reads the annotations and
// bookmarks, which include the chunk tree, and so sits above them.
#include <vector>

#include "annotation/djv_annotation.h"
#include "bookmark/bookmark.h"
#include "chunkmanager/canonical_names.h"
#include "orv_error.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::Bookmark;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::ChunkArray;
using Orvane::DjVu::ChunkRedirector;
using Orvane::DjVu::Nameable;
using Orvane::DjVu::RenameCallback;
using Orvane::DjVu::RenameMap;

namespace _Orv_Internal_NS_ {

namespace {

constexpr const char* kCanonicalizeFunction = "Orvane::DjVu::ChunkCollection::canonicalize";

bool isId(Chunk* chunk, const char* id) { return chunk->getId() == String(Utf8Str(id)); }

// A name-carrying node of a document: a collection with its component name or a redirector with
// its include name.
struct NamedNode {
  Chunk* chunk;
  Nameable* collection;         // or null
  ChunkRedirector* redirector;  // or null
  String name;
};

// The names of `chunk` and of everything below it in walk order: a collection's own name, then
// its children; a redirector's include name (its target is not entered). Empty names are not
// names: a redirector has none until the serializer gives it one.
void collectNodes(Chunk* chunk, std::vector<NamedNode>& nodes) {
  if (chunk->isRedirector()) {
    auto* redirector = dynamic_cast<ChunkRedirector*>(chunk);
    if (redirector && !redirector->getIncludeName().isEmpty()) {
      nodes.push_back({chunk, nullptr, redirector, redirector->getIncludeName()});
    }
    return;
  }
  auto* collection = dynamic_cast<Nameable*>(chunk);
  if (!collection) return;
  if (!collection->getName().isEmpty()) nodes.push_back({chunk, collection, nullptr, collection->getName()});
  for (const AutoPtr<Chunk>& child : chunk->getChildren()) {
    if (child) collectNodes(child.get(), nodes);
  }
}

// A document's shared components, which canonicalize removes: its direct "DJVI" collections.
bool isSharedComponent(Chunk* child) { return child->isCollection() && !child->isRedirector() && isId(child, "DJVI"); }

// The bookmarks below `bookmark`, depth first, with rewriteLink applied; whether one changed.
bool rewriteBookmarkLinks(const RenameMap& map, Bookmark* bookmark) {
  bool changed = false;
  for (AutoPtr<Bookmark>& child : bookmark->getChildren()) {
    if (!child) continue;
    String link = child->getLink();
    if (rewriteLink(map, link)) {
      child->setLink(link);
      changed = true;
    }
    changed = rewriteBookmarkLinks(map, child.get()) || changed;
  }
  return changed;
}

bool renameUrl(void* user, String& url) { return rewriteLink(*static_cast<const RenameMap*>(user), url); }

// A chunk to put in place of a child of a collection.
struct Replacement {
  Chunk* parent;
  uint32_t index;
  AutoPtr<Chunk> chunk;
};

}  // namespace

void canonicalizeDocument(Chunk* djvm, Chunk* reserved, RenameMap* map, bool rewriteLinks, RenameCallback callback,
                          void* user) {
  if (!reserved) ORV_THROW(kCanonicalizeFunction, Orvane::errInvalidParam, "The reserved tree is null");
  djvm->visit(nullptr, nullptr);
  ChunkArray& children = djvm->getChildren();

  // The names taken, and this document's names without its shared components.
  NameSet names;
  std::vector<NamedNode> taken;
  collectNodes(reserved, taken);
  for (const NamedNode& node : taken) names.insert(node.name);
  std::vector<NamedNode> nodes;
  if (auto* root = dynamic_cast<Nameable*>(djvm); root && !root->getName().isEmpty()) {
    nodes.push_back({djvm, root, nullptr, root->getName()});
  }
  for (const AutoPtr<Chunk>& child : children) {
    if (child && !isSharedComponent(child.get())) collectNodes(child.get(), nodes);
  }

  // Everything is worked out on copies before the document changes.
  RenameMap renames = map ? *map : RenameMap();
  for (const NamedNode& node : nodes) checkNameDup(renames, names, node.name, node.chunk, callback, user);

  std::vector<Replacement> replacements;
  if (rewriteLinks) {
    const int32_t navm = djvm->find(String(Utf8Str("NAVM")), -1, false);
    if (navm >= 0) {
      AutoPtr<Bookmark> outline = Bookmark::createFromNAVM(children[uint32_t(navm)].get());
      if (rewriteBookmarkLinks(renames, outline.get())) {
        replacements.push_back({djvm, uint32_t(navm), outline->toNAVM()});
      }
    }
    for (const AutoPtr<Chunk>& page : children) {
      if (!page || !page->isCollection() || !isId(page.get(), "DJVU")) continue;
      ChunkArray& parts = page->getChildren();
      for (uint32_t i = 0; i < parts.getSize(); ++i) {
        Chunk* part = parts[i].get();
        if (!part || part->isRedirector() || part->isCollection() || (!isId(part, "ANTz") && !isId(part, "ANTa"))) {
          continue;
        }
        const Orvane::ByteArray text = readAnnotationText(part);
        String renamed;
        if (renameMapAreaUrls(reinterpret_cast<const char*>(text.getBuffer()), text.getSize(), renameUrl, &renames,
                              renamed)) {
          replacements.push_back({page.get(), i, createAnnotationChunk(renamed, true)});
        }
      }
    }
  }

  // Apply: nothing below throws.
  for (Replacement& r : replacements) r.parent->getChildren()[r.index] = r.chunk;
  for (uint32_t i = children.getSize(); i-- > 0;) {
    if (children[i] && isSharedComponent(children[i].get())) children.remove(i);
  }
  for (const NamedNode& node : nodes) {
    const auto it = renames.find(node.name);
    if (it == renames.end()) continue;
    if (node.collection) node.collection->setName(it->second);
    if (node.redirector) node.redirector->setIncludeName(it->second);
  }
  if (map) *map = std::move(renames);
}

}  // namespace _Orv_Internal_NS_
