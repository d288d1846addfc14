// JPEG-2000 parameters: reading and writing the option text.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

#include "jpx/jpx_encoder.h"
#include "jpx/jpx_options.h"
#include "orv_error.h"
#include "orv_utf.h"

namespace _Orv_Internal_NS_ {

using Orvane::SimpleArray;
using Orvane::String;
using Orvane::Utf8Str;
using Params = Orvane::DjVu::JPXEncoder::Params;

namespace {

const char* const kProgressionNames[Orvane::DjVu::kJpxProgressionCount] = {"lrcp", "rlcp", "rpcl", "pcrl", "cprl"};
// JasPer's sizes when the text sets none; the code-block area is checked with them.
constexpr uint32_t kDefaultCodeBlockSide = 64;

// The coding switches that are whole words, in the order the option text writes them (nomct,
// written earlier, is read with them).
struct Switch {
  const char* word;
  bool Params::*field;
};
const Switch kSwitches[] = {
    {"gray", &Params::gray},       {"sop", &Params::sop},         {"eph", &Params::eph},
    {"lazy", &Params::lazy},       {"termall", &Params::termall}, {"segsym", &Params::segsym},
    {"vcausal", &Params::vcausal}, {"pterm", &Params::pterm},     {"resetprob", &Params::resetprob},
};

enum class Range { kAny, kResolutions, kGuardBits, kPrecinct, kCodeBlock };
struct Field {
  const char* prefix;
  uint32_t Params::*field;
  Range range;
};
const Field kFields[] = {
    {"numrlvls=", &Params::numrlvls, Range::kResolutions}, {"numgbits=", &Params::numgbits, Range::kGuardBits},
    {"tilewidth=", &Params::tilewidth, Range::kAny},        {"tileheight=", &Params::tileheight, Range::kAny},
    {"prcwidth=", &Params::prcwidth, Range::kPrecinct},     {"prcheight=", &Params::prcheight, Range::kPrecinct},
    {"cblkwidth=", &Params::cblkwidth, Range::kCodeBlock},  {"cblkheight=", &Params::cblkheight, Range::kCodeBlock},
};

bool isPowerOfTwo(uint64_t v) { return v && !(v & (v - 1)); }

bool inRange(uint64_t v, Range range) {
  switch (range) {
    case Range::kAny:
      return v <= UINT32_MAX;
    case Range::kResolutions:
      return v >= 1 && v <= Orvane::DjVu::kJpxMaxResolutionLevels;
    case Range::kGuardBits:
      return v <= Orvane::DjVu::kJpxMaxGuardBits;
    case Range::kPrecinct:
      return isPowerOfTwo(v) && v >= Orvane::DjVu::kJpxMinPrecinctSide && v <= Orvane::DjVu::kJpxMaxPrecinctSide;
    case Range::kCodeBlock:
      return isPowerOfTwo(v) && v >= Orvane::DjVu::kJpxMinCodeBlockSide && v <= Orvane::DjVu::kJpxMaxCodeBlockSide;
  }
  return false;
}

// Every byte a digit, at least one; the value, saturated above 2^32.
bool readWhole(const char* text, uint64_t& value) {
  if (!*text) return false;
  value = 0;
  for (; *text; ++text) {
    if (unsigned(uint8_t(*text)) - unsigned('0') > 9) return false;
    if (value <= UINT32_MAX) value = value * 10 + uint64_t(*text - '0');
  }
  return true;
}

// Digits with an optional fraction and exponent, and nothing else. No sign: no value may be negative.
bool isWholeDecimal(const char* p) {
  size_t digits = strspn(p, "0123456789");
  p += digits;
  if (*p == '.') {
    const size_t fraction = strspn(++p, "0123456789");
    digits += fraction;
    p += fraction;
  }
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    const size_t exponent = strspn(p, "0123456789");
    if (!exponent) return false;
    p += exponent;
  }
  return *p == 0;
}

// A decimal rate as a finite float of at least 0. A value written with a non-zero digit but below
// the smallest normal float reads as that float: read as 0 it would mean no limit, the opposite.
bool readRate(const char* text, JpxNumberReader readNumber, float& rate) {
  if (!isWholeDecimal(text)) return false;
  rate = float(readNumber(text));
  if (!std::isfinite(rate)) return false;
  const bool zero = strcspn(text, "123456789") >= strcspn(text, "eE");
  if (!zero && rate < FLT_MIN) rate = FLT_MIN;
  return true;
}

// The shortest "%g" form with at least six digits that reads back as the same float.
String formatRate(float value) {
  for (int digits = 6; digits < 9; ++digits) {
    String text = String::format("%.*g", digits, double(value));
    if (float(parseJasperNumber(text.c_str())) == value) return text;
  }
  return String::format("%.9g", double(value));
}

// Where each word that the cross-field checks name came from.
struct Sources {
  String cblk;  // the later of the code-block words
  SimpleArray<String, 1> ilyrrates;
  SimpleArray<uint32_t> ilyrratesEnds;  // rates read after each ilyrrates word
};

void readWord(Params& params, const String& word, JpxNumberReader readNumber, Sources& sources) {
  if (word.startsWith(String(Utf8Str("ilyrrates=")))) {
    SimpleArray<String, 1> pieces;
    const String rest = word.substring(10);
    if (!String::split(rest, String(Utf8Str(",")), pieces, true) && !rest.isEmpty()) pieces.add(rest);
    if (!pieces.getSize()) throwInvalidJpxWord(word);
    for (const String& piece : pieces) {
      float value;
      if (!readRate(piece.c_str(), readNumber, value) || value == 0) throwInvalidJpxWord(word);
      params.ilyrrates.add(value);
    }
    sources.ilyrrates.add(word);
    sources.ilyrratesEnds.add(params.ilyrrates.getSize());
    return;
  }
  if (word == String(Utf8Str("mode=real"))) {
    params.mode = 1;
    return;
  }
  if (word == String(Utf8Str("mode=int"))) {
    params.mode = 0;
    return;
  }
  if (word.startsWith(String(Utf8Str("prg=")))) {
    params.prg = Orvane::DjVu::jas_choose(String(Utf8Str("prg=")), word);
    return;
  }
  if (word == String(Utf8Str("nomct"))) {
    params.nomct = true;
    return;
  }
  for (const Switch& s : kSwitches) {
    if (word == String(Utf8Str(s.word))) {
      params.*s.field = true;
      return;
    }
  }
  for (const Field& f : kFields) {
    const String prefix(Utf8Str(f.prefix));
    if (!word.startsWith(prefix)) continue;
    uint64_t value;
    if (!readWhole(word.substring(prefix.getLength()).c_str(), value) || !inRange(value, f.range))
      throwInvalidJpxWord(word);
    params.*f.field = uint32_t(value);
    if (f.range == Range::kCodeBlock) sources.cblk = word;
    return;
  }
  if (word.startsWith(String(Utf8Str("rate=")))) {
    if (!readRate(word.substring(5).c_str(), readNumber, params.rate)) throwInvalidJpxWord(word);
  }
  // Any other word is not ours to judge.
}

// The checks that need the whole text: the code-block area and the layer rates.
void checkCombination(const Params& params, const Sources& sources) {
  const uint64_t width = params.cblkwidth ? params.cblkwidth : kDefaultCodeBlockSide;
  const uint64_t height = params.cblkheight ? params.cblkheight : kDefaultCodeBlockSide;
  if (width * height > Orvane::DjVu::kJpxMaxCodeBlockArea) throwInvalidJpxWord(sources.cblk);
  uint32_t begin = 0;
  for (uint32_t w = 0; w < sources.ilyrrates.getSize(); ++w) {
    const uint32_t end = sources.ilyrratesEnds[w];
    for (uint32_t i = begin; i < end; ++i) {
      const float r = params.ilyrrates[i];
      if (i >= Orvane::DjVu::kJpxMaxLayerRates || (i && r <= params.ilyrrates[i - 1]) ||
          (params.rate != 0 && r > params.rate))
        throwInvalidJpxWord(sources.ilyrrates[w]);
    }
    begin = end;
  }
}

}  // namespace

void throwInvalidJpxWord(const String& word) {
  ORV_THROW("Orvane::DjVu::JPXEncoder", Orvane::errInvalidParam,
            String(Utf8Str("Invalid parameter: ")) + word);
}

void readJpxOptions(Params& params, const String& text, JpxNumberReader readNumber) {
  // Read into fresh parameters, so that a refused text leaves the caller's as they were.
  Params read;
  SimpleArray<String, 1> words;
  if (!String::split(text, String(Utf8Str("\\s")), words, true) && !text.isEmpty()) words.add(text);
  Sources sources;
  for (const String& word : words) readWord(read, word, readNumber, sources);
  checkCombination(read, sources);
  params = std::move(read);
}

}  // namespace _Orv_Internal_NS_

namespace Orvane::DjVu {

namespace {
double readLocaleFree(const char* text) { return _Orv_Internal_NS_::utf8ToDouble(text); }
}  // namespace

JPXEncoder::Params::Params(const String& text) { init(text); }

void JPXEncoder::Params::init(const String& text) { _Orv_Internal_NS_::readJpxOptions(*this, text, readLocaleFree); }

int32_t jas_choose(const String& prefix, const String& word) {
  const String rest = word.substring(prefix.getLength());
  for (int32_t i = 0; i < kJpxProgressionCount; ++i) {
    if (rest == String(Utf8Str(_Orv_Internal_NS_::kProgressionNames[i]))) return i;
  }
  _Orv_Internal_NS_::throwInvalidJpxWord(word);
}

String JPXEncoder::Params::toJasperOptions(const Params& p) {
  SimpleArray<String, 1> words;
  if (p.mode != 0 && p.mode != 1) _Orv_Internal_NS_::throwInvalidJpxWord(String::format("mode=%d", p.mode));
  if (p.mode == 1) words.add(String(Utf8Str("mode=real")));
  if (p.prg < 0 || p.prg >= kJpxProgressionCount)
    _Orv_Internal_NS_::throwInvalidJpxWord(String::format("prg=%d", p.prg));
  if (p.prg) words.add(String::format("prg=%s", _Orv_Internal_NS_::kProgressionNames[p.prg]));
  if (p.nomct) words.add(String(Utf8Str("nomct")));
  if (p.numrlvls != 5) words.add(String::format("numrlvls=%u", p.numrlvls));
  if (p.rate != 0) words.add(String(Utf8Str("rate=")) + _Orv_Internal_NS_::formatRate(p.rate));
  const struct {
    const char* format;
    uint32_t value;
  } sizes[] = {{"tilewidth=%u", p.tilewidth}, {"tileheight=%u", p.tileheight}, {"prcwidth=%u", p.prcwidth},
               {"prcheight=%u", p.prcheight}, {"cblkwidth=%u", p.cblkwidth},   {"cblkheight=%u", p.cblkheight}};
  for (const auto& s : sizes) {
    if (s.value) words.add(String::format(s.format, s.value));
  }
  for (const _Orv_Internal_NS_::Switch& s : _Orv_Internal_NS_::kSwitches) {
    if (p.*s.field) words.add(String(Utf8Str(s.word)));
  }
  if (p.numgbits) words.add(String::format("numgbits=%u", p.numgbits));
  if (p.ilyrrates.getSize()) {
    String rates(Utf8Str("ilyrrates="));
    for (uint32_t i = 0; i < p.ilyrrates.getSize(); ++i) {
      if (i) rates += String(Utf8Str(","));
      rates += _Orv_Internal_NS_::formatRate(p.ilyrrates[i]);
    }
    words.add(rates);
  }
  String text;
  for (uint32_t i = 0; i < words.getSize(); ++i) text += i ? String(Utf8Str(" ")) + words[i] : words[i];
  return text;
}

}  // namespace Orvane::DjVu
