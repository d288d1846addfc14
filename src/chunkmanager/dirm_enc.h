// The multi-page directory "DIRM": its component table and the layout of a bundled file.
#pragma once

#include <cstdint>

#include "orv_memory.h"
#include "orv_string.h"

namespace Orvane {
class Stream;
}

namespace _Orv_Internal_NS_ {

// DIRM stores component sizes in 24 bits; a larger component is listed with size 0, which peers
// accept (they then read the component's own FORM size).
constexpr uint64_t kMaxDirmComponentSize = (uint64_t(1) << 24) - 1;
// Peers fail to open a bundled component that starts at 2^31 or later ("Failed to open document").
constexpr uint64_t kMaxBundledOffset = (uint64_t(1) << 31) - 1;
// Bytes before the offsets: magic, "FORM", size, "DJVM", "DIRM", size, flags, 16-bit count.
constexpr uint64_t kDirmHeaderBytes = 27;

// Directory flags: bundled or indirect document, format version 1.
constexpr uint8_t kDirmBundled = 0x81;
constexpr uint8_t kDirmIndirect = 0x01;

// Component type bytes of DIRM.
enum : uint8_t {
  kComponentInclude = 0,     // a shared component (dictionary, other chunk)
  kComponentPage = 1,        // "DJVU"
  kComponentThumbnails = 2,  // "THUM"
  kComponentAnnotation = 3,  // "DJVI" holding one "ANTz" or "ANTa"
  kComponentSecurity = 4,    // "DJVI" holding one "SINF"
};

// One component as the directory lists it.
struct DirectoryEntry {
  Orvane::String name;
  uint8_t type = kComponentInclude;
  uint64_t offset = 0;  // bundled: position in the component storage
  uint64_t size = 0;    // bundled: bytes of the component
};

// Writes the part of DIRM that is BZZ-compressed: every size in 3 big-endian bytes (0 in an
// indirect directory and for a size above kMaxDirmComponentSize), all type bytes, then every
// name followed by a 0 byte. The names must have passed checkComponentNames.
void writeDirectoryTable(Orvane::Stream* out, const Orvane::SimpleArray<DirectoryEntry>& entries, bool bundled);

// Position of the first component in a bundled file (or of the end of an indirect index): the
// header, the offsets (bundled), the compressed part, a pad byte when odd, the bookmark part and
// another pad byte when odd.
uint64_t getFirstComponentPos(uint32_t count, bool bundled, uint64_t compressedSize, uint64_t bookmarkSize);

// Throws errBufferOverflow, advising indirect mode, when a component would start past
// kMaxBundledOffset once `firstPos` is added to its offset, or when the whole file (`firstPos` +
// `componentBytes`) would not fit the 32-bit FORM size.
void checkBundledLayout(const Orvane::SimpleArray<DirectoryEntry>& entries, uint64_t firstPos, uint64_t componentBytes);

}  // namespace _Orv_Internal_NS_
