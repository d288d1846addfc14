// Helpers of the JPEG-2000 layer tests: layers coded into JP2 bytes and read back by the
// OpenJPEG command-line tools.
#pragma once

#include <string>

#include "../iw44/iw44_test_util.h"
#include "jpx/jpx_encoder.h"

namespace jpxtest {

using iw44test::Bytes;
using iw44test::Image;

// A layer in the encoder's pixel form: `bytesPerPixel` bytes a pixel, rows `stride` bytes apart,
// the bytes between rows filled with junk.
struct Layer {
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
  int stride = 0;
  Bytes bytes;
  const uint8_t* pixels() const { return bytes.data(); }
};

// The image's rows with `padding` junk bytes after each.
Layer layerOf(const Image& image, int padding = 3);

// The JP2 payload that encodeChunk gives for the layer.
Bytes encodeLayer(const Layer& layer, int photometric, const Orvane::DjVu::JPXEncoder::Params& params);

// Writes the payload as <name>.jp2 in the directory and decodes it with opj_decompress into a
// PGM or PPM; false with the tool's text in `error` when the tool fails or warns of an error.
bool decodeWithOpenJpeg(const orv_test::TempDir& dir, const std::string& name, const Bytes& payload, Image* out,
                        std::string* error);

// The text opj_dump prints for the payload (written as <name>.jp2).
std::string dumpWithOpenJpeg(const orv_test::TempDir& dir, const std::string& name, const Bytes& payload);

// Fails the test, naming the tool and its package, when one of the OpenJPEG tools is missing.
bool haveOpenJpegTools();

}  // namespace jpxtest
