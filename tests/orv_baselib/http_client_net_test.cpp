// HttpManager, connections, request and response streams against real servers on 127.0.0.1:
// nginx for bodies, TLS and client certificates, the scripted server for exact requests and hostile
// answers, time-outs.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "failure_of.h"
#include "net_test_util.h"
#include "orv_cancel.h"
#include "orv_error.h"
#include "orv_genrandom.h"
#include "orv_http.h"

namespace {

using namespace Orvane;
using namespace orv_test;

class HttpClient : public NetTest {};

TEST_F(HttpClient, BodyOfA200MatchesSha256sumAnd404IsReadable) {
  // Larger than what the transfer buffers before it pauses, so the body is pulled in rounds.
  std::vector<uint8_t> bytes(700 * 1024 + 17);
  generateRandomBytes(bytes.data(), bytes.size());
  writeWholeFile(www() + "/big.bin", std::string(bytes.begin(), bytes.end()));
  Nginx nginx(pki(), serverDir("nginx"), www());
  AutoPtr<HttpManager> m = manager();

  for (size_t piece : {size_t(1000), size_t(1) << 20}) {
    AutoPtr<HttpResponseStream> r = get(m.get(), nginx.url("/big.bin"));
    EXPECT_EQ(r->getStatusCode(), 200);
    EXPECT_EQ(r->getContentLength(), bytes.size());
    EXPECT_EQ(sha256Of(readBody(r.get(), piece)), sha256sumOf(www() + "/big.bin")) << "pieces of " << piece;
    EXPECT_TRUE(r->isEof());
  }

  AutoPtr<HttpResponseStream> missing = get(m.get(), nginx.url("/missing.txt"));
  EXPECT_EQ(missing->getStatusCode(), 404);
  EXPECT_NE(readBody(missing.get()).find("404 Not Found"), std::string::npos);
}

TEST_F(HttpClient, HeaderLookupIgnoresCaseAndReadAllPastTheEndIsEOF) {
  writeWholeFile(www() + "/ten.txt", "0123456789");
  Nginx nginx(pki(), serverDir("nginx"), www());
  AutoPtr<HttpManager> m = manager();

  AutoPtr<HttpResponseStream> r = get(m.get(), nginx.url("/ten.txt"));
  for (const char* name : {"Content-Length", "content-length", "CONTENT-LENGTH"}) {
    EXPECT_EQ(std::string(r->getHeader(str(name)).c_str()), "10") << name;
  }
  const auto absent = failureOf([&] { r->getHeader(str("X-Absent")); });
  EXPECT_EQ(absent.first, errNotFound);
  EXPECT_NE(absent.second.find("\"X-Absent\" not found from HTTP header."), std::string::npos) << absent.second;
  char buffer[32];
  EXPECT_EQ(failureOf([&] { r->readBytes(buffer, sizeof buffer, true); }).first, errEOF);
  EXPECT_TRUE(r->isEof());

  AutoPtr<HttpResponseStream> again = get(m.get(), nginx.url("/ten.txt"));
  EXPECT_EQ(again->readBytes(buffer, sizeof buffer, false), 10u);
  EXPECT_FALSE(again->isEof());
  EXPECT_EQ(again->readBytes(buffer, sizeof buffer, false), 0u);
  EXPECT_TRUE(again->isEof());
}

// The scripted server answers every request with its own request line as the body.
ScriptedServer::Handler echoRequestLine() {
  return [](const ScriptedServer::Request& r, size_t, ScriptedServer::Connection& c) {
    c.send(ScriptedServer::answer("200 OK", "", r.line()));
  };
}

TEST_F(HttpClient, RequestTargetsAsTheServerReadsThem) {
  ScriptedServer echo(echoRequestLine());
  AutoPtr<HttpManager> m = manager();
  AutoPtr<HttpConnection> c = m->createConnection(str("127.0.0.1"), uint16_t(echo.port()));
  const std::string prefix = "http://127.0.0.1:" + std::to_string(echo.port());
  struct Case {
    const char* what;
    const char* path;
    bool encoded;
    const char* target;
  } cases[] = {
      {"a space is escaped", "/a b", false, "/a%20b"},
      {"'%' of a plain path is escaped", "/50%", false, "/50%25"},
      {"a byte order mark and blanks around the path are dropped", "\xEF\xBB\xBF/p ", false, "/p"},
      {"a path without a leading slash gets one", "rel", false, "/rel"},
      {"an encoded path keeps its escapes", "/a%20b", true, "/a%20b"},
      {"an encoded path still escapes a space", "/a%20b c", true, "/a%20b%20c"},
      {"an encoded path escapes bytes above 0x7E and DEL", "/caf\xC3\xA9\x7F", true, "/caf%c3%a9%7f"},
      {"an encoded path escapes control bytes", "/t\tx", true, "/t%09x"},
      {"dot parts are sent as they are", "/a/../b", true, "/a/../b"},
  };
  for (const Case& k : cases) {
    AutoPtr<HttpRequestStream> r = c->createRequestStream(str("GET"), str(k.path), k.encoded, nullptr);
    EXPECT_EQ(std::string(r->getUrl().c_str()), prefix + k.target) << k.what;
    AutoPtr<HttpResponseStream> answer = r->post(nullptr, 0);
    EXPECT_EQ(readBody(answer.get()), std::string("GET ") + k.target + " HTTP/1.1") << k.what;
  }
  // Port 0 is the scheme's port, and the URL has one slash before the target.
  AutoPtr<HttpConnection> plain = m->createConnection(str("example.invalid"), 0);
  AutoPtr<HttpConnection> secure = m->createSecureConnection(str("example.invalid"), 0, 0x1ff);
  EXPECT_EQ(plain->getPort(), 80);
  EXPECT_EQ(secure->getPort(), 443);
  EXPECT_FALSE(plain->isSecure());
  EXPECT_TRUE(secure->isSecure());
  EXPECT_EQ(std::string(plain->createRequestStream(str("GET"), str("/x"), false, nullptr)->getUrl().c_str()),
            "http://example.invalid:80/x");
  EXPECT_EQ(std::string(secure->createRequestStream(str("GET"), str("/x"), false, nullptr)->getUrl().c_str()),
            "https://example.invalid:443/x");
  for (const char* host : {"", "a b", "h/x", "h?x", "u@h", "h\r\nX: y"}) {
    EXPECT_EQ(failureOf([&] { m->createConnection(str(host), 80); }).first, errInvalidParam) << host;
  }
}

TEST_F(HttpClient, HeaderLinesWithLineBreaksAreRefused) {
  ScriptedServer echo([](const ScriptedServer::Request& r, size_t, ScriptedServer::Connection& c) {
    c.send(ScriptedServer::answer("200 OK", "", r.head));
  });
  AutoPtr<HttpManager> m = manager();
  AutoPtr<HttpConnection> c = m->createConnection(str("127.0.0.1"), uint16_t(echo.port()));
  AutoPtr<HttpRequestStream> r = c->createRequestStream(str("POST"), str("/form"), false, nullptr);
  EXPECT_TRUE(r->addHeader(str("X-Kept: 1")));
  EXPECT_TRUE(r->addHeader(str("x-kept: 2")));  // replaces the line of that name
  for (const std::string& bad : {std::string("X-A: 1\r\nX-Injected: 1"), std::string("X-A: 1\nGET /evil HTTP/1.1"),
                                 std::string("X-A: 1\rX-Injected: 1"), std::string("X-A: 1\0X-Injected: 1", 20),
                                 std::string("no colon"), std::string(": no name")}) {
    EXPECT_FALSE(r->addHeader(str(bad))) << bad;
  }
  r->writeBytes("body=", 5);
  AutoPtr<HttpResponseStream> answer = r->post("1", 1);
  const std::string head = readBody(answer.get());
  EXPECT_EQ(head.find("X-Injected"), std::string::npos) << head;
  EXPECT_EQ(head.find("evil"), std::string::npos) << head;
  EXPECT_NE(head.find("x-kept: 2\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-Kept: 1"), std::string::npos) << head;
  // No header that libcurl would add by itself.
  EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
  EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
  EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos) << head;
  const std::vector<ScriptedServer::Request> seen = echo.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].line(), "POST /form HTTP/1.1");
  EXPECT_EQ(seen[0].body, "body=1");
  // One post per request.
  EXPECT_EQ(failureOf([&] { r->post(nullptr, 0); }).first, errOperationFailed);
}

TEST_F(HttpClient, CertificatesOfServersAreChecked) {
  writeWholeFile(www() + "/ok.txt", "ok");
  pki().makeBadServerCertificates();
  Nginx nginx(pki(), serverDir("nginx"), www());
  AutoPtr<HttpManager> trusting = manager();
  AutoPtr<HttpResponseStream> r = get(trusting.get(), nginx.url("/ok.txt", Nginx::kHttps));
  EXPECT_EQ(r->getStatusCode(), 200);
  EXPECT_EQ(readBody(r.get()), "ok");

  HttpManagerOptions systemCa = options();
  systemCa.caFile = String();
  AutoPtr<HttpManager> system = HttpManager::create(String(), systemCa);
  struct Case {
    const char* what;
    HttpManager* manager;
    Nginx::Listener listener;
    const char* text;
  } cases[] = {
      {"a CA the system does not know", system.get(), Nginx::kHttps, "unable to get local issuer certificate"},
      {"a certificate for another name", trusting.get(), Nginx::kHttpsLocalhostOnly, "127.0.0.1"},
      {"an expired certificate", trusting.get(), Nginx::kHttpsExpired, "certificate has expired"},
  };
  for (const Case& k : cases) {
    const auto failure = failureOf([&] { get(k.manager, nginx.url("/ok.txt", k.listener)); });
    EXPECT_EQ(failure.first, errOperationFailed) << k.what;
    EXPECT_NE(failure.second.find("SSL"), std::string::npos) << k.what << ": " << failure.second;
    EXPECT_NE(failure.second.find(k.text), std::string::npos) << k.what << ": " << failure.second;
    EXPECT_NE(failure.second.find("on WinHttpSendRequest"), std::string::npos) << k.what << ": " << failure.second;
  }
  // Only the requests that passed the checks reached nginx.
  EXPECT_EQ(countContaining(nginx.accessLog(1), "GET /ok.txt"), 1u);
}

TEST_F(HttpClient, ClientCertificateWhoseSubjectHoldsTheUserAgent) {
  writeWholeFile(www() + "/ok.txt", "ok");
  Nginx nginx(pki(), serverDir("nginx"), www());
  const std::string agent = getUserAgentString().c_str();
  ASSERT_NE(agent.find(';'), std::string::npos);  // written "\;" in the subject's text form
  const std::string certs = path("certs");
  const std::string others = serverDir("other-certs");
  // Byte order decides: "a-" does not match, "b-" matches but others may read it, "c-" is used.
  pki().clientCertificate("a-other", "someone else", certs, 0600);
  pki().clientCertificate("b-readable", agent, certs, 0644);
  pki().clientCertificate("c-match", agent, certs, 0600);
  pki().clientCertificate("d-other", "nobody", others, 0600);

  AutoPtr<HttpManager> m = manager();
  AutoPtr<HttpResponseStream> r = get(m.get(), nginx.url("/ok.txt", Nginx::kHttpsClientCert));
  EXPECT_EQ(r->getStatusCode(), 200);
  EXPECT_EQ(readBody(r.get()), "ok");

  HttpManagerOptions without = options();
  without.clientCertDirectory = str(others);
  AutoPtr<HttpManager> none = HttpManager::create(String(), without);
  AutoPtr<HttpResponseStream> refused = get(none.get(), nginx.url("/ok.txt", Nginx::kHttpsClientCert));
  EXPECT_EQ(refused->getStatusCode(), 400);
  const std::vector<std::string> log = nginx.accessLog(2);
  EXPECT_EQ(countContaining(log, "|200|"), 1u);
  EXPECT_EQ(countContaining(log, "|400|"), 1u);
  EXPECT_EQ(log.size(), 2u);

  // The readable file alone is never used.
  ASSERT_EQ(unlink((certs + "/c-match.pem").c_str()), 0);
  AutoPtr<HttpManager> onlyReadable = manager();
  EXPECT_EQ(get(onlyReadable.get(), nginx.url("/ok.txt", Nginx::kHttpsClientCert))->getStatusCode(), 400);
}

// Answers that stop: a server that never answers, a body that stops midway, a body cut short by
// a close. Each fails (never as the end of the body) at the 2 s time-out, long before the server
// would give up.
TEST_F(HttpClient, StalledAndCutAnswersFailInsteadOfEnding) {
  constexpr uint32_t kTimeoutMs = 2000;
  // A hang guard of five times the time-out; the stalling server waits longer still.
  constexpr double kHangGuardSeconds = 5 * kTimeoutMs / 1000.0;
  constexpr int kServerStallMs = 30000;
  const std::string half(500, 'h');
  ScriptedServer server([&](const ScriptedServer::Request& r, size_t, ScriptedServer::Connection& c) {
    if (r.line().find("/silent") != std::string::npos) {
      c.stall(kServerStallMs);
    } else if (r.line().find("/stall") != std::string::npos) {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + half);
      c.stall(kServerStallMs);
    } else {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + half);
    }
    c.close();
  });
  AutoPtr<HttpManager> m = manager(kTimeoutMs);
  const auto seconds = [](std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  };

  auto start = std::chrono::steady_clock::now();
  const auto silent = failureOf([&] { get(m.get(), server.url("/silent")); });
  EXPECT_EQ(silent.first, errOperationFailed) << silent.second;
  EXPECT_NE(silent.second.find("Timeout"), std::string::npos) << silent.second;
  EXPECT_LT(seconds(start), kHangGuardSeconds);

  for (const char* path : {"/stall", "/cut"}) {
    for (bool readAll : {false, true}) {
      if (readAll && std::string(path) == "/stall") continue;  // one wait for the time-out is enough
      start = std::chrono::steady_clock::now();
      AutoPtr<HttpResponseStream> r = get(m.get(), server.url(path));
      EXPECT_EQ(r->getStatusCode(), 200);
      std::string got;
      const auto failure = failureOf([&] {
        char buffer[256];
        for (;;) {
          const size_t n = r->readBytes(buffer, sizeof buffer, readAll);
          if (n == 0) break;
          got.append(buffer, n);
        }
      });
      EXPECT_EQ(failure.first, errOperationFailed) << path << ": " << failure.second;
      EXPECT_NE(failure.second.find("HttpResponseStreamImpl::readBytes"), std::string::npos) << failure.second;
      EXPECT_FALSE(r->isEof()) << path;
      // Without the read-all flag the bytes that came arrive before the failure.
      if (!readAll) {
        EXPECT_EQ(got, half) << path;
      }
      EXPECT_LT(seconds(start), kHangGuardSeconds) << path;
    }
  }
}

// A server that trickles: the header block or the body, one piece every 200 ms, for up to 20 s.
ScriptedServer::Handler trickle() {
  return [](const ScriptedServer::Request& r, size_t, ScriptedServer::Connection& c) {
    const bool header = r.line().find("/header") != std::string::npos;
    c.send(header ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    for (int i = 0; i < 100 && c.send(header ? "X-Slow: a\r\n" : "t"); ++i) c.stall(200);
    c.close();
  };
}

double secondsSince(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Reads the body until the end or a failure; the bytes that came, and the failure.
std::pair<int32_t, std::string> readUntilFailure(HttpResponseStream* r, std::string* got) {
  return failureOf([&] {
    char buffer[256];
    while (const size_t n = r->readBytes(buffer, sizeof buffer, false)) got->append(buffer, n);
  });
}

// The answer's deadline holds whatever the server trickles: the header block (post fails) or the
// body (the read fails after the bytes that came), though neither ever stalls.
TEST_F(HttpClient, ATricklingAnswerEndsAtItsDeadline) {
  constexpr uint32_t kDeadlineMs = 1500;
  ScriptedServer server(trickle());
  HttpManagerOptions o = options();
  o.answerTimeoutMs = kDeadlineMs;
  AutoPtr<HttpManager> m = HttpManager::create(String(), o);

  auto start = std::chrono::steady_clock::now();
  const auto header = failureOf([&] { get(m.get(), server.url("/header")); });
  EXPECT_EQ(header.first, errOperationFailed);
  EXPECT_NE(header.second.find("No whole answer within the deadline of 1500 ms"), std::string::npos) << header.second;
  EXPECT_GE(secondsSince(start), kDeadlineMs / 1000.0);
  EXPECT_LT(secondsSince(start), 10.0);  // a hang guard

  start = std::chrono::steady_clock::now();
  AutoPtr<HttpResponseStream> r = get(m.get(), server.url("/body"));
  EXPECT_EQ(r->getStatusCode(), 200);
  std::string got;
  const auto body = readUntilFailure(r.get(), &got);
  EXPECT_EQ(body.first, errOperationFailed);
  EXPECT_NE(body.second.find("No whole answer within the deadline of 1500 ms"), std::string::npos) << body.second;
  EXPECT_NE(body.second.find("HttpResponseStreamImpl::readBytes"), std::string::npos) << body.second;
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(got, std::string(got.size(), 't'));
  EXPECT_FALSE(r->isEof());
  EXPECT_GE(secondsSince(start), kDeadlineMs / 1000.0);
  EXPECT_LT(secondsSince(start), 10.0);
}

// A cancel request ends a wait for the server, in post and in a read, with the request's own
// failure; once it is withdrawn, the manager serves the next request. How soon it ends the wait is
// measured by bench/stop_bench.cpp (HttpCancel).
TEST_F(HttpClient, ACancelRequestEndsAWaitWithTheRequestsOwnFailure) {
  // A hang guard, not a speed bound: a cancel ends the wait within a few milliseconds, and the
  // trickle would go on for 20 s.
  constexpr double kHangGuardSeconds = 5;
  ScriptedServer server(trickle());
  AutoPtr<HttpManager> m = manager(60000);
  for (const char* path : {"/header", "/body"}) {
    SCOPED_TRACE(path);
    auto requested = std::chrono::steady_clock::now();
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      requested = std::chrono::steady_clock::now();
      requestCancel(SIGTERM);
    });
    std::string got;
    const auto failure = failureOf([&] {
      AutoPtr<HttpResponseStream> r = get(m.get(), server.url(path));
      const auto read = readUntilFailure(r.get(), &got);
      if (read.first) ORV_THROW("test", read.first, read.second.c_str());
    });
    stopper.join();
    EXPECT_LT(secondsSince(requested), kHangGuardSeconds);
    EXPECT_EQ(failure.first, errOperationFailed);
    EXPECT_NE(failure.second.find("Cancelled (reason 15)."), std::string::npos) << failure.second;
    clearCancelRequest();
  }
  writeWholeFile(www() + "/after.txt", "after");
  Nginx nginx(pki(), serverDir("nginx"), www());
  AutoPtr<HttpResponseStream> after = get(m.get(), nginx.url("/after.txt"));
  EXPECT_EQ(after->getStatusCode(), 200);
  EXPECT_EQ(readBody(after.get()), "after");
}

// The command-line tool over the client, as a user runs it.
TEST_F(HttpClient, HttpGetTool) {
  writeWholeFile(www() + "/hello.txt", "hello\n");
  writeWholeFile(path("htpasswd"), "u:{PLAIN}Zq7secret\n");
  Nginx nginx(pki(), serverDir("nginx"), www(),
              "    location /basic/ { auth_basic \"area\"; auth_basic_user_file " + path("htpasswd") + "; }\n");
  const std::string tool = ORV_HTTP_GET;
  std::string out;
  EXPECT_EQ(runCapture(tool + " --ca " + shellQuote(pki().ca()) + " " + nginx.url("/hello.txt", Nginx::kHttps), &out),
            0);
  EXPECT_EQ(out, "status 200\nhello\n");
  EXPECT_EQ(runCapture(tool + " " + nginx.url("/nothing"), &out), 0);
  EXPECT_EQ(out.substr(0, 11), "status 404\n");
  // Without the test CA the certificate check fails: the text, and status 1.
  EXPECT_EQ(runStatus(tool + " " + nginx.url("/hello.txt", Nginx::kHttps), &out), 1);
  EXPECT_NE(out.find("unable to get local issuer certificate"), std::string::npos) << out;
  EXPECT_EQ(out.find("status"), std::string::npos) << out;
  // --user answers a Digest challenge without a prompt.
  Lighttpd lighttpd(serverDir("lighttpd"), www(), "Digest area", "u", "Zq7secret");
  EXPECT_EQ(runStatus(tool + " --user u:Zq7secret " + lighttpd.url("/hello.txt") + " </dev/null", &out), 0);
  EXPECT_EQ(out, "status 200\nhello\n");
  EXPECT_EQ(runStatus(tool + " --ca " + shellQuote(pki().ca()) + " --user u:wrong " +
                          nginx.url("/basic/x", Nginx::kHttps),
                      &out),
            1);
  EXPECT_NE(out.find("Authorization Failed (401)."), std::string::npos) << out;
  EXPECT_EQ(out.find("wrong"), std::string::npos) << out;
}

// Redirects: followed up to ten times (a POST becomes a GET where browsers make it one), never
// from https to http; past the limit, or towards http, the redirect itself is the answer.
TEST_F(HttpClient, RedirectsAreFollowedWithinTheirLimits) {
  ScriptedServer chain([](const ScriptedServer::Request& r, size_t, ScriptedServer::Connection& c) {
    const std::string line = r.line();
    const size_t at = line.find("/hop/");
    if (at == std::string::npos) {
      c.send(ScriptedServer::answer("200 OK", "", line + "|" + r.body));
      return;
    }
    const int n = std::stoi(line.substr(at + 5));
    const std::string status = n == 1 ? "303 See Other" : "307 Temporary Redirect";
    const std::string next = n > 1 ? "/hop/" + std::to_string(n - 1) : "/end";
    c.send(ScriptedServer::answer(status, "Location: " + next + "\r\n", "moved"));
  });
  AutoPtr<HttpManager> m = manager();
  AutoPtr<HttpConnection> c = m->createConnection(str("127.0.0.1"), uint16_t(chain.port()));
  // Ten redirects: nine keep the POST (307), the last (303) makes it a GET.
  AutoPtr<HttpRequestStream> ten = c->createRequestStream(str("POST"), str("/hop/10"), true, nullptr);
  AutoPtr<HttpResponseStream> r = ten->post("data", 4);
  EXPECT_EQ(r->getStatusCode(), 200);
  EXPECT_EQ(readBody(r.get()), "GET /end HTTP/1.1|");
  std::vector<ScriptedServer::Request> seen = chain.requests();
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_EQ(seen[9].line(), "POST /hop/1 HTTP/1.1");
  EXPECT_EQ(seen[9].body, "data");
  r = nullptr;
  ten = nullptr;
  // Eleven: the eleventh redirect (from /hop/1) is the answer.
  AutoPtr<HttpResponseStream> eleven = get(m.get(), chain.url("/hop/11"));
  EXPECT_EQ(eleven->getStatusCode(), 303);
  EXPECT_EQ(readBody(eleven.get()), "moved");

  writeWholeFile(www() + "/plain.txt", "plain");
  Nginx nginx(pki(), serverDir("nginx"), www(), "    location = /down { return 302 http://127.0.0.1:" +
                                                    std::to_string(chain.port()) + "/end; }\n");
  const size_t before = chain.requests().size();
  AutoPtr<HttpResponseStream> down = get(m.get(), nginx.url("/down", Nginx::kHttps));
  EXPECT_EQ(down->getStatusCode(), 302);
  EXPECT_EQ(chain.requests().size(), before);
}

}  // namespace
