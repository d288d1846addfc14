// The page encoder: turns decoded page images into DjVu page chunks, sharing mask dictionaries across pages.
#pragma once

#include <cstdint>

#include "chunkmanager/chunk.h"
#include "iw44/iw44_encoder.h"
#include "jb2/jb2_encoder.h"
#include "orv_autoptr.h"
#include "orv_string.h"
#include "segmenter/djv_segmenter.h"

namespace Orvane::DjVu {

// Page modes (Params::encodeMode); the words are the profile names of the modes.
enum : int32_t {
  kEncodeModeFG44 = 0,          // "fg44": foreground IW44 layer and background
  kEncodeModeColorJB2 = 1,      // "colorjb2": mask with palette and background
  kEncodeModePicture = 2,       // "picture": the whole page as one colour layer
  kEncodeModeBitonal = 3,       // "bitonal": mask only
  kEncodeModeAuto = 4,          // "auto": one of the others, guessed from the page
  kEncodeModeFG44ColorJB2 = 5,  // "fg44colorjb2": foreground layer (in place of the palette) and background
};

// Params::flags bits.
enum : uint32_t {
  kEncodeFlagNoErosion = 1u << 0,  // the mask is not eroded before the background is subsampled
  kEncodeFlagJBIG2JPX = 1u << 1,   // JBIG2 masks and JPEG-2000 colour layers, no palettes
  kEncodeFlagExtraSjbz = 1u << 2,  // with JBIG2 masks, pages whose mask the encoder made also get a JB2 "Sjbz"
};

// The standard defaults: converter options, an encoder created without Params, every new profile.
constexpr int32_t kDefaultUseDictionary = 1;
constexpr uint32_t kDefaultPagesPerDictionary = 20;
constexpr int32_t kDefaultEncodeMode = kEncodeModeAuto;
constexpr uint32_t kDefaultFgSubsample = 12;
constexpr uint32_t kDefaultFgQuality = 75;
constexpr uint32_t kDefaultBgSubsample = 3;
constexpr uint32_t kDefaultBgQuality = 75;
constexpr uint32_t kDefaultUpsample = 1;

// The id of the chunks a colour layer of IW44 intent `intent` (0 to 5) is coded into: the IW44 ids, or
// the JPEG-2000 ones when `flags` holds kEncodeFlagJBIG2JPX; null for another intent. A page whose two
// colour layers would share an id is refused.
const char* colourLayerChunkId(int32_t intent, uint32_t flags);

class DjVuEncoder : public Referable {
 public:
  // Every encoding choice of one page. Copied by value; the IW44 chunk plans are copied with it.
  struct Params {
    // The record with its defaults; the qualities go into fgParams and bgParams.
    explicit Params(int32_t encodeMode = kDefaultEncodeMode, uint32_t fgSubsample = kDefaultFgSubsample,
                    uint32_t fgQuality = kDefaultFgQuality, uint32_t bgSubsample = kDefaultBgSubsample,
                    uint32_t bgQuality = kDefaultBgQuality, uint32_t upsample = kDefaultUpsample);

    int32_t encodeMode;              // kEncodeMode*
    bool blackCompensation = false;  // stretch the black level of the pixels before encoding
    uint32_t upsample;               // whole-number enlargement of pages given without a mask; 1 = none
    uint32_t fgSubsample;            // reduction factor of the foreground colour layer, 1 to 12
    IW44::IW44Encoder::Params fgParams;
    uint32_t bgSubsample;  // reduction factor of the background colour layer, 1 to 12
    IW44::IW44Encoder::Params bgParams;  // the background layer, and the whole page in picture mode
    Seg::SegmenterParams segmenterParams;
    JB2::JB2Encoder::Params jb2Params;
    String fgJpxParams;  // JPEG-2000 option text of the foreground layer
    String jpxParams;    // JPEG-2000 option text of every other layer
    uint32_t gamma = 22;  // gamma times ten, written into INFO
    uint32_t flags = 0;   // kEncodeFlag*

    // Every field compared; the option texts byte for byte.
    bool operator==(const Params& o) const;
    bool operator!=(const Params& o) const { return !(*this == o); }
  };

  ~DjVuEncoder() override = default;

  // Encodes one page into `out` (a new "DJVU" collection) and returns it. pixels (top row first,
  // `stride` bytes a row, photometric 0 RGB, 1 BGR, 2 grey, 3 YCbCr, or -1 for a page given only
  // as a mask) may be null when a mask is given; a null mask means the encoder segments the page.
  // `dpi` is the page's resolution in dots per inch: INFO states it, and the segmenter scales its
  // sizes (given for 300 dpi) by it; a dpi of 0 (the resolution unknown) segments as 300 dpi.
  // The mask is packed (MSB first, 1 = white, maskIsPacked) or one byte per pixel (0 = ink). A null
  // params means the encoder's own. The page's mask and palette chunks get their data when its
  // group is flushed. On failure `out` may hold a partial page (drop it) and the group is as before.
  // Throws errInvalidParam for an unknown photometric, bad sizes or parameters, or Params whose two
  // colour layers share a chunk id; the layer coders' errors propagate. A cancel request
  // (Orvane::requestCancel) makes the long steps throw between rows.
  virtual AutoPtr<Chunk> encodePage(AutoPtr<Chunk>& out, const uint8_t* pixels, uint32_t stride,
                                    int32_t photometric, uint32_t width, uint32_t height, uint32_t dpi,
                                    const Params* params, const uint8_t* mask, uint32_t maskStride,
                                    bool maskIsPacked) = 0;
  // Ends the current group: codes its dictionary (or removes the pages' INCL children when the
  // dictionary is empty), then every page's mask and palette chunk. Harmless on an empty group.
  virtual void flushDictionary() = 0;

  // A new encoder; params null means the standard defaults. Pages are grouped pagesPerDictionary
  // at a time when useDictionary is set.
  static AutoPtr<DjVuEncoder> create(bool useDictionary, uint32_t pagesPerDictionary, const Params* params = nullptr);
};

}  // namespace Orvane::DjVu
