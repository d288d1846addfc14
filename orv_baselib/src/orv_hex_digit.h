// The value of one hexadecimal digit, shared by the hex and GUID readers.
#pragma once

namespace _Orv_Internal_NS_ {

// 0-15 for '0'-'9', 'a'-'f', 'A'-'F'; -1 for any other character.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace _Orv_Internal_NS_
