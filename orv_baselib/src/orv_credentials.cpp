// Credential records, the fixed provider and the caching provider.
#include "orv_credentials.h"

#include <map>
#include <string>

#include "orv_credentials_internal.h"
#include "orv_error.h"
#include "orv_genrandom.h"
#include "orv_utf.h"

namespace Orvane {

// The cache's store: key to the base provider's credential for it. Counted, so that the records
// handed out can keep it alive; it holds no record handed out, so nothing keeps itself alive.
class CredMap : public Referable {
 public:
  std::map<String, AutoPtr<CredentialInfo>, String::Less> entries;
};

namespace {

class SimpleCredentialInfoImpl : public CredentialInfo {
 public:
  SimpleCredentialInfoImpl(const String& target, const String& user, const String& password) {
    protectString(target, target_);
    protectString(user, user_);
    protectString(password, password_);
  }
  String getTarget() override { return unprotectString(target_); }
  String getUserName() override { return unprotectString(user_); }
  String getPassword() override { return unprotectString(password_); }
  void confirm(bool ok) override { confirmed_ = ok; }
  bool isConfirmed() override { return confirmed_; }

 private:
  ByteArray target_;
  ByteArray user_;
  ByteArray password_;
  bool confirmed_ = false;
};

class SimpleCredentialProviderImpl : public CredentialProvider {
 public:
  explicit SimpleCredentialProviderImpl(CredentialInfo* info) : info_(info) {}
  AutoPtr<CredentialInfo> getCredential(int32_t, const String&, int32_t) override { return info_; }

 private:
  AutoPtr<CredentialInfo> info_;
};

// What the cache hands out: the base provider's record, and the store it came from so that a
// refusal can take it out again.
class CredentialInfoWrapper : public CredentialInfo {
 public:
  CredentialInfoWrapper(CredentialInfo* inner, CredMap* map, const String& key)
      : inner_(inner), map_(map), key_(key) {}
  String getTarget() override { return inner_->getTarget(); }
  String getUserName() override { return inner_->getUserName(); }
  String getPassword() override { return inner_->getPassword(); }
  bool isConfirmed() override { return inner_->isConfirmed(); }
  void confirm(bool ok) override {
    if (done_) return;
    inner_->confirm(ok);
    // Only this credential is taken out: a newer answer stored under the key since then stays.
    if (!ok) {
      auto it = map_->entries.find(key_);
      if (it != map_->entries.end() && it->second == inner_) map_->entries.erase(it);
    }
    done_ = true;
  }

 private:
  AutoPtr<CredentialInfo> inner_;
  AutoPtr<CredMap> map_;
  String key_;
  bool done_ = false;
};

}  // namespace

AutoPtr<CredentialProvider> CredentialProvider::createSimple(const String& user, const String& password,
                                                             const String& target) {
  return AutoPtr<CredentialProvider>(
      new SimpleCredentialProviderImpl(_Orv_Internal_NS_::createSimpleCredential(target, user, password).get()));
}

CredentialProviderCache::CredentialProviderCache(CredentialProvider* base) : base_(base), map_(new CredMap) {
  if (!base) {
    ORV_THROW("Orvane::CredentialProviderCache::CredentialProviderCache", errInvalidParam,
              "CredentialProviderCache: inBaseCredCache is NULL!");
  }
}

CredentialProviderCache::~CredentialProviderCache() = default;

AutoPtr<CredentialInfo> CredentialProviderCache::getCredential(int32_t kind, const String& key, int32_t flags) {
  auto it = map_->entries.find(key);
  if (it != map_->entries.end() && it->second->isConfirmed()) {
    debugTrace("CredentialProviderCache: Credential for %s reused.\n", key.c_str());
    return AutoPtr<CredentialInfo>(new CredentialInfoWrapper(it->second.get(), map_.get(), key));
  }
  AutoPtr<CredentialInfo> answer = base_->getCredential(kind, key, flags);
  if (!answer) return answer;
  map_->entries[key] = answer;
  return AutoPtr<CredentialInfo>(new CredentialInfoWrapper(answer.get(), map_.get(), key));
}

}  // namespace Orvane

namespace _Orv_Internal_NS_ {

Orvane::AutoPtr<Orvane::CredentialInfo> createSimpleCredential(const Orvane::String& target, const Orvane::String& user,
                                                               const Orvane::String& password) {
  return Orvane::AutoPtr<Orvane::CredentialInfo>(new Orvane::SimpleCredentialInfoImpl(target, user, password));
}

Orvane::String printableText(const Orvane::String& text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.getBuffer());
  const uint8_t* const end = p + text.getLength();
  std::string out;
  while (p < end) {
    if (*p < 0x80) {
      if (*p >= 0x20 && *p < 0x7F) out += char(*p);
      ++p;
      continue;
    }
    const int n = utf8CheckedLength(p, end);
    if (n <= 1) {  // a broken or cut sequence: drop the byte
      ++p;
      continue;
    }
    int length = 0;
    const uint32_t c = decodeUtf8Bounded(p, end, &length);
    // C1 controls (0x9B is CSI on some terminals) and the forms past Unicode are not shown.
    if (c >= 0xA0 && c <= 0x10FFFF && c != 0xFFFD && n <= 4) {
      out.append(reinterpret_cast<const char*>(p), size_t(n));
    }
    p += n;
  }
  return Orvane::String(Orvane::Utf8Str(out.data()), int32_t(out.size()));
}

}  // namespace _Orv_Internal_NS_
