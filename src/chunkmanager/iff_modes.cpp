// The root × mode decision of the IFF writer.
#include "chunkmanager/iff_modes.h"

#include "orv_error.h"

using Orvane::String;
namespace IFF = Orvane::DjVu::IFF;

namespace _Orv_Internal_NS_ {

namespace {

bool isId(const String& id, const char* text) { return id == String(Orvane::Utf8Str(text)); }

[[noreturn]] void refuse(const String& text) {
  ORV_THROW("Orvane::DjVu::IFF::serialize", Orvane::errInvalidParam, text);
}

// Automatic mode on a "DJVM": a page alone only when bundled mode would write nothing else.
OutputKind chooseAuto(const Orvane::SimpleArray<ChildSummary>& children, int32_t* pageIndex) {
  int32_t page = -1;
  bool multi = false;
  for (uint32_t i = 0; i < children.getSize(); ++i) {
    const ChildSummary& c = children[i];
    if (c.isCollection && isId(c.id, "DJVI")) continue;  // written only as an include
    if (c.isCollection && isId(c.id, "DJVU") && page < 0 && !c.containsRedirector) {
      page = int32_t(i);
    } else {
      multi = true;  // a second page, a page with includes, bookmarks, thumbnails, any leaf
    }
  }
  if (multi) return OutputKind::kBundled;
  if (page < 0) refuse(String(Orvane::Utf8Str("No page!")));
  if (pageIndex) *pageIndex = page;
  return OutputKind::kSinglePage;
}

}  // namespace

OutputKind chooseOutput(const String& rootId, bool rootIsCollection, uint32_t mode,
                        const Orvane::SimpleArray<ChildSummary>& children, int32_t* pageIndex) {
  if (pageIndex) *pageIndex = -1;
  if (mode > IFF::smChunkOnly) refuse(String::format("IFF::serialize has no mode %u.", mode));
  if (mode == IFF::smChunkOnly) return OutputKind::kChunkOnly;
  if (rootIsCollection && isId(rootId, "DJVM")) {
    if (mode == IFF::smBundled) return OutputKind::kBundled;
    if (mode == IFF::smIndirect) return OutputKind::kIndirect;
    if (mode == IFF::smAuto) return chooseAuto(children, pageIndex);
    refuse(String(Orvane::Utf8Str(
        "IFF::serialize cannot serialize DJVM chunk without IFF::smBundled or IFF::smIndirect.")));
  }
  if (rootIsCollection && isId(rootId, "DJVU")) {
    if (mode == IFF::smBundled) return OutputKind::kBundled;
    if (mode == IFF::smIndirect) return OutputKind::kIndirect;
    return OutputKind::kSinglePage;
  }
  refuse(String::format("IFF::serialize can write a \"%s\" %s only with IFF::smChunkOnly.", rootId.c_str(),
                        rootIsCollection ? "collection" : "leaf"));
}

}  // namespace _Orv_Internal_NS_
