// Making bookmarks.
#include "bookmark/bookmark_impl.h"

namespace Orvane::DjVu {

// The new bookmark starts with no children, and its child list grows 128 entries at a time.
AutoPtr<Bookmark> Bookmark::create(const String& title, const String& link) {
  return AutoPtr<Bookmark>(new _Orv_Internal_NS_::BookmarkImpl(title, link));
}

}  // namespace Orvane::DjVu
