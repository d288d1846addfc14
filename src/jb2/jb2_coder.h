// JB2 record coding: the number coder's context tree and the writers of Sjbz and Djbz record streams.
#pragma once

#include <cstdint>

#include "jb2/jb2_shape.h"
#include "orv_memory.h"

namespace Orvane::DjVu::JB2 {

// Numbers of the JB2 format: sizes and counts lie in 0..kBigPositive, differences in kBigNegative..kBigPositive.
constexpr int32_t kBigPositive = 262142;
constexpr int32_t kBigNegative = -262143;
// Number-coder cells in use after which the encoder writes record 9 and starts fresh contexts; the
// cell arrays grow in the same step.
constexpr int32_t kCellLimit = 20000;

// Widest bitmap a record holds: ddjvu refuses a JB2 bitmap wider than 65531 pixels ("GBitmap: image
// size exceeds maximum"), while it takes pages, and shapes as tall as a page, of 65535. Wider shapes
// of a page are drawn in pieces.
constexpr int32_t kMaxReaderShapeWidth = 65531;

// Record types of a JB2 stream.
enum RecordType : int32_t {
  kStartOfData = 0,
  kNewMark = 1,
  kNewMarkLibraryOnly = 2,
  kNewMarkImageOnly = 3,
  kMatchedRefine = 4,
  kMatchedRefineLibraryOnly = 5,
  kMatchedCopy = 7,
  kNonMark = 8,
  kRequiredDictOrReset = 9,
  kEndOfData = 11,
};

// The number-context roots, one per kind of number.
enum NumberRoot : int32_t {
  kRootRecordType,
  kRootImageSize,
  kRootMatchIndex,
  kRootInheritedCount,
  kRootAbsoluteX,
  kRootAbsoluteY,
  kRootAbsoluteWidth,
  kRootAbsoluteHeight,
  kRootNewRowX,
  kRootNewRowY,
  kRootSameRowX,
  kRootSameRowY,
  kRootRefinementWidth,
  kRootRefinementHeight,
  kRootCommentLength,
  kRootCommentByte,
  kRootCount
};

// Number and bit context state of a JB2 coder; subclasses code the bits.
class JB2CoderImpl {
 public:
  JB2CoderImpl();
  virtual ~JB2CoderImpl() = default;
  JB2CoderImpl(const JB2CoderImpl&) = delete;
  JB2CoderImpl& operator=(const JB2CoderImpl&) = delete;

  // Codes bit in the adaptive context and returns it.
  virtual int encodeBit(int bit, uint8_t& context) = 0;

  // Codes value in low..high through the context tree of root (the published JB2 number coder).
  // A value outside low..high throws errInvalidParam; a root past the cells in use throws
  // errInvalidParam "JB2Codec.bad_number_of_context".
  void codeNumber(int32_t low, int32_t high, int32_t value, NumberRoot root);
  // Fresh number contexts: every root 0, next free cell 1. Bit contexts stay.
  void resetContexts();
  int32_t getNextFreeCell() const { return nextFree_; }

 private:
  int32_t newCell();

  int32_t roots_[kRootCount];
  int32_t nextFree_ = 1;
  SimpleArray<uint8_t> cellContexts_;
  SimpleArray<int32_t> leftChildren_;
  SimpleArray<int32_t> rightChildren_;
};

namespace Compressor {
// When one stream starts fresh number contexts: after a shape that leaves more than cellLimit cells
// in use. resets, when set, counts the resets the stream writes.
struct StreamOptions {
  int32_t cellLimit = kCellLimit;
  uint32_t* resets = nullptr;
};
// Writes shapes as one page stream (an Sjbz payload) of width x height pixels. With dictionary (even
// an empty one) the stream opens with record 9 and the dictionary's shape count, and shapes may
// reference dictionary shapes. Shapes of kind 0..3 only (errDataBroken "Invalid shape in a page!").
void encodeSjbz(Storage* storage, const ShapeList& shapes, int32_t width, int32_t height, const ShapeList* dictionary,
                const StreamOptions& options = {});
// Writes a dictionary stream (a Djbz payload) of new marks and refinements.
void encodeDjbz(Storage* storage, const ShapeList& dictionary, const StreamOptions& options = {});
}  // namespace Compressor

}  // namespace Orvane::DjVu::JB2
