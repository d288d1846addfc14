// Server authentication of the HTTP client through the terminal prompt (a pty): nginx Basic over
// TLS, lighttpd Digest, Basic refused without TLS, credentials kept to the host that asked for them
// across redirects, challenge texts from the scripted server.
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

// The tests search the prompt transcript, error texts and debug file for this exact text to show
// it is never echoed or written.
constexpr char kPassword[] = "Zq7secret";

// Builds on NetTest, whose pty_, manager(), get(), path() and www() every test here uses.
class HttpAuth : public NetTest {
 protected:
  // nginx with "/basic/" behind Basic authentication of user "u" with kPassword, realm "Basic area".
  std::unique_ptr<Nginx> basicNginx(const std::string& extraLocations = "") {
    // The password file grants user "u" with the password in {PLAIN} form. A later test rewrites
    // this same file to change the password.
    writeWholeFile(path("htpasswd"), std::string("u:{PLAIN}") + kPassword + "\n");
    mkdir((www() + "/basic").c_str(), 0755);
    writeWholeFile(www() + "/basic/in.txt", "inside");
    writeWholeFile(www() + "/open.txt", "open");
    // extraLocations is appended after the /basic/ location, so a test can add routes next to the
    // protected one.
    return std::make_unique<Nginx>(pki(), serverDir("nginx"), www(),
                                   "    location /basic/ { auth_basic \"Basic area\"; auth_basic_user_file " +
                                       path("htpasswd") + "; }\n" + extraLocations);
  }
  // The debug file of the process for the scope of a test.
  std::string debugFile() {
    // Points _KVMT_DEBUG_FILE at a file of this test. The destructor unsets it, so the setting
    // does not carry into later tests.
    const std::string f = path("debug.log");
    setenv("_KVMT_DEBUG_FILE", f.c_str(), 1);
    return f;
  }
  ~HttpAuth() override { unsetenv("_KVMT_DEBUG_FILE"); }
};

// One queued answer must satisfy the single prompt. The transcript must show the realm keyed by
// host and port without the password, and the terminal must echo again afterwards.
TEST_F(HttpAuth, BasicOverTlsPromptsOnceAndTheConfirmedCredentialIsReused) {
  std::unique_ptr<Nginx> nginx = basicNginx();
  AutoPtr<HttpManager> m = manager();
  pty_.queue("u", kPassword);
  AutoPtr<HttpResponseStream> r = get(m.get(), nginx->url("/basic/in.txt", Nginx::kHttps));
  EXPECT_EQ(r->getStatusCode(), 200);
  EXPECT_EQ(readBody(r.get()), "inside");
  EXPECT_EQ(pty_.prompts(), 1);
  const std::string hostPort = "127.0.0.1:" + std::to_string(nginx->port(Nginx::kHttps));
  const std::string shown = pty_.transcript();
  EXPECT_NE(shown.find("HTTP Authentication"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Basic area (" + hostPort + ")"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Host: " + hostPort), std::string::npos) << shown;
  EXPECT_EQ(shown.find(kPassword), std::string::npos) << "the password was echoed: " << shown;
  EXPECT_TRUE(pty_.slaveEchoes());

  // A second request, on a new connection of the same manager, is answered from the cache.
  AutoPtr<HttpResponseStream> again = get(m.get(), nginx->url("/basic/in.txt", Nginx::kHttps));
  EXPECT_EQ(again->getStatusCode(), 200);
  EXPECT_EQ(pty_.prompts(), 1);
}

// With no answer queued, the second request's prompt is cancelled. That explains the three logged
// requests: the first challenge, the retry with the wrong password, and the second request's
// challenge, which gets no follow-up.
TEST_F(HttpAuth, AWrongPasswordFailsAfterOnePromptAndIsNeverWritten) {
  const std::string debug = debugFile();
  std::unique_ptr<Nginx> nginx = basicNginx();
  AutoPtr<HttpManager> m = manager();
  pty_.queue("u", "wrong-Zq7secret");
  const auto failure = failureOf([&] { get(m.get(), nginx->url("/basic/in.txt", Nginx::kHttps)); });
  EXPECT_EQ(failure.first, errAuthFailed);
  EXPECT_NE(failure.second.find("Authorization Failed (401)."), std::string::npos) << failure.second;
  EXPECT_EQ(pty_.prompts(), 1);
  // A cancelled prompt fails the same way, without a second request.
  const auto cancelled = failureOf([&] { get(m.get(), nginx->url("/basic/in.txt", Nginx::kHttps)); });
  EXPECT_NE(cancelled.second.find("Authorization Failed (401)."), std::string::npos) << cancelled.second;
  EXPECT_EQ(pty_.prompts(), 2);
  EXPECT_EQ(nginx->accessLog(3).size(), 3u);
  // Neither the password nor any Authorization header may reach the debug file.
  EXPECT_EQ(readWholeFile(debug).find("Zq7secret"), std::string::npos);
  EXPECT_EQ(readWholeFile(debug).find("Authorization:"), std::string::npos);
}

// After the server's password changes, the cached credential fails once without a prompt. The next
// request prompts again, which shows the refused credential was dropped.
TEST_F(HttpAuth, ARefusedCredentialIsForgottenSoTheNextRequestAsksAgain) {
  std::unique_ptr<Nginx> nginx = basicNginx();
  AutoPtr<HttpManager> m = manager();
  pty_.queue("u", kPassword);
  EXPECT_EQ(get(m.get(), nginx->url("/basic/in.txt", Nginx::kHttps))->getStatusCode(), 200);
  // The password changes on the server: the cached credential is refused once, then forgotten.
  writeWholeFile(path("htpasswd"), "u:{PLAIN}changed\n");
  EXPECT_EQ(failureOf([&] { get(m.get(), nginx->url("/basic/in.txt", Nginx::kHttps)); }).first, errAuthFailed);
  EXPECT_EQ(pty_.prompts(), 1);
  pty_.queue("u", "changed");
  EXPECT_EQ(get(m.get(), nginx->url("/basic/in.txt", Nginx::kHttps))->getStatusCode(), 200);
  EXPECT_EQ(pty_.prompts(), 2);
}

// Over plain http the Basic challenge is refused before any prompt, so the server logs only the
// first unauthenticated request, answered with 401.
TEST_F(HttpAuth, BasicWithoutTlsIsRefusedWithNothingSent) {
  std::unique_ptr<Nginx> nginx = basicNginx();
  AutoPtr<HttpManager> m = manager();
  pty_.queue("u", kPassword);
  const auto failure = failureOf([&] { get(m.get(), nginx->url("/basic/in.txt")); });
  EXPECT_EQ(failure.first, errAuthFailed);
  EXPECT_NE(failure.second.find("Basic authentication needs https!"), std::string::npos) << failure.second;
  EXPECT_EQ(pty_.prompts(), 0);
  const std::vector<std::string> log = nginx->accessLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("|401|-|"), std::string::npos) << log[0];
}

// Digest is answered over plain http. The second request uses a fresh manager with no cached
// credential, so it prompts again, and the error text must not contain the wrong password.
TEST_F(HttpAuth, DigestOfLighttpd) {
  writeWholeFile(www() + "/index.html", "digest body");
  Lighttpd lighttpd(serverDir("lighttpd"), www(), "Digest area", "u", kPassword);
  AutoPtr<HttpManager> m = manager();
  pty_.queue("u", kPassword);
  AutoPtr<HttpResponseStream> r = get(m.get(), lighttpd.url("/index.html"));
  EXPECT_EQ(r->getStatusCode(), 200);
  EXPECT_EQ(readBody(r.get()), "digest body");
  EXPECT_EQ(pty_.prompts(), 1);
  EXPECT_NE(pty_.transcript().find("Digest area (127.0.0.1:" + std::to_string(lighttpd.port()) + ")"),
            std::string::npos);

  AutoPtr<HttpManager> fresh = manager();
  pty_.queue("u", "wrong");
  const auto failure = failureOf([&] { get(fresh.get(), lighttpd.url("/index.html")); });
  EXPECT_EQ(failure.first, errAuthFailed);
  EXPECT_NE(failure.second.find("Authorization Failed (401)."), std::string::npos) << failure.second;
  EXPECT_EQ(failure.second.find("wrong"), std::string::npos) << failure.second;
  EXPECT_EQ(pty_.prompts(), 2);
}

// lighttpd redirects to nginx under "localhost", a different host name. The expected nginx log
// line is how the test shows the credential given to lighttpd was not sent along.
TEST_F(HttpAuth, ADigestCredentialStaysWithTheHostThatAskedAcrossARedirect) {
  writeWholeFile(www() + "/landing.txt", "landed");
  Nginx nginx(pki(), serverDir("nginx"), www());
  // lighttpd checks the credential first, then sends the client to nginx under another name.
  Lighttpd lighttpd(serverDir("lighttpd"), www(), "Digest area", "u", kPassword,
                    "url.redirect = (\"^/go$\" => \"" + nginx.url("/landing.txt", Nginx::kHttp, "localhost") + "\")");
  AutoPtr<HttpManager> m = manager();
  pty_.queue("u", kPassword);
  AutoPtr<HttpResponseStream> r = get(m.get(), lighttpd.url("/go"));
  EXPECT_EQ(r->getStatusCode(), 200);
  EXPECT_EQ(readBody(r.get()), "landed");
  const std::vector<std::string> log = nginx.accessLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("GET /landing.txt HTTP/1.1|200|-|-|"), std::string::npos) << log[0];
}

// nginx redirects to lighttpd, and the prompt must name lighttpd's port, the host that actually
// sent the challenge.
TEST_F(HttpAuth, AChallengeAfterARedirectIsAnsweredWhereItCameFrom) {
  writeWholeFile(www() + "/index.html", "digest body");
  Lighttpd lighttpd(serverDir("lighttpd"), www(), "Digest area", "u", kPassword);
  Nginx nginx(pki(), serverDir("nginx"), www(),
              "    location = /away { return 302 " + lighttpd.url("/index.html") + "; }\n");
  AutoPtr<HttpManager> m = manager();
  pty_.queue("u", kPassword);
  AutoPtr<HttpResponseStream> r = get(m.get(), nginx.url("/away"));
  EXPECT_EQ(r->getStatusCode(), 200);
  EXPECT_EQ(readBody(r.get()), "digest body");
  EXPECT_EQ(pty_.prompts(), 1);
  EXPECT_NE(pty_.transcript().find("Host: 127.0.0.1:" + std::to_string(lighttpd.port())), std::string::npos)
      << pty_.transcript();
  // nginx saw the one request of the client and no credential.
  const std::vector<std::string> log = nginx.accessLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("GET /away HTTP/1.1|302|-|-|"), std::string::npos) << log[0];
}

// Challenges as the provider receives them: the key holds the realm.
TEST_F(HttpAuth, TheRealmOfChallengesAsTheyCome) {
  const std::string longRealm(700, 'r');
  struct Case {
    const char* what;
    std::string challengeLines;
    std::string realm;
  } cases[] = {
      {"a plain realm", "WWW-Authenticate: Digest realm=\"plain\", nonce=\"n\"\r\n", "plain"},
      {"a realm after another quoted parameter", "WWW-Authenticate: Digest nonce=\"n\", REALM=\"later\"\r\n", "later"},
      {"a realm longer than 512 characters", "WWW-Authenticate: Digest realm=\"" + longRealm + "\", nonce=\"n\"\r\n",
       longRealm},
      {"the first of two challenge lines",
       "WWW-Authenticate: Digest realm=\"first\", nonce=\"n\"\r\nWWW-Authenticate: Digest realm=\"second\", "
       "nonce=\"m\"\r\n",
       "first"},
      {"no realm", "WWW-Authenticate: Digest nonce=\"n\"\r\n", ""},
      {"a parameter that only ends in realm", "WWW-Authenticate: Digest myrealm=\"no\", nonce=\"n\"\r\n", ""},
  };
  for (const Case& k : cases) {
    // The server answers every request the same way, so the provider's single recorded key shows
    // it was asked only once.
    ScriptedServer server([&](const ScriptedServer::Request&, size_t, ScriptedServer::Connection& c) {
      c.send(ScriptedServer::answer("401 Unauthorized", k.challengeLines + "X: one-character name\r\n", "no"));
    });
    AutoPtr<HttpManager> m = manager();
    AutoPtr<RecordingProvider> provider(new RecordingProvider);
    const auto failure = failureOf([&] { get(m.get(), server.url("/"), provider.get()); });
    EXPECT_EQ(failure.first, errAuthFailed) << k.what;
    ASSERT_EQ(provider->keys.size(), 1u) << k.what;
    EXPECT_EQ(provider->keys[0], k.realm + " (127.0.0.1:" + std::to_string(server.port()) + ")") << k.what;
    EXPECT_EQ(provider->kinds[0], kCredentialServer) << k.what;
  }
  // A one-character header name is a header like any other.
  ScriptedServer server([](const ScriptedServer::Request&, size_t, ScriptedServer::Connection& c) {
    c.send(ScriptedServer::answer("200 OK", "X: 1\r\nX-Two: a\r\nX-Two: b\r\n", "ok"));
  });
  AutoPtr<HttpManager> m = manager();
  AutoPtr<HttpResponseStream> r = get(m.get(), server.url("/"));
  // Header lookup ignores case: "x" finds the one-character header "X".
  EXPECT_EQ(std::string(r->getHeader(str("x")).c_str()), "1");
  // Two lines of one name are both listed, the later one first.
  std::vector<std::string> two;
  // Headers are read by index from 0 to getHeaderCount() - 1. Asking for the index equal to the
  // count throws errInvalidParam.
  for (uint32_t i = 0; i < r->getHeaderCount(); ++i) {
    const HttpHeaderEntry e = r->getNthHeader(i);
    if (e.name == str("X-Two")) two.push_back(e.value.c_str());
  }
  EXPECT_EQ(two, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(failureOf([&] { r->getNthHeader(r->getHeaderCount()); }).first, errInvalidParam);
}

}  // namespace
