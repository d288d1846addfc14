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

AutoPtr<HttpManager> defaultManager() {
  HttpManagerOptions options;
  options.answerTimeoutMs = kBrokerAnswerTimeoutMs;
  return HttpManager::create(String(), options);
}

class ResourceBrokerImpl : public ResourceBroker {
 public:
  explicit ResourceBrokerImpl(_Orv_Internal_NS_::HttpManagerFactory factory) : factory_(factory) {}

  AutoPtr<Storage> locateFile(const String& name) override {
    if (startsWith(name, "http://") || startsWith(name, "https://")) {
      return AutoPtr<Storage>(httpManager()->createStorage(name, 0, nullptr, nullptr).get());
    }
    if (startsWith(name, "file:")) return openLocal(Url::toFilePath(name));
    if (name.indexOf(String(Utf8Str("://"))) != kStringNotFound) {
      ORV_THROW("Orvane::ResourceBrokerImpl::locateFile", errInvalidParam, "Unknown resource protocol!");
    }
    return openLocal(name);
  }

 private:
  // The HTTP manager, made at the first HTTP name, so that local names never load the HTTP stack.
  // Local names work without HTTP: a manager that cannot start is not tried again, and every HTTP
  // name then fails with errOperationFailed "No HTTP manager!" followed by the reason.
  HttpManager* httpManager() {
    AutoLock lock(&mutex_);
    if (!tried_) {
      tried_ = true;
      try {
        manager_ = factory_();
      } catch (const Exception& e) {
        failure_ = getExceptionText(e);
      }
    }
    if (!manager_) {
      ORV_THROW("Orvane::ResourceBrokerImpl::locateFile", errOperationFailed,
                String::format("No HTTP manager! %s", failure_.c_str()));
    }
    return manager_.get();
  }

  _Orv_Internal_NS_::HttpManagerFactory factory_;
  Mutex mutex_;
  bool tried_ = false;
  AutoPtr<HttpManager> manager_;
  String failure_;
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
