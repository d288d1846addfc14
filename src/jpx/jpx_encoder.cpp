// JPEG-2000 layer encoder over OpenJPEG: a colour layer to a JP2 file in a storage or a chunk.
#include "jpx/jpx_encoder.h"

#include <openjpeg.h>

#include <cstdlib>
#include <string>

#include "chunkmanager/chunk.h"
#include "jpx/jpx_options.h"
#include "orv_error.h"
#include "orv_stream.h"

namespace Orvane::DjVu {

namespace {

constexpr const char* kEncodeName = "Orvane::DjVu::JPXEncoder::encode";
// Bytes OpenJPEG gathers before each write to the storage.
constexpr OPJ_SIZE_T kStreamBufferSize = 64 * 1024;
// JasPer's sizes where the text sets none.
constexpr int kDefaultPrecinctSide = 32768;
constexpr int kDefaultCodeBlockSide = 64;
// Bits of the code-block style (cblksty) for the coding switches.
constexpr int kStyleLazy = 1, kStyleResetProb = 2, kStyleTermAll = 4, kStyleVCausal = 8, kStylePTerm = 16,
              kStyleSegSym = 32;
// Bits of the coding style (Scod).
constexpr int kCodingPrecincts = 1, kCodingSop = 2, kCodingEph = 4;

enum : int32_t { kPhotometricRGB = 0, kPhotometricBGR = 1, kPhotometricGrey = 2, kPhotometricYCbCr = 3 };

// The last message of OpenJPEG (or of the storage under it) during one encode.
struct Diagnostics {
  std::string last;
};

// Keeps the message on one line: line feeds become blanks, trailing blanks go.
void keepText(Diagnostics* diagnostics, const char* message) noexcept {
  try {
    std::string text = message ? message : "";
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    diagnostics->last.swap(text);
  } catch (...) {
    // Out of memory for the text: the older text stays.
  }
}

void keepMessage(const char* message, void* user) noexcept { keepText(static_cast<Diagnostics*>(user), message); }

void ignoreMessage(const char*, void*) noexcept {}

// What the stream callbacks write through.
struct StreamTarget {
  Storage* storage;
  Diagnostics* diagnostics;

  void keep(const Exception& e) noexcept {
    try {
      keepText(diagnostics, e.getErrorMessage().c_str());
    } catch (...) {
    }
  }
};

OPJ_SIZE_T writeToStorage(void* buffer, OPJ_SIZE_T count, void* user) noexcept {
  StreamTarget* target = static_cast<StreamTarget*>(user);
  try {
    target->storage->writeBytes(buffer, count);
    return count;
  } catch (const Exception& e) {
    target->keep(e);
  } catch (...) {
  }
  return OPJ_SIZE_T(-1);
}

OPJ_OFF_T skipInStorage(OPJ_OFF_T count, void* user) noexcept {
  StreamTarget* target = static_cast<StreamTarget*>(user);
  try {
    target->storage->setPosRelative(count);
    return count;
  } catch (const Exception& e) {
    target->keep(e);
  } catch (...) {
  }
  return -1;
}

OPJ_BOOL seekInStorage(OPJ_OFF_T pos, void* user) noexcept {
  StreamTarget* target = static_cast<StreamTarget*>(user);
  if (pos < 0) return OPJ_FALSE;
  try {
    target->storage->setPos(uint64_t(pos));
    return OPJ_TRUE;
  } catch (const Exception& e) {
    target->keep(e);
  } catch (...) {
  }
  return OPJ_FALSE;
}

// Owns what OpenJPEG allocated for one encode.
struct OpenJpegObjects {
  opj_image_t* image = nullptr;
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  ~OpenJpegObjects() {
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    if (image) opj_image_destroy(image);
  }
};

// One component's samples of a row: every `step`-th byte from `src`.
void copySamples(const uint8_t* src, uint32_t step, int32_t* dst, uint32_t width) {
  if (step == 1) {
    for (uint32_t x = 0; x < width; ++x) dst[x] = src[x];
  } else {
    for (uint32_t x = 0; x < width; ++x, src += step) dst[x] = *src;
  }
}

uint32_t floorLog2(uint32_t v) { return 31 - uint32_t(__builtin_clz(v)); }

// A ratio beyond the layer's raw size in bits already asks for an empty layer; OpenJPEG scales
// the ratio in float arithmetic, where a value near FLT_MAX becomes infinite, meaning no limit.
constexpr double kMaxRatio = 1e20;

// The compression ratio OpenJPEG wants for a JasPer rate (a fraction of the raw size); 0 is no
// limit. The tiniest rates keep the largest ratio.
float ratioOf(float rate) {
  if (!(rate > 0 && rate < 1)) return 0.0f;
  const double ratio = 1.0 / double(rate);
  return float(ratio < kMaxRatio ? ratio : kMaxRatio);
}

// The OpenJPEG parameters of checked options for a layer with `components` components.
void setUp(opj_cparameters_t& cp, const JPXEncoder::Params& p, uint32_t width, uint32_t height,
           uint32_t components) {
  opj_set_default_encoder_parameters(&cp);
  cp.irreversible = p.mode;
  cp.prog_order = OPJ_PROG_ORDER(p.prg);
  cp.tcp_mct = char(components == 3 && !p.nomct ? 1 : 0);

  // A side of 0, or one beyond the layer, is the layer's side.
  const uint32_t tileWidth = p.tilewidth && p.tilewidth < width ? p.tilewidth : width;
  const uint32_t tileHeight = p.tileheight && p.tileheight < height ? p.tileheight : height;
  const uint64_t tiles = uint64_t((width + uint64_t(tileWidth) - 1) / tileWidth) *
                         uint64_t((height + uint64_t(tileHeight) - 1) / tileHeight);
  if (tiles > kJpxMaxTiles) {
    _Orv_Internal_NS_::throwInvalidJpxWord(p.tilewidth ? String::format("tilewidth=%u", p.tilewidth)
                                                        : String::format("tileheight=%u", p.tileheight));
  }
  if (p.tilewidth || p.tileheight) {
    cp.tile_size_on = OPJ_TRUE;
    cp.cp_tdx = int(tileWidth);
    cp.cp_tdy = int(tileHeight);
  }

  // Each level halves the smallest side; OpenJPEG refuses levels beyond a one-pixel side.
  uint32_t smallest = tileWidth < tileHeight ? tileWidth : tileHeight;
  const uint32_t levelCap = floorLog2(smallest) + 1;
  const uint32_t levels = p.numrlvls < levelCap ? p.numrlvls : levelCap;
  cp.numresolution = int(levels);

  cp.cp_disto_alloc = 1;
  const uint32_t earlier = p.ilyrrates.getSize();
  cp.tcp_numlayers = int(earlier + 1);
  for (uint32_t i = 0; i < earlier; ++i) cp.tcp_rates[i] = ratioOf(p.ilyrrates[i]);
  cp.tcp_rates[earlier] = ratioOf(p.rate);

  if (p.prcwidth || p.prcheight) {
    cp.csty |= kCodingPrecincts;
    cp.res_spec = int(levels);
    for (uint32_t i = 0; i < levels; ++i) {
      cp.prcw_init[i] = p.prcwidth ? int(p.prcwidth) : kDefaultPrecinctSide;
      cp.prch_init[i] = p.prcheight ? int(p.prcheight) : kDefaultPrecinctSide;
    }
  }
  cp.cblockw_init = p.cblkwidth ? int(p.cblkwidth) : kDefaultCodeBlockSide;
  cp.cblockh_init = p.cblkheight ? int(p.cblkheight) : kDefaultCodeBlockSide;
  if (p.sop) cp.csty |= kCodingSop;
  if (p.eph) cp.csty |= kCodingEph;
  cp.mode = (p.lazy ? kStyleLazy : 0) | (p.resetprob ? kStyleResetProb : 0) | (p.termall ? kStyleTermAll : 0) |
            (p.vcausal ? kStyleVCausal : 0) | (p.pterm ? kStylePTerm : 0) | (p.segsym ? kStyleSegSym : 0);
}

[[noreturn]] void throwFailed(const Diagnostics& diagnostics, const String& options) {
  const char* last = diagnostics.last.empty() ? "jp2_encode failed." : diagnostics.last.c_str();
  ORV_THROW(kEncodeName, errOperationFailed, String::format("%s: %s", last, options.c_str()));
}

}  // namespace

void JPXEncoder::encode(Storage* storage, const uint8_t* pixels, int32_t stride, int32_t photometric, int32_t width,
                        int32_t height, const Params& params) {
  if (photometric < kPhotometricRGB || photometric > kPhotometricYCbCr)
    ORV_THROW(kEncodeName, errInvalidParam, String::format("Unknown photometric %d", photometric));
  if (width <= 0 || height <= 0)
    ORV_THROW(kEncodeName, errInvalidParam, String::format("Layer size %dx%d is empty", width, height));
  if (!storage || !pixels) ORV_THROW(kEncodeName, errInvalidParam, "No storage or no pixels");
  const uint32_t bytesPerPixel = photometric == kPhotometricGrey ? 1 : 3;
  const int64_t rowBytes = int64_t(width) * bytesPerPixel;
  if ((stride < 0 ? -int64_t(stride) : int64_t(stride)) < rowBytes)
    ORV_THROW(kEncodeName, errInvalidParam, String::format("Stride %d is shorter than a row of %d pixels", stride, width));

  // The options go through their text, as the profile gives them, so that fields set directly
  // meet the same checks.
  const String options = Params::toJasperOptions(params);
  Params p;
  _Orv_Internal_NS_::readJpxOptions(p, options, _Orv_Internal_NS_::parseJasperNumber);

  const bool oneGrey = photometric == kPhotometricGrey || p.gray;
  const uint32_t components = oneGrey ? 1 : 3;
  opj_cparameters_t cp;
  setUp(cp, p, uint32_t(width), uint32_t(height), components);

  opj_image_cmptparm_t parts[3] = {};
  for (uint32_t c = 0; c < components; ++c) {
    parts[c].dx = parts[c].dy = 1;
    parts[c].w = uint32_t(width);
    parts[c].h = uint32_t(height);
    parts[c].prec = 8;
    parts[c].sgnd = 0;
  }
  const OPJ_COLOR_SPACE space = oneGrey ? OPJ_CLRSPC_GRAY
                                : photometric == kPhotometricYCbCr ? OPJ_CLRSPC_SYCC
                                                                   : OPJ_CLRSPC_SRGB;
  OpenJpegObjects objects;
  objects.image = opj_image_create(components, parts, space);
  if (!objects.image) ORV_THROW(kEncodeName, errOutOfMemory, "jas_image_create failed.");
  opj_image_t* image = objects.image;
  image->x0 = image->y0 = 0;
  image->x1 = uint32_t(width);
  image->y1 = uint32_t(height);

  // Byte of a pixel that each component takes. A colour layer coded grey takes green, or Y.
  uint32_t firstByte[3] = {0, 1, 2};
  if (photometric == kPhotometricBGR) {
    firstByte[0] = 2;
    firstByte[2] = 0;
  }
  if (oneGrey && photometric != kPhotometricGrey) firstByte[0] = photometric == kPhotometricYCbCr ? 0 : 1;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = pixels + int64_t(y) * stride;
    for (uint32_t c = 0; c < components; ++c)
      copySamples(row + firstByte[c], bytesPerPixel, image->comps[c].data + int64_t(y) * width, uint32_t(width));
  }

  Diagnostics diagnostics;
  objects.codec = opj_create_compress(OPJ_CODEC_JP2);
  if (!objects.codec) ORV_THROW(kEncodeName, errOutOfMemory, "opj_create_compress failed.");
  opj_set_error_handler(objects.codec, keepMessage, &diagnostics);
  opj_set_warning_handler(objects.codec, keepMessage, &diagnostics);
  opj_set_info_handler(objects.codec, ignoreMessage, nullptr);
  if (!opj_setup_encoder(objects.codec, &cp, image)) throwFailed(diagnostics, options);
  if (p.numgbits) {
    const std::string guard = "GUARD_BITS=" + std::to_string(p.numgbits);
    const char* const extra[] = {guard.c_str(), nullptr};
    if (!opj_encoder_set_extra_options(objects.codec, extra)) throwFailed(diagnostics, options);
  }

  storage->setPos(0);
  StreamTarget target{storage, &diagnostics};
  objects.stream = opj_stream_create(kStreamBufferSize, OPJ_FALSE);
  if (!objects.stream) ORV_THROW(kEncodeName, errOutOfMemory, "opj_stream_create failed.");
  opj_stream_set_user_data(objects.stream, &target, nullptr);
  opj_stream_set_write_function(objects.stream, writeToStorage);
  opj_stream_set_skip_function(objects.stream, skipInStorage);
  opj_stream_set_seek_function(objects.stream, seekInStorage);
  if (!opj_start_compress(objects.codec, image, objects.stream) || !opj_encode(objects.codec, objects.stream) ||
      !opj_end_compress(objects.codec, objects.stream))
    throwFailed(diagnostics, options);
  storage->setPos(0);
}

AutoPtr<Chunk> JPXEncoder::encodeChunk(const uint8_t* pixels, int32_t stride, int32_t photometric, int32_t width,
                                       int32_t height, const Params& params, const String& chunkId) {
  AutoPtr<Chunk> chunk = Chunk::create(chunkId);
  AutoPtr<MemoryData> data = MemoryData::create();
  {
    AutoPtr<MemoryStorage> writer = MemoryData::openWriter(data.get());
    encode(writer.get(), pixels, stride, photometric, width, height, params);
  }
  data->compact();
  chunk->setData(data.get());
  return chunk;
}

}  // namespace Orvane::DjVu
