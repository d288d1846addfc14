// The page encoder: layer choice, INFO, masks through dictionary groups, colour layers.
#include <algorithm>

#include "chunkmanager/page_info.h"
#include "djv_imageutils.h"
#include "djv_resample.h"
#include "djv_subsample.h"
#include "encoder/page_encoder_impl.h"
#include "jbig2/jbig2_encoder.h"
#include "jpx/jpx_encoder.h"
#include "orv_cancel.h"
#include "orv_error.h"

namespace _Orv_Internal_NS_ {

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::ChunkArray;
using Orvane::DjVu::ChunkCollection;
using Orvane::DjVu::ChunkRedirector;
using Orvane::DjVu::DjVuEncoder;
using Orvane::DjVu::ImageUtils::SimpleImage;
namespace IW44 = Orvane::DjVu::IW44;
namespace JB2 = Orvane::DjVu::JB2;
namespace ImageUtils = Orvane::DjVu::ImageUtils;

namespace {

// INFO stores width, height and resolution in 16 bits; a page side is also a 32-bit int in the kernels.
constexpr uint64_t kMaxPageSide = Orvane::DjVu::kMaxInfoWord;
constexpr uint64_t kMaxDpi = Orvane::DjVu::kMaxInfoWord;
// Strides go to kernels as 32-bit ints.
constexpr uint64_t kMaxStride = INT32_MAX;
// Page records reserved at the start of a group: a group of many pages grows its array as pages come,
// so that a huge pages-per-dictionary setting reserves nothing it does not use.
constexpr uint32_t kMaxReservedPages = 128;
// Growth unit of the page array.
constexpr uint32_t kPageAllocationUnit = 128;
// The photometric code of a page that comes as a bitonal mask only.
constexpr int32_t kPhotometricMaskOnly = -1;
// A grey or colourless pixel differs from grey by less than this (sum of the chroma distances).
constexpr int32_t kColourThreshold = 16;

// IW44 and JPEG-2000 chunk ids by layer intent 0..5.
const char* const kIW44ChunkIds[] = {"IW44", "BG44", "FG44", "PM44", "BM44", "TH44"};
const char* const kJpxChunkIds[] = {"JP2K", "BGJ2", "FGJ2", "JP2K", "JP2K", "THJ2"};
constexpr int32_t kIntentCount = int32_t(sizeof(kIW44ChunkIds) / sizeof(kIW44ChunkIds[0]));

bool isColourPhotometric(int32_t photometric) {
  return photometric >= 0 && photometric < int32_t(ImageUtils::kColorPhotometricCount);
}

[[noreturn]] void throwUnknownPhotometric(const char* function) {
  ORV_THROW(function, Orvane::errInvalidParam, "Unknown photometric!");
}

// The id of the chunks a colour layer is coded into.
String layerChunkId(const DjVuEncoder::Params& p, const IW44::IW44Encoder::Params& layer) {
  const char* id = Orvane::DjVu::colourLayerChunkId(layer.intent, p.flags);
  if (!id) {
    ORV_THROW("Orvane::DjVu::DjVuEncoder::encodePage", Orvane::errInvalidParam,
              String::format("Unknown layer intent %d", int(layer.intent)));
  }
  return String(Utf8Str(id));
}

// Codes one colour layer and appends its chunks to `chunks`.
void encodeLayer(const DjVuEncoder::Params& p, const IW44::IW44Encoder::Params& layer, ChunkArray& chunks,
                 const uint8_t* pixels, int32_t stride, int32_t photometric, int32_t width, int32_t height) {
  if (p.flags & Orvane::DjVu::kEncodeFlagJBIG2JPX) {
    const String& text = layer.intent == IW44::kIntentFG44 ? p.fgJpxParams : p.jpxParams;
    const Orvane::DjVu::JPXEncoder::Params jpxParams(text);
    chunks.add(Orvane::DjVu::JPXEncoder::encodeChunk(pixels, stride, photometric, width, height, jpxParams,
                                                     layerChunkId(p, layer)));
    return;
  }
  AutoPtr<IW44::IW44Encoder> encoder = IW44::IW44Encoder::create(pixels, stride, photometric, width, height, layer);
  for (;;) {
    AutoPtr<Chunk> chunk = encoder->encodeChunk();
    if (!chunk) break;
    chunks.add(chunk);
  }
}

AutoPtr<JB2::JB2Encoder> createGroupEncoder(const DjVuEncoder::Params& p) {
  if (p.flags & Orvane::DjVu::kEncodeFlagJBIG2JPX) {
    return AutoPtr<JB2::JB2Encoder>(Orvane::DjVu::JBIG2::JBIG2Encoder::create(&p.jb2Params).get());
  }
  return JB2::JB2Encoder::create(&p.jb2Params);
}

// Bytes of one mask row.
uint64_t maskRowBytes(uint64_t width, bool packed) { return packed ? (width + 7) / 8 : width; }

}  // namespace

bool hasInk(const uint8_t* mask, uint32_t width, uint32_t height, uint32_t maskStride, bool maskIsPacked) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = mask + size_t(y) * maskStride;
    if (!maskIsPacked) {
      if (std::find(row, row + width, uint8_t(0)) != row + width) return true;
      continue;
    }
    const uint32_t whole = width / 8;
    for (uint32_t i = 0; i < whole; ++i) {
      if (row[i] != 0xFF) return true;
    }
    const uint32_t rest = width % 8;
    if (rest) {
      const uint8_t used = uint8_t(0xFF00u >> rest);  // the top `rest` bits
      if ((row[whole] & used) != used) return true;
    }
  }
  return false;
}

int32_t guessEncodeMode(const uint8_t* mask, uint32_t maskStride, const uint8_t* pixels, uint32_t stride,
                        int32_t photometric, uint32_t width, uint32_t height, bool maskIsPacked) {
  const bool colourPixels = pixels && isColourPhotometric(photometric);
  if (mask) {
    if (hasInk(mask, width, height, maskStride, maskIsPacked)) {
      return colourPixels ? Orvane::DjVu::kEncodeModeFG44 : Orvane::DjVu::kEncodeModeBitonal;
    }
    return colourPixels ? Orvane::DjVu::kEncodeModePicture : Orvane::DjVu::kEncodeModeBitonal;
  }
  if (!isColourPhotometric(photometric)) throwUnknownPhotometric("_Orv_Internal_NS_::guessEncodeMode");
  bool levels[256] = {};
  for (uint32_t y = 0; y < height; ++y) {
    Orvane::throwIfCancelled();
    const uint8_t* row = pixels + size_t(y) * stride;
    switch (photometric) {
      case ImageUtils::kPhotometricGray:
        for (uint32_t x = 0; x < width; ++x) levels[row[x]] = true;
        break;
      case ImageUtils::kPhotometricYCbCr:
        for (const uint8_t* px = row; px != row + size_t(width) * 3; px += 3) {
          if (int32_t(px[1]) + int32_t(px[2]) >= kColourThreshold) return Orvane::DjVu::kEncodeModeFG44;
          levels[px[0]] = true;
        }
        break;
      default: {
        // RGB or BGR: G in the middle, R and B outside in either order.
        const bool rgb = photometric == ImageUtils::kPhotometricRGB;
        for (const uint8_t* px = row; px != row + size_t(width) * 3; px += 3) {
          const int32_t r = rgb ? px[0] : px[2];
          const int32_t g = px[1];
          const int32_t b = rgb ? px[2] : px[0];
          if (std::abs(g - r) + std::abs(g - b) >= kColourThreshold) return Orvane::DjVu::kEncodeModeFG44;
          levels[(601 * g + 306 * r + 117 * b) >> 10] = true;
        }
        break;
      }
    }
  }
  const int32_t count = int32_t(std::count(levels, levels + 256, true));
  return count == 2 && levels[0] && levels[255] ? Orvane::DjVu::kEncodeModeBitonal : Orvane::DjVu::kEncodeModeFG44;
}

DjVuEncoderImpl::DjVuEncoderImpl(bool useDictionary, uint32_t pagesPerDictionary, const Params* params)
    : pages(0, 0, nullptr, kPageAllocationUnit),
      pagesPerDictionary(pagesPerDictionary),
      useDictionary(useDictionary ? 1 : 0) {
  if (params) this->params = *params;
  startGroup();
}

DjVuEncoderImpl::~DjVuEncoderImpl() {
  try {
    flushDictionary();
  } catch (...) {
    // The pending chunks keep their failure and report it when their data is asked for.
  }
}

void DjVuEncoderImpl::startGroup() {
  AutoPtr<JB2::JB2Encoder> encoder = createGroupEncoder(params);
  AutoPtr<ChunkDjbz> djbz;
  AutoPtr<Chunk> incl;
  if (useDictionary) {
    const bool jbig2 = (params.flags & Orvane::DjVu::kEncodeFlagJBIG2JPX) != 0;
    djbz = new ChunkDjbz(encoder.get(), String(Utf8Str(jbig2 ? "JB2d" : "Djbz")));
    incl = ChunkRedirector::create(djbz.get()).get();
  }
  pages.setSize(0, std::min(pagesPerDictionary, kMaxReservedPages));
  groupEncoder = encoder;
  djbzChunk = djbz;
  inclChunk = incl;
}

void DjVuEncoderImpl::flushDictionary() {
  if (pages.isEmpty()) return;
  try {
    if (useDictionary && !groupEncoder->isDjbzEmpty()) {
      djbzChunk->encodeData();
    } else {
      if (djbzChunk) djbzChunk->releaseEncoder();
      djbzChunk = nullptr;
      for (Page& page : pages) {
        if (!page.inclChunk) continue;
        ChunkArray& children = page.pageChunk->getChildren();
        for (uint32_t i = 0; i < children.getSize(); ++i) {
          if (children[i] == page.inclChunk) {
            children.remove(i);
            break;
          }
        }
        page.inclChunk = nullptr;
      }
    }
    for (Page& page : pages) {
      page.sjbzChunk->encodeData();
      if (page.hasFGbz) page.fgbzChunk->encodeData();
    }
  } catch (...) {
    // The group's pages are in the caller's document already; later pages start a group of their own.
    startGroup();
    throw;
  }
  startGroup();
}

AutoPtr<Chunk> DjVuEncoderImpl::encodePage(AutoPtr<Chunk>& out, const uint8_t* pixels, uint32_t stride,
                                           int32_t photometric, uint32_t width, uint32_t height, uint32_t dpi,
                                           const Params* pageParams, const uint8_t* mask, uint32_t maskStride,
                                           bool maskIsPacked) {
  static const char* const kFunction = "Orvane::DjVu::DjVuEncoder::encodePage";
  const Params p = pageParams ? *pageParams : params;

  // Sizes and buffers, checked before anything is allocated.
  if (!pixels && !mask) ORV_THROW(kFunction, Orvane::errInvalidParam, "A page needs pixels or a mask");
  if (width == 0 || height == 0 || width > kMaxPageSide || height > kMaxPageSide) {
    ORV_THROW(kFunction, Orvane::errInvalidParam,
              String::format("Page size %ux%u is outside 1..%u", width, height, uint32_t(kMaxPageSide)));
  }
  if (mask && (maskStride < maskRowBytes(width, maskIsPacked) || maskStride > kMaxStride)) {
    ORV_THROW(kFunction, Orvane::errInvalidParam, String::format("Mask stride %u does not fit width %u", maskStride, width));
  }
  // Pixels are colour (0..3) or, for a page given as a mask, the mask itself (-1).
  if (pixels && photometric != kPhotometricMaskOnly && !isColourPhotometric(photometric)) {
    throwUnknownPhotometric(kFunction);
  }
  const bool colourPixels = pixels && isColourPhotometric(photometric);
  if (colourPixels && (stride < uint64_t(width) * ImageUtils::colorBpp(photometric) || stride > kMaxStride)) {
    ORV_THROW(kFunction, Orvane::errInvalidParam, String::format("Stride %u does not fit width %u", stride, width));
  }

  int32_t mode = p.encodeMode;
  if (mode == Orvane::DjVu::kEncodeModeAuto) {
    mode = guessEncodeMode(mask, maskStride, pixels, stride, photometric, width, height, maskIsPacked);
  }
  if (mode < Orvane::DjVu::kEncodeModeFG44 || mode > Orvane::DjVu::kEncodeModeFG44ColorJB2 ||
      mode == Orvane::DjVu::kEncodeModeAuto) {
    ORV_THROW(kFunction, Orvane::errInvalidParam, String::format("Unknown encode mode %d", int(mode)));
  }
  // Every mode but a bitonal page with its mask given reads the pixels as colour.
  if (mode != Orvane::DjVu::kEncodeModeBitonal || !mask) {
    if (!pixels) ORV_THROW(kFunction, Orvane::errInvalidParam, "This page mode needs pixels");
    if (!colourPixels) throwUnknownPhotometric(kFunction);
  }

  // Black compensation (colour pixels only: a page given as a mask has no black level to stretch).
  const uint8_t* px = pixels;
  uint32_t pxStride = stride;
  SimpleImage compensated;
  if (colourPixels && p.blackCompensation) {
    compensated.allocate(int32_t(width), int32_t(height), photometric);
    if (Orvane::DjVu::Imaging::blackCompensation(px, int32_t(pxStride), compensated.getPixels(), compensated.stride,
                                                 int32_t(width), int32_t(height), photometric)) {
      px = compensated.getPixels();
      pxStride = uint32_t(compensated.stride);
    } else {
      compensated.buffer.free();
    }
  }

  // Upsampling of pages that come without a mask; sizes in 64 bits.
  uint64_t pageDpi = dpi;
  SimpleImage upsampled;
  if (p.upsample > 1 && !mask) {
    const uint64_t u = p.upsample;
    const uint64_t w = uint64_t(width) * u;
    const uint64_t h = uint64_t(height) * u;
    if (w > kMaxPageSide || h > kMaxPageSide) {
      ORV_THROW(kFunction, Orvane::errInvalidParam,
                String::format("Page size %ux%u upsampled %u times exceeds %u", width, height, p.upsample,
                               uint32_t(kMaxPageSide)));
    }
    upsampled.allocate(int32_t(w), int32_t(h), photometric);
    Orvane::DjVu::Imaging::Rect target;
    target.width = int32_t(w);
    target.height = int32_t(h);
    Orvane::DjVu::Imaging::resample(photometric, px, int32_t(pxStride), int32_t(width), int32_t(height),
                                    upsampled.getPixels(), upsampled.stride, int32_t(w), int32_t(h), target);
    compensated.buffer.free();
    px = upsampled.getPixels();
    pxStride = uint32_t(upsampled.stride);
    width = uint32_t(w);
    height = uint32_t(h);
    pageDpi *= u;
  }
  if (pageDpi > kMaxDpi) {
    ORV_THROW(kFunction, Orvane::errInvalidParam,
              String::format("Page resolution %llu exceeds %u", static_cast<unsigned long long>(pageDpi),
                             uint32_t(kMaxDpi)));
  }
  const int32_t w = int32_t(width);
  const int32_t h = int32_t(height);

  // Layer choice.
  // Readers take one foreground colour source per page and refuse a page with both FGbz and FG44:
  // in mode 5 the palette gives way to the foreground layer, and so does any palette under JPEG-2000.
  bool hasFG44 = mode == Orvane::DjVu::kEncodeModeFG44 || mode == Orvane::DjVu::kEncodeModeFG44ColorJB2;
  bool hasFGbz = mode == Orvane::DjVu::kEncodeModeColorJB2;
  if ((p.flags & Orvane::DjVu::kEncodeFlagJBIG2JPX) && hasFGbz) {
    hasFGbz = false;
    hasFG44 = true;
  }
  const bool picture = mode == Orvane::DjVu::kEncodeModePicture;
  const bool hasBackground = !picture && mode != Orvane::DjVu::kEncodeModeBitonal;
  // A reader takes the first layer under an id: two layers under one id break the page.
  if (hasFG44 && hasBackground && layerChunkId(p, p.fgParams) == layerChunkId(p, p.bgParams)) {
    ORV_THROW(kFunction, Orvane::errInvalidParam,
              String(Utf8Str("The foreground and background layers share the chunk id ")) +
                  layerChunkId(p, p.bgParams));
  }

  AutoPtr<ChunkCollection> page = ChunkCollection::create(String(Utf8Str("DJVU")));
  ChunkArray& children = page->getChildren();
  Orvane::DjVu::PageInfo info;
  info.width = width;
  info.height = height;
  info.minorVersion = 25;
  info.majorVersion = 0;
  info.dpi = uint32_t(pageDpi);
  info.gamma = p.gamma;
  info.flags = 1;
  AutoPtr<Chunk> infoChunk = Orvane::DjVu::createInfoChunk(info);
  children.add(infoChunk);

  if (picture) {
    encodeLayer(p, p.bgParams, children, px, int32_t(pxStride), photometric, w, h);
    // A full group ends here too, as it would at the next mask page.
    if (pages.getSize() >= pagesPerDictionary) flushDictionary();
    out = page.get();
    return out;
  }

  // The mask: the caller's, or packed bits made here.
  Orvane::ByteArray madeMask(0, 0, Orvane::MemoryAllocator::getLargeBlocks());
  const bool maskMade = !mask;
  if (maskMade) {
    const uint32_t rowBytes = (width + 7) / 8;
    madeMask.setSize(rowBytes * height, rowBytes * height);
    if (mode == Orvane::DjVu::kEncodeModeBitonal) {
      ImageUtils::packAnyToBits(madeMask.getBuffer(), int32_t(rowBytes), px, int32_t(pxStride), w, h, photometric);
    } else {
      Orvane::DjVu::Seg::segmentImage(px, int32_t(pxStride), photometric, w, h, &p.segmenterParams,
                                      madeMask.getBuffer(), int32_t(rowBytes), int32_t(pageDpi));
    }
    mask = madeMask.getBuffer();
    maskStride = rowBytes;
    maskIsPacked = true;
  }
  const int32_t packedFlag = maskIsPacked ? 1 : 0;

  // The extra JB2 mask beside a JBIG2 one; its own encoder holds the page.
  AutoPtr<ChunkSjbz> extraSjbz;
  const uint32_t ownFlags = params.flags;
  if ((ownFlags & Orvane::DjVu::kEncodeFlagJBIG2JPX) && (ownFlags & Orvane::DjVu::kEncodeFlagExtraSjbz) &&
      maskMade) {
    AutoPtr<JB2::JB2Encoder> single = JB2::JB2Encoder::create(&params.jb2Params);
    single->addPage(mask, int32_t(maskStride), packedFlag, w, h, nullptr, 0, 0, &p.jb2Params);
    extraSjbz = new ChunkSjbz(single.get(), String(Utf8Str("Sjbz")), 0);
  }

  // Both colour layers are coded before the page joins its group, so a failing layer leaves the group as it was.
  ChunkArray layerChunks;
  if (hasFG44) {
    int32_t sw = 0;
    int32_t sh = 0;
    ImageUtils::estimateSubsampledSize(int32_t(p.fgSubsample), w, h, &sw, &sh);
    SimpleImage fg(sw, sh, photometric);
    ImageUtils::subsampleWithMask(px, int32_t(pxStride), photometric, w, h, int32_t(p.fgSubsample), mask,
                                  int32_t(maskStride), packedFlag, fg.getPixels(), fg.stride, sw, sh, 0, 0);
    encodeLayer(p, p.fgParams, layerChunks, fg.getPixels(), fg.stride, photometric, sw, sh);
  }
  if (hasBackground) {
    int32_t sw = 0;
    int32_t sh = 0;
    ImageUtils::estimateSubsampledSize(int32_t(p.bgSubsample), w, h, &sw, &sh);
    SimpleImage bg(sw, sh, photometric);
    const uint8_t* bgMask = mask;
    uint32_t bgMaskStride = maskStride;
    Orvane::ByteArray eroded;
    if (!(p.flags & Orvane::DjVu::kEncodeFlagNoErosion)) {
      // Rows of the eroded copy are packed tight: at most 65535 × 65535 bytes, whatever the caller's stride.
      bgMaskStride = uint32_t(maskRowBytes(width, maskIsPacked));
      eroded.setSize(bgMaskStride * height);
      erodeMask(mask, int32_t(maskStride), eroded.getBuffer(), int32_t(bgMaskStride), w, h, packedFlag);
      bgMask = eroded.getBuffer();
    }
    // The cell side readers infer from the layer size decides how many pixels make a cell measured.
    const uint32_t cell = uint32_t(subsampleCellSize(int32_t(p.bgSubsample), w, h, sw, sh));
    const uint32_t minCount = 6 * cell * cell / 9;
    ImageUtils::subsampleWithMask(px, int32_t(pxStride), photometric, w, h, int32_t(p.bgSubsample), bgMask,
                                  int32_t(bgMaskStride), packedFlag, bg.getPixels(), bg.stride, sw, sh, 1, minCount);
    encodeLayer(p, p.bgParams, layerChunks, bg.getPixels(), bg.stride, photometric, sw, sh);
  }

  // A full group ends before this page's shapes go to an encoder.
  if (pages.getSize() >= pagesPerDictionary) flushDictionary();
  const uint32_t index = pages.getSize();
  const bool jbig2 = (ownFlags & Orvane::DjVu::kEncodeFlagJBIG2JPX) != 0;

  Page record;
  record.hasFGbz = hasFGbz;
  record.hasFG44 = hasFG44;
  record.pageChunk = page.get();
  record.infoChunk = infoChunk;
  if (useDictionary) {
    record.inclChunk = inclChunk;
    children.add(inclChunk);
  }
  record.sjbzChunk = new ChunkSjbz(groupEncoder.get(), String(Utf8Str(jbig2 ? "JB2p" : "Sjbz")), index);
  children.add(AutoPtr<Chunk>(record.sjbzChunk.get()));
  if (extraSjbz) children.add(AutoPtr<Chunk>(extraSjbz.get()));
  if (hasFGbz) {
    record.fgbzChunk = new ChunkFGbz(groupEncoder.get(), String(Utf8Str("FGbz")), index);
    children.add(AutoPtr<Chunk>(record.fgbzChunk.get()));
  }
  children.add(layerChunks.getBuffer(), layerChunks.getSize());

  // The record goes in first so that nothing can fail once the group encoder holds the page.
  pages.add(record);
  try {
    groupEncoder->addPage(mask, int32_t(maskStride), packedFlag, w, h, hasFGbz ? px : nullptr,
                          hasFGbz ? int32_t(pxStride) : 0, hasFGbz ? photometric : 0, &p.jb2Params);
  } catch (...) {
    pages.resize(pages.getSize() - 1);
    throw;
  }
  out = page.get();
  if (!useDictionary) flushDictionary();
  return out;
}

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu {

const char* colourLayerChunkId(int32_t intent, uint32_t flags) {
  if (intent < 0 || intent >= _Orv_Internal_NS_::kIntentCount) return nullptr;
  const bool jpx = (flags & kEncodeFlagJBIG2JPX) != 0;
  return jpx ? _Orv_Internal_NS_::kJpxChunkIds[intent] : _Orv_Internal_NS_::kIW44ChunkIds[intent];
}

AutoPtr<DjVuEncoder> DjVuEncoder::create(bool useDictionary, uint32_t pagesPerDictionary, const Params* params) {
  return AutoPtr<DjVuEncoder>(new _Orv_Internal_NS_::DjVuEncoderImpl(useDictionary, pagesPerDictionary, params));
}

}  // namespace Orvane::DjVu
