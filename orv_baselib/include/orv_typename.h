// Compile-time names of template arguments, for the function names that messages carry.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace _Orv_Internal_NS_ {

template <class T>
constexpr std::string_view rawTypeName() {
  // "constexpr std::string_view _Orv_Internal_NS_::rawTypeName() [with T = unsigned char; ...]"
  std::string_view f = __PRETTY_FUNCTION__;
  const std::string_view key = "T = ";
  const size_t start = f.find(key) + key.size();
  size_t end = f.find_first_of(";]", start);
  return f.substr(start, end - start);
}

// The design's spelling of the integer types whose g++ spelling differs ("short unsigned int")
// or whose width differs (a 64-bit long is "__int64" there); null for every other type.
template <class T>
constexpr const char* designIntegerName() {
  if constexpr (std::is_same_v<T, short>) return "short";
  if constexpr (std::is_same_v<T, unsigned short>) return "unsigned short";
  if constexpr ((std::is_same_v<T, long> && sizeof(long) == 8) || std::is_same_v<T, long long>) return "__int64";
  if constexpr ((std::is_same_v<T, unsigned long> && sizeof(long) == 8) || std::is_same_v<T, unsigned long long>) {
    return "unsigned __int64";
  }
  return nullptr;
}

// "unsigned char", "unsigned __int64", "class Orvane::String": the design's spelling of a type in
// a function name.
template <class T>
inline const char* typeName() {
  if constexpr (designIntegerName<T>() != nullptr) {
    return designIntegerName<T>();
  } else {
    static const std::string name = [] {
      std::string n(rawTypeName<T>());
      if constexpr (std::is_class_v<T>) n = "class " + n;
      return n;
    }();
    return name.c_str();
  }
}

}  // namespace _Orv_Internal_NS_
