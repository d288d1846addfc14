// PBM, PGM and PPM files (P1 to P6, 8 and 16 bits); concatenated images are frames.
#include <cstring>

#include "imaging/imaging_internal.h"

namespace Orvane::DjVu::ImageFiles {

namespace {

// Largest maxval of the format.
constexpr uint32_t kMaxPnmValue = 65535;
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Skips white space and comments, then reads a decimal number; false when none is there.
bool readNumber(FileReader& r, uint64_t* value) {
  int c = r.get();
  for (;;) {
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != -1) c = r.get();
    } else if (isSpace(c)) {
      c = r.get();
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') return false;
  uint64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + uint64_t(c - '0');
    if (v > 0xFFFFFFFFull) return false;
    if (r.peek() < '0' || r.peek() > '9') break;
    c = r.get();
  }
  *value = v;
  return true;
}

// Skips white space and comments, then reads one pixel of a plain PBM (which needs nothing between
// pixels): 0 or 1, or -1 when anything else, or the end, comes first.
int readPlainBit(FileReader& r) {
  int c = r.get();
  while (isSpace(c) || c == '#') {
    if (c == '#')
      while (c != '\n' && c != -1) c = r.get();
    c = r.get();
  }
  return c == '0' || c == '1' ? c - '0' : -1;
}

struct PnmHeader {
  int kind = 0;  // 1..6
  uint32_t width = 0, height = 0, maxval = 1;
  uint64_t dataOffset = 0;
  PixelFormat format = PixelFormat::Gray8;
  // The file ends before the pixel data the header claims (the file size for binary data, a
  // full parse for text): known before the frame is allocated.
  bool truncated = false;
};

HRESULT readHeader(InputFile* file, uint64_t offset, PnmHeader* h) {
  FileReader r(file, offset);
  if (r.get() != 'P') return fail(kErrBadHeader, String::format("%s: not a PNM image", file->name().c_str()));
  const int k = r.get();
  if (k < '1' || k > '6') return fail(kErrBadHeader, String::format("%s: not a PNM image", file->name().c_str()));
  h->kind = k - '0';
  uint64_t w = 0, ht = 0, maxval = 1;
  if (!readNumber(r, &w) || !readNumber(r, &ht)) {
    return fail(kErrBadHeader, String::format("%s: broken PNM header", file->name().c_str()));
  }
  if (h->kind != 1 && h->kind != 4) {
    if (!readNumber(r, &maxval) || maxval == 0 || maxval > kMaxPnmValue) {
      return fail(kErrBadHeader, String::format("%s: bad PNM maxval", file->name().c_str()));
    }
  }
  // Exactly one white-space byte separates the header from binary data.
  if (!isSpace(r.get())) return fail(kErrBadHeader, String::format("%s: broken PNM header", file->name().c_str()));
  const bool wide = maxval > 255;
  switch (h->kind) {
    case 1:
    case 4: h->format = PixelFormat::BlackWhite; break;
    case 2:
    case 5: h->format = wide ? PixelFormat::Gray16 : PixelFormat::Gray8; break;
    default: h->format = wide ? PixelFormat::Rgb48 : PixelFormat::Rgb24; break;
  }
  HRESULT hr = checkFrameSize(file->name(), w, ht, h->format, nullptr);
  if (failed(hr)) return hr;
  h->width = uint32_t(w);
  h->height = uint32_t(ht);
  h->maxval = uint32_t(maxval);
  h->dataOffset = r.pos();
  return kOk;
}

uint32_t channelsOf(int kind) { return kind == 3 || kind == 6 ? 3 : 1; }

// Bytes of a binary frame's pixel data.
uint64_t binaryDataSize(const PnmHeader& h) {
  if (h.kind == 4) return uint64_t((h.width + 7) / 8) * h.height;
  return uint64_t(h.width) * h.height * channelsOf(h.kind) * (h.maxval > 255 ? 2 : 1);
}

// Scales a sample of 0..maxval to 0..255 or 0..65535.
inline uint32_t scaleSample(uint32_t v, uint32_t maxval, uint32_t top) {
  if (v > maxval) v = maxval;
  return maxval == top ? v : uint32_t((uint64_t(v) * top + maxval / 2) / maxval);
}

inline void store(uint8_t* p, uint32_t i, uint32_t v, bool wide) {
  if (wide) {
    const uint16_t s = uint16_t(v);
    std::memcpy(p + 2 * i, &s, 2);
  } else {
    p[i] = uint8_t(v);
  }
}

class PnmDecoder : public Decoder {
 public:
  explicit PnmDecoder(InputFile* file) : file_(file) {}

  // Reads every header (and steps over every image) so the frame count is known.
  HRESULT open() {
    uint64_t offset = 0;
    while (frames_.getSize() < kMaxFrames) {
      PnmHeader h;
      HRESULT hr = readHeader(file_.get(), offset, &h);
      if (failed(hr)) return frames_.isEmpty() ? hr : kOk;  // trailing bytes after the last image
      uint64_t end = 0;
      if (h.kind >= 4) {
        end = h.dataOffset + binaryDataSize(h);
        if (end > file_->size()) {
          // A truncated last image still counts; decoding it reports the truncation.
          h.truncated = true;
          frames_.add(h);
          return kOk;
        }
      } else {
        hr = skipAscii(h, &end);
        if (failed(hr)) {
          h.truncated = true;
          frames_.add(h);
          return kOk;
        }
      }
      frames_.add(h);
      // Anything after an image other than white space and another image ends the list.
      FileReader r(file_.get(), end);
      while (isSpace(r.peek())) r.get();
      if (r.peek() != 'P') return kOk;
      offset = r.pos();
    }
    return kOk;
  }

  HRESULT getFrameCount(uint32_t* count) override {
    *count = frames_.getSize();
    return kOk;
  }

  HRESULT getFrame(uint32_t index, AutoPtr<Frame>* out) override {
    if (index >= frames_.getSize()) {
      return fail(kErrFrameMissing, String::format("%s: no frame %u", file_->name().c_str(), index));
    }
    return decodeFrame(file_->name(), out, [&](AutoPtr<MemoryFrame>* f) {
      const PnmHeader& h = frames_[index];
      if (h.truncated) return truncated();
      *f = MemoryFrame::create(h.width, h.height, h.format);
      return h.kind >= 4 ? readBinary(h, f->get()) : readAscii(h, f->get());
    });
  }

  const char* getFormatName() const override { return "PNM"; }

 private:
  // Frames a file may hold: each takes at least a few header bytes.
  static constexpr uint32_t kMaxFrames = 1u << 20;

  HRESULT truncated() const {
    return fail(kErrBadImage, String::format("%s: the PNM pixel data is truncated", file_->name().c_str()));
  }

  HRESULT skipAscii(const PnmHeader& h, uint64_t* end) {
    FileReader r(file_.get(), h.dataOffset);
    const uint64_t samples = uint64_t(h.width) * h.height * channelsOf(h.kind);
    for (uint64_t i = 0; i < samples; ++i) {
      if (h.kind == 1) {
        if (readPlainBit(r) < 0) return truncated();
      } else {
        uint64_t v;
        if (!readNumber(r, &v)) return truncated();
      }
    }
    *end = r.pos();
    return kOk;
  }

  HRESULT readAscii(const PnmHeader& h, MemoryFrame* f) {
    FileReader r(file_.get(), h.dataOffset);
    const bool wide = h.maxval > 255;
    const uint32_t top = wide ? 65535 : 255;
    const uint32_t n = h.width * channelsOf(h.kind);
    for (uint32_t y = 0; y < h.height; ++y) {
      throwIfCancelled();
      uint8_t* row = f->row(y);
      if (h.kind == 1) {
        std::memset(row, 0, f->rowBytes());
        for (uint32_t x = 0; x < h.width; ++x) {
          const int bit = readPlainBit(r);
          if (bit < 0) return truncated();
          if (bit == 0) row[x >> 3] |= uint8_t(0x80 >> (x & 7));  // PBM 0 is white
        }
        continue;
      }
      for (uint32_t i = 0; i < n; ++i) {
        uint64_t v;
        if (!readNumber(r, &v)) return truncated();
        store(row, i, scaleSample(uint32_t(std::min<uint64_t>(v, h.maxval)), h.maxval, top), wide);
      }
    }
    return kOk;
  }

  HRESULT readBinary(const PnmHeader& h, MemoryFrame* f) {
    FileReader r(file_.get(), h.dataOffset);
    if (h.kind == 4) {
      const uint32_t rb = (h.width + 7) / 8;
      const uint8_t spare = h.width & 7 ? uint8_t(0xFF00 >> (h.width & 7)) : 0xFF;
      for (uint32_t y = 0; y < h.height; ++y) {
        throwIfCancelled();
        uint8_t* row = f->row(y);
        if (!r.read(row, rb)) return truncated();
        for (uint32_t i = 0; i < rb; ++i) row[i] = uint8_t(~row[i]);  // PBM 1 is black
        row[rb - 1] &= spare;
      }
      return kOk;
    }
    const bool wide = h.maxval > 255;
    const uint32_t top = wide ? 65535 : 255;
    const uint32_t n = h.width * channelsOf(h.kind);
    ByteArray raw(n * (wide ? 2 : 1), n * (wide ? 2 : 1));
    for (uint32_t y = 0; y < h.height; ++y) {
      throwIfCancelled();
      uint8_t* row = f->row(y);
      if (!r.read(raw.getBuffer(), raw.getSize())) return truncated();
      const uint8_t* s = raw.getBuffer();
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t v = wide ? uint32_t(s[2 * i]) << 8 | s[2 * i + 1] : s[i];
        store(row, i, scaleSample(v, h.maxval, top), wide);
      }
    }
    return kOk;
  }

  AutoPtr<InputFile> file_;
  SimpleArray<PnmHeader> frames_;
};

}  // namespace

HRESULT openPnmDecoder(InputFile* file, AutoPtr<Decoder>* out) { return openDecoder<PnmDecoder>(file, out); }

}  // namespace Orvane::DjVu::ImageFiles
