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

// "unsigned char", "class Orvane::String": the design's spelling of a type in a function name.
template <class T>
inline const char* typeName() {
  static const std::string name = [] {
    std::string n(rawTypeName<T>());
    if constexpr (std::is_class_v<T>) n = "class " + n;
    return n;
  }();
  return name.c_str();
}

}  // namespace _Orv_Internal_NS_
