// The resource broker: opens a resource name as a readable storage, whatever its form (a local
// path, a file: URL, an http or https URL).
#pragma once

#include <cstdint>

#include "orv_autoptr.h"
#include "orv_stream.h"
#include "orv_string.h"

namespace Orvane {

class HttpManager;

class ResourceBroker : public Referable {
 public:
  ~ResourceBroker() override = default;
  // A new storage at position 0 for `name` (prefixes compared exactly):
  // - "http://" or "https://": a read-only cached storage over HTTP. The broker's HTTP manager is
  //   made at the first such name; when it cannot be made (libcurl missing, say), this and every
  //   later HTTP name fail with errOperationFailed "No HTTP manager! <reason>";
  // - "file:": the local file that Url::toFilePath names (a URL naming no local path fails with
  //   errNotFound);
  // - any other name holding "://": errInvalidParam "Unknown resource protocol!";
  // - else a local path, relative to the current directory when it is not absolute.
  // Local files are opened for reading; a missing one fails with errNotFound.
  virtual AutoPtr<Storage> locateFile(const String& name) = 0;

  // The process-wide broker, made at the first call and released at exit. Its HTTP manager uses
  // the default user agent and gives a whole answer kBrokerAnswerTimeoutMs.
  static AutoPtr<ResourceBroker> getInstance();
};

// The deadline of a whole answer to the process-wide broker's HTTP manager: what it opens are
// profiles and repositories, small files that a slow server must not hold a run for.
constexpr uint32_t kBrokerAnswerTimeoutMs = 120000;

}  // namespace Orvane

namespace _Orv_Internal_NS_ {
// A broker of its own whose HTTP manager comes from `factory`, called at the first HTTP name; a
// factory that throws leaves it without one. For tests of the broker's start-up.
typedef Orvane::AutoPtr<Orvane::HttpManager> (*HttpManagerFactory)();
Orvane::AutoPtr<Orvane::ResourceBroker> createResourceBroker(HttpManagerFactory factory);
}  // namespace _Orv_Internal_NS_
