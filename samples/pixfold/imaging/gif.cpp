// GIF files through giflib: every frame composited on the logical screen with its disposal,
// transparency and interlacing.
#include <gif_lib.h>

#include <cstring>

#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

// Frames a file may hold; each costs at least a dozen bytes.
constexpr uint32_t kMaxFrames = 1u << 20;
// Pixels one byte of LZW data can give: a code takes 3 bits or more and stands for at most 4096.
constexpr uint64_t kMaxLzwPixelsPerByte = 4096 * 8 / 3;

struct GifIo {
  const InputFile* file;
  uint64_t pos;
};

int onRead(GifFileType* gif, GifByteType* buf, int n) {
  GifIo* io = static_cast<GifIo*>(gif->UserData);
  if (n <= 0 || io->pos >= io->file->size()) return 0;
  const uint64_t k = std::min<uint64_t>(uint64_t(n), io->file->size() - io->pos);
  if (!io->file->readAt(io->pos, buf, k)) return 0;
  io->pos += k;
  return int(k);
}

// Graphic control of the next image.
struct Control {
  int disposal = DISPOSAL_UNSPECIFIED;
  int transparent = NO_TRANSPARENT_COLOR;
};

class GifDecoder : public Decoder {
 public:
  // The decoder holds a reference to the input file for as long as it lives, and reads it through
  // giflib with no buffer of its own.
  explicit GifDecoder(InputFile* file) : file_(file) {}
  // Frees the giflib handle if a counting or decoding pass left it open.
  ~GifDecoder() override { closeGif(); }

  // Counts the frames without decoding them.
  HRESULT open() {
    // Opens a fresh handle at offset 0 and rejects a logical screen too large for an Rgba32 canvas
    // before any frame is counted.
    HRESULT hr = restart();
    if (failed(hr)) return hr;
    for (;;) {
      GifRecordType type;
      if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return broken();
      if (type == TERMINATE_RECORD_TYPE) break;
      if (type == EXTENSION_RECORD_TYPE) {
        hr = skipExtension(nullptr);
      } else if (type == IMAGE_DESC_RECORD_TYPE) {
        if (DGifGetImageDesc(gif_) == GIF_ERROR) return broken();
        hr = checkDescriptor();
        uint64_t coded = 0;
        if (!failed(hr)) hr = skipImage(&coded);
        // Example: a 100x100 frame has 10000 pixels, and 1 byte of LZW data can give up to 10922,
        // so it passes; with 0 data bytes the limit is 0 and the frame is marked truncated.
        if (!failed(hr) && uint64_t(gif_->Image.Width) * uint64_t(gif_->Image.Height) > coded * kMaxLzwPixelsPerByte) {
          // Its data cannot fill the frame: decoding it fails before the canvas is allocated.
          truncatedFrame_ = count_++;
          truncatedWidth_ = uint32_t(gif_->Image.Width);
          truncatedHeight_ = uint32_t(gif_->Image.Height);
          break;
        }
        // Counting stops at kMaxFrames, so any later frames are never offered.
        if (!failed(hr) && ++count_ >= kMaxFrames) break;
      }
      if (failed(hr)) {
        // Frames before a broken one still count; decoding the broken one reports it.
        if (count_ == 0) return hr;
        // The broken frame is counted too, so getFrame reaches it and reports the error from
        // decoding it.
        ++count_;
        break;
      }
    }
    if (count_ == 0) return fail(kErrFrameMissing, String::format("%s: the GIF file holds no image", file_->name().c_str()));
    next_ = UINT32_MAX;  // the counting pass used the handle up: the first frame starts again
    return kOk;
  }

  HRESULT getFrameCount(uint32_t* count) override {
    *count = count_;
    return kOk;
  }

  HRESULT getFrame(uint32_t index, AutoPtr<Frame>* out) override {
    if (index >= count_) return fail(kErrFrameMissing, String::format("%s: no frame %u", file_->name().c_str(), index));
    // The truncated frame fails at once without decoding, using the size recorded by open().
    if (index == truncatedFrame_) {
      return fail(kErrBadImage, String::format("%s: the GIF image data of frame %u is truncated: it cannot fill %ux%u pixels",
                                               file_->name().c_str(), index + 1, truncatedWidth_, truncatedHeight_));
    }
    return decodeFrame(file_->name(), out, [this, index](AutoPtr<MemoryFrame>* f) {
      // Frames are composited in order, so going back means decoding again from the first frame;
      // next_ equal to UINT32_MAX forces this for every index.
      if (index < next_) {
        HRESULT hr = restart();
        if (failed(hr)) return hr;
      }
      // Each decoded frame overwrites *f, so only the requested one is kept. Example: with next_ =
      // 2 and index 4, frames 2, 3 and 4 are decoded.
      while (next_ <= index) {
        HRESULT hr = decodeNext(f);
        if (failed(hr)) {
          next_ = UINT32_MAX;  // start again on the next request
          return hr;
        }
      }
      return kOk;
    });
  }

  const char* getFormatName() const override { return "GIF"; }

 private:
  HRESULT broken() const {
    // Without a handle there is no error code, so a read failure is reported.
    const int code = gif_ ? gif_->Error : D_GIF_ERR_READ_FAILED;
    const char* text = GifErrorString(code);
    return fail(kErrBadImage, String::format("%s: %s", file_->name().c_str(), text ? text : "broken GIF file"));
  }

  void closeGif() {
    if (gif_) {
      int err = 0;
      // The close error code is ignored; the handle is dropped either way.
      DGifCloseFile(gif_, &err);
      gif_ = nullptr;
    }
  }

  HRESULT restart() {
    closeGif();
    // io_ is a member because giflib keeps a pointer to it as UserData for as long as the handle
    // lives.
    io_ = GifIo{file_.get(), 0};
    int err = 0;
    gif_ = DGifOpen(&io_, onRead, &err);
    if (!gif_) {
      const char* text = GifErrorString(err);
      return fail(kErrBadHeader, String::format("%s: %s", file_->name().c_str(), text ? text : "broken GIF header"));
    }
    // The canvas is SWidth x SHeight in Rgba32, so that is the size checked.
    HRESULT hr = checkFrameSize(file_->name(), uint32_t(gif_->SWidth), uint32_t(gif_->SHeight), PixelFormat::Rgba32, nullptr);
    if (failed(hr)) return hr;
    next_ = 0;
    // Dropping the canvas and the pending control makes compositing begin from a transparent
    // screen.
    canvas_ = nullptr;
    control_ = Control();
    return kOk;
  }

  HRESULT checkDescriptor() const {
    const GifImageDesc& d = gif_->Image;
    // The sums are done in 64 bits so that Left + Width cannot overflow int.
    if (d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0 || int64_t(d.Left) + d.Width > gif_->SWidth ||
        int64_t(d.Top) + d.Height > gif_->SHeight) {
      return fail(kErrBadImage, String::format("%s: a GIF frame lies outside its screen", file_->name().c_str()));
    }
    return kOk;
  }

  HRESULT skipExtension(Control* control) {
    int code = 0;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(gif_, &code, &ext) == GIF_ERROR) return broken();
    // Only decoding passes a Control; the counting pass only steps over extensions.
    if (control && code == GRAPHICS_EXT_FUNC_CODE && ext) {
      GraphicsControlBlock gcb;
      if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) {
        control->disposal = gcb.DisposalMode;
        control->transparent = gcb.TransparentColor;
      }
    }
    // The remaining sub-blocks must be read, or giflib would not be positioned at the next record.
    while (ext) {
      if (DGifGetExtensionNext(gif_, &ext) == GIF_ERROR) return broken();
    }
    return kOk;
  }

  // Steps over an image's LZW data, counting its bytes.
  HRESULT skipImage(uint64_t* coded) {
    int size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(gif_, &size, &block) == GIF_ERROR) return broken();
    // The first byte of each sub-block giflib returns is its length.
    while (block) {
      *coded += block[0];
      if (DGifGetCodeNext(gif_, &block) == GIF_ERROR) return broken();
    }
    return kOk;
  }

  // Decodes the next image and draws it on the canvas; `out` gets a copy of the canvas.
  HRESULT decodeNext(AutoPtr<MemoryFrame>* out) {
    const uint32_t sw = uint32_t(gif_->SWidth), sh = uint32_t(gif_->SHeight);
    if (!canvas_) canvas_ = MemoryFrame::create(sw, sh, PixelFormat::Rgba32);  // starts transparent
    for (;;) {
      GifRecordType type;
      if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return broken();
      if (type == TERMINATE_RECORD_TYPE) {
        return fail(kErrFrameMissing, String::format("%s: the GIF file ends before frame %u", file_->name().c_str(), next_));
      }
      if (type == EXTENSION_RECORD_TYPE) {
        HRESULT hr = skipExtension(&control_);
        if (failed(hr)) return hr;
        continue;
      }
      // Any other record type is skipped.
      if (type != IMAGE_DESC_RECORD_TYPE) continue;
      if (DGifGetImageDesc(gif_) == GIF_ERROR) return broken();
      HRESULT hr = checkDescriptor();
      if (failed(hr)) return hr;
      const GifImageDesc& d = gif_->Image;
      // A local colour table takes precedence over the global one.
      const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif_->SColorMap;
      if (!map) return fail(kErrBadImage, String::format("%s: a GIF frame has no colour table", file_->name().c_str()));
      const uint32_t fw = uint32_t(d.Width), fh = uint32_t(d.Height), fx = uint32_t(d.Left), fy = uint32_t(d.Top);

      // The area this frame's disposal restores, kept before drawing.
      AutoPtr<MemoryFrame> previous;
      // The snapshot is taken before this frame draws, because DISPOSE_PREVIOUS restores the
      // canvas as it was before the frame.
      if (control_.disposal == DISPOSE_PREVIOUS) {
        previous = MemoryFrame::create(sw, sh, PixelFormat::Rgba32);
        for (uint32_t y = 0; y < sh; ++y) std::memcpy(previous->row(y), canvas_->row(y), canvas_->rowBytes());
      }
      ByteArray line(fw, fw);
      // Interlaced rows come in four passes: rows 0, 8, 16, and so on, then 4, 12, and so on, then
      // 2, 6, and so on, then 1, 3, and so on. For fh = 5 the order is 0, 4, 2, 1, 3.
      static const uint32_t kPassStart[4] = {0, 4, 2, 1}, kPassStep[4] = {8, 8, 4, 2};
      const int passes = d.Interlace ? 4 : 1;
      for (int pass = 0; pass < passes; ++pass) {
        const uint32_t start = d.Interlace ? kPassStart[pass] : 0, step = d.Interlace ? kPassStep[pass] : 1;
        for (uint32_t y = start; y < fh; y += step) {
          throwIfCancelled();
          // giflib returns lines in stream order, so y follows the pass order to place each line
          // on its own row.
          if (DGifGetLine(gif_, line.getBuffer(), int(fw)) == GIF_ERROR) return broken();
          uint8_t* dst = canvas_->row(fy + y) + 4 * fx;
          for (uint32_t x = 0; x < fw; ++x, dst += 4) {
            const int index = line[x];
            // A transparent index leaves the canvas pixel untouched, so the earlier frame or the
            // transparent background shows through.
            if (index == control_.transparent) continue;
            // An index beyond the table's size is drawn as opaque black.
            if (index < map->ColorCount) {
              dst[0] = map->Colors[index].Red, dst[1] = map->Colors[index].Green, dst[2] = map->Colors[index].Blue;
            } else {
              dst[0] = dst[1] = dst[2] = 0;
            }
            dst[3] = 255;
          }
        }
      }
      AutoPtr<MemoryFrame> shown = MemoryFrame::create(sw, sh, PixelFormat::Rgba32);
      // The shown copy stays unchanged by the disposal below and by later frames.
      for (uint32_t y = 0; y < sh; ++y) std::memcpy(shown->row(y), canvas_->row(y), canvas_->rowBytes());
      // Disposal prepares the canvas for the next frame.
      if (control_.disposal == DISPOSE_BACKGROUND) {
        // Background disposal clears only this frame's rectangle, back to transparent.
        for (uint32_t y = fy; y < fy + fh; ++y) std::memset(canvas_->row(y) + 4 * fx, 0, size_t(fw) * 4);
      } else if (control_.disposal == DISPOSE_PREVIOUS && previous) {
        canvas_ = previous;
      }
      // A graphic control applies only to the image that follows it.
      control_ = Control();
      ++next_;
      *out = shown;
      return kOk;
    }
  }

  AutoPtr<InputFile> file_;
  GifIo io_{nullptr, 0};
  GifFileType* gif_ = nullptr;
  uint32_t count_ = 0;
  // The index of the frame the open handle decodes next; UINT32_MAX means the handle has to be
  // reopened.
  uint32_t next_ = 0;
  uint32_t truncatedFrame_ = UINT32_MAX;  // the frame whose data cannot fill it, if any
  uint32_t truncatedWidth_ = 0, truncatedHeight_ = 0;
  // The composited screen as it stands after disposal of the last decoded frame.
  AutoPtr<MemoryFrame> canvas_;
  // Disposal and transparency gathered from extensions since the last image.
  Control control_;
};

}  // namespace

// openDecoder constructs the decoder and runs open(), which counts the frames before any frame is
// requested.
HRESULT openGifDecoder(InputFile* file, AutoPtr<Decoder>* out) { return openDecoder<GifDecoder>(file, out); }

}  // namespace Orvane::DjVu::ImageFiles
