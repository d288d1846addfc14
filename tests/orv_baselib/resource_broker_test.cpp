// The resource broker with local names: paths, file: URLs, refused and missing names, and a broker
// whose HTTP start-up failed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "failure_of.h"
#include "orv_diskstorage.h"
#include "orv_error.h"
#include "orv_http.h"
#include "orv_resourcebroker.h"
#include "orv_test_util.h"
#include "string_test_util.h"

namespace {

using namespace Orvane;
using orv_test::failureOf;
using orv_test::str;

// Returns the inode behind a DiskStorage's descriptor. If the storage is not a DiskStorage or
// fstat fails, the expectation fails and the zeroed stat gives 0, which cannot equal the fixture's
// inode.
ino_t inodeOf(Storage* s) {
  auto* disk = dynamic_cast<DiskStorage*>(s);
  struct stat st = {};
  EXPECT_TRUE(disk && fstat(disk->getHandle(), &st) == 0);
  return st.st_ino;
}

// Reads the storage once from position 0 into a buffer of its reported size, then trims the string
// to the count that readBytes returned.
std::string contentOf(Storage* s) {
  std::string out(size_t(s->getSize()), '\0');
  EXPECT_EQ(s->getPos(), 0u);
  out.resize(s->readBytes(out.data(), out.size(), false));
  return out;
}

class Broker : public ::testing::Test {
 protected:
  // The file name contains a blank so that the file: forms below must decode "%20". The
  // constructor records the file's inode as the identity that every opened name has to match.
  Broker() {
    const std::string file = dir_.path() + "/a b.xml";
    FILE* f = fopen(file.c_str(), "w");
    fputs("<profile/>", f);
    fclose(f);
    struct stat st;
    stat(file.c_str(), &st);
    inode_ = st.st_ino;
  }
  orv_test::TempDir dir_;
  ino_t inode_ = 0;
};

// getInstance hands out the same broker each time.
TEST_F(Broker, EveryFormOfALocalNameOpensTheSameFile) {
  AutoPtr<ResourceBroker> broker = ResourceBroker::getInstance();
  EXPECT_EQ(broker.get(), ResourceBroker::getInstance().get());
  const std::string abs = dir_.path() + "/a b.xml";
  std::string encoded = abs;
  encoded.replace(encoded.find(' '), 1, "%20");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Relative names are resolved against the working directory, so the test moves into the scratch
  // folder and changes back at the end.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  for (const std::string& name : {std::string("a b.xml"), std::string("./sub/../a b.xml"), abs, "file://" + abs,
                                  "file://localhost" + abs, "file://" + encoded}) {
    // There is no "sub" folder, and a path with "sub/.." cannot be resolved by the system when
    // "sub" is missing. "./sub/../a b.xml" therefore opens only because the broker folds the name
    // itself. The file: forms accept an empty host, "localhost" and percent-encoding.
    AutoPtr<Storage> s = broker->locateFile(str(name));
    EXPECT_EQ(inodeOf(s.get()), inode_) << name;
    EXPECT_EQ(contentOf(s.get()), "<profile/>") << name;
    // Opened for reading only.
    EXPECT_NE(failureOf([&] { s->writeBytes("x", 1); }).first, 0) << name;
  }
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(Broker, RefusedAndMissingNames) {
  AutoPtr<ResourceBroker> broker = ResourceBroker::getInstance();
  const struct {
    std::string name;
    int32_t code;
    const char* text;
  } cases[] = {
      {"HTTP://127.0.0.1/a.xml", errInvalidParam, "Unknown resource protocol!"},
      {"ftp://127.0.0.1/a.xml", errInvalidParam, "Unknown resource protocol!"},
      {"dir/x://y", errInvalidParam, "Unknown resource protocol!"},
      {dir_.path() + "/missing.xml", errNotFound, nullptr},
      {"missing-relative.xml", errNotFound, nullptr},
      {"file://otherhost/etc/hostname", errNotFound, nullptr},
      {"file://" + dir_.path() + "/a%00b.xml", errNotFound, nullptr},
      {"file://" + dir_.path() + "%2fa b.xml", errNotFound, nullptr},
  };
  for (const auto& k : cases) {
    const auto failure = failureOf([&] { broker->locateFile(str(k.name)); });
    EXPECT_EQ(failure.first, k.code) << k.name << ": " << failure.second;
    if (k.text) {
      EXPECT_NE(failure.second.find(k.text), std::string::npos) << k.name << ": " << failure.second;
    }
  }
}

// Global so that the captureless factory lambda can count how often the broker calls it.
int gManagerStarts = 0;

// The HTTP manager is made at the first HTTP name and never for a local one; when it cannot start,
// local names still open and every HTTP name fails with the reason, without a second try.
TEST_F(Broker, WithoutAnHttpManagerLocalNamesStillOpen) {
  gManagerStarts = 0;
  // A factory that always throws stands in for an HTTP start-up that fails.
  AutoPtr<ResourceBroker> broker = _Orv_Internal_NS_::createResourceBroker([]() -> AutoPtr<HttpManager> {
    ++gManagerStarts;
    ORV_THROW("test", errOperationFailed, "HTTP start-up failed");
  });
  AutoPtr<Storage> s = broker->locateFile(str(dir_.path() + "/a b.xml"));
  EXPECT_EQ(contentOf(s.get()), "<profile/>");
  EXPECT_EQ(gManagerStarts, 0);
  // Both schemes fail with the factory's reason appended. The count is still 1 after two names, so
  // the failure is kept and the factory is not called again.
  for (const char* name : {"http://127.0.0.1:1/a.xml", "https://127.0.0.1:1/a.xml"}) {
    const auto http = failureOf([&] { broker->locateFile(str(name)); });
    EXPECT_EQ(http.first, errOperationFailed);
    EXPECT_NE(http.second.find("No HTTP manager! HTTP start-up failed"), std::string::npos) << http.second;
  }
  EXPECT_EQ(gManagerStarts, 1);
  // A percent-encoded file: URL still opens after the HTTP failures.
  s = broker->locateFile(str("file://" + dir_.path() + "/a%20b.xml"));
  EXPECT_EQ(contentOf(s.get()), "<profile/>");
}

}  // namespace
