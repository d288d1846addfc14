// Helpers of the HTTP tests: a scratch folder with a test PKI and a document root, managers
// that trust the test CA, reading whole answers, digests and simple requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/test_pty.h"
#include "../support/test_servers.h"
#include "command_oracle.h"
#include "digest_test_util.h"
#include "orv_checksum.h"
#include "orv_credentials.h"
#include "orv_error.h"
#include "orv_http.h"
#include "string_test_util.h"

namespace orv_test {

inline std::string sha256Of(const void* data, size_t n) {
  Orvane::AutoPtr<Orvane::SHA256Checksum> sum = Orvane::SHA256Checksum::create();
  sum->update(data, n);
  return toHex(sum->getDigest(), sum->getDigestSize());
}
inline std::string sha256Of(const std::string& bytes) { return sha256Of(bytes.data(), bytes.size()); }
// sha256sum's digest of a file: the oracle.
inline std::string sha256sumOf(const std::string& path) {
  const std::string out = runOracle("sha256sum " + shellQuote(path));
  return out.substr(0, 64);
}

// The body of an answer, read in pieces of `piece` bytes until the end.
inline std::string readBody(Orvane::Stream* s, size_t piece = 65536) {
  std::string out;
  std::vector<char> buffer(piece);
  for (;;) {
    const size_t n = s->readBytes(buffer.data(), buffer.size(), false);
    if (n == 0) return out;
    out.append(buffer.data(), n);
  }
}

// A provider that records what it is asked and answers with a fixed credential (or none).
class RecordingProvider : public Orvane::CredentialProvider {
 public:
  RecordingProvider(const std::string& user = "", const std::string& password = "") : user_(user), password_(password) {}
  Orvane::AutoPtr<Orvane::CredentialInfo> getCredential(int32_t kind, const Orvane::String& key, int32_t) override {
    kinds.push_back(kind);
    keys.push_back(key.c_str());
    if (user_.empty()) return Orvane::AutoPtr<Orvane::CredentialInfo>();
    return Orvane::CredentialProvider::createSimple(str(user_), str(password_), key)->getCredential(kind, key, 0);
  }
  std::vector<int32_t> kinds;
  std::vector<std::string> keys;

 private:
  std::string user_;
  std::string password_;
};

// Base of the HTTP tests: a scratch folder holding the test PKI ("pki/"), a document root
// ("www/"), an empty client-certificate folder ("certs/") and the prompt's terminal on a pty.
class NetTest : public ::testing::Test {
 protected:
  NetTest() {
    mkdir(folder_.file("pki").c_str(), 0700);
    mkdir(folder_.file("www").c_str(), 0755);
    mkdir(folder_.file("certs").c_str(), 0700);
    _Orv_Internal_NS_::setTerminalFactoryForTest(&PtyAnswerer::factory, &pty_);
  }
  ~NetTest() override { _Orv_Internal_NS_::setTerminalFactoryForTest(nullptr, nullptr); }

  TestPki& pki() {
    if (!pki_) pki_ = std::make_unique<TestPki>(folder_.file("pki"));
    return *pki_;
  }
  std::string path(const std::string& name) const { return folder_.file(name); }
  std::string www() const { return folder_.file("www"); }
  // A folder of its own for one server's configuration and logs.
  std::string serverDir(const std::string& name) {
    const std::string d = folder_.file(name);
    mkdir(d.c_str(), 0700);
    return d;
  }

  Orvane::HttpManagerOptions options(uint32_t timeoutMs = 10000) {
    Orvane::HttpManagerOptions o;
    // The CA is made when a TLS server is; no TLS request reads the file before.
    o.caFile = str(folder_.file("pki/ca.pem"));
    o.clientCertDirectory = str(folder_.file("certs"));
    o.connectTimeoutMs = timeoutMs;
    o.stallTimeoutMs = timeoutMs;
    return o;
  }
  Orvane::AutoPtr<Orvane::HttpManager> manager(uint32_t timeoutMs = 10000) {
    return Orvane::HttpManager::create(Orvane::String(), options(timeoutMs));
  }

  // GET of `url` (http or https, split here) through `m`; the path is taken as encoded.
  static Orvane::AutoPtr<Orvane::HttpResponseStream> get(Orvane::HttpManager* m, const std::string& url,
                                                         Orvane::CredentialProvider* provider = nullptr,
                                                         const std::vector<std::string>& headers = {}) {
    const bool secure = url.rfind("https://", 0) == 0;
    const size_t hostAt = url.find("://") + 3;
    const size_t pathAt = url.find('/', hostAt);
    const std::string authority = url.substr(hostAt, pathAt - hostAt);
    const size_t colon = authority.rfind(':');
    const std::string host = authority.substr(0, colon);
    const uint16_t port = uint16_t(std::stoi(authority.substr(colon + 1)));
    Orvane::AutoPtr<Orvane::HttpConnection> c =
        secure ? m->createSecureConnection(str(host), port, 0) : m->createConnection(str(host), port);
    Orvane::AutoPtr<Orvane::HttpRequestStream> r =
        c->createRequestStream(str("GET"), str(pathAt == std::string::npos ? "/" : url.substr(pathAt)), true, provider);
    for (const std::string& h : headers) EXPECT_TRUE(r->addHeader(str(h))) << h;
    return r->post(nullptr, 0);
  }

  TempDir folder_{"orv_net"};
  PtyAnswerer pty_;
  std::unique_ptr<TestPki> pki_;
};

}  // namespace orv_test
