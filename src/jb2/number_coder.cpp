// The JB2 number coder: a binary search over a tree of adaptive cells, one tree per kind of number.
#include <cstring>

#include "jb2/jb2_coder.h"
#include "orv_error.h"
#include "orv_string.h"

namespace Orvane::DjVu::JB2 {

// The three per-cell arrays start at kCellLimit entries and only ever grow together in newCell, so
// any cell index handed out is valid in all three.
JB2CoderImpl::JB2CoderImpl()
    : cellContexts_(kCellLimit, kCellLimit), leftChildren_(kCellLimit, kCellLimit), rightChildren_(kCellLimit, kCellLimit) {
  resetContexts();
}

// Cell 0 is never handed out, so a zero root or child means no cell yet; after a reset every tree
// is empty and codeNumber builds cells again as paths are first followed.
void JB2CoderImpl::resetContexts() {
  std::memset(roots_, 0, sizeof(roots_));
  nextFree_ = 1;
  std::memset(cellContexts_.getBuffer(), 0, cellContexts_.getSize());
  std::memset(leftChildren_.getBuffer(), 0, size_t(leftChildren_.getSize()) * sizeof(int32_t));
  std::memset(rightChildren_.getBuffer(), 0, size_t(rightChildren_.getSize()) * sizeof(int32_t));
}

// Grows all three arrays by kCellLimit at once; resize may move their buffers, so a pointer into
// them taken before this call must be taken again afterwards.
int32_t JB2CoderImpl::newCell() {
  if (uint32_t(nextFree_) >= cellContexts_.getSize()) {
    const uint32_t size = cellContexts_.getSize() + uint32_t(kCellLimit);
    cellContexts_.resize(size);
    leftChildren_.resize(size);
    rightChildren_.resize(size);
  }
  const int32_t cell = nextFree_++;
  cellContexts_[uint32_t(cell)] = 0;
  leftChildren_[uint32_t(cell)] = 0;
  rightChildren_[uint32_t(cell)] = 0;
  return cell;
}

// Codes value as the decisions of a search: sign at cutoff 0, then cutoffs 1, 3, 7… until value
// falls below one, then halving; e.g. 5 in 0..100 codes 1 (at 1), 1 (3), 0 (7), 1 (5), 0 (6), with
// no bit at cutoff 0 since low is 0.
void JB2CoderImpl::codeNumber(int32_t low, int32_t high, int32_t value, NumberRoot root) {
  if (value < low || value > high) {
    ORV_THROW("Orvane::DjVu::JB2::JB2CoderImpl::codeNumber", errInvalidParam,
              String::format("JB2 number %d outside %d..%d", value, low, high));
  }
  // The stored root must be 0 or a cell already made by newCell.
  if (roots_[root] >= nextFree_) {
    ORV_THROW("Orvane::DjVu::JB2::JB2CoderImpl::codeNumber", errInvalidParam, "JB2Codec.bad_number_of_context");
  }
  // The slot being followed: the root (parent 0) or a child of cell parent.
  int32_t parent = 0;
  bool right = false;
  int32_t cutoff = 0;
  int phase = 1;
  int64_t range = -1;  // unlimited until the exponential search ends
  while (range != 1) {
    int32_t* slot = parent == 0 ? &roots_[root] : right ? &rightChildren_[uint32_t(parent)] : &leftChildren_[uint32_t(parent)];
    int32_t cell = *slot;
    if (cell == 0) {
      cell = newCell();
      // The arrays may have moved: find the slot again.
      slot = parent == 0 ? &roots_[root] : right ? &rightChildren_[uint32_t(parent)] : &leftChildren_[uint32_t(parent)];
      *slot = cell;
    }
    const bool decision = value >= cutoff;
    // A bit is written only when both outcomes lie in low..high; otherwise the decision is fixed,
    // but the cell is still made and followed.
    if (low < cutoff && cutoff <= high) encodeBit(decision ? 1 : 0, cellContexts_[uint32_t(cell)]);
    parent = cell;
    right = decision;
    switch (phase) {
      case 1:
        if (!decision) {
          // Negative values are mirrored onto the non-negative side: -1 becomes 0, and a range
          // -10..-1 becomes 0..9.
          value = -value - 1;
          const int32_t l = low;
          low = -high - 1;
          high = -l - 1;
        }
        cutoff = 1;
        phase = 2;
        break;
      case 2:
        if (decision) {
          cutoff = 2 * cutoff + 1;
        } else {
          // E.g. failing at cutoff 7 leaves 3..6: range 4 and the next cutoff 5.
          range = (int64_t(cutoff) + 1) / 2;
          cutoff = range == 1 ? 0 : cutoff - int32_t(range / 2);
          phase = 3;
        }
        break;
      default:
        // When range reaches 1, cutoff ends equal to value: a false decision at cutoff c means
        // value is c - 1.
        range /= 2;
        if (range != 1) {
          cutoff = decision ? cutoff + int32_t(range / 2) : cutoff - int32_t(range / 2);
        } else if (!decision) {
          cutoff -= 1;
        }
        break;
    }
  }
}

}  // namespace Orvane::DjVu::JB2
