// Include-name generation and the component-name rules of multi-page documents.
#include "chunkmanager/component_names.h"

#include <set>

#include "orv_error.h"

using Orvane::String;

namespace _Orv_Internal_NS_ {

namespace {

// One row of the id-to-base-name table that baseNameOf scans.
struct BaseName {
  const char* id;
  const char* base;
};
// Chunk ids with a base name of their own; every other id uses kOtherBase.
constexpr BaseName kBaseNames[] = {{"Djbz", "dict"}, {"SINF", "sinf"}, {"ANTz", "anno"}, {"ANTa", "anno"}};
constexpr const char* kOtherBase = "chunk";

// Compares `id` with each row in order and returns the first match, so "ANTa" gives "anno"; an
// unknown id such as "BG44" falls back to kOtherBase.
const char* baseNameOf(const String& id) {
  for (const BaseName& row : kBaseNames) {
    if (id == String(Orvane::Utf8Str(row.id))) return row.base;
  }
  return kOtherBase;
}

// Always throws errInvalidParam with a message carrying the name and the reason, so callers need
// no code after it.
[[noreturn]] void refuse(const String& name, const char* why) {
  ORV_THROW("Orvane::DjVu::IFF::serialize", Orvane::errInvalidParam,
            String::format("Invalid component name \"%s\": %s", name.c_str(), why));
}

}  // namespace

String IncludeNamer::next(const String& id) {
  const char* base = baseNameOf(id);
  // The counter is keyed by the base name, not the id, so "ANTz" and "ANTa" share the "anno"
  // count; the first "Djbz" gives "dict0001.iff", and past 9999 the number simply grows wider.
  const uint32_t n = ++counters_[String(Orvane::Utf8Str(base))];
  return String::format("%s%04u.iff", base, n);
}

void checkComponentName(const String& name, bool indirect, const String& indexName) {
  const int32_t length = name.getLength();
  if (length == 0) refuse(name, "empty");
  const char* p = name.getBuffer();
  // Scans the stored length rather than stopping at a terminator, so an embedded NUL is caught;
  // DIRM separates names with a 0 byte.
  for (int32_t i = 0; i < length; ++i) {
    if (p[i] == '\0') refuse(name, "holds a NUL byte");
  }
  if (!indirect) return;
  if (length > kMaxComponentNameLength) refuse(name, "longer than 255 bytes");
  for (int32_t i = 0; i < length; ++i) {
    // The cast keeps bytes of 0x80 and above, such as UTF-8, from turning negative and being
    // refused as control characters.
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '/' || c == '\\') refuse(name, "not a plain file name");
    if (c < 0x20 || c == 0x7F) refuse(name, "holds a control character");
  }
  if (name == String(Orvane::Utf8Str(".")) || name == String(Orvane::Utf8Str(".."))) {
    refuse(name, "not a plain file name");
  }
  // An empty indexName skips this comparison.
  if (!indexName.isEmpty() && name == indexName) refuse(name, "the index file's own name");
}

void checkComponentNames(const Orvane::SimpleArray<String>& names, bool indirect, const String& indexName) {
  // Per-name checks run first, so an invalid name throws errInvalidParam even when the count or a
  // duplicate would also fail.
  for (const String& name : names) checkComponentName(name, indirect, indexName);
  if (names.getSize() > kMaxDirmComponents) {
    ORV_THROW("Orvane::DjVu::IFF::serialize", Orvane::errTooMany,
              String::format("A document holds at most %u components, not %u!", kMaxDirmComponents,
                             uint32_t(names.getSize())));
  }
  std::set<String, String::Less> seen;
  // The first name whose insert finds an equal name under String::Less is the one reported.
  for (const String& name : names) {
    if (!seen.insert(name).second) {
      ORV_THROW("Orvane::DjVu::IFF::serialize", Orvane::errAlreadyExists,
                String::format("Duplicated chunk name: %s", name.c_str()));
    }
  }
}

}  // namespace _Orv_Internal_NS_
