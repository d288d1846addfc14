// http_get [--ca FILE] [--user U:P] URL: GET of an http or https URL through HttpManager; prints
// "status N" and the body. --ca trusts the CA in FILE (else the system's), --user answers every
// challenge with that user and password instead of prompting. On a failure its text goes to
// standard error and the exit status is 1.
#include <cstdio>
#include <cstring>

#include "orv_credentials.h"
#include "orv_error.h"
#include "orv_http.h"
#include "orv_url.h"

using namespace Orvane;

int main(int argc, char** argv) {
  const char* ca = nullptr;
  const char* user = nullptr;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--ca") == 0) {
      ca = argv[i + 1];
    } else if (std::strcmp(argv[i], "--user") == 0) {
      user = argv[i + 1];
    } else {
      break;
    }
  }
  if (i != argc - 1) {
    std::fprintf(stderr, "usage: http_get [--ca FILE] [--user U:P] URL\n");
    return 2;
  }
  try {
    const String url(argv[i]);
    UrlParts parts;
    Url::separateUrl(parts, url);
    HttpManagerOptions options;
    if (ca) options.caFile = String(ca);
    AutoPtr<HttpManager> manager = HttpManager::create(String(), options);
    AutoPtr<CredentialProvider> provider;
    if (user) {
      const char* colon = std::strchr(user, ':');
      const String name = colon ? String(Utf8Str(user), int32_t(colon - user)) : String(user);
      provider = CredentialProvider::createSimple(name, colon ? String(colon + 1) : String(), String());
    }
    const bool secure = parts.scheme == String(Utf8Str("https"));
    if (!secure && parts.scheme != String(Utf8Str("http"))) {
      std::fprintf(stderr, "http_get: not an http or https URL: %s\n", argv[i]);
      return 1;
    }
    AutoPtr<HttpConnection> connection = secure ? manager->createSecureConnection(parts.host, uint16_t(parts.port), 0)
                                                : manager->createConnection(parts.host, uint16_t(parts.port));
    AutoPtr<HttpRequestStream> request =
        connection->createRequestStream(String(Utf8Str("GET")), parts.path + parts.extra, true, provider.get());
    AutoPtr<HttpResponseStream> response = request->post(nullptr, 0);
    std::printf("status %d\n", int(response->getStatusCode()));
    char buffer[65536];
    for (;;) {
      const size_t n = response->readBytes(buffer, sizeof buffer, false);
      if (n == 0) break;
      std::fwrite(buffer, 1, n, stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const Exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s", e.what());
    return 1;
  }
}
