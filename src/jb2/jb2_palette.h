// Colour palettes of colour-JB2 pages and their FGbz payload.
#pragma once

#include <cstdint>
#include <vector>

#include "jb2/jb2_shape.h"
#include "orv_memory.h"

namespace _Orv_Internal_NS_ {

// Largest palette written. FGbz stores the palette size and every index in 16 bits, but ddjvu
// refuses a palette of more than 32768 colours ("Corrupted foreground color palette").
constexpr uint32_t kMaxPaletteColours = 32768;
// Largest index count: FGbz stores it in 24 bits.
constexpr uint32_t kMaxPaletteIndices = 0xFFFFFF;

// The palette of one page: its colours and one index per shape in page order.
struct Palette {
  Orvane::SimpleArray<Orvane::DjVu::Color> colours{0, 0, nullptr, 128};
  Orvane::SimpleArray<uint32_t> indices{0, 0, nullptr, 128};
};

// Gives each shape a colour, reduces the colours to a palette, and maps shapes to palette indices.
class PaletteGenerator {
 public:
  PaletteGenerator();

  // With pixels (photometric 0 RGB, 1 BGR, 2 grey, 3 YCbCr; width x height, stride bytes a row) every
  // shape gets the mean colour of its pixels, then its palette colour; without pixels the shapes' own
  // colours are used and kept. Up to kMaxPaletteColours distinct colours form the palette as they
  // are, more are reduced by median cut. An unknown photometric throws errInvalidParam "JB2 : Unknown Photometric."
  // before anything changes.
  void generatePalette(const Orvane::DjVu::JB2::ShapeList& shapes, Orvane::SimpleArray<Orvane::DjVu::Color>& paletteColours,
                       Orvane::SimpleArray<uint32_t>& paletteIndices, const uint8_t* pixels, int32_t stride,
                       int32_t photometric, int32_t width, int32_t height);

  // Index of the palette colour nearest to colour among those of the same top six green bits; when
  // there are none, among the nearest other green groups. An empty palette throws errNotInitialized
  // "Palette data is not initialized".
  uint32_t getNearestColorIndex(Orvane::DjVu::Color colour);

 private:
  struct Bin {
    double blue = 0, green = 0, red = 0;
    uint32_t weight = 0;
  };
  void addColour(Orvane::DjVu::Color c);
  void medianCut();

  std::vector<Bin> histogram_;
  Orvane::SimpleArray<Orvane::DjVu::Color> colours_;
  std::vector<std::vector<uint32_t>> greenBuckets_;
};

// The pixel of an image as 0x00RRGGBB; photometric already checked.
Orvane::DjVu::Color pixelColour(const uint8_t* p, int32_t photometric);

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu::JB2::Compressor {
// Writes an FGbz payload: version byte 0x80, the palette as blue-green-red triples, the index count and
// the indices (BZZ). More than kMaxPaletteColours colours or 16,777,215 indices, or an index past the palette,
// throw errOperationFailed before anything is written.
void encodeFGbz(const SimpleArray<Color>& colours, const SimpleArray<uint32_t>& indices, Storage* storage);
// Reads an FGbz payload into the shapes' colours. The whole payload is checked before any colour
// changes; failures throw errDataBroken (or the stream's read error).
void decodeFGbz(Stream* stream, ShapeList& shapes);
}  // namespace Orvane::DjVu::JB2::Compressor
