// The resource broker with HTTP names (nginx), and the fetch_resource tool over it.
#include <gtest/gtest.h>

#include <string>

#include "failure_of.h"
#include "net_test_util.h"
#include "orv_error.h"
#include "orv_resourcebroker.h"

namespace {

using namespace Orvane;
using namespace orv_test;

// Adds nothing to NetTest; the tests get their server tree, certificates and scratch paths from
// it.
class BrokerHttp : public NetTest {};

// An http: name yields a storage at position 0 whose reads give the whole file and whose size
// matches it afterwards.
TEST_F(BrokerHttp, HttpNamesAreReadWholeAndHttpsUsesTheSystemAuthorities) {
  const std::string profile = "<?xml version=\"1.0\"?>\n<profile name=\"remote\"/>\n";
  writeWholeFile(www() + "/profile.xml", profile);
  Nginx nginx(pki(), serverDir("nginx"), www());
  AutoPtr<ResourceBroker> broker = ResourceBroker::getInstance();
  AutoPtr<Storage> s = broker->locateFile(str(nginx.url("/profile.xml")));
  EXPECT_EQ(s->getPos(), 0u);
  EXPECT_EQ(readBody(s.get(), 7), profile);
  EXPECT_EQ(s->getSize(), profile.size());
  // The broker's manager trusts only the system's authorities.
  const auto tls = failureOf([&] {
    // The test server's certificate comes from pki()'s own authority, which is not among the
    // system's, so opening and the first read are both inside failureOf. Verification fails there
    // with errOperationFailed and the TLS library's reason.
    AutoPtr<Storage> secure = broker->locateFile(str(nginx.url("/profile.xml", Nginx::kHttps)));
    char c;
    secure->readBytes(&c, 1, false);
  });
  EXPECT_EQ(tls.first, errOperationFailed);
  EXPECT_NE(tls.second.find("unable to get local issuer certificate"), std::string::npos) << tls.second;
}

TEST_F(BrokerHttp, FetchResourceTool) {
  // One MiB of bytes taken from a multiplicative hash of each index, so a block placed at the
  // wrong offset changes the SHA-256.
  const size_t kSize = 1 << 20;
  std::string bytes(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) bytes[i] = char((i * 2654435761u) >> 13);
  writeWholeFile(www() + "/data.bin", bytes);
  Nginx nginx(pki(), serverDir("nginx"), www());
  const std::string tool = ORV_FETCH_RESOURCE;
  const std::string out = path("out.bin");
  const std::string source = sha256sumOf(www() + "/data.bin");
  std::string said;
  // Three runs: HTTPS with the test authority plus block and shuffle options, plain HTTP with a
  // shuffle, and a file: URL. Each output must hash like the source and is removed, so the next
  // run cannot pass on a leftover file.
  for (const std::string& args : {"--ca " + shellQuote(pki().ca()) + " --block 5000 --shuffle 7 " +
                                      nginx.url("/data.bin", Nginx::kHttps),
                                  "--shuffle 9 " + nginx.url("/data.bin"), "file://" + www() + "/data.bin"}) {
    ASSERT_EQ(runStatus(tool + " " + args + " " + shellQuote(out), &said), 0) << args << ": " << said;
    EXPECT_EQ(sha256sumOf(out), source) << args;
    ASSERT_EQ(unlink(out.c_str()), 0);
  }
  // Every request of the blocks of 8192 bytes is aligned to them.
  for (const std::string& line : nginx.accessLog()) {
    // Only access-log lines for GET /data.bin that carry a "|bytes=" field are checked. The number
    // after the seven characters of that marker must be a multiple of 8192.
    const size_t at = line.find("|bytes=");
    if (at == std::string::npos || line.find("GET /data.bin") == std::string::npos) continue;
    EXPECT_EQ(std::stoull(line.substr(at + 7)) % 8192, 0u) << line;
  }
  // A failure: its text, status 1, no output.
  EXPECT_EQ(runStatus(tool + " " + nginx.url("/missing.bin") + " " + shellQuote(out), &said), 1);
  // A 404 makes the tool exit with status 1, print the HTTP status, and leave no output file
  // behind.
  EXPECT_NE(said.find("HTTP Status=404"), std::string::npos) << said;
  EXPECT_FALSE(access(out.c_str(), F_OK) == 0);
}

}  // namespace
