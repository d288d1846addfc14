// The HTTP storage loader: block-aligned range requests, every answer checked before a byte of it
// reaches the cache.
#include <strings.h>

#include <cstring>

#include "orv_cachedstorage.h"
#include "orv_credentials.h"
#include "orv_error.h"
#include "orv_http.h"
#include "orv_url.h"
#include "orv_utf.h"

namespace _Orv_Internal_NS_ {

namespace {
// Zero selects kMaxUnsizedAnswerBytes in load. Only setUnsizedAnswerCapForTest changes it.
uint64_t gUnsizedAnswerCap = 0;
}  // namespace

void setUnsizedAnswerCapForTest(uint64_t bytes) { gUnsizedAnswerCap = bytes; }

bool parseContentRange(const Orvane::String& text, ContentRange& out) {
  const char* p = text.getBuffer();
  const char* const end = text.getEnd();
  static constexpr char kUnit[] = "bytes";
  constexpr size_t kUnitLength = sizeof kUnit - 1;
  // The <= requires at least one character after the unit.
  if (size_t(end - p) <= kUnitLength || strncasecmp(p, kUnit, kUnitLength) != 0) return false;
  p += kUnitLength;
  if (p >= end || (*p != ' ' && *p != '\t')) return false;
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  if (!readDecimal(p, end, UINT64_MAX, out.first) || p >= end || *p++ != '-') return false;
  if (!readDecimal(p, end, UINT64_MAX, out.last) || p >= end || *p++ != '/') return false;
  // "*" means the server does not give the total size.
  if (p < end && *p == '*') {
    ++p;
    out.totalKnown = false;
  } else {
    if (!readDecimal(p, end, UINT64_MAX, out.total)) return false;
    out.totalKnown = true;
  }
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p == end;
}

}  // namespace _Orv_Internal_NS_

namespace Orvane {

namespace {

// 32768 bytes, a power of two, as the masks in load need.
constexpr uint32_t kDefaultBlockSize = 0x8000;
constexpr char kLoadFunction[] = "Orvane::HttpStorageLoaderImpl::load";

[[noreturn]] void throwBadRange() { ORV_THROW(kLoadFunction, errReadFailed, "Invalid Content-Range format!"); }

// The value of the header line `name` (the later of two), without throwing when there is none.
bool findHeader(HttpResponseStream* response, const char* name, String& value) {
  const String wanted = String(Utf8Str(name));
  for (uint32_t i = 0; i < response->getHeaderCount(); ++i) {
    const HttpHeaderEntry e = response->getNthHeader(i);
    if (String::compareNoCase(e.name, wanted) == 0) {
      value = e.value;
      return true;
    }
  }
  return false;
}

// A credential written into the URL: it answers a challenge of the URL's own server only.
class UrlCredentialProvider : public CredentialProvider {
 public:
  UrlCredentialProvider(const String& user, const String& password, const String& origin)
      : credential_(CredentialProvider::createSimple(user, password, String())->getCredential(kCredentialServer,
                                                                                             String(), 0)),
        suffix_(String(Utf8Str("(")) + origin + String(Utf8Str(")"))) {}
  // Answers only a server challenge whose key ends with "(host:port)" of the URL. Any other kind
  // or key gets an empty pointer, so the URL's credential is offered to no other server.
  AutoPtr<CredentialInfo> getCredential(int32_t kind, const String& key, int32_t) override {
    const int32_t n = key.getLength();
    const int32_t s = suffix_.getLength();
    if (kind != kCredentialServer || n < s || key.substring(n - s) != suffix_) return AutoPtr<CredentialInfo>();
    return credential_;
  }

 private:
  AutoPtr<CredentialInfo> credential_;
  String suffix_;
};

class HttpStorageLoaderImpl : public StorageLoader {
 public:
  // Only the exact schemes "http" and "https" are accepted; any other throws. The request target
  // is path plus extra, given a leading "/" when it lacks one, so an empty path becomes "/".
  HttpStorageLoaderImpl(HttpManager* manager, const String& url, uint32_t flags, ProgressCallback callback, void* user)
      : url_(url), flags_(uint8_t(flags)), callback_(callback), user_(user) {
    UrlParts parts;
    Url::separateUrl(parts, url);
    target_ = parts.path + parts.extra;
    if (target_.isEmpty() || target_[0] != '/') target_ = String(Utf8Str("/")) + target_;
    const bool http = parts.scheme == String(Utf8Str("http"));
    const bool https = parts.scheme == String(Utf8Str("https"));
    if (!http && !https) {
      ORV_THROW("Orvane::HttpStorageLoaderImpl::HttpStorageLoaderImpl", errInvalidParam,
                String::format("Invalid protocol \"%s\"\n", parts.scheme.c_str()));
    }
    connection_ = https ? manager->createSecureConnection(parts.host, uint16_t(parts.port), flags)
                        : manager->createConnection(parts.host, uint16_t(parts.port));
    name_ = url;
    if (!parts.user.isEmpty() || !parts.password.isEmpty()) {
      // The port comes from the connection, so it is known even when the URL omits it.
      const String origin = String::format("%s:%u", parts.host.c_str(), unsigned(connection_->getPort()));
      provider_ = new UrlCredentialProvider(Url::decode(parts.user), Url::decode(parts.password), origin);
      if (!parts.password.isEmpty()) {
        // Built from the raw URL parts so that it matches the URL text. The name shows "user:***@"
        // in place of the password.
        const String written = String(Utf8Str("://")) + parts.user + String(Utf8Str(":")) + parts.password +
                               String(Utf8Str("@"));
        name_ = url.replace(written, String(Utf8Str("://")) + parts.user + String(Utf8Str(":***@")));
      }
    } else {
      // Without user info in the URL, the manager's provider answers challenges.
      provider_ = manager->getCredentialProvider();
    }
  }

  Range<uint64_t> load(Storage* cache, uint64_t offset, size_t length) override;
  uint64_t getSize() override { return size_; }
  String getName() override { return name_; }
  Time getLastModified() override { return modified_; }
  // The copy starts fresh, from the same URL, flags and callback, with the same limits. Size,
  // validator and deadline are not carried over, so it checks versions on its own.
  AutoPtr<StorageLoader> duplicate() override {
    AutoPtr<StorageLoader> copy =
        _Orv_Internal_NS_::createHttpStorageLoader(connection_->getManager().get(), url_, flags_, callback_, user_);
    copy->setSizeLimit(sizeLimit_);
    copy->setTimeLimit(timeLimitMs_);
    return copy;
  }
  // Rounds up to a power of two, capped at kMaxBlockSize: 5000 becomes 8192, and 0 or 1 becomes 1.
  void setBlockSize(uint32_t size) override {
    uint32_t b = 1;
    while (b < size && b < kMaxBlockSize) b <<= 1;
    blockSize_ = b;
  }
  void setProgress(ProgressCallback callback, void* user) override {
    callback_ = callback;
    user_ = user;
  }
  void setSizeLimit(uint64_t bytes) override { sizeLimit_ = bytes; }
  void setTimeLimit(uint32_t ms) override {
    timeLimitMs_ = ms;
    // A zero deadline makes the next load start a new time window.
    deadline_ = 0;
  }

 private:
  // The validator of the first answer: its strong ETag, else its Last-Modified.
  void keepValidator(HttpResponseStream* response) {
    String etag;
    // A weak ETag (W/...) is not used; Last-Modified is tried instead. With neither, validator_
    // stays empty.
    if (findHeader(response, "ETag", etag) && !etag.startsWith(String(Utf8Str("W/")))) {
      validator_ = etag;
      validatorIsEtag_ = true;
    } else if (findHeader(response, "Last-Modified", validator_)) {
      validatorIsEtag_ = false;
    }
  }
  // Whether a later answer is of the version the first one was.
  bool sameVersion(HttpResponseStream* response) {
    // Without a validator there is nothing to compare, and any answer is taken.
    if (validator_.isEmpty()) return true;
    String value;
    const bool found = findHeader(response, validatorIsEtag_ ? "ETag" : "Last-Modified", value);
    return found && value == validator_;
  }

  String url_;
  String target_;
  String name_;
  AutoPtr<HttpConnection> connection_;
  uint64_t size_ = kSizeUndetermined;
  uint32_t blockSize_ = kDefaultBlockSize;
  uint8_t flags_;
  Time modified_;
  AutoPtr<CredentialProvider> provider_;
  ProgressCallback callback_;
  void* user_;
  uint64_t sizeLimit_ = 0;    // 0: none
  uint32_t timeLimitMs_ = 0;  // 0: none
  int64_t deadline_ = 0;      // of the time limit, set at the first load after it (counter value)
  bool answered_ = false;  // an answer has been recorded
  String validator_;
  bool validatorIsEtag_ = false;
};

// Widens the request to whole blocks. With block 32768, offset 40000 and length 100, it asks for
// bytes 32768-65535. Returns where the received bytes were placed and how many were copied.
Range<uint64_t> HttpStorageLoaderImpl::load(Storage* cache, uint64_t offset, size_t length) {
  // An empty request sends nothing.
  if (length == 0) return Range<uint64_t>{offset, 0};
  const uint64_t block = blockSize_;
  // The last byte asked and the end of its block: neither may pass 2^64 - 1.
  if (length > UINT64_MAX - offset || ((offset + length - 1) | (block - 1)) == UINT64_MAX) {
    ORV_THROW(kLoadFunction, errInvalidParam, "The block would end past 2^64 - 1!");
  }
  const uint64_t start = offset & ~(block - 1);
  const uint64_t last = (offset + length - 1) | (block - 1);

  // The time limit holds across the requests: each answer gets what is left of it.
  if (timeLimitMs_ != 0) {
    const int64_t now = Time::getPerformanceCounter();
    // Set once per time limit, so all later loads share one deadline.
    if (deadline_ == 0) deadline_ = now + int64_t(timeLimitMs_) * 1000000;
    if (now >= deadline_) {
      ORV_THROW(kLoadFunction, errOperationFailed,
                String::format("No whole resource within the deadline of %u ms", unsigned(timeLimitMs_)));
    }
  }
  AutoPtr<HttpRequestStream> request =
      connection_->createRequestStream(String(Utf8Str("GET")), target_, true, provider_.get());
  request->setAnswerDeadline(deadline_, timeLimitMs_);
  request->addHeader(String::format("Range: bytes=%llu-%llu", static_cast<unsigned long long>(start),
                                    static_cast<unsigned long long>(last)));
  // With If-Range, a server whose version changed sends the whole resource with 200. That is why a
  // 200 after the first answer counts as a change below.
  if (!validator_.isEmpty()) request->addHeader(String(Utf8Str("If-Range: ")) + validator_);
  AutoPtr<HttpResponseStream> response = request->post(nullptr, 0);
  const int32_t status = response->getStatusCode();
  if (status < 200 || status > 299) ORV_THROW(kLoadFunction, errReadFailed, String::format("HTTP Status=%u", unsigned(status)));

  // Blocks of two versions are never put together.
  if (answered_ && (status == 200 || !sameVersion(response.get()))) {
    ORV_THROW(kLoadFunction, errReadFailed, "Resource changed while reading!");
  }

  uint64_t placement = 0;
  uint64_t received = 0;
  bool sized = true;
  bool totalKnown = false;
  uint64_t total = 0;
  String rangeText;
  if (findHeader(response.get(), "Content-Range", rangeText)) {
    _Orv_Internal_NS_::ContentRange range;
    if (!_Orv_Internal_NS_::parseContentRange(rangeText, range)) throwBadRange();
    // A range starting anywhere other than the aligned start is refused.
    if (range.first != start) {
      ORV_THROW(kLoadFunction, errReadFailed, "???? Content-Range is not identical to the request!");
    }
    // A shorter range is allowed, as at the end of the resource, but never one past the requested
    // block end.
    if (range.last < range.first || range.last > last) throwBadRange();
    if (range.totalKnown) {
      // The total must lie past the last byte and match any size already recorded.
      if (range.total <= range.last || (size_ != kSizeUndetermined && range.total != size_)) throwBadRange();
      totalKnown = true;
      total = range.total;
    }
    placement = range.first;
    received = range.last - range.first + 1;
  } else if (status == 206) {
    throwBadRange();
  } else {
    // The whole resource.
    String lengthText;
    // Without Content-Length the body is unsized and read up to a cap below.
    sized = findHeader(response.get(), "Content-Length", lengthText);
    if (sized) received = response->getContentLength();
  }
  // A size the reader does not take is refused from the header, before a byte of the body is copied.
  const bool whole = rangeText.isEmpty();
  // A whole answer is judged by its Content-Length and a ranged one by its total. With a limit of
  // 1000 and a total of 5000, this throws before any copy.
  const uint64_t announced = whole ? received : total;
  if (sizeLimit_ != 0 && (whole ? sized : totalKnown) && announced > sizeLimit_) {
    ORV_THROW(kLoadFunction, errReadFailed,
              String::format("The resource holds %llu bytes, more than the limit of %llu bytes!",
                             static_cast<unsigned long long>(announced), static_cast<unsigned long long>(sizeLimit_)));
  }

  String modified;
  if (findHeader(response.get(), "Last-Modified", modified)) {
    try {
      modified_ = Time::parseDateString(modified);
    } catch (const Exception&) {
      // A date that cannot be read leaves the time as it was.
    }
  }

  // A whole answer is placed at 0.
  cache->setPos(placement);
  uint64_t copied = 0;
  if (sized) {
    // Guards the cast to size_t where size_t is narrower than 64 bits.
    if (received > SIZE_MAX) ORV_THROW(kLoadFunction, errReadFailed, "The answer is too large!");
    if (received > 0) copied = cache->writeFrom(response.get(), size_t(received), blockSize_, callback_, user_);
    if (copied < received) {
      ORV_THROW(kLoadFunction, errReadFailed, "Cannot read all of requested bytes!");
    }
  } else {
    uint64_t cap = _Orv_Internal_NS_::gUnsizedAnswerCap ? _Orv_Internal_NS_::gUnsizedAnswerCap
                                                         : kMaxUnsizedAnswerBytes;
    const bool readersLimit = sizeLimit_ != 0 && sizeLimit_ < cap;
    if (readersLimit) cap = sizeLimit_;
    // Reads one byte past the cap, so an over-long body can be detected. No progress is reported,
    // since there is no known total.
    copied = cache->writeFrom(response.get(), size_t(cap + 1), blockSize_, nullptr, nullptr);
    if (copied > cap) {
      ORV_THROW(kLoadFunction, errReadFailed,
                String::format("An answer without Content-Length passes %llu bytes, the limit of %s!",
                               static_cast<unsigned long long>(cap),
                               readersLimit ? "its reader" : "an unsized answer"));
    }
  }

  // Only an answer that arrived whole is recorded.
  if (size_ == kSizeUndetermined) {
    // A ranged answer without a total leaves the size undetermined.
    if (totalKnown) {
      size_ = total;
    } else if (rangeText.isEmpty()) {
      size_ = copied;
    }
  }
  // The validator is taken only from the first answer; all later answers are compared against it.
  if (!answered_) keepValidator(response.get());
  answered_ = true;
  return Range<uint64_t>{placement, copied};
}

}  // namespace

}  // namespace Orvane

namespace _Orv_Internal_NS_ {

Orvane::AutoPtr<Orvane::StorageLoader> createHttpStorageLoader(Orvane::HttpManager* manager, const Orvane::String& url,
                                                               uint32_t flags, Orvane::ProgressCallback callback,
                                                               void* user) {
  // Errors from the constructor, such as a bad scheme, reach the caller.
  return Orvane::AutoPtr<Orvane::StorageLoader>(new Orvane::HttpStorageLoaderImpl(manager, url, flags, callback, user));
}

}  // namespace _Orv_Internal_NS_
