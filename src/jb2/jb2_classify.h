// Shape classification: matched copies and refinements of earlier shapes, and shared dictionaries.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "jb2/jb2_shape.h"

namespace Orvane::DjVu::JB2 {

// Quality policies: how far a shape may be altered to match another.
enum QualityPolicy : int32_t {
  kPolicyLossless = 0,
  kPolicyQuasiLossless = 1,
  kPolicyConservative = 2,
  kPolicyAggressive = 3,
  kPolicyLossy = 4,
};

// Largest side of a shape that is matched or serves as a reference: comparisons use 64-bit rows.
constexpr uint32_t kMaxMatchSide = 64;

// Shape -> its index in the classified list, for every shape chosen as a reference.
using ReferenceIndex = std::unordered_map<const Shape*, uint32_t>;

// Classifies shapes in place: each shape of at most 64 x 64 pixels becomes a matched copy or a
// refinement of the closest earlier shape within one pixel of its size when their distance is below
// refineThreshold percent of its area. Policies above 0 remove isolated differences from the shape
// (never from a shape that serves as a reference, so 3 and 4 differ from 2 by their larger centroid
// shift only); the altered shape's position follows its trimmed bitmap.
// Policies outside 0..4 throw errInvalidParam.
void classifyShapes(ShapeList& shapes, ReferenceIndex& referenceIndex, int32_t qualityPolicy, uint32_t refineThreshold);

// Orders shapes by bottom edge, lowest on the page first; equal bottoms left to right.
void sortShapes(ShapeList& shapes);

// Optionally sorts the page's shapes, then classifies them.
void classifyPageShapes(JB2Page* page, int32_t qualityPolicy, uint32_t refineThreshold, bool sortShapes);

// Classifies the shapes of all pages together; shapes that a later page reuses (with their reference
// chains) move to dictionary, and their pages keep matched copies in their place. On failure the pages
// may have lost their shapes: the caller must not write them.
void generateSharedDictionary(const SimpleArray<AutoPtr<JB2Page>>& pages, JB2Dictionary* dictionary, int32_t qualityPolicy,
                              uint32_t refineThreshold, bool sortShapes);

}  // namespace Orvane::DjVu::JB2
