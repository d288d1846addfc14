// Path texts: lexical full paths, directory and file-name parts, and the FullPath value.
#include <cstring>

#include "orv_file_internal.h"

namespace Orvane {

namespace {

String bytes(const char* p, size_t n) { return String(Utf8Str(p), int32_t(n)); }

}  // namespace

namespace Path {

String getFullPath(const String& path) {
  if (path.isEmpty()) return String();
  String absolute = path;
  if (path[0] != '/') {
    const String cwd = _Orv_Internal_NS_::getCurrentDirectory();
    if (cwd.isEmpty()) return String();
    absolute = cwd + String(Utf8Str("/")) + path;
  }
  // Resolve the parts left to right: "" and "." vanish, ".." drops the part before it (never
  // above the root).
  const char* p = absolute.getBuffer();
  const size_t n = size_t(absolute.getLength());
  SimpleArray<char> out;
  out.add('/');
  size_t i = 0;
  while (i < n) {
    while (i < n && p[i] == '/') ++i;
    size_t j = i;
    while (j < n && p[j] != '/') ++j;
    const size_t len = j - i;
    if (len == 0 || (len == 1 && p[i] == '.')) {
      // nothing
    } else if (len == 2 && p[i] == '.' && p[i + 1] == '.') {
      uint32_t k = out.getSize();
      if (k > 1) {
        --k;  // the separator behind the last part
        while (k > 0 && out[k - 1] != '/') --k;
        out.resize(k);
      }
    } else {
      out.add(p + i, uint32_t(len));
      out.add('/');
    }
    i = j;
  }
  // The result ends in '/' here; it keeps it only where the path did (and for the root).
  uint32_t size = out.getSize();
  if (size > 1 && p[n - 1] != '/') --size;
  return bytes(out.getBuffer(), size);
}

String canonicalize(const String& path) { return getLongPath(getFullPath(removeTrailingSeparator(path))); }

String removeTrailingSeparator(const String& path) {
  const int32_t n = path.getLength();
  if (n > 1 && path[n - 1] == '/') return path.substring(0, n - 1);
  return path;
}

String getDirectory(const String& path) {
  // Bytes, not code points: names need not be UTF-8.
  const char* p = path.getBuffer();
  int32_t i = path.getLength() - 1;
  while (i >= 0 && p[i] != '/') --i;
  return i < 0 ? String() : path.substring(0, i + 1);
}

String getFileName(const String& path) {
  const char* p = path.getBuffer();
  int32_t n = path.getLength();
  if (n == 0) return path;
  // A final separator belongs to the last part.
  int32_t i = n - 1;
  if (p[i] == '/') --i;
  while (i >= 0 && p[i] != '/') --i;
  if (i < 0 || i + 1 >= n) return path;
  return path.substring(i + 1);
}

String getLongPath(const String& path) { return path; }

}  // namespace Path

FullPath::FullPath(const String& path) : path_(Path::canonicalize(path)) {}

FullPath& FullPath::operator=(const String& path) {
  path_ = Path::canonicalize(path);
  return *this;
}

}  // namespace Orvane
