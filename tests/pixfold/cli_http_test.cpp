// The converter with profile URLs: only a URL loads the HTTP library (libcurl and what it needs).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/test_servers.h"
#include "cli_test_util.h"
#include "imaging_fixtures.h"

namespace pixfold_test {
namespace {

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

// Local inputs, a local profile file and a profile of the repository never load libcurl; a profile
// URL does, and is read.
TEST(ProfileUrl, OnlyAUrlLoadsTheHttpLibrary) {
  TempDir dir;
  ASSERT_TRUE(makeScan(dir.path(), "a.png"));
  const std::string profile = "<?xml version=\"1.0\"?>\n<profile xmlns=\"urn:pixfold:djvu/1.0/profile/\" "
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
  orv_test::ScriptedServer server([&](const orv_test::ScriptedServer::Request&, size_t,
                                      orv_test::ScriptedServer::Connection& c) {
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
    EXPECT_GT(pageCount(dir.file("o.djvu")), 0);
  }
}

}  // namespace
}  // namespace pixfold_test
