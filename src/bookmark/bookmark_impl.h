// The bookmark node behind Bookmark, shared by its construction, its NAVM writer and its reader.
#pragma once

#include "bookmark/bookmark.h"

namespace _Orv_Internal_NS_ {

class BookmarkImpl : public Orvane::DjVu::Bookmark {
 public:
  BookmarkImpl(const Orvane::String& title, const Orvane::String& link)
      : children_(0, 0, nullptr, kBookmarkAllocationUnit), title_(title), link_(link) {}

  void encode(Orvane::Stream* stream) override;            // bookmark_enc.cpp
  Orvane::AutoPtr<Orvane::DjVu::Chunk> toNAVM() override;  // bookmark_enc.cpp
  Orvane::DjVu::BookmarkArray& getChildren() override { return children_; }
  Orvane::String getTitle() const override { return title_; }
  Orvane::String getLink() const override { return link_; }
  void setTitle(const Orvane::String& title) override { title_ = title; }
  void setLink(const Orvane::String& link) override { link_ = link; }

 private:
  // Growth unit of a child list.
  static constexpr uint32_t kBookmarkAllocationUnit = 128;

  Orvane::DjVu::BookmarkArray children_;
  Orvane::String title_;
  Orvane::String link_;
};

}  // namespace _Orv_Internal_NS_
