// Print headers: the entry operations.
#include "annotation/djv_print_header.h"

#include <cstring>

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::PrintHeader;
using Orvane::DjVu::PrintHeaderEntry;

namespace Orvane::DjVu {

// Returns the internal implementation, whose three entries start default-constructed: empty texts,
// empty font names and font size 0.
AutoPtr<PrintHeader> PrintHeader::create() { return new _Orv_Internal_NS_::PrintHeaderImpl(); }

}  // namespace Orvane::DjVu

namespace _Orv_Internal_NS_ {

namespace {

// Compares the lengths first and reads the buffers only for a positive length, so two empty
// strings are equal without touching either buffer; memcmp compares raw bytes, embedded NULs
// included.
bool sameBytes(const String& a, const String& b) {
  return a.getLength() == b.getLength() &&
         (a.getLength() <= 0 || std::memcmp(a.getBuffer(), b.getBuffer(), size_t(a.getLength())) == 0);
}

}  // namespace

// Indexed by entry: 0 left, 1 center, 2 right, as getLeft, getCenter and getRight use; the
// trailing null ends the list.
const char* const kPrintHeaderPositions[PrintHeaderImpl::kEntries + 1] = {"left", "center", "right", nullptr};

AutoPtr<PrintHeader> PrintHeaderImpl::clone() const {
  AutoPtr<PrintHeaderImpl> copy = new PrintHeaderImpl();
  // Copies each entry's text, font name and size into the new header's own array.
  for (int i = 0; i < kEntries; ++i) copy->entries_[i] = entries_[i];
  return AutoPtr<PrintHeader>(copy);
}

bool PrintHeaderImpl::isEmpty() const {
  for (const PrintHeaderEntry& e : entries_) {
    if (!e.text.isEmpty()) return false;
  }
  return true;
}

bool PrintHeaderImpl::isIdenticalTo(const PrintHeader* other) const {
  // Only another PrintHeaderImpl can compare equal; a null pointer or another implementation fails
  // the cast.
  const PrintHeaderImpl* o = dynamic_cast<const PrintHeaderImpl*>(other);
  if (!o) return false;
  for (int i = 0; i < kEntries; ++i) {
    const PrintHeaderEntry& a = entries_[i];
    const PrintHeaderEntry& b = o->entries_[i];
    if (!sameBytes(a.text, b.text) || !sameBytes(a.fontName, b.fontName) || a.fontSize != b.fontSize) return false;
  }
  return true;
}

void PrintHeaderImpl::clear() {
  // Assigning a default entry resets text, font name and size together.
  for (PrintHeaderEntry& e : entries_) e = PrintHeaderEntry();
}

}  // namespace _Orv_Internal_NS_
