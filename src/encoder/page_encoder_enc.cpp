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

// The function named in encodePage's errors.
constexpr const char* kEncodePage = "Orvane::DjVu::DjVuEncoder::encodePage";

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

// The id a colour layer's chunks get (from the plan); null, for an unknown intent, throws.
String knownChunkId(const IW44::IW44Encoder::Params& layer, const char* id) {
  if (!id) {
    ORV_THROW(kEncodePage, Orvane::errInvalidParam, String::format("Unknown layer intent %d", int(layer.intent)));
  }
  return String(Utf8Str(id));
}

// Codes one colour layer and appends its chunks to `chunks`. `id` is the layer's chunk id from the plan:
// the JPEG-2000 coder takes it, the IW44 coder names its chunks by the layer's intent alike.
void encodeLayer(const DjVuEncoder::Params& pageParams, const IW44::IW44Encoder::Params& layer, const char* id,
                 ChunkArray& chunks, const uint8_t* pixels, int32_t stride, int32_t photometric, int32_t width,
                 int32_t height) {
  if (pageParams.flags & Orvane::DjVu::kEncodeFlagJBIG2JPX) {
    const String& text = layer.intent == IW44::kIntentFG44 ? pageParams.fgJpxParams : pageParams.jpxParams;
    const Orvane::DjVu::JPXEncoder::Params jpxParams(text);
    chunks.add(Orvane::DjVu::JPXEncoder::encodeChunk(pixels, stride, photometric, width, height, jpxParams,
                                                     knownChunkId(layer, id)));
    return;
  }
  AutoPtr<IW44::IW44Encoder> encoder = IW44::IW44Encoder::create(pixels, stride, photometric, width, height, layer);
  for (;;) {
    AutoPtr<Chunk> chunk = encoder->encodeChunk();
    if (!chunk) break;
    chunks.add(chunk);
  }
}

// The page's INFO chunk.
AutoPtr<Chunk> createPageInfoChunk(uint32_t width, uint32_t height, uint32_t dpi, uint32_t gamma) {
  Orvane::DjVu::PageInfo info;
  info.width = width;
  info.height = height;
  info.minorVersion = 25;
  info.majorVersion = 0;
  info.dpi = dpi;
  info.gamma = gamma;
  info.flags = 1;
  return Orvane::DjVu::createInfoChunk(info);
}

AutoPtr<JB2::JB2Encoder> createGroupEncoder(const DjVuEncoder::Params& groupParams) {
  if (groupParams.flags & Orvane::DjVu::kEncodeFlagJBIG2JPX) {
    return AutoPtr<JB2::JB2Encoder>(Orvane::DjVu::JBIG2::JBIG2Encoder::create(&groupParams.jb2Params).get());
  }
  return JB2::JB2Encoder::create(&groupParams.jb2Params);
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
          levels[ImageUtils::luminance(r, g, b)] = true;
        }
        break;
      }
    }
  }
  const int32_t count = int32_t(std::count(levels, levels + 256, true));
  return count == 2 && levels[0] && levels[255] ? Orvane::DjVu::kEncodeModeBitonal : Orvane::DjVu::kEncodeModeFG44;
}

// The page as the caller gives it.
struct DjVuEncoderImpl::PageInput {
  const uint8_t* pixels;
  uint32_t stride;
  int32_t photometric;
  uint32_t width;
  uint32_t height;
  uint32_t dpi;
  const uint8_t* mask;  // null: the encoder makes the mask
  uint32_t maskStride;
  bool maskIsPacked;

  bool colourPixels() const { return pixels && isColourPhotometric(photometric); }
};

// The pixels the layers are coded from: the caller's, or a compensated or upsampled copy held here.
struct DjVuEncoderImpl::PagePixels {
  const uint8_t* data = nullptr;
  uint32_t stride = 0;
  int32_t photometric = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t dpi = 0;  // 64 bits until checked against INFO's limit
  SimpleImage compensated;
  SimpleImage upsampled;
};

// What one page is coded into, chosen before anything is coded.
struct DjVuEncoderImpl::LayerPlan {
  int32_t mode = 0;            // the automatic mode resolved
  bool hasMask = false;        // every mode but picture
  bool hasFGbz = false;        // the mask's palette
  bool hasFG44 = false;        // a foreground colour layer (FG44, or FGJ2 under JPEG-2000)
  bool hasBackground = false;  // a background colour layer under the mask
  bool wholePage = false;      // picture: the whole page as one colour layer of the background's parameters
  bool hasExtraSjbz = false;   // a JB2 "Sjbz" beside the JBIG2 mask the encoder makes
  const char* maskId = nullptr;
  const char* fgId = nullptr;  // the colour layers' ids; null for an unknown intent
  const char* bgId = nullptr;
};

// The mask the page is coded with: the caller's, or packed bits made here.
struct DjVuEncoderImpl::PageMask {
  PageMask() : made(0, 0, Orvane::MemoryAllocator::getLargeBlocks()) {}
  int32_t packedFlag() const { return packed ? 1 : 0; }

  const uint8_t* bits = nullptr;
  uint32_t stride = 0;
  bool packed = false;
  Orvane::ByteArray made;
};

struct DjVuEncoderImpl::CodedLayers {
  AutoPtr<ChunkSjbz> extraSjbz;  // or empty
  ChunkArray colour;             // the colour layers' chunks in page order
};

DjVuEncoderImpl::DjVuEncoderImpl(bool useDictionary, uint32_t pagesPerDictionary, const Params* params)
    : pages(0, 0, nullptr, kPageAllocationUnit),
      pagesPerDictionary(pagesPerDictionary),
      useDictionary(useDictionary ? 1 : 0) {
  if (params) groupParams = *params;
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
  AutoPtr<JB2::JB2Encoder> encoder = createGroupEncoder(groupParams);
  AutoPtr<ChunkDjbz> djbz;
  AutoPtr<Chunk> incl;
  if (useDictionary) {
    const bool jbig2 = (groupParams.flags & Orvane::DjVu::kEncodeFlagJBIG2JPX) != 0;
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

int32_t DjVuEncoderImpl::checkPage(const PageInput& in, const Params& pageParams) {
  if (!in.pixels && !in.mask) ORV_THROW(kEncodePage, Orvane::errInvalidParam, "A page needs pixels or a mask");
  if (in.width == 0 || in.height == 0 || in.width > kMaxPageSide || in.height > kMaxPageSide) {
    ORV_THROW(kEncodePage, Orvane::errInvalidParam,
              String::format("Page size %ux%u is outside 1..%u", in.width, in.height, uint32_t(kMaxPageSide)));
  }
  if (in.mask && (in.maskStride < maskRowBytes(in.width, in.maskIsPacked) || in.maskStride > kMaxStride)) {
    ORV_THROW(kEncodePage, Orvane::errInvalidParam,
              String::format("Mask stride %u does not fit width %u", in.maskStride, in.width));
  }
  // Pixels are colour (0..3) or, for a page given as a mask, the mask itself (-1).
  if (in.pixels && in.photometric != kPhotometricMaskOnly && !isColourPhotometric(in.photometric)) {
    throwUnknownPhotometric(kEncodePage);
  }
  if (in.colourPixels() &&
      (in.stride < uint64_t(in.width) * ImageUtils::colorBpp(in.photometric) || in.stride > kMaxStride)) {
    ORV_THROW(kEncodePage, Orvane::errInvalidParam,
              String::format("Stride %u does not fit width %u", in.stride, in.width));
  }

  int32_t mode = pageParams.encodeMode;
  if (mode == Orvane::DjVu::kEncodeModeAuto) {
    mode = guessEncodeMode(in.mask, in.maskStride, in.pixels, in.stride, in.photometric, in.width, in.height,
                           in.maskIsPacked);
  }
  if (mode < Orvane::DjVu::kEncodeModeFG44 || mode > Orvane::DjVu::kEncodeModeFG44ColorJB2 ||
      mode == Orvane::DjVu::kEncodeModeAuto) {
    ORV_THROW(kEncodePage, Orvane::errInvalidParam, String::format("Unknown encode mode %d", int(mode)));
  }
  // Every mode but a bitonal page with its mask given reads the pixels as colour.
  if (mode != Orvane::DjVu::kEncodeModeBitonal || !in.mask) {
    if (!in.pixels) ORV_THROW(kEncodePage, Orvane::errInvalidParam, "This page mode needs pixels");
    if (!in.colourPixels()) throwUnknownPhotometric(kEncodePage);
  }
  // A page whose mask the segmenter makes: its planes, with the copy of the pixels that preparePixels
  // makes (black compensated or upsampled) and the mask, are counted before any of them is made (a page
  // too large to upsample is refused there).
  const Orvane::DjVu::Seg::SegmenterParams& seg = pageParams.segmenterParams;
  const uint64_t copied = pageParams.upsample > 1 ? pageParams.upsample : 1;
  if (!in.mask && mode != Orvane::DjVu::kEncodeModeBitonal && mode != Orvane::DjVu::kEncodeModePicture &&
      uint64_t(in.width) * copied <= kMaxPageSide && uint64_t(in.height) * copied <= kMaxPageSide) {
    const uint64_t sw = in.width * copied, sh = in.height * copied;
    const bool copy = copied > 1 || pageParams.blackCompensation;
    const uint64_t made =
        (sw + 7) / 8 * sh + (copy ? sw * sh * uint64_t(ImageUtils::colorBpp(in.photometric)) : 0);
    // The page is cut in blocks of its own resolution, as makeMask will segment it.
    const int32_t blockSize = Orvane::DjVu::Seg::scaledBlockSize(
        seg.blockSize, int32_t(std::min<uint64_t>(uint64_t(in.dpi) * copied, uint64_t(INT32_MAX))));
    Orvane::DjVu::Seg::checkSegmentationBytes(int32_t(sw), int32_t(sh), blockSize, seg.upsample, seg.detectEdge,
                                              made);
  }
  return mode;
}

void DjVuEncoderImpl::preparePixels(const PageInput& in, const Params& pageParams, PagePixels& out) {
  out.data = in.pixels;
  out.stride = in.stride;
  out.photometric = in.photometric;
  out.width = in.width;
  out.height = in.height;
  out.dpi = in.dpi;

  // Black compensation (colour pixels only: a page given as a mask has no black level to stretch).
  if (in.colourPixels() && pageParams.blackCompensation) {
    out.compensated.allocate(int32_t(in.width), int32_t(in.height), in.photometric);
    if (Orvane::DjVu::Imaging::blackCompensation(in.pixels, int32_t(in.stride), out.compensated.getPixels(),
                                                 out.compensated.stride, int32_t(in.width), int32_t(in.height),
                                                 in.photometric)) {
      out.data = out.compensated.getPixels();
      out.stride = uint32_t(out.compensated.stride);
    } else {
      out.compensated.buffer.free();
    }
  }

  // Upsampling of pages that come without a mask; sizes in 64 bits.
  if (pageParams.upsample > 1 && !in.mask) {
    const uint64_t u = pageParams.upsample;
    const uint64_t w = uint64_t(in.width) * u;
    const uint64_t h = uint64_t(in.height) * u;
    if (w > kMaxPageSide || h > kMaxPageSide) {
      ORV_THROW(kEncodePage, Orvane::errInvalidParam,
                String::format("Page size %ux%u upsampled %u times exceeds %u", in.width, in.height,
                               pageParams.upsample, uint32_t(kMaxPageSide)));
    }
    out.upsampled.allocate(int32_t(w), int32_t(h), in.photometric);
    Orvane::DjVu::Imaging::Rect target;
    target.width = int32_t(w);
    target.height = int32_t(h);
    Orvane::DjVu::Imaging::resample(in.photometric, out.data, int32_t(out.stride), int32_t(in.width),
                                    int32_t(in.height), out.upsampled.getPixels(), out.upsampled.stride, int32_t(w),
                                    int32_t(h), target);
    out.compensated.buffer.free();
    out.data = out.upsampled.getPixels();
    out.stride = uint32_t(out.upsampled.stride);
    out.width = uint32_t(w);
    out.height = uint32_t(h);
    out.dpi *= u;
  }
  if (out.dpi > kMaxDpi) {
    ORV_THROW(kEncodePage, Orvane::errInvalidParam,
              String::format("Page resolution %llu exceeds %u", static_cast<unsigned long long>(out.dpi),
                             uint32_t(kMaxDpi)));
  }
}

DjVuEncoderImpl::LayerPlan DjVuEncoderImpl::chooseLayers(int32_t mode, const PageInput& in,
                                                         const Params& pageParams) const {
  LayerPlan plan;
  plan.mode = mode;
  plan.wholePage = mode == Orvane::DjVu::kEncodeModePicture;
  plan.hasMask = !plan.wholePage;
  // Readers take one foreground colour source per page and refuse a page with both FGbz and FG44:
  // in mode 5 the palette gives way to the foreground layer, and so does any palette under JPEG-2000.
  plan.hasFG44 = mode == Orvane::DjVu::kEncodeModeFG44 || mode == Orvane::DjVu::kEncodeModeFG44ColorJB2;
  plan.hasFGbz = mode == Orvane::DjVu::kEncodeModeColorJB2;
  if ((pageParams.flags & Orvane::DjVu::kEncodeFlagJBIG2JPX) && plan.hasFGbz) {
    plan.hasFGbz = false;
    plan.hasFG44 = true;
  }
  plan.hasBackground = plan.hasMask && mode != Orvane::DjVu::kEncodeModeBitonal;

  // The mask coder is the group's; only the masks the encoder makes get the extra JB2 one.
  const bool jbig2 = (groupParams.flags & Orvane::DjVu::kEncodeFlagJBIG2JPX) != 0;
  plan.maskId = jbig2 ? "JB2p" : "Sjbz";
  plan.hasExtraSjbz =
      plan.hasMask && jbig2 && (groupParams.flags & Orvane::DjVu::kEncodeFlagExtraSjbz) && !in.mask;

  plan.fgId = Orvane::DjVu::colourLayerChunkId(pageParams.fgParams.intent, pageParams.flags);
  plan.bgId = Orvane::DjVu::colourLayerChunkId(pageParams.bgParams.intent, pageParams.flags);
  // A reader takes the first layer under an id: two layers under one id break the page.
  if (plan.hasFG44 && plan.hasBackground &&
      knownChunkId(pageParams.fgParams, plan.fgId) == knownChunkId(pageParams.bgParams, plan.bgId)) {
    ORV_THROW(kEncodePage, Orvane::errInvalidParam,
              String(Utf8Str("The foreground and background layers share the chunk id ")) + plan.bgId);
  }
  return plan;
}

void DjVuEncoderImpl::makeMask(const LayerPlan& plan, const PageInput& in, const PagePixels& px,
                               const Params& pageParams, PageMask& out) {
  if (in.mask) {
    out.bits = in.mask;
    out.stride = in.maskStride;
    out.packed = in.maskIsPacked;
    return;
  }
  const uint32_t rowBytes = (px.width + 7) / 8;
  out.made.setSize(rowBytes * px.height, rowBytes * px.height);
  if (plan.mode == Orvane::DjVu::kEncodeModeBitonal) {
    ImageUtils::packAnyToBits(out.made.getBuffer(), int32_t(rowBytes), px.data, int32_t(px.stride),
                              int32_t(px.width), int32_t(px.height), px.photometric);
  } else {
    Orvane::DjVu::Seg::segmentImage(px.data, int32_t(px.stride), px.photometric, int32_t(px.width),
                                    int32_t(px.height), &pageParams.segmenterParams, out.made.getBuffer(),
                                    int32_t(rowBytes), int32_t(px.dpi));
  }
  out.bits = out.made.getBuffer();
  out.stride = rowBytes;
  out.packed = true;
}

DjVuEncoderImpl::CodedLayers DjVuEncoderImpl::codeLayers(const LayerPlan& plan, const PagePixels& px,
                                                         const PageMask& mask, const Params& pageParams) const {
  CodedLayers layers;
  const int32_t w = int32_t(px.width);
  const int32_t h = int32_t(px.height);
  if (plan.wholePage) {
    encodeLayer(pageParams, pageParams.bgParams, plan.bgId, layers.colour, px.data, int32_t(px.stride),
                px.photometric, w, h);
    return layers;
  }
  // The extra JB2 mask beside a JBIG2 one; its own encoder holds the page.
  if (plan.hasExtraSjbz) {
    AutoPtr<JB2::JB2Encoder> single = JB2::JB2Encoder::create(&groupParams.jb2Params);
    single->addPage(mask.bits, int32_t(mask.stride), mask.packedFlag(), w, h, nullptr, 0, 0, &pageParams.jb2Params);
    layers.extraSjbz = new ChunkSjbz(single.get(), String(Utf8Str("Sjbz")), 0);
  }
  if (!plan.hasFG44 && !plan.hasBackground) return layers;
  // Both layers tell fine mixes from marks on paper by the mask's erosion; the background averages the eroded
  // mask's white unless the parameters switch erosion off. Rows of the eroded copy are packed tight: at most
  // 65535 × 65535 bytes, whatever the caller's stride.
  ImageUtils::LayerMasks masks;
  masks.mask = mask.bits;
  masks.maskStride = int32_t(mask.stride);
  masks.isPacked = mask.packedFlag();
  masks.dpi = int32_t(px.dpi);
  masks.erodedStride = int32_t(maskRowBytes(px.width, mask.packed));
  const uint32_t erodedBytes = uint32_t(masks.erodedStride) * px.height;
  Orvane::ByteArray eroded(erodedBytes, erodedBytes);
  erodeMask(mask.bits, int32_t(mask.stride), eroded.getBuffer(), masks.erodedStride, w, h, mask.packedFlag());
  masks.eroded = eroded.getBuffer();
  if (plan.hasFG44) {
    int32_t sw = 0;
    int32_t sh = 0;
    ImageUtils::estimateSubsampledSize(int32_t(pageParams.fgSubsample), w, h, &sw, &sh);
    SimpleImage fg(sw, sh, px.photometric);
    ImageUtils::subsampleForeground(px.data, int32_t(px.stride), px.photometric, w, h,
                                    int32_t(pageParams.fgSubsample), masks, fg.getPixels(), fg.stride, sw, sh);
    encodeLayer(pageParams, pageParams.fgParams, plan.fgId, layers.colour, fg.getPixels(), fg.stride,
                px.photometric, sw, sh);
  }
  if (plan.hasBackground) {
    int32_t sw = 0;
    int32_t sh = 0;
    ImageUtils::estimateSubsampledSize(int32_t(pageParams.bgSubsample), w, h, &sw, &sh);
    SimpleImage bg(sw, sh, px.photometric);
    // The cell side readers infer from the layer size decides how many pixels make a cell measured.
    const uint32_t cell = uint32_t(subsampleCellSize(int32_t(pageParams.bgSubsample), w, h, sw, sh));
    const bool averageClear = !(pageParams.flags & Orvane::DjVu::kEncodeFlagNoErosion);
    ImageUtils::subsampleBackground(px.data, int32_t(px.stride), px.photometric, w, h,
                                    int32_t(pageParams.bgSubsample), masks, bg.getPixels(), bg.stride, sw, sh,
                                    ImageUtils::backgroundMinCount(cell), averageClear);
    encodeLayer(pageParams, pageParams.bgParams, plan.bgId, layers.colour, bg.getPixels(), bg.stride,
                px.photometric, sw, sh);
  }
  return layers;
}

void DjVuEncoderImpl::joinGroup(Chunk& page, const LayerPlan& plan, const CodedLayers& layers, const PageMask& mask,
                                const PagePixels& px, const Params& pageParams) {
  // A full group ends before this page's shapes go to an encoder; a picture page ends it too, as the
  // next mask page would.
  if (pages.getSize() >= pagesPerDictionary) flushDictionary();
  ChunkArray& children = page.getChildren();
  if (!plan.hasMask) {
    children.add(layers.colour.getBuffer(), layers.colour.getSize());
    return;
  }

  const uint32_t index = pages.getSize();
  Page record;
  record.hasFGbz = plan.hasFGbz;
  record.hasFG44 = plan.hasFG44;
  record.pageChunk = &page;
  record.infoChunk = children[0];
  if (useDictionary) {
    record.inclChunk = inclChunk;
    children.add(inclChunk);
  }
  record.sjbzChunk = new ChunkSjbz(groupEncoder.get(), String(Utf8Str(plan.maskId)), index);
  children.add(AutoPtr<Chunk>(record.sjbzChunk.get()));
  if (layers.extraSjbz) children.add(AutoPtr<Chunk>(layers.extraSjbz.get()));
  if (plan.hasFGbz) {
    record.fgbzChunk = new ChunkFGbz(groupEncoder.get(), String(Utf8Str("FGbz")), index);
    children.add(AutoPtr<Chunk>(record.fgbzChunk.get()));
  }
  children.add(layers.colour.getBuffer(), layers.colour.getSize());

  // The record goes in first so that nothing can fail once the group encoder holds the page.
  pages.add(record);
  try {
    // The palette takes its colours from the pixels.
    groupEncoder->addPage(mask.bits, int32_t(mask.stride), mask.packedFlag(), int32_t(px.width), int32_t(px.height),
                          plan.hasFGbz ? px.data : nullptr, plan.hasFGbz ? int32_t(px.stride) : 0,
                          plan.hasFGbz ? px.photometric : 0, &pageParams.jb2Params);
  } catch (...) {
    pages.resize(pages.getSize() - 1);
    throw;
  }
  if (!useDictionary) flushDictionary();
}

AutoPtr<Chunk> DjVuEncoderImpl::encodePage(AutoPtr<Chunk>& out, const uint8_t* pixels, uint32_t stride,
                                           int32_t photometric, uint32_t width, uint32_t height, uint32_t dpi,
                                           const Params* params, const uint8_t* mask, uint32_t maskStride,
                                           bool maskIsPacked) {
  const PageInput in{pixels, stride, photometric, width, height, dpi, mask, maskStride, maskIsPacked};
  const Params pageParams = params ? *params : groupParams;
  const int32_t mode = checkPage(in, pageParams);
  PagePixels px;
  preparePixels(in, pageParams, px);
  const LayerPlan plan = chooseLayers(mode, in, pageParams);
  PageMask pageMask;
  if (plan.hasMask) makeMask(plan, in, px, pageParams, pageMask);
  const CodedLayers layers = codeLayers(plan, px, pageMask, pageParams);

  AutoPtr<ChunkCollection> page = ChunkCollection::create(String(Utf8Str("DJVU")));
  page->getChildren().add(createPageInfoChunk(px.width, px.height, uint32_t(px.dpi), pageParams.gamma));
  joinGroup(*page, plan, layers, pageMask, px, pageParams);
  out = page.get();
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
