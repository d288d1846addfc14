// The page encoder's implementation record, its page records and the automatic mode guess.
#pragma once

#include <cstdint>

#include "encoder/djv_encoder.h"
#include "encoder/lazy_chunks.h"

namespace _Orv_Internal_NS_ {

// One page of the current dictionary group, copied by value.
struct Page {
  bool hasFGbz = false;
  bool hasFG44 = false;
  Orvane::AutoPtr<Orvane::DjVu::Chunk> pageChunk;  // the page's "DJVU" collection
  Orvane::AutoPtr<Orvane::DjVu::Chunk> infoChunk;
  Orvane::AutoPtr<Orvane::DjVu::Chunk> inclChunk;  // the group's redirector as added to this page, or empty
  Orvane::AutoPtr<ChunkSjbz> sjbzChunk;
  Orvane::AutoPtr<ChunkFGbz> fgbzChunk;  // or empty
};

// Whether a width × height mask (packed, or one byte per pixel) has an ink pixel; spare bits are not read.
bool hasInk(const uint8_t* mask, uint32_t width, uint32_t height, uint32_t maskStride, bool maskIsPacked);

// The page mode automatic mode stands for. With a mask: 0 when it has ink and colour pixels are given
// (photometric 0..3), 3 when it has ink and no colour pixels, 2 without ink (3 without colour pixels, as
// nothing else can code the page). Without a mask: 0 when a pixel has colour or the page has levels other
// than exactly 0 and 255, else 3. A page without a mask in a photometric outside 0..3 throws
// errInvalidParam "Unknown photometric!".
int32_t guessEncodeMode(const uint8_t* mask, uint32_t maskStride, const uint8_t* pixels, uint32_t stride,
                        int32_t photometric, uint32_t width, uint32_t height, bool maskIsPacked);

class DjVuEncoderImpl : public Orvane::DjVu::DjVuEncoder {
 public:
  DjVuEncoderImpl(bool useDictionary, uint32_t pagesPerDictionary, const Params* params);
  // Flushes the group; a failure stays with the pending chunks, which report it when asked for data.
  ~DjVuEncoderImpl() override;

  Orvane::AutoPtr<Orvane::DjVu::Chunk> encodePage(Orvane::AutoPtr<Orvane::DjVu::Chunk>& out, const uint8_t* pixels,
                                                  uint32_t stride, int32_t photometric, uint32_t width,
                                                  uint32_t height, uint32_t dpi, const Params* params,
                                                  const uint8_t* mask, uint32_t maskStride,
                                                  bool maskIsPacked) override;
  void flushDictionary() override;

 private:
  struct PageInput;    // the page as the caller gives it
  struct PagePixels;   // the pixels the layers are coded from
  struct LayerPlan;    // the layers and chunk ids of one page
  struct PageMask;     // the mask the page is coded with
  struct CodedLayers;  // the colour layers and the extra JB2 mask, coded

  // The steps of encodePage, in order. `pageParams` is this page's record (the caller's, or
  // groupParams when it passes none); of groupParams a page reads only what the group's mask coder
  // takes: JB2 or JBIG2 with its chunk ids, the extra JB2 mask, the JB2 classification settings.
  //
  // Checks the sizes, buffers and mode before anything is allocated; answers the mode, the automatic
  // one guessed from the caller's pixels.
  static int32_t checkPage(const PageInput& in, const Params& pageParams);
  // Black compensation and upsampling, each into a copy held by `out`; checks the resolution.
  static void preparePixels(const PageInput& in, const Params& pageParams, PagePixels& out);
  // What the page is coded into: its layers by mode and flags, and their chunk ids.
  LayerPlan chooseLayers(int32_t mode, const PageInput& in, const Params& pageParams) const;
  // The caller's mask, or one made from the pixels into `out`.
  static void makeMask(const LayerPlan& plan, const PageInput& in, const PagePixels& px, const Params& pageParams,
                       PageMask& out);
  // Codes the layers that do not go through the group, before the page joins it, so that a failing
  // layer leaves the group as it was.
  CodedLayers codeLayers(const LayerPlan& plan, const PagePixels& px, const PageMask& mask,
                         const Params& pageParams) const;
  // Adds the page to the dictionary group and fills in its children after INFO; the one place where
  // a page flushes the group (a full one before it, or every page without a dictionary).
  void joinGroup(Orvane::DjVu::Chunk& page, const LayerPlan& plan, const CodedLayers& layers, const PageMask& mask,
                 const PagePixels& px, const Params& pageParams);

  // Creates the group encoder (and the dictionary chunk with its redirector) and empties the page list.
  void startGroup();

  Orvane::AutoPtr<Orvane::DjVu::JB2::JB2Encoder> groupEncoder;
  Orvane::AutoPtr<ChunkDjbz> djbzChunk;
  Orvane::AutoPtr<Orvane::DjVu::Chunk> inclChunk;
  Orvane::SimpleArray<Page> pages;
  uint32_t pagesPerDictionary;
  int32_t useDictionary;
  // The encoder's own record, fixed at create: the record of pages given none, and the one whose
  // flags and JB2 parameters choose every group's mask coder (JB2 or JBIG2, the extra JB2 mask).
  Params groupParams;
};

}  // namespace _Orv_Internal_NS_
