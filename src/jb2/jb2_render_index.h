// The row index of a JB2 page's shapes, which the page keeps for its render operations (mask rendering builds
// and reads it): the shapes under each page row by x, and each shape once by y.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jb2/jb2_shape.h"

namespace _Orv_Internal_NS_ {

// A shape as the render index lists it under a row: its x, right edge (x + width, 32-bit unsigned), y and
// bitmap rows (shape row k at rows + k × rowBytes) as they were when the index was built; its colour is read
// from the shape when it is drawn.
struct RenderEntry {
  const Orvane::DjVu::JB2::Shape* shape;
  const uint8_t* rows;
  uint32_t x, right, y, rowBytes;

  // Shape row k of the entry (k = page row − y).
  const uint8_t* row(uint32_t k) const { return rows + size_t(k) * rowBytes; }
};

// Shapes per page row, each row's list ordered by x.
using RenderIndex = Orvane::SimpleArray<Orvane::SimpleArray<RenderEntry>>;

// A shape as the render index holds it once, for drawing many of its rows at a time: as RenderEntry, with its
// height.
struct RenderShape {
  const uint8_t* rows;
  uint32_t x, right, y, height, rowBytes;

  const uint8_t* row(uint32_t k) const { return rows + size_t(k) * rowBytes; }
};

// The shapes of a render index, each once, by y (equal y in shape order).
using RenderShapes = Orvane::SimpleArray<RenderShape>;

}  // namespace _Orv_Internal_NS_
