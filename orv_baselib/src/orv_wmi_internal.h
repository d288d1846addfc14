// The WMI classes the query layer answers, and the Linux layer's readers that give their rows.
#pragma once

#include <cstdint>

#include "orv_memory.h"
#include "orv_string.h"

namespace _Orv_Internal_NS_ {

// One class: its name, its property names in order, and the reader of its rows.
struct WmiClass {
  const char* name;
  const char* const* properties;
  uint32_t propertyCount;
  // Appends the class's rows to `values`, each row `propertyCount` texts in property order, read
  // from the files below `root` ("/" for the machine). A value the system does not report is "".
  // Runs no program; throws only when memory runs out.
  void (*readRows)(const Orvane::String& root, Orvane::SimpleArray<Orvane::String>& values);
};

// The blanks around query tokens and file values: ASCII space and the controls \t \n \v \f \r.
inline bool isWmiBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The class of that name in any case, or null.
const WmiClass* findWmiClass(const Orvane::String& name);

}  // namespace _Orv_Internal_NS_
