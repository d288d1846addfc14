// Reading the JPEG-2000 option text into parameters, shared by Params::init and the encoder.
#pragma once

#include "jpx/jpx_encoder.h"

namespace _Orv_Internal_NS_ {

// Reads a decimal number that the option reader has already found well formed.
typedef double (*JpxNumberReader)(const char* text);

// Sets `params` to the defaults with `text` read over them, `readNumber` reading the rates;
// throws errInvalidParam "Invalid parameter: " + word for a word that is malformed, out of range
// or inconsistent with the others (code-block area, layer rates against the rate), leaving
// `params` unchanged.
void readJpxOptions(Orvane::DjVu::JPXEncoder::Params& params, const Orvane::String& text,
                    JpxNumberReader readNumber);

// Throws errInvalidParam "Invalid parameter: " + word.
[[noreturn]] void throwInvalidJpxWord(const Orvane::String& word);

}  // namespace _Orv_Internal_NS_
