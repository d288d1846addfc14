// The resource broker: local paths, file: URLs and HTTP(S) URLs as readable storages.
#include "orv_resourcebroker.h"

#include "orv_cachedstorage.h"
#include "orv_diskstorage.h"
#include "orv_error.h"
#include "orv_http.h"
#include "orv_url.h"

namespace Orvane {

namespace {

bool startsWith(const String& name, const char* prefix) { return name.startsWith(String(Utf8Str(prefix))); }

AutoPtr<Storage> openLocal(const String& path) {
  const FullPath full(path);
  // A name that gives no path names no file (the empty path would be refused for another reason).
  if (full.isEmpty()) ORV_THROW("Orvane::ResourceBroker::locateFile", errNotFound, "The name gives no local path!");
  return AutoPtr<Storage>(DiskStorage::create(full, kAccessRead, kDispositionDefault).get());
}

AutoPtr<HttpManager> defaultManager() { return HttpManager::create(String()); }

class ResourceBrokerImpl : public ResourceBroker {
 public:
  explicit ResourceBrokerImpl(_Orv_Internal_NS_::HttpManagerFactory factory) {
    // Local names work without HTTP: a manager that cannot start leaves the broker without one.
    try {
      manager_ = factory();
    } catch (const Exception&) {
      manager_ = nullptr;
    }
  }

  AutoPtr<Storage> locateFile(const String& name) override {
    if (startsWith(name, "http://") || startsWith(name, "https://")) {
      if (!manager_) ORV_THROW("Orvane::ResourceBrokerImpl::locateFile", errOperationFailed, "No HTTP manager!");
      return AutoPtr<Storage>(manager_->createStorage(name, 0, nullptr, nullptr).get());
    }
    if (startsWith(name, "file:")) return openLocal(Url::toFilePath(name));
    if (name.indexOf(String(Utf8Str("://"))) != kStringNotFound) {
      ORV_THROW("Orvane::ResourceBrokerImpl::locateFile", errInvalidParam, "Unknown resource protocol!");
    }
    return openLocal(name);
  }

 private:
  AutoPtr<HttpManager> manager_;
};

OnceFlag gBrokerOnce;
ResourceBroker* gBroker = nullptr;

void createInstance() {
  // Kept by a static reference: released at exit, after everything that ran before main's end.
  static AutoPtr<ResourceBroker> keeper(new ResourceBrokerImpl(&defaultManager));
  gBroker = keeper.get();
}

}  // namespace

AutoPtr<ResourceBroker> ResourceBroker::getInstance() {
  callOnce(gBrokerOnce, createInstance);
  return AutoPtr<ResourceBroker>(gBroker);
}

}  // namespace Orvane

namespace _Orv_Internal_NS_ {

Orvane::AutoPtr<Orvane::ResourceBroker> createResourceBroker(HttpManagerFactory factory) {
  return Orvane::AutoPtr<Orvane::ResourceBroker>(new Orvane::ResourceBrokerImpl(factory));
}

}  // namespace _Orv_Internal_NS_
