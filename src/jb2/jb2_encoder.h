// The JB2 encoder of one dictionary group: pages in, Djbz, Sjbz and FGbz payloads out.
#pragma once

#include <cstdint>

#include "jb2/jb2_shape.h"
#include "orv_autoptr.h"

namespace Orvane::DjVu::JB2 {

class JB2Encoder : public Referable {
 public:
  // Settings of the encoder (the profiles' jb2 element).
  struct Params {
    uint32_t refineThreshold = 21;  // percent of a shape's area
    int32_t qualityPolicy = 1;      // 0 lossless .. 4 lossy
    uint32_t maxPalettes = 256;     // carried with the settings; no encoding step depends on it
    bool sortShapes = false;
    bool operator==(const Params&) const = default;
  };

  ~JB2Encoder() override = default;
  // Adds one page mask (packed = 1: MSB first, 1 = white; else one byte per pixel, 0 = ink) with an
  // optional colour image of the same size. A failing call adds nothing. Once classification ran:
  // errOperationFailed "JB2Encoder : Cannot add page due to existing dictionary.". params does not
  // change classification, which uses the Params given at creation.
  virtual void addPage(const uint8_t* bits, int32_t stride, int32_t packed, int32_t width, int32_t height,
                       const uint8_t* colourPixels, int32_t colourStride, int32_t colourPhotometric,
                       const Params* params) = 0;
  // Classifies all pages into a shared dictionary (when nothing was classified yet) and answers
  // whether it is empty.
  virtual bool isDjbzEmpty() = 0;
  // Writes the shared dictionary (nothing when it is empty).
  virtual void encodeDjbz(Storage* storage) = 0;
  // A new leaf "Djbz" (ChunkEncoded) holding encodeDjbz's payload; empty when the dictionary is empty.
  virtual AutoPtr<Chunk> encodeDjbzChunk() = 0;
  virtual uint32_t getPageCount() const = 0;
  // Page-wise classification (when nothing was classified yet); whether page i has no shapes.
  // An index past the pages: errInvalidParam "JB2Encoder : inPageIndex over page index.".
  virtual bool isSjbzEmpty(uint32_t page) = 0;
  // Writes page i's record stream; it opens with record 9 and the dictionary's shape count.
  virtual void encodeSjbz(uint32_t page, Storage* storage) = 0;
  // A new leaf "Sjbz" (ChunkEncoded) holding encodeSjbz's payload of page i; an empty page still gives one.
  virtual AutoPtr<Chunk> encodeSjbzChunk(uint32_t page) = 0;
  // Whether page i has no shapes or no palette colours.
  virtual bool isFGbzEmpty(uint32_t page) = 0;
  // Writes page i's palette (indices in page stream order); a page without a palette throws errInvalidParam.
  virtual void encodeFGbz(uint32_t page, Storage* storage) = 0;
  // A new leaf "FGbz" (ChunkEncoded) holding encodeFGbz's payload of page i.
  virtual AutoPtr<Chunk> encodeFGbzChunk(uint32_t page) = 0;

  // A new encoder with params (defaults when null).
  static AutoPtr<JB2Encoder> create(const Params* params = nullptr);
};

}  // namespace Orvane::DjVu::JB2
