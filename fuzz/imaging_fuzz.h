// Shared body of the image-file fuzz targets: the bytes become a file that one decoder family
// opens, and every frame (up to a few) is decoded and converted.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "imaging/imaging_internal.h"

namespace pixfold_fuzz {

// Frames decoded per input: enough to reach animation and multi-page code.
constexpr uint32_t kMaxFuzzFrames = 4;

inline void fuzzDecoder(Orvane::DjVu::ImageFiles::DecoderOpener open, const uint8_t* data, size_t size) {
  using namespace Orvane;
  using namespace Orvane::DjVu::ImageFiles;
  const int fd = memfd_create("fuzz-image", MFD_CLOEXEC);
  if (fd < 0) return;
  if (size && write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  AutoPtr<InputFile> file;
  if (!failed(InputFile::open(String(path), &file))) {
    AutoPtr<Decoder> decoder;
    if (!failed(open(file.get(), &decoder))) {
      uint32_t count = 0;
      decoder->getFrameCount(&count);
      for (uint32_t i = 0; i < count && i < kMaxFuzzFrames; ++i) {
        AutoPtr<Frame> frame;
        if (failed(decoder->getFrame(i, &frame))) break;
        AutoPtr<BitmapSource> bgr;
        if (failed(convertToBgr24(frame.get(), &bgr))) break;
        uint32_t w = 0, h = 0;
        bgr->getSize(&w, &h);
        std::vector<uint8_t> pixels(size_t(w) * 3 * h);
        bgr->copyAllPixels(w * 3, pixels.size(), pixels.data());
      }
    }
  }
  close(fd);
}

}  // namespace pixfold_fuzz
