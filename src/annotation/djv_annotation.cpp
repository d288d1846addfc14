// Annotations: creation, reset, emptiness, merging and rotation.
#include "annotation/djv_annotation_impl.h"

#include "orv_error.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::Annotation;
using Orvane::DjVu::MapArea;
using Orvane::DjVu::PageInfo;

namespace _Orv_Internal_NS_ {

// Holds the word tables whose index is the stored code (kModeWords[2] is "bw" for displayMode 2)
// and the AnnotationImpl operations that work without text. reset checks its codes before storing
// anything. isEmpty treats zero codes, and colours from kNoMapColor up, as unset. merge fills or
// overwrites fields from another annotation. setRotation turns the map areas and rewrites the
// stored page flags and version. Annotation::create builds an AnnotationImpl and decodes a chunk
// into it.
const char* const kHorizontalAlignWords[] = {"none", "left", "center", "right", nullptr};
const char* const kVerticalAlignWords[] = {"none", "top", "center", "bottom", nullptr};
const char* const kModeWords[] = {"none", "color", "bw", "fore", "back", nullptr};

namespace {

// Accepts 0 to count-1 only, and the message shows that range: a count of 4 reads "is not 0 to 3".
// The thrown function name is reset's, since reset is its caller here.
void checkCode(const char* what, int32_t value, int32_t count) {
  if (value < 0 || value >= count) {
    ORV_THROW("Orvane::DjVu::Annotation::reset", Orvane::errInvalidParam,
              String::format("The %s %d is not 0 to %d", what, value, count - 1));
  }
}

}  // namespace

void AnnotationImpl::reset(int32_t horizontal, int32_t vertical, uint32_t background, int32_t zoomValue,
                           int32_t mode) {
  // All three codes are checked before any field is written, so a throw leaves the annotation as
  // it was.
  checkCode("horizontal alignment", horizontal, kAlignWordCount);
  checkCode("vertical alignment", vertical, kAlignWordCount);
  checkCode("display mode", mode, kModeWordCount);
  horizontalAlignment = horizontal;
  verticalAlignment = vertical;
  backgroundColor = background;
  zoom = zoomValue;
  displayMode = mode;
  // Areas, headers and kept expressions are dropped, and metadata always gets a fresh set, so
  // after a reset it is never null.
  mapAreas = Orvane::DjVu::MapAreaArray();
  metadata = Orvane::DjVu::PropertySet::create();
  printHeader = nullptr;
  printFooter = nullptr;
  uninterpreted = Orvane::SimpleArray<String>();
}

// Null metadata, possible before the first reset, counts as empty; a background counts as set only
// below kNoMapColor.
bool AnnotationImpl::isEmpty() const {
  return horizontalAlignment == 0 && verticalAlignment == 0 && backgroundColor >= Orvane::DjVu::kNoMapColor &&
         zoom == 0 && displayMode == 0 && mapAreas.isEmpty() && !printHeader && !printFooter &&
         (!metadata || metadata->isEmpty()) && uninterpreted.isEmpty();
}

void AnnotationImpl::merge(const Annotation* other, bool overwrite) {
  if (!other) return;
  // With overwrite, each of these five fields takes the other's value even when that value is 0 or
  // no colour, so this one's setting is cleared.
  if (overwrite || horizontalAlignment == 0) horizontalAlignment = other->horizontalAlignment;
  if (overwrite || verticalAlignment == 0) verticalAlignment = other->verticalAlignment;
  if (overwrite || zoom == 0) zoom = other->zoom;
  if (overwrite || displayMode == 0) displayMode = other->displayMode;
  if (overwrite || backgroundColor >= Orvane::DjVu::kNoMapColor) backgroundColor = other->backgroundColor;
  // The count is taken first: merging an annotation into itself appends each area once.
  const uint32_t areas = other->mapAreas.getSize();
  for (uint32_t i = 0; i < areas; ++i) {
    if (other->mapAreas[i]) mapAreas.add(other->mapAreas[i]->clone());
  }
  // Skipped for a self-merge so the set is not merged into itself; with no set of its own, this
  // annotation keeps a clone rather than sharing the other's.
  if (other->metadata && other != this) {
    if (metadata) {
      metadata->merge(other->metadata.get());
    } else {
      metadata = other->metadata->clone();
    }
  }
  if ((overwrite || !printHeader || printHeader->isEmpty()) && other->printHeader) {
    printHeader = other->printHeader->clone();
  }
  if ((overwrite || !printFooter || printFooter->isEmpty()) && other->printFooter) {
    printFooter = other->printFooter->clone();
  }
  // For a self-merge the array would be assigned to itself, so the step is skipped.
  if ((overwrite || uninterpreted.isEmpty()) && other != this) uninterpreted = other->uninterpreted;
}

int32_t AnnotationImpl::getRotation() const { return getPageRotation(pageInfo_); }

void AnnotationImpl::setRotation(int32_t rotation) {
  // The low three bits of the flags for 0 to 3 quarter turns: 1 is upright for every reader (0 and
  // 4 are too, which is why a page turned three quarters is stored as 5).
  static constexpr uint32_t kRotationFlags[] = {1, 6, 2, 5};
  constexpr uint32_t kRotationBits = 7;
  constexpr uint32_t kFirstRotatedVersion = 22, kCurrentVersion = 25;
  // Checked before any area is turned or the flags are read.
  if (rotation < 0 || rotation > 3) {
    ORV_THROW("Orvane::DjVu::Annotation::setRotation", Orvane::errInvalidParam,
              String::format("A rotation is 0 to 3, not %d", rotation));
  }
  // Read before the flags change, because the areas are turned from this rotation to the new one.
  const int32_t current = getRotation();
  // Every area is checked before any is turned, so a failure changes nothing.
  for (int pass = 0; pass < 2; ++pass) {
    for (AutoPtr<MapArea>& area : mapAreas) {
      if (area) turnMapArea(area.get(), pageInfo_, current, rotation, pass == 1);
    }
  }
  // A version of 22 or more is left as it is; only an older one is raised.
  if (pageInfo_.minorVersion < kFirstRotatedVersion) pageInfo_.minorVersion = kCurrentVersion;
  // Only the low three bits change: flags 0x0D set to rotation 1 become (0x0D & ~7) | 6 = 0x0E.
  pageInfo_.flags = (pageInfo_.flags & ~kRotationBits) | kRotationFlags[rotation];
}

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu {

AutoPtr<Annotation> Annotation::create(Chunk* chunk, const PageInfo& info) {
  // If decode throws, the exception propagates and no annotation is returned.
  AutoPtr<_Orv_Internal_NS_::AnnotationImpl> annotation = new _Orv_Internal_NS_::AnnotationImpl();
  annotation->decode(chunk, info);
  return AutoPtr<Annotation>(annotation.get());
}

}  // namespace Orvane::DjVu
