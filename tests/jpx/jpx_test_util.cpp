// Helpers of the JPEG-2000 layer tests.
#include "jpx_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "chunkmanager/chunk.h"

namespace jpxtest {

using iw44test::quote;
using iw44test::run;
using orv_test::requireTool;

// Builds a Layer whose stride exceeds width × channels by `padding`, so tests can show the encoder
// skips the bytes between rows. For example, width 10 with 3 channels and padding 3 gives stride
// 33. Every byte starts as 0xA5, and each row's image bytes then overwrite the first width ×
// channels bytes of that row.
Layer layerOf(const Image& image, int padding) {
  Layer layer;
  layer.width = image.width;
  layer.height = image.height;
  layer.bytesPerPixel = image.channels;
  layer.stride = image.width * image.channels + padding;
  // The size_t casts compute stride × height without int overflow before the buffer is sized.
  layer.bytes.assign(size_t(layer.stride) * size_t(image.height), 0xA5);
  for (int y = 0; y < image.height; ++y) {
    memcpy(&layer.bytes[size_t(y) * size_t(layer.stride)], &image.pixels[size_t(y) * size_t(image.stride())],
           size_t(image.stride()));
  }
  return layer;
}

Bytes encodeLayer(const Layer& layer, int photometric, const Orvane::DjVu::JPXEncoder::Params& params) {
  // The chunk name is passed as a literal, and the layer's own stride is handed over, so padded
  // rows reach the encoder unchanged.
  Orvane::AutoPtr<Orvane::DjVu::Chunk> chunk =
      Orvane::DjVu::JPXEncoder::encodeChunk(layer.pixels(), layer.stride, photometric, layer.width, layer.height,
                                            params, Orvane::String(Orvane::Utf8Str("BGJ2")));
  Orvane::DjVu::Data* data = chunk->getData();
  // The payload bytes are copied out of the chunk's data into a Bytes value, so the result does
  // not depend on the chunk object once this function returns.
  return Bytes(data->getBuffer(), data->getBuffer() + data->getSize());
}

namespace {
void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
}  // namespace

bool decodeWithOpenJpeg(const orv_test::TempDir& dir, const std::string& name, const Bytes& payload, Image* out,
                        std::string* error) {
  const std::string jp2 = dir.file(name + ".jp2");
  const std::string pnm = dir.file(name + ".pnm");
  writeFile(jp2, payload);
  std::string text;
  // The tool's printed text is captured. A run counts as failed when the exit status is nonzero or
  // when the text contains "ERROR", even if the status is zero.
  const int status = run("opj_decompress -i " + quote(jp2) + " -o " + quote(pnm), &text);
  // The tool's text is handed back whether the decode succeeds or not, so callers can print it
  // either way.
  if (error) *error = text;
  if (status != 0 || text.find("ERROR") != std::string::npos) return false;
  *out = iw44test::readPnm(pnm);
  // A PNM that readPnm gives back with zero channels counts as a failed decode.
  return out->channels != 0;
}

std::string dumpWithOpenJpeg(const orv_test::TempDir& dir, const std::string& name, const Bytes& payload) {
  const std::string jp2 = dir.file(name + ".jp2");
  writeFile(jp2, payload);
  std::string text;
  // A nonzero exit status records a test failure, but the dump text is still returned for the
  // caller to inspect.
  EXPECT_EQ(run("opj_dump -i " + quote(jp2), &text), 0) << text;
  return text;
}

bool haveOpenJpegTools() {
  // Stops at the first tool requireTool reports missing; the remaining tools are not checked.
  for (const char* tool : {"opj_decompress", "opj_compress", "opj_dump"}) {
    if (!requireTool(tool)) return false;
  }
  return true;
}

}  // namespace jpxtest
