// libcurl and libcrypto are opened at their first use (the first HTTP manager, the first protected
// text): a program that opens neither never maps libcurl, and one that cannot open a library gets a
// clear error for what needs it alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "failure_of.h"
#include "orv_error.h"
#include "orv_genrandom.h"
#include "orv_http.h"
#include "orv_resourcebroker.h"
#include "orv_test_util.h"
#include "posix/orv_curl_api.h"
#include "posix/orv_libcrypto_api.h"
#include "posix/orv_library_posix.h"
#include "string_test_util.h"

namespace {

using namespace Orvane;
using orv_test::failureOf;
using orv_test::str;

bool mapsLibcurl() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream s;
  s << maps.rdbuf();
  return s.str().find("libcurl.so") != std::string::npos;
}

// Fails the child with a line on standard error.
#define CHILD_CHECK(condition, what)                      \
  if (!(condition)) {                                     \
    std::fprintf(stderr, "failed: %s\n", (what).c_str()); \
    std::exit(1);                                         \
  }

// Run in a fresh run of this program, so that no other test has opened libcurl before.
void missingLibrariesChild() {
  CHILD_CHECK(!mapsLibcurl(), std::string("libcurl is mapped before any HTTP manager"));
  _Orv_Internal_NS_::setLibraryReplacementForTest(_Orv_Internal_NS_::kCurlSoname, "libcurl-missing-for-test.so.4");
  const auto direct = failureOf([] { HttpManager::create(String()); });
  CHILD_CHECK(direct.first == errInitializationFailed, direct.second);
  CHILD_CHECK(direct.second.find("HTTP needs libcurl-missing-for-test.so.4, which cannot be loaded: "
                                 "libcurl-missing-for-test.so.4: cannot open shared object file") != std::string::npos,
              direct.second);
  // Through the broker: HTTP names fail with the reason, local names still open.
  AutoPtr<ResourceBroker> broker = ResourceBroker::getInstance();
  const auto http = failureOf([&] { broker->locateFile(str("http://127.0.0.1:1/p.xml")); });
  CHILD_CHECK(http.first == errOperationFailed, http.second);
  CHILD_CHECK(http.second.find("No HTTP manager! HTTP needs libcurl-missing-for-test.so.4") != std::string::npos,
              http.second);
  {
    orv_test::TempDir dir;
    const std::string local = dir.path() + "/p.xml";
    FILE* f = std::fopen(local.c_str(), "w");
    std::fputs("<profile/>", f);
    std::fclose(f);
    CHILD_CHECK(broker->locateFile(str(local))->getSize() == 10, local);
  }
  CHILD_CHECK(!mapsLibcurl(), std::string("libcurl is mapped after the failed loads"));
  // The real library is opened by the next manager.
  _Orv_Internal_NS_::setLibraryReplacementForTest(nullptr, nullptr);
  const auto real = failureOf([] { HttpManager::create(String()); });
  CHILD_CHECK(real.first == 0, real.second);
  CHILD_CHECK(mapsLibcurl(), std::string("libcurl is not mapped after a manager was made"));

  // Protected texts without libcrypto fail with its name, and work once it can be opened.
  _Orv_Internal_NS_::setLibraryReplacementForTest(_Orv_Internal_NS_::kLibcryptoSoname,
                                                  "libcrypto-missing-for-test.so.3");
  const auto protect = failureOf([] { protectString(str("secret")); });
  CHILD_CHECK(protect.first == errInitializationFailed, protect.second);
  CHILD_CHECK(protect.second.find("Protected texts and client certificates need libcrypto-missing-for-test.so.3, "
                                  "which cannot be loaded") != std::string::npos,
              protect.second);
  _Orv_Internal_NS_::setLibraryReplacementForTest(nullptr, nullptr);
  CHILD_CHECK(unprotectString(protectString(str("secret"))) == str("secret"), std::string("the round trip"));
  std::exit(0);
}

// Marks the run of this test program that is the child.
constexpr char kChildVariable[] = "ORV_LATE_LIBRARY_TEST_CHILD";

TEST(LateLibraries, AMissingLibraryFailsWhatNeedsItWithItsName) {
  if (std::getenv(kChildVariable)) missingLibrariesChild();
  std::string out;
  const int status =
      orv_test::runStatus(std::string(kChildVariable) + "=1 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=LateLibraries.AMissingLibraryFailsWhatNeedsItWithItsName",
                          &out);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
