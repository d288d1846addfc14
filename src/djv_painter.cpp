#include "djv_painter.h"

#include <cstring>

#include "orv_cancel.h"

namespace Orvane::DjVu::ImageUtils {

namespace {
constexpr uint32_t kSpanAllocationUnit = 128;
// Spans examined between two checks of the cancel request: a region may cover a whole page.
constexpr uint32_t kSpansPerCancelCheck = 1024;
}

Painter<1, unsigned char>::Painter(unsigned char* d, int32_t s, int32_t w, int32_t h)
    : data(d), stride(s), width(w), height(h), rightLimit(w), bottomLimit(h), spans(0, 0, nullptr, kSpanAllocationUnit) {}

int32_t Painter<1, unsigned char>::fillSpan(int32_t x, int32_t y, unsigned char* row) {
  if (row[x] != targetValue) return x - 1;
  int32_t x0 = x, x1 = x;
  while (x0 - 1 > leftLimit && row[x0 - 1] == targetValue) --x0;
  while (x1 + 1 < rightLimit && row[x1 + 1] == targetValue) ++x1;
  for (int32_t i = x0; i <= x1; ++i) row[i] = newValue;
  paintedCount += x1 - x0 + 1;
  if (y - 1 > topLimit) spans.add(Line{x0, x1, y - 1, row - stride + x0});
  if (y + 1 < bottomLimit) spans.add(Line{x0, x1, y + 1, row + stride + x0});
  if (x0 < minX) minX = x0;
  if (x1 > maxX) maxX = x1;
  if (y < minY) minY = y;
  if (y > maxY) maxY = y;
  return x1;
}

void Painter<1, unsigned char>::paint(int32_t seedRow, int32_t seedColumn, unsigned char value) {
  minX = width;
  minY = height;
  maxX = maxY = 0;
  leftLimit = topLimit = -1;
  rightLimit = width;
  bottomLimit = height;
  paintedCount = 0;
  spans.resize(0);
  unsigned char* seedLine = data + ptrdiff_t(seedRow) * stride;
  targetValue = seedLine[seedColumn];
  newValue = value;
  // Repainting a region with its own value would find every painted pixel still a target: nothing to do.
  if (newValue == targetValue) return;
  fillSpan(seedColumn, seedRow, seedLine);
  for (uint32_t examined = 1; spans.getSize(); ++examined) {
    if (examined % kSpansPerCancelCheck == 0) Orvane::throwIfCancelled();
    const Line line = spans[spans.getSize() - 1];
    spans.resize(spans.getSize() - 1);
    unsigned char* row = line.row - line.x0;  // start of row line.y
    // Only a target pixel starts a run: memchr passes over the others, and the scan goes on after the
    // pixel that ended the run, which is no target.
    for (int32_t x = line.x0; x <= line.x1;) {
      const void* hit = std::memchr(row + x, targetValue, size_t(line.x1 - x + 1));
      if (!hit) break;
      x = fillSpan(int32_t(static_cast<const unsigned char*>(hit) - row), line.y, row) + 2;
    }
  }
}

}  // namespace Orvane::DjVu::ImageUtils
