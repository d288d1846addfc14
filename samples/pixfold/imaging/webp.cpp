// WebP files through libwebp and its demuxer: still and animated, lossy and lossless, alpha, ICCP.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

// Reads the whole file into data_ once, then serves frames in one of two ways: a still image is
// decoded directly into its frame, and an animated file is stepped forward through the animation
// decoder, which hands out each frame already composited onto the full canvas.
class WebpDecoder : public Decoder {
 public:
  explicit WebpDecoder(InputFile* file) : file_(file) {}
  ~WebpDecoder() override {
    if (anim_) WebPAnimDecoderDelete(anim_);
  }

  HRESULT open() {
    HRESULT hr = file_->readAll(&data_);
    if (failed(hr)) return hr;
    WebPData bytes = {data_.getBuffer(), data_.getSize()};
    WebPDemuxer* demux = WebPDemux(&bytes);
    if (!demux) return broken("broken WebP file");
    // The canvas is checked as Rgba32, the wider of the two formats its frames can take, so the
    // check also covers Rgb24 frames.
    const uint32_t w = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), h = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    count_ = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT);
    const uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
    alpha_ = (flags & ALPHA_FLAG) != 0;
    // A single frame that carries the animation flag is not treated as a still; it goes through
    // the animation decoder like any other animation.
    still_ = count_ == 1 && !(flags & ANIMATION_FLAG);
    WebPChunkIterator chunk;
    // The profile bytes are copied into profile_ here, before the demuxer they were found through
    // is deleted below.
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
      profile_.add(chunk.chunk.bytes, uint32_t(chunk.chunk.size));
      WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    if (count_ == 0) return fail(kErrFrameMissing, String::format("%s: the WebP file holds no image", file_->name().c_str()));
    hr = checkFrameSize(file_->name(), w, h, PixelFormat::Rgba32, nullptr);
    if (failed(hr)) return hr;
    if (!alpha_) {
      // Lossless and lossy stills may carry alpha in the bitstream without the container flag.
      WebPBitstreamFeatures features;
      // Only a file of one frame is probed, since the bitstream features are read from the start
      // of the data.
      if (count_ == 1 && WebPGetFeatures(data_.getBuffer(), data_.getSize(), &features) == VP8_STATUS_OK) alpha_ = features.has_alpha;
    }
    return kOk;
  }

  HRESULT getFrameCount(uint32_t* count) override {
    *count = count_;
    return kOk;
  }

  HRESULT getFrame(uint32_t index, AutoPtr<Frame>* out) override {
    if (index >= count_) return fail(kErrFrameMissing, String::format("%s: no frame %u", file_->name().c_str(), index));
    try {
      if (still_) return decodeStill(out);
      // The animation decoder only moves forward, so going back means starting again from frame 0.
      // For example, with next_ at 5 and a request for index 2, restart sets next_ to 0, and the
      // loop decodes frames 0, 1 and 2, leaving next_ at 3.
      if (!anim_ || index < next_) {
        HRESULT hr = restart();
        if (failed(hr)) return hr;
      }
      uint8_t* canvas = nullptr;
      int timestamp = 0;
      while (next_ <= index) {
        if (!WebPAnimDecoderGetNext(anim_, &canvas, &timestamp)) {
          // With next_ at UINT32_MAX, every later index is below it, so the next call restarts the
          // decoder rather than stepping on from a broken state.
          next_ = UINT32_MAX;
          return broken("the WebP image data is broken or truncated");
        }
        ++next_;
      }
      WebPAnimInfo info;
      WebPAnimDecoderGetInfo(anim_, &info);
      // The canvas comes back as RGBA. Without alpha, the loop below keeps the first three of each
      // four bytes.
      AutoPtr<MemoryFrame> f = MemoryFrame::create(info.canvas_width, info.canvas_height, alpha_ ? PixelFormat::Rgba32 : PixelFormat::Rgb24);
      for (uint32_t y = 0; y < info.canvas_height; ++y) {
        const uint8_t* s = canvas + uint64_t(y) * info.canvas_width * 4;
        uint8_t* d = f->row(y);
        if (alpha_) {
          std::memcpy(d, s, size_t(info.canvas_width) * 4);
        } else {
          for (uint32_t x = 0; x < info.canvas_width; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
        }
      }
      if (!profile_.isEmpty()) f->setProfile(profile_.getBuffer(), profile_.getSize());
      *out = f.get();
      return kOk;
    } catch (const std::exception&) {
      return failFromCurrentException(file_->name());
    }
  }

  const char* getFormatName() const override { return "WebP"; }

 private:
  HRESULT broken(const char* what) const { return fail(kErrBadImage, String::format("%s: %s", file_->name().c_str(), what)); }

  // A still image decodes straight into its frame, whose memory is taken as rows arrive: the
  // bitstreams can code a flat frame in a few bytes, so no chunk size proves the frame's size, and
  // a bitstream that breaks off early fails having touched only the rows before the break.
  HRESULT decodeStill(AutoPtr<Frame>* out) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return broken("the WebP decoder cannot be set up");
    VP8StatusCode status = WebPGetFeatures(data_.getBuffer(), data_.getSize(), &config.input);
    if (status != VP8_STATUS_OK) return broken(statusText(status));
    const uint32_t w = uint32_t(config.input.width), h = uint32_t(config.input.height);
    // Alpha is taken from either the container flag or the bitstream, whichever reports it.
    const bool alpha = alpha_ || config.input.has_alpha;
    HRESULT hr = checkFrameSize(file_->name(), w, h, alpha ? PixelFormat::Rgba32 : PixelFormat::Rgb24, nullptr);
    if (failed(hr)) return hr;
    AutoPtr<MemoryFrame> f = MemoryFrame::create(w, h, alpha ? PixelFormat::Rgba32 : PixelFormat::Rgb24);
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    // The decoder writes straight into the frame's rows, using the frame's own stride, so any row
    // padding is kept; size tells the decoder the extent of that memory.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = f->row(0);
    config.output.u.RGBA.stride = int(f->rowBytes());
    config.output.u.RGBA.size = size_t(f->rowBytes()) * h;
    config.options.use_threads = 0;
    status = WebPDecode(data_.getBuffer(), data_.getSize(), &config);
    // With external memory, the frame's rows stay owned by the frame; only buffers the decoder
    // allocated for itself are released.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return broken(statusText(status));
    if (!profile_.isEmpty()) f->setProfile(profile_.getBuffer(), profile_.getSize());
    *out = f.get();
    return kOk;
  }

  // A status not listed here, including a bitstream error, falls back to the general
  // broken-or-truncated text.
  static const char* statusText(VP8StatusCode status) {
    switch (status) {
      case VP8_STATUS_OUT_OF_MEMORY: return "out of memory for the WebP image";
      case VP8_STATUS_UNSUPPORTED_FEATURE: return "the WebP image uses a feature that is not supported";
      case VP8_STATUS_NOT_ENOUGH_DATA: return "the WebP image data is truncated";
      default: return "the WebP image data is broken or truncated";
    }
  }

  // next_ is reset before the null check. A failed restart leaves anim_ null, so the next getFrame
  // tries a restart again.
  HRESULT restart() {
    if (anim_) WebPAnimDecoderDelete(anim_);
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData bytes = {data_.getBuffer(), data_.getSize()};
    anim_ = WebPAnimDecoderNew(&bytes, &options);
    next_ = 0;
    if (!anim_) return broken("broken WebP file");
    return kOk;
  }

  AutoPtr<InputFile> file_;
  ByteArray data_;
  ByteArray profile_;
  uint32_t count_ = 0;
  // The index of the frame the animation decoder will return on its next step.
  uint32_t next_ = 0;
  bool alpha_ = false;
  bool still_ = false;  // one frame without animation: decoded without the animation decoder
  WebPAnimDecoder* anim_ = nullptr;
};

}  // namespace

HRESULT openWebpDecoder(InputFile* file, AutoPtr<Decoder>* out) { return openDecoder<WebpDecoder>(file, out); }

}  // namespace Orvane::DjVu::ImageFiles
