// HTTP(S) client: a manager (connection pool, proxies, credentials, client certificate),
// connections to one host and port, request streams that collect a body and send it, and
// response streams that deliver the status, the header lines and the body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orv_autoptr.h"
#include "orv_memory.h"
#include "orv_stream.h"
#include "orv_string.h"

namespace Orvane {

class AdvCachedStorage;
class CredentialProvider;
class HttpConnection;
class HttpResponseStream;

struct HttpHeaderEntry {
  String name;
  String value;
};

// The header lines of one answer, sorted by name (bytewise); among lines of one name, a later
// line comes first.
class HttpHeader {
 public:
  // Replaces the entries with the lines "name: value" of `raw` (lines end in LF or CRLF). The
  // name is a token (RFC 9110: letters, digits and !#$%&'*+-.^_`|~); the value is trimmed and
  // must hold a visible character. A line that starts with a blank continues the line before it;
  // status lines, blank lines and anything else are skipped.
  void parse(const char* raw, size_t length);
  uint32_t getCount() const { return entries_.getSize(); }
  // The entry at `index` in sorted order; an index at or past the count throws errInvalidParam.
  const HttpHeaderEntry& getNth(uint32_t index) const;
  // The value of the first entry named `name` (ASCII case ignored); none throws errNotFound
  // "\"<name>\" not found from HTTP header.".
  const String& operator[](const String& name) const;
  // The value of the line of that name that came first in the answer; false when there is none.
  bool findFirstLine(const String& name, String& value) const;

 private:
  SimpleArray<HttpHeaderEntry, kArrayElementWise> entries_;
};

// Settings of a manager beyond its user agent.
struct HttpManagerOptions {
  // PEM file of the authorities trusted for servers and HTTPS proxies; empty: the system's.
  String caFile;
  // Folder of the client certificates (PEM files, each with its key); empty: the user's
  // ~/.config/Orvane/client-certs.
  String clientCertDirectory;
  // Connect time-out, and how long an answer may bring no byte before the request fails.
  uint32_t connectTimeoutMs = 60000;
  uint32_t stallTimeoutMs = 30000;
  // The deadline of a whole answer: from the start of post to the last byte of the body, across
  // its redirects and authentication rounds; 0 for none. A server that trickles bytes passes the
  // stall watch, not this.
  uint32_t answerTimeoutMs = 0;
};

// The root of the client. Proxies come from http_proxy (lower case only), https_proxy,
// all_proxy and no_proxy (either case), read when the manager is made and chosen for every
// request by its scheme and host. Certificates are always checked, for proxies too.
class HttpManager : public Referable {
 public:
  ~HttpManager() override = default;
  // A plain connection to host and port (0 means 80). A host that is empty or holds a blank,
  // a control byte or one of "/?#@" throws errInvalidParam.
  virtual AutoPtr<HttpConnection> createConnection(const String& host, uint16_t port) = 0;
  // A TLS connection (port 0 means 443); the low byte of the flags is kept.
  virtual AutoPtr<HttpConnection> createSecureConnection(const String& host, uint16_t port, uint32_t flags) = 0;
  // A read-only cached storage over the resource at `url` (http or https).
  virtual AutoPtr<AdvCachedStorage> createStorage(const String& url, uint32_t flags, ProgressCallback callback,
                                                  void* user) = 0;
  // Throws errNotImplemented: proxies come from the environment only.
  virtual void setProxy(const String& proxy, const String& bypass) = 0;
  // The manager's provider (the manager keeps its reference).
  virtual CredentialProvider* getCredentialProvider() = 0;

  // A manager with the user agent (empty: getUserAgentString) and the given options. Its
  // provider prompts on the terminal ("HTTP Authentication") behind a cache. Failure of the
  // library's start-up throws with the subject "HttpManagerImpl(<agent>)".
  static AutoPtr<HttpManager> create(const String& userAgent);
  static AutoPtr<HttpManager> create(const String& userAgent, const HttpManagerOptions& options);
};

// A host and port of one manager. A request stream on it keeps it locked while the stream lives.
class HttpConnection : public Referable, public Lockable {
 public:
  ~HttpConnection() override = default;
  // A request with `verb` for `path`. The path is trimmed and loses its byte order marks; unless
  // `encoded`, it is percent-encoded (Url::encode); either way blanks, control bytes, DEL and
  // bytes above 0x7E are sent as %xx. A null provider means the manager's.
  virtual AutoPtr<class HttpRequestStream> createRequestStream(const String& verb, const String& path, bool encoded,
                                                               CredentialProvider* provider) = 0;
  virtual AutoPtr<HttpManager> getManager() = 0;
  virtual String getHost() = 0;
  virtual uint16_t getPort() = 0;
  virtual bool isSecure() = 0;
};

// Collects the body (writeBytes) and header lines of one request and sends it with post.
// readBytes and isEof throw errNotImplemented.
class HttpRequestStream : public Stream {
 public:
  // Adds or replaces one header line "Name: value"; false for a line without a name or one that
  // holds CR, LF or NUL.
  virtual bool addHeader(const String& line) = 0;
  // Sends the request with the body written so far followed by `length` bytes at `extra`;
  // answers authentication, follows redirects (at most 10, never from https to http; a
  // credential goes only to the host and port it was asked for) and returns the answer.
  // Statuses other than 401 and 407 are no errors here.
  virtual AutoPtr<HttpResponseStream> post(const void* extra, size_t length) = 0;
  // A deadline for the whole answer of the following posts that may come before the manager's
  // (answerTimeoutMs): `at` on the clock of Time::getPerformanceCounter, and `limitMs`, the limit
  // that the failure names; the sooner of the two applies. 0 leaves only the manager's.
  virtual void setAnswerDeadline(int64_t at, uint32_t limitMs) = 0;
  virtual String getHost() = 0;
  virtual uint16_t getPort() = 0;
  virtual bool isSecure() = 0;
  // "http[s]://host:port/target".
  virtual String getUrl() = 0;
};

// The answer to one post: the body is read with readBytes. A failure of the transfer throws
// "HttpResponseStreamImpl::readBytes" once the bytes that arrived before it have been read; the
// end of a complete body reads as 0 (isEof true), or errEOF with the read-all flag.
// While post and readBytes wait for the server, they check the cancel request (orv_cancel.h) at
// least every 100 ms: a request in force ends the transfer and throws "Cancelled (reason N).".
class HttpResponseStream : public Stream {
 public:
  virtual int32_t getStatusCode() = 0;
  virtual uint32_t getHeaderCount() = 0;
  virtual HttpHeaderEntry getNthHeader(uint32_t index) = 0;
  virtual String getHeader(const String& name) = 0;
  // "Content-Length" as an unsigned 64-bit decimal; errNotFound when absent.
  virtual uint64_t getContentLength() = 0;
};

}  // namespace Orvane

namespace _Orv_Internal_NS_ {
// The realm of an authentication challenge: the quoted value of its first parameter named realm
// (any case); empty when there is none.
Orvane::String challengeRealm(const Orvane::String& challenge);
// Whether `host` is one that a no_proxy list names: "*", or an entry equal to the host or to a
// domain it ends in (a leading dot allowed), ASCII case ignored.
bool hostMatchesNoProxy(const Orvane::String& host, const Orvane::String& noProxy);
}  // namespace _Orv_Internal_NS_
