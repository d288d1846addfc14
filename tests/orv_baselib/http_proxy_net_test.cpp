// Proxies of the HTTP client: tinyproxy for plain requests and CONNECT, stunnel before tinyproxy as
// an HTTPS proxy with Basic authentication, the proxy choice per request with no_proxy, and the
// scripted server as a proxy that asks for credentials without end.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "failure_of.h"
#include "net_test_util.h"
#include "orv_error.h"
#include "orv_http.h"

namespace {

using namespace Orvane;
using namespace orv_test;

constexpr char kPassword[] = "Zq7secret";

// Proxy variables for the managers made in the scope; every other one of them is cleared.
class ScopedProxyEnvironment {
 public:
  explicit ScopedProxyEnvironment(const std::vector<std::pair<const char*, std::string>>& values) {
    for (const char* name : kNames) {
      const char* old = getenv(name);
      saved_.emplace_back(name, old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string()));
      unsetenv(name);
    }
    for (const auto& v : values) setenv(v.first, v.second.c_str(), 1);
  }
  ~ScopedProxyEnvironment() {
    for (const auto& s : saved_) {
      if (s.second.first) setenv(s.first, s.second.second.c_str(), 1);
      else unsetenv(s.first);
    }
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<const char*, std::pair<bool, std::string>>> saved_;
};

class HttpProxy : public NetTest {
 protected:
  void SetUp() override { writeWholeFile(www() + "/ok.txt", "ok"); }
};

TEST_F(HttpProxy, PlainRequestsAndTunnelsGoThroughTinyproxy) {
  Nginx nginx(pki(), serverDir("nginx"), www());
  Tinyproxy proxy(serverDir("tinyproxy"));
  AutoPtr<HttpManager> m;
  {
    ScopedProxyEnvironment env({{"http_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()}});
    m = manager();
  }
  for (Nginx::Listener l : {Nginx::kHttp, Nginx::kHttps}) {
    AutoPtr<HttpResponseStream> r = get(m.get(), nginx.url("/ok.txt", l));
    EXPECT_EQ(r->getStatusCode(), 200);
    EXPECT_EQ(readBody(r.get()), "ok");
  }
  const std::vector<std::string> seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "GET " + nginx.url("/ok.txt") + " HTTP/1.1");
  EXPECT_EQ(seen[1], "CONNECT 127.0.0.1:" + std::to_string(nginx.port(Nginx::kHttps)) + " HTTP/1.1");
}

TEST_F(HttpProxy, TheProxyIsChosenForEveryRequest) {
  Nginx nginx(pki(), serverDir("nginx"), www());
  Tinyproxy proxy(serverDir("tinyproxy"));
  AutoPtr<HttpManager> m;
  {
    ScopedProxyEnvironment env({{"http_proxy", proxy.url()}, {"no_proxy", "localhost"}});
    m = manager();
  }
  EXPECT_EQ(get(m.get(), nginx.url("/ok.txt"))->getStatusCode(), 200);
  EXPECT_EQ(get(m.get(), nginx.url("/ok.txt", Nginx::kHttp, "localhost"))->getStatusCode(), 200);
  EXPECT_EQ(get(m.get(), nginx.url("/ok.txt"))->getStatusCode(), 200);
  EXPECT_EQ(proxy.requests(), std::vector<std::string>(2, "GET " + nginx.url("/ok.txt") + " HTTP/1.1"));
  EXPECT_EQ(nginx.accessLog(3).size(), 3u);
}

TEST_F(HttpProxy, BasicAtAnHttpsProxyIsAnsweredAfterOnePrompt) {
  Nginx nginx(pki(), serverDir("nginx"), www());
  Tinyproxy proxy(serverDir("tinyproxy"), "u", kPassword);
  Stunnel tls(pki(), serverDir("stunnel"), proxy.port());
  AutoPtr<HttpManager> m;
  {
    ScopedProxyEnvironment env({{"http_proxy", tls.url()}, {"https_proxy", tls.url()}});
    m = manager();
  }
  pty_.queue("u", kPassword);
  AutoPtr<HttpResponseStream> r = get(m.get(), nginx.url("/ok.txt"));
  EXPECT_EQ(r->getStatusCode(), 200);
  EXPECT_EQ(readBody(r.get()), "ok");
  EXPECT_EQ(pty_.prompts(), 1);
  EXPECT_NE(pty_.transcript().find("Proxy: " + tls.url()), std::string::npos) << pty_.transcript();
  // The confirmed proxy credential serves the tunnel to the TLS server too.
  AutoPtr<HttpResponseStream> tunnelled = get(m.get(), nginx.url("/ok.txt", Nginx::kHttps));
  EXPECT_EQ(tunnelled->getStatusCode(), 200);
  EXPECT_EQ(pty_.prompts(), 1);

  AutoPtr<HttpManager> fresh;
  {
    ScopedProxyEnvironment env({{"http_proxy", tls.url()}, {"https_proxy", tls.url()}});
    fresh = manager();
  }
  // A wrong password: tinyproxy refuses the tunnel with 401, which only the proxy can have sent.
  pty_.queue("u", "wrong");
  const auto failure = failureOf([&] { get(fresh.get(), nginx.url("/ok.txt", Nginx::kHttps)); });
  EXPECT_EQ(failure.first, errAuthFailed);
  EXPECT_NE(failure.second.find("Proxy Authorization Failed (407)."), std::string::npos) << failure.second;
  EXPECT_EQ(pty_.prompts(), 2);
  // The same 401 to a plain request cannot be told from the origin's: as Basic without TLS it is
  // refused, and nothing more is sent.
  pty_.queue("u", "wrong");
  const auto plain = failureOf([&] { get(fresh.get(), nginx.url("/ok.txt")); });
  EXPECT_EQ(plain.first, errAuthFailed);
  EXPECT_NE(plain.second.find("Basic authentication needs https!"), std::string::npos) << plain.second;
  EXPECT_EQ(pty_.prompts(), 3);
  // Two requests for each of the four: the first without a proxy credential.
  EXPECT_EQ(proxy.requests().size(), 8u);
}

TEST_F(HttpProxy, BasicAtAPlainProxyIsRefusedWithNothingSent) {
  Nginx nginx(pki(), serverDir("nginx"), www());
  Tinyproxy proxy(serverDir("tinyproxy"), "u", kPassword);
  AutoPtr<HttpManager> m;
  {
    // A credential written into the variable is not sent either.
    ScopedProxyEnvironment env({{"http_proxy", "http://u:" + std::string(kPassword) + "@127.0.0.1:" +
                                                   std::to_string(proxy.port())},
                                {"https_proxy", proxy.url()}});
    m = manager();
  }
  pty_.queue("u", kPassword);
  for (Nginx::Listener l : {Nginx::kHttp, Nginx::kHttps}) {
    const auto failure = failureOf([&] { get(m.get(), nginx.url("/ok.txt", l)); });
    EXPECT_EQ(failure.first, errAuthFailed) << l;
    EXPECT_NE(failure.second.find("Basic authentication needs https!"), std::string::npos) << failure.second;
  }
  EXPECT_EQ(pty_.prompts(), 0);
  EXPECT_EQ(proxy.requests().size(), 2u);
  EXPECT_TRUE(nginx.accessLog().empty());
}

// A proxy that asks for proxy credentials and then for server credentials, in turn, for ever.
TEST_F(HttpProxy, ChallengesInTurnEndAfterOnePromptForEachTarget) {
  ScriptedServer proxy([](const ScriptedServer::Request&, size_t index, ScriptedServer::Connection& c) {
    if (index % 2 == 0) {
      c.send(ScriptedServer::answer("407 Proxy Authentication Required",
                                    "Proxy-Authenticate: Digest realm=\"proxy\", nonce=\"p" + std::to_string(index) +
                                        "\", qop=\"auth\"\r\n",
                                    ""));
    } else {
      c.send(ScriptedServer::answer("401 Unauthorized",
                                    "WWW-Authenticate: Digest realm=\"server\", nonce=\"s" + std::to_string(index) +
                                        "\", qop=\"auth\"\r\n",
                                    ""));
    }
  });
  AutoPtr<HttpManager> m;
  {
    ScopedProxyEnvironment env({{"http_proxy", proxy.url("")}});
    m = manager();
  }
  pty_.queue("pu", "pp");
  pty_.queue("su", "sp");
  const auto failure = failureOf([&] { get(m.get(), "http://origin.invalid:8080/x"); });
  EXPECT_EQ(failure.first, errAuthFailed);
  EXPECT_EQ(pty_.prompts(), 2);
  EXPECT_NE(pty_.transcript().find("Proxy: " + proxy.url("")), std::string::npos) << pty_.transcript();
  EXPECT_NE(pty_.transcript().find("Host: origin.invalid:8080"), std::string::npos) << pty_.transcript();
  EXPECT_LE(proxy.requests().size(), 8u);
}

}  // namespace
