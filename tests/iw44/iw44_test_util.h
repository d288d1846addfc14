// Helpers of the IW44 tests: layers coded into chunks, single-page DjVu files, the oracle tools
// and image comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../support/oracle.h"
#include "../support/temp_dir.h"
#include "iw44/iw44_encoder.h"

namespace iw44test {

using Bytes = std::vector<uint8_t>;
using orv_test::requireTool;
using orv_test::TempDir;

// An 8-bit image of 1 (grey) or 3 channels, top row first, rows packed.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;
  Bytes pixels;
  int stride() const { return width * channels; }
  // A zeroed image of that shape.
  static Image blank(int width, int height, int channels) {
    return Image{width, height, channels, Bytes(size_t(width) * size_t(height) * size_t(channels))};
  }
};

struct Chunk {
  std::string id;
  Bytes data;
};

// Codes a whole layer through IW44Encoder::encode until it writes nothing more.
std::vector<Chunk> encodeLayer(const uint8_t* pixels, int stride, int photometric, int width, int height,
                               const Orvane::DjVu::IW44::IW44Encoder::Params& params);
std::vector<Chunk> encodeImage(const Image& image, int photometric,
                               const Orvane::DjVu::IW44::IW44Encoder::Params& params);
const char* chunkId(int intent);
// Codes the next chunk into a fresh memory storage and answers what encode answers; `chunk` gets
// the bytes written under the id `id`, `bytes` (when given) encode's bytesOut.
bool encodeNext(Orvane::DjVu::IW44::IW44Encoder& encoder, const char* id, Chunk* chunk, uint32_t* bytes = nullptr);
// Codes a whole layer through IW44Encoder::encodeChunk until it returns null; fails the test when a
// chunk is not an encoded leaf with the intent's id.
std::vector<Chunk> encodeImageChunks(const Image& image, int photometric,
                                     const Orvane::DjVu::IW44::IW44Encoder::Params& params);
// The id and payload of a chunk-tree leaf.
Chunk chunkOf(Orvane::DjVu::Chunk* leaf);

// Writes "AT&T", FORM:DJVU, an INFO chunk for width x height at 300 dpi, then the chunks, each
// padded to an even size.
void writeSinglePage(const std::string& path, int width, int height, const std::vector<Chunk>& chunks);

// Writes "AT&T", FORM:<form> and the chunks, each padded to an even size: with form "PM44" or "BM44"
// the IW44 photo files, which hold their chunks without an INFO chunk.
void writeForm(const std::string& path, const std::string& form, const std::vector<Chunk>& chunks);

// The "IW4 data #n, k slices..." line that djvudump prints for every IW44 chunk of a file, in order,
// from "IW4 data" to the end of the line.
std::vector<std::string> dumpedIw4Lines(const std::string& path);

// Runs a shell command line; returns its exit status, standard output and error in `output`.
int run(const std::string& command, std::string* output = nullptr);
// Quotes a path for the shell.
std::string quote(const std::string& s);

// Decodes page 1 of a DjVu file with ddjvu into a PNM image; `extra` are more ddjvu options.
// Returns false (and the tool's text in `error`) when ddjvu fails.
bool decodeWithDdjvu(const std::string& djvu, Image* out, const std::string& extra = "", std::string* error = nullptr);

// Writes the chunks as a single page in the directory and decodes it as above.
bool decodePage(const TempDir& dir, int width, int height, const std::vector<Chunk>& chunks, Image* out,
                const std::string& extra = "", std::string* error = nullptr);

Image readPnm(const std::string& path);
void writePnm(const std::string& path, const Image& image);
Bytes readFile(const std::string& path);

// The chunks of the first FORM:DJVU (or a FORM:PM44/BM44 file) of a DjVu file, in order.
std::vector<Chunk> readChunks(const Bytes& file);

// Peak signal-to-noise ratio in dB over every byte of two images of one shape (99 when equal).
double psnr(const Image& a, const Image& b);
// PSNR of the luma of two images (grey images are their own luma).
double lumaPsnr(const Image& a, const Image& b);
Image lumaOf(const Image& rgb);

// A deterministic photo-like RGB image: smooth multi-scale colour fields, hard-edged shapes and
// fine texture.
Image photoLike(int width, int height, uint32_t seed);
// A deterministic grey image with every level from 0 to 255, edges and noise.
Image greyPattern(int width, int height, uint32_t seed);
Image toGrey(const Image& rgb);

}  // namespace iw44test
