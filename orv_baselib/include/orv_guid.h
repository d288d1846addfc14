// 16-byte identifiers that name document components, and their text form.
#pragma once

#include <cstdint>

#include "orv_string.h"

namespace Orvane {

// Bytes in storage order, which is also the order of the usual text form.
class Guid {
 public:
  // Generates a new identifier when `generateNew` is set, else all 16 bytes are zero.
  explicit Guid(bool generateNew = false);
  // fromString of the text.
  explicit Guid(const String& text);
  Guid(const Guid&) = default;
  Guid& operator=(const Guid&) = default;

  void clear();
  // A random version-4 identifier (variant bits 10). Failure throws the errno form with
  // "Cannot generate new GUID!".
  void generate();
  // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case.
  String toString() const;
  // Reads 16 bytes of two hexadecimal digits each; anything else before a byte (dashes, braces,
  // blanks) is skipped and the text after the 16th byte is not read. Empty text, a byte with one
  // digit, or fewer than 16 bytes throw errInvalidParam (7).
  void fromString(const String& text);

  const uint8_t* getBytes() const { return data_; }
  uint8_t* getBytes() { return data_; }

  // Byte-wise order, the first byte most significant.
  bool operator<(const Guid& other) const;
  bool operator==(const Guid& other) const;
  bool operator!=(const Guid& other) const { return !(*this == other); }
  struct Less {
    bool operator()(const Guid& a, const Guid& b) const { return a < b; }
  };

  static constexpr int kSize = 16;

 private:
  uint8_t data_[kSize] = {};
};

}  // namespace Orvane
