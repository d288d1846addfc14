// Canonical component names: the link kinds, the links that follow a rename, and the renaming of
// clashing names. The walk over a whole document (canonicalizeDocument) is in canonical/.
#include "chunkmanager/canonical_names.h"

#include <cstring>

#include "orv_error.h"

using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::Chunk;
using Orvane::DjVu::RenameCallback;
using Orvane::DjVu::RenameMap;

namespace _Orv_Internal_NS_ {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Examples: "#12" and "#-5" are page links. "#0", "#-00" and "#1a" are component links because
// they are all zeros or hold a non-digit. "#1234567" is longer than six bytes, so it is a
// component link. "abc" is outside.
int32_t getLinkKind(const String& link) {
  const int32_t n = link.getLength();
  if (n == 0) return kLinkEmpty;
  const char* s = link.getBuffer();
  if (s[0] != '#') return kLinkOutside;
  if (n <= kMaxPageLinkLength) {
    int32_t i = 1;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    // A bare "#" or "#+" has no digits, so digits starts false and the link becomes a component
    // link.
    bool digits = i < n, zero = true;
    for (; i < n && digits; ++i) {
      digits = isDigit(s[i]);
      zero = zero && s[i] == '0';
    }
    if (digits && !zero) return kLinkPage;
  }
  return kLinkComponent;
}

String shortenFileLink(const String& link) {
  constexpr char kFilePrefix[] = "#file://";
  constexpr int32_t kFilePrefixLength = sizeof kFilePrefix - 1;
  if (link.getLength() < kFilePrefixLength || std::memcmp(link.getBuffer(), kFilePrefix, kFilePrefixLength) != 0) {
    return link;
  }
  const int32_t slash = link.lastIndexOf('/');
  return String(Utf8Str("#")) + link.substring(slash + 1);
}

bool rewriteLink(const RenameMap& map, String& link) {
  if (getLinkKind(link) != kLinkComponent) return false;
  const String shortened = shortenFileLink(link);
  const auto it = map.find(shortened.substring(1));
  if (it == map.end()) return false;
  link = String(Utf8Str("#")) + it->second;
  return true;
}

void checkNameDup(RenameMap& map, NameSet& names, const String& name, Chunk* chunk, RenameCallback callback,
                  void* user) {
  // The insert both tests and claims the name, so the first holder of a name keeps it.
  if (names.insert(name).second) return;
  // A later holder of a name that is already renamed keeps the earlier rename, so it gets no
  // second proposal.
  if (map.count(name)) return;
  const int32_t dot = name.lastIndexOf('.');
  const String base = dot >= 0 ? name.substring(0, dot) : name;
  const String extension = dot >= 0 ? name.substring(dot) : String();
  // Example with default proposals: "page.djvu" tries "page-1.djvu", then "page-2.djvu". A name
  // with no '.' such as "x" tries "x-1", then "x-2".
  for (uint32_t trial = 0; trial < kMaxNameTrials; ++trial) {
    const String proposal =
        callback ? callback(user, name, chunk, trial) : base + String::format("-%u", trial + 1) + extension;
    if (proposal.isEmpty()) {
      ORV_THROW("_Orv_Internal_NS_::checkNameDup", Orvane::errOperationFailed,
                String::format("checkNameDup(%s): Empty new name (trial #%u)", name.c_str(), trial));
    }
    // A proposal that is already taken fails to insert, so a failed search leaves the set
    // unchanged.
    if (names.insert(proposal).second) {
      map[name] = proposal;
      return;
    }
  }
  ORV_THROW("_Orv_Internal_NS_::checkNameDup", Orvane::errOperationFailed,
            String::format("checkNameDup(%s): No free new name in %u trials", name.c_str(), kMaxNameTrials));
}

}  // namespace _Orv_Internal_NS_
