// The no_proxy test of the HTTP client's proxy choice.
#include <strings.h>

#include "orv_http.h"

namespace _Orv_Internal_NS_ {

namespace {

// [p, end) without blanks at either end and without IPv6 brackets.
void trimEntry(const char*& p, const char*& end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
  if (end - p >= 2 && *p == '[' && end[-1] == ']') {
    ++p;
    --end;
  }
}

}  // namespace

bool hostMatchesNoProxy(const Orvane::String& hostText, const Orvane::String& noProxy) {
  const char* host = hostText.getBuffer();
  const char* hostEnd = hostText.getEnd();
  trimEntry(host, hostEnd);
  // A host written with a final dot names the same host.
  if (hostEnd > host && hostEnd[-1] == '.') --hostEnd;
  const size_t hostLength = size_t(hostEnd - host);
  if (hostLength == 0) return false;
  const char* p = noProxy.getBuffer();
  const char* const end = noProxy.getEnd();
  while (p < end) {
    const char* comma = p;
    while (comma < end && *comma != ',') ++comma;
    const char* entry = p;
    const char* entryEnd = comma;
    p = comma < end ? comma + 1 : end;
    trimEntry(entry, entryEnd);
    if (entryEnd - entry == 1 && *entry == '*') return true;
    if (entry < entryEnd && *entry == '.') ++entry;
    if (entryEnd > entry && entryEnd[-1] == '.') --entryEnd;
    const size_t n = size_t(entryEnd - entry);
    if (n == 0 || n > hostLength) continue;
    if (strncasecmp(hostEnd - n, entry, n) != 0) continue;
    // The whole host, or a domain of it: the byte before the match is a dot.
    if (n == hostLength || hostEnd[-int(n) - 1] == '.') return true;
  }
  return false;
}

}  // namespace _Orv_Internal_NS_
