// file: URLs as local POSIX paths: one root, '/' as the only separator, no drive letters and no
// network paths.
#include <cstring>

#include "orv_diskstorage.h"
#include "orv_error.h"
#include "orv_url.h"

namespace Orvane {

namespace {

// What follows "file:" on a URL that names this machine's root; the '/' that begins the path is
// kept.
constexpr char kNoHost[] = "///";
constexpr char kLocalhost[] = "//localhost/";

bool startsWith(const String& text, const char* prefix) {
  const size_t n = strlen(prefix);
  return size_t(text.getLength()) >= n && memcmp(text.getBuffer(), prefix, n) == 0;
}

size_t countSlashes(const String& text) {
  const char* p = text.getBuffer();
  size_t count = 0;
  for (int32_t i = 0; i < text.getLength(); ++i) count += p[i] == '/';
  return count;
}

// The path part of a file: URL after its "file:", backslashes already turned into '/'; empty
// when it names another host.
String localPart(const String& rest) {
  if (startsWith(rest, kNoHost)) return rest.substring(int32_t(sizeof kNoHost - 1) - 1);
  if (startsWith(rest, kLocalhost)) return rest.substring(int32_t(sizeof kLocalhost - 1) - 1);
  // "//server/share/a" is a network path, which has no local form here.
  if (startsWith(rest, "//")) return String();
  return rest;
}

}  // namespace

String Url::toFilePath(const String& url) {
  static constexpr char kScheme[] = "file:";
  if (!startsWith(url, kScheme)) return String();
  try {
    const String rest = url.substring(int32_t(sizeof kScheme - 1)).replace(String(Utf8Str("\\")), String(Utf8Str("/")));
    const String local = localPart(rest);
    // A NUL would end the name where the file is opened.
    if (memchr(local.getBuffer(), 0, size_t(local.getLength())) != nullptr) return String();
    if (!isEncoded(local)) return Path::canonicalize(local);
    const String decoded = decode(local);  // refuses an escape that gives NUL
    // An encoded '/' would split one name of the URL into several parts of the path.
    if (countSlashes(decoded) != countSlashes(local)) return String();
    return Path::canonicalize(decoded);
  } catch (const Exception&) {
    return String();
  }
}

}  // namespace Orvane
