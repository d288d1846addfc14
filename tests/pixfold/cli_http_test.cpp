// The converter with profile URLs: an answer larger than a profile file is refused from its header,
// and only a URL loads the HTTP stack (libcurl, libcrypto and what they need).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_http_util.h"
#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

constexpr uint64_t kMiB = 1 << 20;

// A profile answer of 2 GiB ends the run from its header, having taken under 1 MiB of the body; an
// answer without a length ends it once it passes the limit of a profile file, which the line names.
TEST(ProfileUrl, AnAnswerLargerThanAProfileFileEndsTheRun) {
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  const struct {
    const char* what;
    std::string head;
    uint64_t bodyBytes;
    const char* reason;
    uint64_t mostSent;  // of the body, by the server
  } cases[] = {
      {"a Content-Length of 2 GiB", "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", uint64_t(2) << 30,
       "holds 2147483648 bytes, more than the limit of 16777216 bytes!", kMiB},
      {"no Content-Length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 20 * kMiB,
       "An answer without Content-Length passes 16777216 bytes, the limit of its reader!", 20 * kMiB},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::atomic<uint64_t> sent{0};
    orv_test::ScriptedServer server(piecewiseAnswer(k.head, k.bodyBytes, 64 << 10, 0, &sent));
    const std::string url = server.url("/x");
    const RunResult r = runPixfold(dir.path(), {"-profxml", url, "a.png", "o.djvu"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(errorLineCount(r.out), 1) << r.out;
    EXPECT_NE(r.out.find(url + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(k.reason), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Processing:"), std::string::npos) << r.out;
    EXPECT_LT(sent.load(), k.mostSent);
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"a.png"}));
  }
}

// Sets an environment variable for the scope (the runs inherit it).
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedVariable() { unsetenv(name_); }

 private:
  const char* name_;
};

// What the dynamic loader reported of a run of pixfold in `folder` (LD_DEBUG=libs): the libraries
// it loaded. The report's file is removed.
std::string loaderReport(const std::string& folder, const std::vector<std::string>& args, int* exitCode) {
  {
    ScopedVariable debug("LD_DEBUG", "libs");
    ScopedVariable output("LD_DEBUG_OUTPUT", folder + "/ld");  // the loader adds ".<pid>"
    *exitCode = runPixfold(folder, args).exitCode;
  }
  std::string report;
  for (const std::string& name : listFolder(folder)) {
    if (name.rfind("ld.", 0) != 0) continue;
    const std::vector<uint8_t> bytes = readFile(folder + "/" + name);
    report.append(bytes.begin(), bytes.end());
    unlink((folder + "/" + name).c_str());
  }
  EXPECT_NE(report.find("calling init: "), std::string::npos) << "no report of the dynamic loader";
  return report;
}

// Local inputs, a local profile file and a profile of the repository never load libcurl or
// libcrypto; a profile URL does, and is read.
TEST(ProfileUrl, OnlyAUrlLoadsTheHttpLibrary) {
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  const std::string profile =
      "<?xml version=\"1.0\"?>\n<profile xmlns=\"urn:pixfold:djvu/1.0/profile/\" "
      "name=\"p\" encode-mode=\"bitonal\"/>\n";
  {
    FILE* f = fopen(dir.file("p.xml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(profile.c_str(), f);
    fclose(f);
  }
  const std::string shared = dir.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_TRUE(run("cp " + quote(dir.file("p.xml")) + " " + quote(shared + "/defaults.dprepo")));
  ScopedVariable sharedFolder("ORV_SHARED_DATA_DIR", shared);
  orv_test::ScriptedServer server(
      [&](const orv_test::ScriptedServer::Request&, size_t, orv_test::ScriptedServer::Connection& c) {
        c.send(orv_test::ScriptedServer::answer("200 OK", "", profile));
      });
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool http;
  } runs[] = {
      {"local input", {"a.png", "o.djvu"}, false},
      {"a local profile file", {"-profxml", "p.xml", "a.png", "o.djvu"}, false},
      {"a file: URL", {"-profxml", "file://" + dir.file("p.xml"), "a.png", "o.djvu"}, false},
      {"a profile of the repository", {"-profile", "p", "a.png", "o.djvu"}, false},
      {"a profile URL", {"-profxml", server.url("/p.xml"), "a.png", "o.djvu"}, true},
  };
  for (const auto& k : runs) {
    SCOPED_TRACE(k.what);
    int exitCode = -1;
    const std::string report = loaderReport(dir.path(), k.args, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(report.find("libcurl.so") != std::string::npos, k.http) << report;
    EXPECT_EQ(report.find("libgnutls") != std::string::npos, k.http) << report;
    EXPECT_EQ(report.find("libcrypto.so") != std::string::npos, k.http) << report;
    EXPECT_GT(pageCount(dir.file("o.djvu")), 0);
  }
}

}  // namespace
}  // namespace pixfold_test
