// Print headers: the annotation text form.
#include "annotation/djv_print_header.h"

using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::PrintHeader;
using Orvane::DjVu::PrintHeaderEntry;

namespace _Orv_Internal_NS_ {

// Texts are joined, not formatted, so that every byte of them (NUL included) is written.
String PrintHeaderImpl::toString(const PrintHeader* header, const char* name) {
  const PrintHeaderImpl* impl = dynamic_cast<const PrintHeaderImpl*>(header);
  // A null header or another implementation gives the empty text, as does a header whose three
  // texts are all empty.
  if (!impl) return String();
  const String quote(Utf8Str("\""));
  String listPart;
  String printLines;
  for (int i = 0; i < kEntries; ++i) {
    const PrintHeaderEntry& e = impl->entry(i);
    if (e.text.isEmpty()) continue;
    const String position = String(Utf8Str(kPrintHeaderPositions[i]));
    // Only an entry with both a font name and a nonzero size goes into a print line; any other
    // entry goes into the list without its font.
    if (!e.fontName.isEmpty() && e.fontSize != 0) {
      const String font = Utf8Str(" (font \"") + escapeAnnoText(e.fontName) + String::format("\" %u)", e.fontSize);
      printLines += Utf8Str("(print ") + String(Utf8Str(name)) + Utf8Str(" ") + position + Utf8Str(" \"") +
                    escapeAnnoText(escapeAnnoText(e.text)) + quote + Utf8Str(" ") + font + Utf8Str(")\n");
    } else {
      listPart += Utf8Str(" \"") + position + Utf8Str("::") + escapeAnnoText(e.text) + quote;
    }
  }
  // Wraps the list items only if there are any. Example: name "head" with just a left entry "A"
  // gives (phead "left::A") and a newline.
  if (!listPart.isEmpty()) listPart = Utf8Str("(p") + String(Utf8Str(name)) + listPart + Utf8Str(")\n");
  // The list comes before the print lines.
  return listPart + printLines;
}

}  // namespace _Orv_Internal_NS_
