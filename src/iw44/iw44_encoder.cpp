// IW44 layer encoder: parameters, the default chunk plan and the chunk format.
#include "iw44/iw44_encoder.h"

#include "djv_imageutils.h"
#include "iw44/iw44_encoder_impl.h"
#include "iw44/iw44_transform.h"
#include "orv_error.h"
#include "orv_stream.h"
#include "orv_string.h"
#include "zpcoder/zpcoder.h"

namespace Orvane {
namespace DjVu {
namespace IW44 {

namespace {

constexpr uint32_t kMaxQuality = 100;
constexpr uint32_t kBackgroundCbCrDelay = 10;  // a background's chroma starts at its 11th slice

// Header bytes: serial and slice count in every chunk, then in the first chunk the version,
// the size and the chroma byte.
constexpr int kFirstHeaderSize = 9;
constexpr int kLaterHeaderSize = 2;
// The first chunk's header carries a version pair: the major byte tells a grey layer from a colour
// one. In the chroma byte, the top bit marks full-resolution chroma and the low 7 bits hold the
// chroma delay.
constexpr uint8_t kMajorColour = 0x01;
constexpr uint8_t kMajorGrey = 0x81;
constexpr uint8_t kMinorVersion = 0x02;
constexpr uint8_t kFullResolutionChroma = 0x80;
// Callback answers.
constexpr int32_t kCallbackCloseChunk = 1;
// Any other callback answer, 0 included, lets coding go on.
constexpr int32_t kCallbackAbort = 2;
// The ZP coder writes IW44 data through a buffer of one byte, so byte limits see every byte.
constexpr uint32_t kZpBufferBytes = 1;

}  // namespace

// Turns each component's pixels into a plane, runs the wavelet transform on it and loads it into a
// ComponentEncoder. A grey photometric forces params_.cbcrMode to none here. Since encode runs
// this before it builds the first header, that change also picks the grey major byte.
void IW44EncoderImpl::decompose() {
  if (y_) return;  // the coefficients are computed once; coding continues where it stopped
  if (!isColourPhotometric(photometric_)) {
    ORV_THROW("Orvane::DjVu::IW44::IW44EncoderImpl::decompose", errInvalidParam, "Not supported Photometric.");
  }
  if (photometric_ == ImageUtils::kPhotometricGray) params_.cbcrMode = kCbCrNone;
  const bool lumaOnly = params_.cbcrMode == kCbCrNone;
  const bool half = params_.cbcrMode == kCbCrHalf;
  // Each component's plane becomes its coefficient map.
  AutoPtr<ComponentEncoder> components[3];
  // Luma-only coding builds one plane, otherwise three. The second argument of loadPlane is true
  // only for Cb and Cr in half mode.
  for (int c = 0; c < (lumaOnly ? 1 : 3); ++c) {
    Plane plane;
    plane.allocate(width_, height_);
    convertToPlane(pixels_, stride_, photometric_, lumaOnly, c, plane);
    forwardTransform(plane);
    components[c] = new ComponentEncoder(width_, height_);
    components[c]->loadPlane(plane, c > 0 && half);
  }
  // y_ is set last because a non-null y_ is what marks the work as done. If a step above throws,
  // y_ stays null and the next call starts over. With luma only, cb_ and cr_ stay null.
  cb_ = components[1];
  cr_ = components[2];
  y_ = components[0];
}

// Codes slices into a memory buffer until the current plan entry's limit, the callback or the end
// of the coefficients stops it, then writes the header and the data. With an empty plan, limits
// stays {0, 0}: no byte limit and at most 255 slices per chunk.
bool IW44EncoderImpl::encode(Stream* stream, uint32_t* bytesOut) {
  if (bytesOut) *bytesOut = 0;
  if (aborted_ || finished_) return false;
  ChunkConfig limits;
  if (params_.chunks.getSize()) {
    if (chunkIndex_ >= params_.chunks.getSize()) return false;
    limits = params_.chunks[chunkIndex_];
    if (!limits.slices && !limits.bytes) {
      ORV_THROW("Orvane::DjVu::IW44::IW44EncoderImpl::encode", errInvalidParam,
                "Both of slices and bytes of ChunkConfig are 0.");
    }
  }
  // The serial is one header byte, so chunk indexes run 0 to 255.
  if (chunkIndex_ >= kMaxChunks) {
    ORV_THROW("Orvane::DjVu::IW44::IW44EncoderImpl::encode", errTooMany,
              String::format("A layer holds at most %u chunks", kMaxChunks));
  }
  if (!stream) ORV_THROW("Orvane::DjVu::IW44::IW44EncoderImpl::encode", errInvalidParam, "no stream");
  if (!y_) decompose();

  const bool first = chunkIndex_ == 0;
  const uint32_t sliceLimit = limits.slices ? limits.slices : kMaxSlicesPerChunk;
  const bool chroma = params_.cbcrMode != kCbCrNone && cb_;
  AutoPtr<MemoryStorage> storage = MemoryStorage::create();
  uint32_t n = 0;
  bool more = true;
  {
    ZPEncoder zp(kZpBufferBytes, storage.get());
    do {
      // The byte limit is checked before each slice, with the one-byte ZP buffer keeping the size
      // current. So a chunk always gets at least one slice and may pass the limit by its last
      // slice.
      if (limits.bytes && storage->getSize() >= limits.bytes) break;
      if (n >= sliceLimit) break;
      more = y_->encodeSlice(zp);
      // Chroma joins once the slices coded before this one reach cbcrDelay. With a delay of 10,
      // slices 0 to 9 are luma only and Cb and Cr start at slice 10, the 11th. more is ORed so
      // coding goes on while any coded component has coefficients left.
      if (chroma && slicesSoFar_ + n >= params_.cbcrDelay) {
        more |= cb_->encodeSlice(zp);
        more |= cr_->encodeSlice(zp);
      }
      ++n;
      // The callback sees n after the increment, so its first call gets 1.
      if (params_.sliceCallback) {
        const int32_t answer =
            params_.sliceCallback(this, chunkIndex_, n, uint32_t(storage->getSize()), params_.callbackDatum);
        if (answer == kCallbackCloseChunk) break;
        // An abort returns before the flush and the header, so nothing is written, bytesOut stays
        // 0 and every later call answers false.
        if (answer == kCallbackAbort) {
          aborted_ = true;
          return false;
        }
      }
    } while (more);
    // Finishes the arithmetic code into storage before its bytes are read below.
    zp.flush();
  }

  uint8_t header[kFirstHeaderSize];
  header[0] = uint8_t(chunkIndex_);
  header[1] = uint8_t(n);
  int headerSize = kLaterHeaderSize;
  if (first) {
    header[2] = params_.cbcrMode == kCbCrNone ? kMajorGrey : kMajorColour;
    header[3] = kMinorVersion;
    // Width and height go out big-endian in 16 bits; a width of 1000 gives 0x03 0xE8.
    header[4] = uint8_t(width_ >> 8);
    header[5] = uint8_t(width_);
    header[6] = uint8_t(height_ >> 8);
    header[7] = uint8_t(height_);
    // Normal or none mode with a delay of 10 gives 0x80 | 10 = 0x8A; half mode with the same delay
    // gives 0x0A.
    header[8] = uint8_t((params_.cbcrMode == kCbCrHalf ? 0 : kFullResolutionChroma) |
                        (params_.cbcrDelay & kMaxCbCrDelay));
    headerSize = kFirstHeaderSize;
  }
  SimpleArray<uint8_t>& data = storage->getArray();
  stream->writeBytes(header, size_t(headerSize));
  if (data.getSize()) stream->writeBytes(data.getBuffer(), data.getSize());

  const uint32_t chunkBytes = uint32_t(headerSize) + data.getSize();
  bytesSoFar_ += chunkBytes;
  slicesSoFar_ += n;
  ++chunkIndex_;
  if (bytesOut) *bytesOut = chunkBytes;
  // finished_ makes later calls answer false even if plan entries remain.
  if (!more) finished_ = true;
  return more;
}

float IW44EncoderImpl::calculateMSE() {
  if (!y_) {
    ORV_THROW("Orvane::DjVu::IW44::IW44EncoderImpl::calculateMSE", errInternalError,
              "calculateMSE cannot be called before start encoding.");
  }
  return y_->calculateMSE();
}

// Turns quality into a total slice count per intent. BG44 splits its total into four chunks cut at
// 74/97, 84/97 and 88/97. At quality 75, a = 97 and the plan is 74, 10, 4 and 9 slices. FG44 gives
// one chunk of 93, TH44 one of 75, the others one of 100. No entry has a byte limit.
void IW44Encoder::Params::configureChunks(int32_t intent, uint32_t quality) {
  if (quality > kMaxQuality) {
    ORV_THROW("Orvane::DjVu::IW44::IW44Encoder::Params::configureChunks", errInvalidParam,
              "inQuality must be in 0-100");
  }
  uint32_t plan[4] = {0, 0, 0, 0};
  int count = 1;
  switch (intent) {
    case kIntentBG44: {
      const uint32_t a = quality * 96 / 75 + 1;
      plan[0] = a * 74 / 97;
      plan[1] = a * 84 / 97 - a * 74 / 97;
      plan[2] = a * 88 / 97 - a * 84 / 97;
      plan[3] = a - a * 88 / 97;
      count = 4;
      break;
    }
    case kIntentFG44:
      plan[0] = quality * 92 / 75 + 1;
      break;
    case kIntentTH44:
      plan[0] = quality * 74 / 75 + 1;
      break;
    default:
      plan[0] = quality * 99 / 75 + 1;
      break;
  }
  chunks.free();
  // The loop stops at the first zero entry. At quality 0, BG44 has a = 1 and plan[0] = 0, so the
  // fallback below gives one chunk of one slice.
  for (int i = 0; i < count && plan[i]; ++i) chunks.add(ChunkConfig{plan[i], 0});
  if (!chunks.getSize()) chunks.add(ChunkConfig{1, 0});
}

bool IW44Encoder::Params::operator==(const Params& o) const {
  if (intent != o.intent || quality != o.quality || cbcrMode != o.cbcrMode || cbcrDelay != o.cbcrDelay ||
      sliceCallback != o.sliceCallback || callbackDatum != o.callbackDatum ||
      chunks.getSize() != o.chunks.getSize()) {
    return false;
  }
  // The sizes are already equal here, so indexing o.chunks is in range.
  for (uint32_t i = 0; i < chunks.getSize(); ++i) {
    if (!(chunks[i] == o.chunks[i])) return false;
  }
  return true;
}

AutoPtr<IW44Encoder> IW44Encoder::create(const uint8_t* pixels, int32_t stride, int32_t photometric, int32_t width,
                                         int32_t height, const Params& params) {
  static const char* const kFunc = "Orvane::DjVu::IW44::IW44Encoder::create";
  if (params.intent < 0 || params.intent >= kIntentCount) {
    ORV_THROW(kFunc, errInvalidParam, String::format("IW44 intent %d is not in 0-5", int(params.intent)));
  }
  if (width <= 0 || width > kMaxLayerSide || height <= 0 || height > kMaxLayerSide) {
    ORV_THROW(kFunc, errInvalidParam,
              String::format("IW44 layer size %d x %d is not in 1-65535", int(width), int(height)));
  }
  if (!pixels) ORV_THROW(kFunc, errInvalidParam, "IW44 layer without pixels");
  // The stride is checked only for known photometric codes; an unknown one passes here and throws
  // in decompose on the first encode.
  if (isColourPhotometric(photometric)) {
    const int64_t rowBytes = int64_t(width) * ImageUtils::colorBpp(photometric);
    if (int64_t(stride) < rowBytes) {
      ORV_THROW(kFunc, errInvalidParam,
                String::format("IW44 stride %d is below the row's %lld bytes", int(stride), (long long)rowBytes));
    }
  }
  if (params.quality > kMaxQuality) ORV_THROW(kFunc, errInvalidParam, "inQuality must be in 0-100");
  if (params.cbcrMode < kCbCrNone || params.cbcrMode > kCbCrNormal) {
    ORV_THROW(kFunc, errInvalidParam, String::format("IW44 chroma mode %d is not in 0-2", int(params.cbcrMode)));
  }
  if (params.chunks.getSize() > kMaxChunks) {
    ORV_THROW(kFunc, errInvalidParam,
              String::format("IW44 chunk plan of %u chunks exceeds %u", params.chunks.getSize(), kMaxChunks));
  }
  for (const ChunkConfig& c : params.chunks) {
    if (c.slices > kMaxSlicesPerChunk) {
      ORV_THROW(kFunc, errInvalidParam,
                String::format("IW44 chunk of %u slices exceeds %u", c.slices, kMaxSlicesPerChunk));
    }
  }
  // The order matters. The automatic delay 255 becomes 0 before the range check, BG44 replaces any
  // given delay with 10, and BM44 forces luma only. So only an explicit delay of 128 to 254 on
  // another intent throws.
  Params p = params;
  if (p.cbcrDelay == kCbCrDelayAuto) p.cbcrDelay = 0;
  if (p.intent == kIntentBG44) p.cbcrDelay = kBackgroundCbCrDelay;
  if (p.intent == kIntentBM44) p.cbcrMode = kCbCrNone;
  if (p.cbcrDelay > kMaxCbCrDelay) {
    ORV_THROW(kFunc, errInvalidParam,
              String::format("IW44 cbcrDelay %u exceeds %u", p.cbcrDelay, kMaxCbCrDelay));
  }
  // A default plan is derived only when there is no callback, no datum and no plan. Otherwise an
  // empty plan leaves each chunk to the 255-slice cap and the callback.
  if (!p.sliceCallback && !p.callbackDatum && !p.chunks.getSize()) p.configureChunks(p.intent, p.quality);
  return AutoPtr<IW44Encoder>(new IW44EncoderImpl(pixels, stride, photometric, width, height, p));
}

}  // namespace IW44
}  // namespace DjVu
}  // namespace Orvane
