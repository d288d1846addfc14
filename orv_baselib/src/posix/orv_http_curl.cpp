// HTTP client over libcurl. One multi handle per manager is the connection pool; a request is one
// easy handle whose answer is pulled, as the caller reads it, by pausing and resuming the transfer.
// Every use of the multi handle and of a transfer's state is under the manager's mutex. libcurl is
// opened when the first manager is made (orv_curl_api.h).
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <strings.h>

#include <string>

#include "orv_cachedstorage.h"
#include "orv_cancel.h"
#include "orv_credentials.h"
#include "orv_curl_api.h"
#include "orv_error.h"
#include "orv_http.h"
#include "orv_http_internal.h"
#include "orv_time.h"
#include "orv_url.h"

namespace Orvane {

namespace {

// Longest header block of one answer: far above what servers send, it keeps a hostile server
// from filling memory with header lines.
constexpr size_t kMaxHeaderBytes = 256 * 1024;
// Body bytes held for the reader before the transfer is paused.
constexpr uint32_t kPauseThreshold = 256 * 1024;
// Redirects followed in one post (WinHTTP's default limit).
constexpr int kMaxRedirects = 10;
// Body bytes of a redirect or challenge answer read so that its connection stays usable; past
// them the connection is dropped instead.
constexpr size_t kMaxDrainBytes = 64 * 1024;
// Longest wait of one poll, so that other threads using the manager get a turn.
constexpr int kPollSliceMs = 100;
constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

const char kSubjectSend[] = "on WinHttpSendRequest";
const char kSubjectReceive[] = "on WinHttpReceiveResponse";
const char kPostFunction[] = "Orvane::HttpRequestStreamImpl::post";

OnceFlag gCurlOnce;
CURLcode gCurlInit = CURLE_OK;

// The library's functions; loaded by the first manager, before any other call here.
const _Orv_Internal_NS_::CurlApi& curl() { return _Orv_Internal_NS_::curlApi(); }

// The library's global start-up, once per process and never undone. Writes to a socket closed by
// the peer must fail instead of ending the process.
void initCurl() {
  struct sigaction sa;
  if (sigaction(SIGPIPE, nullptr, &sa) == 0 && sa.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  gCurlInit = curl().global_init(CURL_GLOBAL_DEFAULT);
}

String text(const char* s) { return String(Utf8Str(s ? s : "")); }

// The failed-call exception of the client: curl's text and its detail, the code, the subject.
[[noreturn]] void throwCurl(CURLcode code, const char* detail, const String& subject, int line) {
  String what = text(curl().easy_strerror(code));
  String more = text(detail).trimLineBreaks();
  if (!more.isEmpty() && more != what) what += String(Utf8Str(": ")) + more;
  const String message = String::format("\"%s\" (curl error %d) %s", what.c_str(), int(code), subject.c_str());
  throw Exception(code == CURLE_OUT_OF_MEMORY ? errOutOfMemory : errOperationFailed, message, __FILE_NAME__, line,
                  "");
}
#define ORV_THROW_CURL(code, detail, subject) throwCurl((code), (detail), (subject), __LINE__)

bool startsWith(const String& s, const char* prefix) { return s.startsWith(String(Utf8Str(prefix))); }
bool startsWithNoCase(const String& s, const char* prefix) {
  const size_t n = strlen(prefix);
  return size_t(s.getLength()) >= n && strncasecmp(s.getBuffer(), prefix, n) == 0;
}

// The request target of an already encoded path: what libcurl or a server would refuse or
// misread (blanks, control bytes, DEL, bytes above 0x7E) as %xx; '%' stays.
String escapeRaw(const String& path) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char* p = path.c_str(); *p; ++p) {
    const auto c = static_cast<uint8_t>(*p);
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += char(c);
    }
  }
  return String(Utf8Str(out.c_str()), int32_t(out.size()));
}

// Proxy value without user information: a credential for the proxy comes from the provider,
// never in the clear from the environment.
String withoutUserInfo(const String& proxy) {
  const int32_t scheme = proxy.indexOf(String(Utf8Str("://")));
  const int32_t authority = scheme == kStringNotFound ? 0 : scheme + 3;
  const String rest = proxy.substring(authority);
  int32_t end = rest.findFirstOf(String(Utf8Str("/?#")));
  if (end == kStringNotFound) end = rest.getLength();
  const String hostPart = rest.substring(0, end);
  const char* at = hostPart.findLast('@');
  if (!at) return proxy;
  const int32_t cut = int32_t(at - hostPart.getBuffer()) + 1;
  return proxy.substring(0, authority) + rest.substring(cut);
}

// The proxy variables, read once per manager.
struct ProxyConfig {
  String http;
  String https;
  String all;
  String noProxy;

  static String variable(const char* lower, const char* upper) {
    const char* v = secure_getenv(lower);
    if ((!v || !*v) && upper) v = secure_getenv(upper);
    return v && *v ? withoutUserInfo(String(v).trim()) : String();
  }
  void read() {
    http = variable("http_proxy", nullptr);  // HTTP_PROXY may be set by a CGI client's header
    https = variable("https_proxy", "HTTPS_PROXY");
    all = variable("all_proxy", "ALL_PROXY");
    noProxy = variable("no_proxy", "NO_PROXY");
  }
  // The proxy of a request ("" for a direct one).
  String choose(bool secure, const String& host) const {
    if (_Orv_Internal_NS_::hostMatchesNoProxy(host, noProxy)) return String();
    const String& p = secure ? https : http;
    return p.isEmpty() ? all : p;
  }
};

// Where one round of a request goes.
struct Target {
  String url;
  bool secure = false;
  String host;
  uint16_t port = 0;
  String proxy;         // "" for a direct request
  bool proxyTls = false;  // the proxy is reached over TLS
  String origin() const { return String::format("%s:%u", host.c_str(), unsigned(port)); }
};

// The credentials answered within one post.
struct AuthState {
  AutoPtr<CredentialInfo> server;
  long serverScheme = 0;
  String serverOrigin;  // host:port the server credential was asked for
  bool serverAnswered = false;
  AutoPtr<CredentialInfo> proxy;
  long proxyScheme = 0;
  String proxyName;  // the proxy the proxy credential was asked for
  bool proxyAnswered = false;
  void confirmAll(bool ok) {
    if (server) server->confirm(ok);
    if (proxy) proxy->confirm(ok);
  }
};

// The first of Negotiate, NTLM, Digest and Basic that the answer offers. Basic goes only to
// whom TLS protects; offered alone otherwise it fails with nothing sent.
long chooseAuthScheme(long offered, bool basicAllowed) {
  if (offered & CURLAUTH_NEGOTIATE) return CURLAUTH_NEGOTIATE;
  if (offered & CURLAUTH_NTLM) return CURLAUTH_NTLM;
  if (offered & CURLAUTH_DIGEST) return CURLAUTH_DIGEST;
  if (offered & CURLAUTH_BASIC) {
    if (basicAllowed) return CURLAUTH_BASIC;
    ORV_THROW(kPostFunction, errAuthFailed, "Basic authentication needs https!");
  }
  ORV_THROW(kPostFunction, errOperationFailed, "Cannot choose from WINHTTP_AUTH_SCHEME_* !");
}

class HttpConnectionImpl;
class HttpRequestStreamImpl;

// State of the transfer of one request, shared by its owner, the callbacks and the pump.
struct Transfer {
  CURL* easy = nullptr;
  bool inMulti = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool bodyStarted = false;
  bool paused = false;
  bool headerOverflow = false;
  std::string headers;  // the header block of the current answer
  ByteArray pending;    // body bytes not yet read
  uint32_t pendingPos = 0;
  char error[CURL_ERROR_SIZE] = {};
  // Progress watch: the byte counts last seen and when they last changed (monotonic ns).
  curl_off_t received = 0;
  curl_off_t sent = 0;
  int64_t lastProgress = 0;
  // The deadline of the whole answer (monotonic ns; 0 for none), kept across the rounds of a post.
  int64_t deadline = 0;
  uint32_t deadlineMs = 0;
  // The cancel request that ended the transfer, or 0.
  int cancelledBy = 0;

  uint32_t available() const { return pending.getSize() - pendingPos; }
  void reset() {
    done = bodyStarted = paused = headerOverflow = false;
    result = CURLE_OK;
    cancelledBy = 0;
    headers.clear();
    pending.resize(0);
    pendingPos = 0;
    error[0] = 0;
    received = sent = 0;
    lastProgress = Time::getPerformanceCounter();
  }
  // Starts the deadline of a post: `ms` from now (none for 0), or `sooner` (a counter value, 0 for
  // none) when that comes first, whose failure names `soonerMs`.
  void startDeadline(uint32_t ms, int64_t sooner, uint32_t soonerMs) {
    deadlineMs = ms;
    deadline = ms ? Time::getPerformanceCounter() + int64_t(ms) * 1000000 : 0;
    if (sooner != 0 && (deadline == 0 || sooner < deadline)) {
      deadline = sooner;
      deadlineMs = soonerMs;
    }
  }
  // Ends the transfer when a stop was requested, when its deadline has passed, or when it stalled.
  void checkOverdue(uint32_t stallMs) {
    if (done) return;
    if (const int reason = getCancelRequest()) {
      end(CURLE_ABORTED_BY_CALLBACK);
      cancelledBy = reason;
      snprintf(error, sizeof error, "Cancelled (reason %d).", reason);
    } else if (deadline != 0 && Time::getPerformanceCounter() >= deadline) {
      end(CURLE_OPERATION_TIMEDOUT);
      snprintf(error, sizeof error, "No whole answer within the deadline of %u ms", unsigned(deadlineMs));
    } else {
      checkStalled(stallMs);
    }
  }
  void end(CURLcode code) {
    done = true;
    result = code;
  }
  // Ends a transfer that has moved no byte for `stallMs` since its connection was set up (curl's
  // own low-speed check averages over seconds, so a body that stops midway would run on long past
  // the time-out). Until then the connect time-out applies.
  void checkStalled(uint32_t stallMs) {
    if (paused) return;
    curl_off_t pretransfer = 0;
    curl().easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0) {
      lastProgress = Time::getPerformanceCounter();
      return;
    }
    const int64_t idleNs = Time::getPerformanceCounter() - lastProgress;
    if (idleNs < int64_t(stallMs) * 1000000) return;
    end(CURLE_OPERATION_TIMEDOUT);
    snprintf(error, sizeof error, "No data moved for %u ms", unsigned(stallMs));
  }

  static int onProgress(void* context, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(context);
    if (down != t->received || up != t->sent) {
      t->received = down;
      t->sent = up;
      t->lastProgress = Time::getPerformanceCounter();
    }
    return 0;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* context) {
    auto* t = static_cast<Transfer*>(context);
    const size_t n = size * count;
    // Header lines are bytes that moved, though curl's download count holds the body alone.
    t->lastProgress = Time::getPerformanceCounter();
    // Each answer starts a new block: curl's own authentication rounds and a proxy's CONNECT
    // answer come before the one that counts.
    if (n >= 5 && memcmp(data, "HTTP/", 5) == 0) t->headers.clear();
    if (t->headers.size() + n > kMaxHeaderBytes) {
      t->headerOverflow = true;
      return 0;
    }
    t->headers.append(data, n);
    return n;
  }
  static size_t onBody(char* data, size_t size, size_t count, void* context) {
    auto* t = static_cast<Transfer*>(context);
    const size_t n = size * count;
    t->bodyStarted = true;
    if (t->available() >= kPauseThreshold) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t->pendingPos == t->pending.getSize()) {
      t->pending.resize(0);
      t->pendingPos = 0;
    }
    t->pending.add(reinterpret_cast<const uint8_t*>(data), uint32_t(n));
    return n;
  }
};

// The failure of a transfer that ended: the cancel request's own exception when a stop ended it
// (and is still in force), else the failed-call exception.
[[noreturn]] void throwFailed(const Transfer& t, const char* detail, const String& subject) {
  if (t.cancelledBy != 0) throwIfCancelled();
  ORV_THROW_CURL(t.result, detail, subject);
}

class HttpManagerImpl : public HttpManager {
 public:
  HttpManagerImpl(const String& userAgent, const HttpManagerOptions& options)
      : userAgent_(userAgent.isEmpty() ? getUserAgentString() : userAgent), options_(options) {
    const String subject = String::format("HttpManagerImpl(%s)", userAgent_.c_str());
    callOnce(gCurlOnce, initCurl);
    if (gCurlInit != CURLE_OK) ORV_THROW_CURL(gCurlInit, "", subject);
    provider_ = new CredentialProviderCache(
        CredentialProvider::create(String(Utf8Str("HTTP Authentication")), String()).get());
    AutoLock lock(&mutex_);
    multi_ = curl().multi_init();
    if (!multi_) ORV_THROW_CURL(CURLE_OUT_OF_MEMORY, "", subject);
    proxies_.read();
    if (options_.clientCertDirectory.isEmpty())
      options_.clientCertDirectory = _Orv_Internal_NS_::defaultClientCertDirectory();
  }
  ~HttpManagerImpl() override {
    AutoLock lock(&mutex_);
    curl().multi_cleanup(multi_);
  }

  AutoPtr<HttpConnection> createConnection(const String& host, uint16_t port) override;
  AutoPtr<HttpConnection> createSecureConnection(const String& host, uint16_t port, uint32_t flags) override;
  AutoPtr<AdvCachedStorage> createStorage(const String& url, uint32_t flags, ProgressCallback callback,
                                          void* user) override;
  void setProxy(const String&, const String&) override {
    ORV_THROW_CODE("Orvane::HttpManagerImpl::setProxy", errNotImplemented);
  }
  CredentialProvider* getCredentialProvider() override { return provider_.get(); }

  Mutex& mutex() { return mutex_; }
  const String& userAgent() const { return userAgent_; }
  const HttpManagerOptions& options() const { return options_; }
  const ProxyConfig& proxies() const { return proxies_; }

  // The client certificate, looked up at the first TLS request; empty when there is none.
  const ByteArray& clientCertificate() {
    AutoLock lock(&mutex_);
    if (!certLoaded_) {
      certLoaded_ = true;
      _Orv_Internal_NS_::loadClientCertificate(options_.clientCertDirectory, getUserAgentString(), clientCert_);
    }
    return clientCert_;
  }

  void add(Transfer& t) {
    AutoLock lock(&mutex_);
    t.reset();
    const CURLMcode mc = curl().multi_add_handle(multi_, t.easy);
    if (mc != CURLM_OK) {
      ORV_THROW_CURL(mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT, curl().multi_strerror(mc),
                     text(kSubjectSend));
    }
    t.inMulti = true;
  }
  // Ends the transfer when it is overdue (see Transfer::checkOverdue).
  void endIfOverdue(Transfer& t) {
    AutoLock lock(&mutex_);
    t.checkOverdue(options_.stallTimeoutMs);
    if (t.done && t.inMulti) remove(t);
  }
  void remove(Transfer& t) {
    AutoLock lock(&mutex_);
    if (t.inMulti) curl().multi_remove_handle(multi_, t.easy);
    t.inMulti = false;
  }
  // Lets every transfer make progress; with `wait` first waits for activity (one slice at most).
  void pump(bool wait) {
    AutoLock lock(&mutex_);
    if (wait) curl().multi_poll(multi_, nullptr, 0, kPollSliceMs, nullptr);
    int running = 0;
    curl().multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* m = curl().multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      void* owner = nullptr;
      curl().easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &owner);
      auto* t = static_cast<Transfer*>(owner);
      t->done = true;
      t->result = m->data.result;
      curl().multi_remove_handle(multi_, m->easy_handle);
      t->inMulti = false;
    }
  }

 private:
  AutoPtr<CredentialProvider> provider_;
  CURLM* multi_ = nullptr;
  Mutex mutex_;
  String userAgent_;
  HttpManagerOptions options_;
  ProxyConfig proxies_;
  bool certLoaded_ = false;
  ByteArray clientCert_;
};

class HttpConnectionImpl : public HttpConnection {
 public:
  HttpConnectionImpl(HttpManagerImpl* manager, const String& host, uint16_t port, bool secure, uint8_t flags)
      : manager_(manager), secure_(secure), host_(host), port_(port), flags_(flags) {}
  AutoPtr<HttpRequestStream> createRequestStream(const String& verb, const String& path, bool encoded,
                                                 CredentialProvider* provider) override;
  AutoPtr<HttpManager> getManager() override { return AutoPtr<HttpManager>(manager_.get()); }
  String getHost() override { return host_; }
  uint16_t getPort() override { return port_; }
  bool isSecure() override { return secure_; }
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }
  HttpManagerImpl* manager() { return manager_.get(); }

 private:
  AutoPtr<HttpManagerImpl> manager_;
  bool secure_;
  Mutex mutex_;
  String host_;
  uint16_t port_;
  uint8_t flags_;
};

class HttpResponseStreamImpl;

class HttpRequestStreamImpl : public HttpRequestStream {
 public:
  HttpRequestStreamImpl(HttpConnectionImpl* connection, const String& verb, const String& object,
                        CredentialProvider* provider)
      : connection_(connection), verb_(verb), object_(object), provider_(provider) {
    body_.setSecure(true);
    send_.setSecure(true);
    transfer_.pending.setAllocationUnit(kPauseThreshold);
    transfer_.easy = curl().easy_init();
    if (!transfer_.easy) {
      ORV_THROW_CURL(CURLE_OUT_OF_MEMORY, "",
                     String::format("HttpConnectionImpl::createRequestStream(%s %s)", verb.c_str(), object.c_str()));
    }
  }
  ~HttpRequestStreamImpl() override {
    {
      AutoLock lock(&mutex_);
      manager()->remove(transfer_);
      curl().easy_cleanup(transfer_.easy);
      curl().slist_free_all(headerList_);
      send_.free();
    }
    // The lock taken by createRequestStream.
    connection_->unlock();
  }

  size_t readBytes(void*, size_t, bool) override {
    ORV_THROW_CODE("Orvane::HttpRequestStreamImpl::readBytes", errNotImplemented);
  }
  void writeBytes(const void* buffer, size_t length) override {
    AutoLock lock(&mutex_);
    if (length > UINT32_MAX) ORV_THROW_CODE("Orvane::HttpRequestStreamImpl::writeBytes", errOutOfMemory);
    body_.add(static_cast<const uint8_t*>(buffer), uint32_t(length));
  }
  void flushBuffer() override {}
  bool isEof() override { ORV_THROW_CODE("Orvane::HttpRequestStreamImpl::isEof", errNotImplemented); }
  void lock() override { mutex_.lock(); }
  void unlock() override { mutex_.unlock(); }

  bool addHeader(const String& line) override;
  AutoPtr<HttpResponseStream> post(const void* extra, size_t length) override;
  void setAnswerDeadline(int64_t at, uint32_t limitMs) override {
    deadline_ = at;
    deadlineMs_ = limitMs;
  }
  String getHost() override { return connection_->getHost(); }
  uint16_t getPort() override { return connection_->getPort(); }
  bool isSecure() override { return connection_->isSecure(); }
  String getUrl() override {
    String host = connection_->getHost();
    if (host.indexOf(String(Utf8Str(":"))) != kStringNotFound) host = String(Utf8Str("[")) + host + String(Utf8Str("]"));
    return String::format("%s://%s:%u%s%s", isSecure() ? "https" : "http", host.c_str(),
                          unsigned(connection_->getPort()), object_.startsWith(String(Utf8Str("/"))) ? "" : "/",
                          object_.c_str());
  }

  // Up to `length` body bytes: without `readAll` what has arrived once something has, else
  // until `length`; fewer only at the end of the body. A failed transfer throws once the bytes
  // before the failure have been read.
  size_t readBody(void* buffer, size_t length, bool readAll);

 private:
  HttpManagerImpl* manager() { return connection_->manager(); }
  Target targetOf(const String& url);
  void configure(const Target& target, const String& verb, bool withBody, const AuthState& auth);
  void runToAnswer();
  void drainAnswer();
  void authenticate(long status, const Target& target, AuthState& auth);

  AutoPtr<HttpConnectionImpl> connection_;
  Mutex mutex_;
  String verb_;
  String object_;
  AutoPtr<CredentialProvider> provider_;
  ByteArray body_;
  ByteArray send_;  // body and extra bytes of the post, wiped when the stream goes
  SimpleArray<String, kArrayElementWise> lines_;  // the caller's header lines
  curl_slist* headerList_ = nullptr;
  Transfer transfer_;
  bool posted_ = false;
  int64_t deadline_ = 0;  // the caller's deadline of an answer (setAnswerDeadline), 0 for none
  uint32_t deadlineMs_ = 0;
};

class HttpResponseStreamImpl : public HttpResponseStream {
 public:
  HttpResponseStreamImpl(HttpRequestStreamImpl* request, int32_t status, const std::string& headers)
      : request_(request), status_(status) {
    header_.parse(headers.data(), headers.size());
  }
  size_t readBytes(void* buffer, size_t length, bool readAll) override {
    if (length == 0) return 0;
    AutoLock lock(request_.get());
    const size_t got = request_->readBody(buffer, length, readAll);
    if (got == 0 || (readAll && got < length)) {
      eof_ = true;
      if (readAll) ORV_THROW_CODE("Orvane::HttpResponseStreamImpl::readBytes", errEOF);
    }
    return got;
  }
  void writeBytes(const void*, size_t) override {
    ORV_THROW_CODE("Orvane::HttpResponseStreamImpl::writeBytes", errNotImplemented);
  }
  void flushBuffer() override { ORV_THROW_CODE("Orvane::HttpResponseStreamImpl::flushBuffer", errNotImplemented); }
  bool isEof() override { return eof_; }
  void lock() override { request_->lock(); }
  void unlock() override { request_->unlock(); }
  int32_t getStatusCode() override { return status_; }
  uint32_t getHeaderCount() override { return header_.getCount(); }
  HttpHeaderEntry getNthHeader(uint32_t index) override { return header_.getNth(index); }
  String getHeader(const String& name) override { return header_[name]; }
  uint64_t getContentLength() override { return header_[String(Utf8Str("Content-Length"))].toUInt64(); }

 private:
  AutoPtr<HttpRequestStreamImpl> request_;
  HttpHeader header_;
  int32_t status_;
  bool eof_ = false;
};

// Whether the host can be put into a URL as it is.
bool isPlainHost(const String& host) {
  if (host.isEmpty()) return false;
  for (const char* p = host.getBuffer(); p < host.getEnd(); ++p) {
    const auto c = static_cast<uint8_t>(*p);
    if (c <= 0x20 || c == 0x7F || strchr("/?#@\\", c)) return false;
  }
  return true;
}

AutoPtr<HttpConnection> HttpManagerImpl::createConnection(const String& host, uint16_t port) {
  AutoLock lock(&mutex_);
  if (port == 0) port = kHttpPort;
  if (!isPlainHost(host)) {
    ORV_THROW("", errInvalidParam,
              String::format("Invalid host name HttpManagerImpl::createConnection(%s:%u)", host.c_str(), unsigned(port)));
  }
  return AutoPtr<HttpConnection>(new HttpConnectionImpl(this, host, port, false, 0));
}

AutoPtr<HttpConnection> HttpManagerImpl::createSecureConnection(const String& host, uint16_t port, uint32_t flags) {
  AutoLock lock(&mutex_);
  if (port == 0) port = kHttpsPort;
  if (!isPlainHost(host)) {
    ORV_THROW("", errInvalidParam,
              String::format("Invalid host name HttpManagerImpl::createSecureConnection(%s:%u)", host.c_str(),
                             unsigned(port)));
  }
  return AutoPtr<HttpConnection>(new HttpConnectionImpl(this, host, port, true, uint8_t(flags)));
}

AutoPtr<AdvCachedStorage> HttpManagerImpl::createStorage(const String& url, uint32_t flags, ProgressCallback callback,
                                                         void* user) {
  return AdvCachedStorage::create(_Orv_Internal_NS_::createHttpStorageLoader(this, url, flags, callback, user).get());
}

AutoPtr<HttpRequestStream> HttpConnectionImpl::createRequestStream(const String& verb, const String& path,
                                                                   bool encoded, CredentialProvider* provider) {
  lock();
  try {
    AutoLock managerLock(&manager_->mutex());
    const String trimmed = path.removeByteOrderMarks().trim();
    const String object = escapeRaw(encoded ? trimmed : Url::encode(trimmed));
    AutoPtr<HttpRequestStream> stream(
        new HttpRequestStreamImpl(this, verb, object, provider ? provider : manager_->getCredentialProvider()));
    return stream;  // the stream keeps the connection locked until it goes
  } catch (...) {
    unlock();
    throw;
  }
}

bool HttpRequestStreamImpl::addHeader(const String& line) {
  AutoLock lock(&mutex_);
  const char* p = line.getBuffer();
  const char* const end = line.getEnd();
  if (memchr(p, '\r', size_t(end - p)) || memchr(p, '\n', size_t(end - p)) || memchr(p, 0, size_t(end - p)))
    return false;
  const int32_t colon = line.indexOf(String(Utf8Str(":")));
  if (colon == kStringNotFound || colon == 0) return false;
  const String name = line.substring(0, colon).trim();
  if (name.isEmpty() || name.getLength() != colon) return false;
  for (String& existing : lines_) {
    if (String::compareNoCase(existing.substring(0, colon + 1), line.substring(0, colon + 1)) == 0) {
      existing = line;
      return true;
    }
  }
  lines_.add(line);
  return true;
}

Target HttpRequestStreamImpl::targetOf(const String& url) {
  UrlParts parts;
  Url::separateUrl(parts, url);
  Target t;
  t.url = url;
  t.secure = String::compareNoCase(parts.scheme, String(Utf8Str("https"))) == 0;
  t.host = parts.host;
  t.port = parts.port ? uint16_t(parts.port) : (t.secure ? kHttpsPort : kHttpPort);
  t.proxy = manager()->proxies().choose(t.secure, t.host);
  t.proxyTls = startsWithNoCase(t.proxy, "https://");
  return t;
}

void HttpRequestStreamImpl::configure(const Target& target, const String& verb, bool withBody, const AuthState& auth) {
  CURL* e = transfer_.easy;
  const HttpManagerOptions& options = manager()->options();
  curl().easy_setopt(e, CURLOPT_PRIVATE, &transfer_);
  curl().easy_setopt(e, CURLOPT_URL, target.url.c_str());
  curl().easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl().easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(e, CURLOPT_USERAGENT, manager()->userAgent().c_str());
  curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeoutMs));
  curl().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl().easy_setopt(e, CURLOPT_XFERINFODATA, &transfer_);
  curl().easy_setopt(e, CURLOPT_ERRORBUFFER, transfer_.error);
  curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl().easy_setopt(e, CURLOPT_HEADERDATA, &transfer_);
  curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl().easy_setopt(e, CURLOPT_WRITEDATA, &transfer_);
  curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl().easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!options.caFile.isEmpty()) {
    curl().easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
    curl().easy_setopt(e, CURLOPT_PROXY_CAINFO, options.caFile.c_str());
  }
  // Always set, so that libcurl never applies the proxy variables by its own rules.
  curl().easy_setopt(e, CURLOPT_PROXY, target.proxy.c_str());
  curl().easy_setopt(e, CURLOPT_NOPROXY, "");

  // Method and body.
  curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  if (verb == String(Utf8Str("HEAD"))) {
    curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl().easy_setopt(e, CURLOPT_NOBODY, 0L);
    if (withBody) {
      curl().easy_setopt(e, CURLOPT_POSTFIELDS, send_.getBuffer() ? static_cast<const void*>(send_.getBuffer()) : "");
      curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(send_.getSize()));
      if (verb != String(Utf8Str("POST"))) curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
    } else {
      curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
      if (verb != String(Utf8Str("GET"))) curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
  }

  // Header lines: the caller's, and libcurl's own Content-Type and Expect suppressed unless the
  // caller set them.
  curl().slist_free_all(headerList_);
  headerList_ = nullptr;
  bool contentType = false;
  bool expect = false;
  for (const String& line : lines_) {
    contentType = contentType || startsWithNoCase(line, "Content-Type:");
    expect = expect || startsWithNoCase(line, "Expect:");
    headerList_ = curl().slist_append(headerList_, line.c_str());
  }
  if (!contentType) headerList_ = curl().slist_append(headerList_, "Content-Type:");
  if (!expect) headerList_ = curl().slist_append(headerList_, "Expect:");
  if (!headerList_) ORV_THROW_CURL(CURLE_OUT_OF_MEMORY, "", text(kSubjectSend));
  curl().easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);

  // A credential goes only where it was asked for.
  if (auth.server && auth.serverOrigin == target.origin()) {
    curl().easy_setopt(e, CURLOPT_HTTPAUTH, auth.serverScheme);
    curl().easy_setopt(e, CURLOPT_USERNAME, auth.server->getUserName().c_str());
    curl().easy_setopt(e, CURLOPT_PASSWORD, auth.server->getPassword().c_str());
  } else {
    curl().easy_setopt(e, CURLOPT_USERNAME, static_cast<const char*>(nullptr));
    curl().easy_setopt(e, CURLOPT_PASSWORD, static_cast<const char*>(nullptr));
  }
  if (auth.proxy && !target.proxy.isEmpty() && auth.proxyName == target.proxy) {
    curl().easy_setopt(e, CURLOPT_PROXYAUTH, auth.proxyScheme);
    curl().easy_setopt(e, CURLOPT_PROXYUSERNAME, auth.proxy->getUserName().c_str());
    curl().easy_setopt(e, CURLOPT_PROXYPASSWORD, auth.proxy->getPassword().c_str());
  } else {
    curl().easy_setopt(e, CURLOPT_PROXYUSERNAME, static_cast<const char*>(nullptr));
    curl().easy_setopt(e, CURLOPT_PROXYPASSWORD, static_cast<const char*>(nullptr));
  }

  // The client certificate, sent when a TLS server asks for one.
  const ByteArray* cert = target.secure ? &manager()->clientCertificate() : nullptr;
  if (cert && !cert->isEmpty()) {
    struct curl_blob blob;
    blob.data = const_cast<uint8_t*>(cert->getBuffer());
    blob.len = cert->getSize();
    blob.flags = CURL_BLOB_COPY;
    curl().easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
    curl().easy_setopt(e, CURLOPT_SSLCERT_BLOB, &blob);
    curl().easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
    curl().easy_setopt(e, CURLOPT_SSLKEY_BLOB, &blob);
  }
}

void HttpRequestStreamImpl::runToAnswer() {
  HttpManagerImpl* m = manager();
  m->add(transfer_);
  bool wait = false;
  for (;;) {
    m->pump(wait);
    AutoLock lock(&m->mutex());
    m->endIfOverdue(transfer_);
    if (transfer_.bodyStarted || transfer_.done) return;
    wait = true;
  }
}

size_t HttpRequestStreamImpl::readBody(void* buffer, size_t length, bool readAll) {
  HttpManagerImpl* m = manager();
  auto* out = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  bool wait = false;
  for (;;) {
    {
      AutoLock lock(&m->mutex());
      Transfer& t = transfer_;
      if (const uint32_t avail = t.available()) {
        const size_t k = avail < length - got ? avail : length - got;
        memcpy(out + got, t.pending.getBuffer() + t.pendingPos, k);
        t.pendingPos += uint32_t(k);
        got += k;
        if (t.paused && t.available() < kPauseThreshold) {
          t.paused = false;
          t.lastProgress = Time::getPerformanceCounter();
          curl().easy_pause(t.easy, CURLPAUSE_CONT);
        }
        if (got == length || !readAll) return got;
        wait = false;
        continue;
      }
      if (t.done) {
        if (t.result != CURLE_OK) throwFailed(t, t.error, text("HttpResponseStreamImpl::readBytes"));
        return got;
      }
      if (t.paused) {
        t.paused = false;
        t.lastProgress = Time::getPerformanceCounter();
        curl().easy_pause(t.easy, CURLPAUSE_CONT);
        continue;
      }
      m->endIfOverdue(t);
      if (t.done) continue;
    }
    m->pump(wait);
    wait = true;
  }
}

void HttpRequestStreamImpl::drainAnswer() {
  uint8_t sink[4096];
  size_t total = 0;
  try {
    while (total <= kMaxDrainBytes) {
      const size_t n = readBody(sink, sizeof sink, false);
      if (n == 0) break;
      total += n;
    }
  } catch (const Exception&) {
    // The answer is dropped either way.
  }
  manager()->remove(transfer_);
}

void HttpRequestStreamImpl::authenticate(long status, const Target& target, AuthState& auth) {
  const bool proxy = status == 407;
  const char* failure = proxy ? "Proxy Authorization Failed (407)." : "Authorization Failed (401).";
  // An answered challenge that comes again was refused: the credential is forgotten.
  if (proxy ? auth.proxyAnswered : auth.serverAnswered) {
    AutoPtr<CredentialInfo>& held = proxy ? auth.proxy : auth.server;
    if (held) held->confirm(false);
    held = nullptr;
    ORV_THROW(kPostFunction, errAuthFailed, failure);
  }
  if (!provider_) ORV_THROW_CODE(kPostFunction, errAuthFailed);
  HttpHeader header;
  header.parse(transfer_.headers.data(), transfer_.headers.size());
  String challenge;
  header.findFirstLine(String(Utf8Str(proxy ? "Proxy-Authenticate" : "WWW-Authenticate")), challenge);
  const String realm = _Orv_Internal_NS_::challengeRealm(challenge);
  const String key = proxy ? String::format("%s (%s)", realm.c_str(), target.proxy.c_str())
                           : String::format("%s (%s)", realm.c_str(), target.origin().c_str());
  long offered = 0;
  curl().easy_getinfo(transfer_.easy, proxy ? CURLINFO_PROXYAUTH_AVAIL : CURLINFO_HTTPAUTH_AVAIL, &offered);
  debugTrace("WinHttpQueryAuthSchemes res=%d scheme=%xh target=%xh\n", 1, unsigned(offered), proxy ? 2u : 1u);
  const long scheme = chooseAuthScheme(offered, proxy ? target.proxyTls : target.secure);
  AutoPtr<CredentialInfo> credential =
      provider_->getCredential(proxy ? kCredentialProxy : kCredentialServer, key, 0);
  // Without a credential the request would only be refused again.
  if (!credential) ORV_THROW(kPostFunction, errAuthFailed, failure);
  if (proxy) {
    auth.proxyAnswered = true;
    auth.proxy = credential;
    auth.proxyScheme = scheme;
    auth.proxyName = target.proxy;
  } else {
    auth.serverAnswered = true;
    auth.server = credential;
    auth.serverScheme = scheme;
    auth.serverOrigin = target.origin();
  }
}

bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

AutoPtr<HttpResponseStream> HttpRequestStreamImpl::post(const void* extra, size_t length) {
  AutoLock lock(&mutex_);
  if (posted_) ORV_THROW(kPostFunction, errOperationFailed, "The request has been sent already!");
  posted_ = true;
  if (uint64_t(body_.getSize()) + length > UINT32_MAX) ORV_THROW_CODE(kPostFunction, errOutOfMemory);
  send_ = body_;
  if (length) send_.add(static_cast<const uint8_t*>(extra), uint32_t(length));
  String verb = verb_;
  bool withBody = !send_.isEmpty() || (verb != String(Utf8Str("GET")) && verb != String(Utf8Str("HEAD")));
  String url = getUrl();
  AuthState auth;
  int redirects = 0;
  transfer_.startDeadline(manager()->options().answerTimeoutMs, deadline_, deadlineMs_);
  for (;;) {
    const Target target = targetOf(url);
    configure(target, verb, withBody, auth);
    runToAnswer();
    long status = 0;
    {
      AutoLock managerLock(&manager()->mutex());
      if (!transfer_.bodyStarted && transfer_.done && transfer_.result != CURLE_OK) {
        long connectCode = 0;
        curl().easy_getinfo(transfer_.easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        // A tunnel refused for want of credentials: whatever challenge it carries is the proxy's
        // (tinyproxy answers a wrong proxy password with 401).
        if (transfer_.result == CURLE_RECV_ERROR && (connectCode == 407 || connectCode == 401)) {
          status = 407;
        } else {
          long sent = 0;
          curl().easy_getinfo(transfer_.easy, CURLINFO_REQUEST_SIZE, &sent);
          const char* detail = transfer_.headerOverflow ? "the header block is too large" : transfer_.error;
          throwFailed(transfer_, detail, text(sent > 0 ? kSubjectReceive : kSubjectSend));
        }
      } else {
        curl().easy_getinfo(transfer_.easy, CURLINFO_RESPONSE_CODE, &status);
      }
    }
    if (status == 401 || status == 407) {
      authenticate(status, target, auth);
      drainAnswer();
      continue;
    }
    if (isRedirect(status)) {
      char* location = nullptr;
      curl().easy_getinfo(transfer_.easy, CURLINFO_REDIRECT_URL, &location);
      const String next = text(location);
      const bool nextSecure = startsWith(next, "https://");
      // Never from https to http; past the limit the redirect itself is the answer.
      if (redirects < kMaxRedirects && (nextSecure || (startsWith(next, "http://") && !target.secure))) {
        drainAnswer();
        url = next;
        ++redirects;
        if ((status == 303 && verb != String(Utf8Str("HEAD"))) ||
            ((status == 301 || status == 302) && verb == String(Utf8Str("POST")))) {
          verb = String(Utf8Str("GET"));
          withBody = false;
        }
        continue;
      }
    }
    if (status >= 200 && status < 300) {
      auth.confirmAll(true);
    } else {
      debugTrace("HTTP Error %u\n", unsigned(status));
    }
    AutoLock managerLock(&manager()->mutex());
    return AutoPtr<HttpResponseStream>(new HttpResponseStreamImpl(this, int32_t(status), transfer_.headers));
  }
}

}  // namespace

AutoPtr<HttpManager> HttpManager::create(const String& userAgent) { return create(userAgent, HttpManagerOptions()); }

AutoPtr<HttpManager> HttpManager::create(const String& userAgent, const HttpManagerOptions& options) {
  return AutoPtr<HttpManager>(new HttpManagerImpl(userAgent, options));
}

}  // namespace Orvane
