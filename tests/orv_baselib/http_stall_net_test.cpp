// The stall watch of the HTTP client counts every byte that moves, header lines included: a header
// block that comes slowly is no stall, one that stops is.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "failure_of.h"
#include "net_test_util.h"
#include "orv_error.h"
#include "orv_http.h"

namespace {

using namespace Orvane;
using namespace orv_test;

class HttpStall : public NetTest {};

TEST_F(HttpStall, HeaderLinesThatKeepComingAreNoStall) {
  constexpr uint32_t kStallMs = 1000;
  // "/slow": a header line every 200 ms (a fifth of the watch) for 1.6 s, then the body; "/stop": two
  // header lines, then nothing for 2.5 s.
  ScriptedServer server([](const ScriptedServer::Request& r, size_t, ScriptedServer::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\n");
    if (r.line().find("/slow") != std::string::npos) {
      for (int i = 0; i < 8 && c.send("X-Slow: " + std::to_string(i) + "\r\n"); ++i) c.stall(200);
      c.send("Content-Length: 5\r\n\r\nhello");
    } else {
      c.send("X-Slow: 0\r\n");
      c.stall(2500);
    }
    c.close();
  });
  AutoPtr<HttpManager> m = manager(kStallMs);
  const auto seconds = [](std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  };

  auto start = std::chrono::steady_clock::now();
  AutoPtr<HttpResponseStream> slow = get(m.get(), server.url("/slow"));
  EXPECT_EQ(slow->getStatusCode(), 200);
  EXPECT_EQ(readBody(slow.get()), "hello");
  EXPECT_GT(seconds(start), kStallMs / 1000.0);  // longer than the watch
  EXPECT_LT(seconds(start), 15.0);  // a hang guard

  start = std::chrono::steady_clock::now();
  const auto stopped = failureOf([&] { get(m.get(), server.url("/stop")); });
  EXPECT_EQ(stopped.first, errOperationFailed) << stopped.second;
  EXPECT_NE(stopped.second.find("No data moved for 1000 ms"), std::string::npos) << stopped.second;
  EXPECT_LT(seconds(start), 15.0);  // a hang guard
}

}  // namespace
