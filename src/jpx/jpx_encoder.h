// JPEG-2000 layer encoder: option text, its parameters, and one colour layer coded as a JP2 chunk.
#pragma once

#include <cstdint>

#include "orv_autoptr.h"
#include "orv_memory.h"
#include "orv_string.h"

namespace Orvane {
class Storage;
namespace DjVu {
class Chunk;

// Progression orders, by index: "lrcp", "rlcp", "rpcl", "pcrl", "cprl".
constexpr int32_t kJpxProgressionCount = 5;
// JPEG-2000 allows at most 33 resolution levels (32 decompositions).
constexpr uint32_t kJpxMaxResolutionLevels = 33;
// A precinct side is 2^PPx with PPx in 2..15 (smaller precincts give streams decoders refuse).
constexpr uint32_t kJpxMinPrecinctSide = 4;
constexpr uint32_t kJpxMaxPrecinctSide = 32768;
// A code-block side is 2^xcb with xcb in 2..10, and a block holds at most 4096 samples.
constexpr uint32_t kJpxMinCodeBlockSide = 4;
constexpr uint32_t kJpxMaxCodeBlockSide = 1024;
constexpr uint32_t kJpxMaxCodeBlockArea = 4096;
// The codestream numbers tiles in 16 bits.
constexpr uint64_t kJpxMaxTiles = 65535;
// The QCD marker holds the guard bits in 3 bits.
constexpr uint32_t kJpxMaxGuardBits = 7;
// The encoder keeps 100 layer rates; the last one is the rate itself.
constexpr uint32_t kJpxMaxLayerRates = 99;

class JPXEncoder {
 public:
  // Coding parameters; the names are the words of the option text.
  struct Params {
    int32_t mode = 0;  // 0 integer (reversible) coding, 1 real (irreversible)
    int32_t prg = 0;   // progression order index, see kJpxProgressionCount
    bool nomct = false;
    uint32_t numrlvls = 5;
    float rate = 0;  // fraction of the raw size; 0 none, 1 or more no limit
    uint32_t tilewidth = 0, tileheight = 0;  // 0: the layer's side
    uint32_t prcwidth = 0, prcheight = 0;    // 0: not set (32768)
    uint32_t cblkwidth = 0, cblkheight = 0;  // 0: not set (64)
    bool gray = false;  // a colour layer coded as one grey component
    bool sop = false, eph = false, lazy = false, termall = false, segsym = false, vcausal = false, pterm = false,
         resetprob = false;
    uint32_t numgbits = 0;  // 0: not set (2)
    SimpleArray<float> ilyrrates{0, 0, nullptr, 128};  // rates of the layers before the last

    Params() = default;
    // The defaults, then init(text).
    explicit Params(const String& text);

    // Resets every field to its default and reads the option text: words separated by white
    // space, unknown words ignored. A value word is taken only when its whole value is a number
    // in its range (see the constants above; the tile count is checked by `encode`); otherwise
    // throws errInvalidParam "Invalid parameter: " + the word and leaves the fields unchanged.
    // A non-zero rate below the smallest normal float reads as that float.
    void init(const String& text);

    // The option text of the parameters, independent of the locale; an empty text for the
    // defaults. Rates are written as "%g", with more digits where six do not read back as the
    // same float. A mode outside 0..1 or a prg outside 0..4 throws errInvalidParam naming the word.
    static String toJasperOptions(const Params& params);
  };

  // Writes the layer as a JP2 file into `storage` from position 0 and leaves it at position 0.
  // `pixels`: top row first, `stride` bytes from one row to the next (negative goes upwards),
  // photometric 0 RGB, 1 BGR, 2 grey, 3 YCbCr. Throws errInvalidParam for a photometric outside
  // 0..3, a side of 0 or below, a stride shorter than a row, and for parameters that init would
  // refuse or that give more than 65535 tiles ("Invalid parameter: " + word); errOutOfMemory when
  // the image cannot be allocated; errOperationFailed "<last diagnostic>: <option text>" when
  // OpenJPEG fails (also when the storage throws).
  static void encode(Storage* storage, const uint8_t* pixels, int32_t stride, int32_t photometric, int32_t width,
                     int32_t height, const Params& params);

  // The layer coded by encode as the payload of a new leaf chunk with the id `chunkId`.
  static AutoPtr<Chunk> encodeChunk(const uint8_t* pixels, int32_t stride, int32_t photometric, int32_t width,
                                    int32_t height, const Params& params, const String& chunkId);
};

// The index of the text after `prefix` in `word` among "lrcp", "rlcp", "rpcl", "pcrl", "cprl"
// (exact comparison); none throws errInvalidParam "Invalid parameter: " + word.
int32_t jas_choose(const String& prefix, const String& word);

}  // namespace DjVu
}  // namespace Orvane

namespace _Orv_Internal_NS_ {
// A decimal number (blanks, sign, digits, fraction, exponent) read the same in every locale;
// text after the number is ignored, and text without digits reads as 0.
double parseJasperNumber(const char* text);
}  // namespace _Orv_Internal_NS_
