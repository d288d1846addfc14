// WMI queries: on this machine against uname, hostname, getconf, date and sh; on fake roots for
// the query subset, the row walk, missing values and the os-release quoting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_oracle.h"
#include "failure_of.h"
#include "orv_test_util.h"
#include "orv_wmi.h"

using namespace Orvane;

namespace {

// The text every refused query's error message must contain; it is searched for as a substring, so
// the message may carry more around it.
const char kExecQueryFailed[] = "IWbemServices::ExecQuery failed!";

// A file of a fake root; a null content makes a directory of that name.
struct FakeFile {
  // Relative to the root and without a leading slash, since an absolute path would make the /
  // operator in makeRoot discard the root.
  const char* path;
  const char* content;
};

// Builds the tree under root in list order; parents are created as needed, and an existing file is
// overwritten, which the os-release test relies on when it rewrites the same path on each pass.
void makeRoot(const std::string& root, const std::vector<FakeFile>& files) {
  for (const FakeFile& f : files) {
    const std::filesystem::path path = std::filesystem::path(root) / f.path;
    if (!f.content) {
      std::filesystem::create_directories(path);
      continue;
    }
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next entry or any query reads it; binary mode keeps the \n line ends exactly as given.
    std::ofstream(path, std::ios::binary) << f.content;
  }
}

// Two processor packages whose processors interleave, memory and boot time, os-release only under
// /usr/lib, no DMI folder.
const std::vector<FakeFile> kTwoPackages = {
    {"proc/cpuinfo",
     "processor\t: 0\nvendor_id\t: GenuineFake\nmodel name\t: Fake CPU A @ 2.00GHz\nphysical id\t: 0\ncpu cores\t: 2\n\n"
     "processor\t: 1\nvendor_id\t: OtherFake\nmodel name\t: Fake CPU B\nphysical id\t: 1\ncpu cores\t: 3\n\n"
     "processor\t: 2\nvendor_id\t: GenuineFake\nmodel name\t: Fake CPU A @ 2.00GHz\nphysical id\t: 0\ncpu cores\t: 2\n\n"
     "processor\t: 3\nvendor_id\t: OtherFake\nmodel name\t: Fake CPU B\nphysical id\t: 1\ncpu cores\t: 3\n\n"
     "processor\t: 4\nvendor_id\t: OtherFake\nmodel name\t: Fake CPU B\nphysical id\t: 1\ncpu cores\t: 3\n\n"},
    {"proc/meminfo", "MemTotal:       16318464 kB\nMemFree:          123456 kB\nMemAvailable:    8000000 kB\n"},
    {"proc/stat", "cpu  1 2 3 4\nintr 1 2 3\nbtime 1700000000\nprocesses 42\n"},
    {"proc/sys/kernel/osrelease", "6.1.0-fake-amd64\n"},
    {"proc/sys/kernel/hostname", " fakehost \n"},
    {"usr/lib/os-release", "# a comment\nNAME=Fake\nPRETTY_NAME=\"Fake \\\"Linux\\\" 1\\\\2 it's \\$HOME\"\n"},
};
const char kTwoPackagesCaption[] = "Fake \"Linux\" 1\\2 it's $HOME";

// Processors without a physical id, /etc/os-release beside /usr/lib's, a DMI folder whose
// sys_vendor is a directory; no meminfo, stat or hostname.
const std::vector<FakeFile> kOnePackage = {
    {"proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 50.00\nmodel name\t: ARMv8 Fake\n\nprocessor\t: 1\nmodel name\t: ARMv8 Fake\n"},
    {"proc/sys/kernel/osrelease", "6.1.0-arm64\n"},
    {"etc/os-release", "PRETTY_NAME=First\nPRETTY_NAME=Etc\\ Name\n"},
    {"usr/lib/os-release", "PRETTY_NAME=Usr\n"},
    {"sys/class/dmi/id/sys_vendor", nullptr},
    {"sys/class/dmi/id/product_name", "Fake Model\n"},
};

// Runs the query and gives each row as its named values joined by tabs, one line per row.
std::string rowsOf(const std::string& query, const std::string& root, const std::vector<const char*>& names) {
  // Any failure of the query is thrown out of this function; the failing cases catch it with
  // failureOf.
  AutoPtr<WmiQuery> q = _Orv_Internal_NS_::createWmiQueryBelow(String(Utf8Str(query.c_str())), String(root.c_str()));
  std::string rows;
  // Each row's values are read only after next confirmed the row. With an empty names list each
  // row still adds a bare line break, which the machine test uses to count rows.
  while (q->next()) {
    for (size_t i = 0; i < names.size(); ++i) {
      // A name the row lacks reads as an empty string, so every line holds names.size() - 1 tabs.
      rows += (i ? "\t" : "") + std::string(q->getProperty(String(names[i])).c_str());
    }
    rows += "\n";
  }
  return rows;
}

TEST(WmiQuery, AnswersTheSubsetOnAFakeRoot) {
  // LastBootUpTime is rendered in local time with its offset, so the fake btime 1700000000 gives
  // the expected value with +000 only under UTC.
  orv_test::ScopedTimeZone utc("UTC0");
  orv_test::TempDir dir;
  const std::string two = dir.path() + "/two", one = dir.path() + "/one";
  makeRoot(two, kTwoPackages);
  makeRoot(one, kOnePackage);
  const std::string where = "SELECT DeviceID FROM Win32_Processor WHERE ";
  const std::string caption = "SELECT Caption FROM Win32_OperatingSystem WHERE Caption = ";
  struct Case {
    const char* what;
    // Refers to two or one, which outlive the loop below.
    const std::string& root;
    std::string query;
    std::vector<const char*> names;
    const char* rows;  // null: the query fails with the ExecQuery text
  };
  // Worked values for two: package 0 holds processors 0 and 2, so two logical processors and cpu
  // cores 2; package 1 holds 1, 3 and 4, so three. The computer's 5 logical processors counts
  // every processor entry, its TotalPhysicalMemory 16710107136 is MemTotal 16318464 kB times 1024,
  // and FreePhysicalMemory takes MemAvailable, 8000000, not MemFree. For one, the missing
  // vendor_id and cpu cores give an empty Manufacturer and NumberOfCores.
  const Case cases[] = {
      {"two physical ids give two rows, in the order they first appear", two, "SELECT * FROM Win32_Processor",
       {"DeviceID", "Name", "Manufacturer", "NumberOfCores", "NumberOfLogicalProcessors"},
       "CPU0\tFake CPU A @ 2.00GHz\tGenuineFake\t2\t2\nCPU1\tFake CPU B\tOtherFake\t3\t3\n"},
      {"processors without a physical id are one package", one, "SELECT * FROM Win32_Processor",
       {"DeviceID", "Name", "Manufacturer", "NumberOfCores", "NumberOfLogicalProcessors"}, "CPU0\tARMv8 Fake\t\t\t2\n"},
      {"a text compares ignoring ASCII case", two, where + "Manufacturer = 'otherfake'", {"DeviceID"}, "CPU1\n"},
      {"a number compares by value", two, where + "NumberOfCores = 003", {"DeviceID"}, "CPU1\n"},
      {"a number never equals a text", two, where + "Name = 2", {"DeviceID"}, ""},
      {"AND of two matching conditions", two, where + "Manufacturer = \"GenuineFake\" AND NumberOfLogicalProcessors = 2",
       {"DeviceID"}, "CPU0\n"},
      {"AND with one condition not matching", two, where + "Manufacturer = 'GenuineFake' AND NumberOfCores = 3",
       {"DeviceID"}, ""},
      {"keywords, class and names in any case", two,
       "sElEcT deviceid, NAME fRoM win32_PROCESSOR wHeRe DEVICEID = 'cpu1' and numberofcores=3", {"DeviceId", "name"},
       "CPU1\tFake CPU B\n"},
      {"a double-quoted literal with escapes", two, caption + "\"Fake \\\"Linux\\\" 1\\\\2 it's $HOME\"", {"Caption"},
       "Fake \"Linux\" 1\\2 it's $HOME\n"},
      {"a single-quoted literal with escapes", two, caption + "'Fake \"Linux\" 1\\\\2 it\\'s $HOME'", {"Caption"},
       "Fake \"Linux\" 1\\2 it's $HOME\n"},
      {"a literal made by quote matches its text", two, caption + WmiQuery::quote(String(Utf8Str(kTwoPackagesCaption))).c_str(),
       {"Caption"}, "Fake \"Linux\" 1\\2 it's $HOME\n"},
      {"a literal made by quote from an attempt to widen the WHERE matches nothing", two,
       "SELECT Name FROM Win32_ComputerSystem WHERE Name = " +
           std::string(WmiQuery::quote(String(Utf8Str("x' OR 'a'='a"))).c_str()),
       {"Name"}, ""},
      {"the system's values, os-release from /usr/lib", two, "SELECT * FROM Win32_OperatingSystem",
       {"Caption", "Version", "CSName", "TotalVisibleMemorySize", "FreePhysicalMemory", "LastBootUpTime"},
       "Fake \"Linux\" 1\\2 it's $HOME\t6.1.0-fake-amd64\tfakehost\t16318464\t8000000\t20231114221320.000000+000\n"},
      {"/etc/os-release before /usr/lib's, its last assignment; no meminfo, stat or hostname", one,
       "SELECT * FROM Win32_OperatingSystem",
       {"Caption", "Version", "CSName", "TotalVisibleMemorySize", "FreePhysicalMemory", "LastBootUpTime"},
       "Etc Name\t6.1.0-arm64\t\t\t\t\n"},
      {"the computer without a DMI folder", two, "SELECT * FROM Win32_ComputerSystem",
       {"Name", "Manufacturer", "Model", "NumberOfLogicalProcessors", "TotalPhysicalMemory"},
       "fakehost\t\t\t5\t16710107136\n"},
      {"a directory in place of a DMI file", one, "SELECT * FROM Win32_ComputerSystem",
       {"Name", "Manufacturer", "Model", "NumberOfLogicalProcessors", "TotalPhysicalMemory"}, "\t\tFake Model\t2\t\n"},
      {"a name not selected, or not in the class, reads as empty", two, "SELECT Name FROM Win32_ComputerSystem",
       {"Name", "Model", "SerialNumber"}, "fakehost\t\t\n"},
      {"an unknown class", two, "SELECT * FROM Win32_BIOS", {}, nullptr},
      {"an unknown selected name", two, "SELECT DeviceID, SerialNumber FROM Win32_Processor", {}, nullptr},
      {"an unknown WHERE name", two, where + "ProcessorId = 'x'", {}, nullptr},
      {"SELECT alone", two, "SELECT", {}, nullptr},
      {"an empty query", two, "", {}, nullptr},
      {"a trailing OR", two, where + "DeviceID = 'CPU0' OR", {}, nullptr},
      {"OR between conditions", two, where + "DeviceID = 'CPU0' OR DeviceID = 'CPU1'", {}, nullptr},
      {"a literal left open", two, where + "DeviceID = 'CPU0", {}, nullptr},
      {"an escape other than \\\\, \\' and \\\"", two, where + "DeviceID = 'CPU\\0'", {}, nullptr},
      {"a name compared with a name", two, where + "DeviceID = Name", {}, nullptr},
  };
  for (const Case& c : cases) {
    // Names the failing case and its query in any failure below.
    SCOPED_TRACE(std::string(c.what) + ": " + c.query);
    if (c.rows) {
      EXPECT_EQ(rowsOf(c.query, c.root, c.names), c.rows);
    } else {
      // failureOf runs the lambda and hands back the thrown error's code and message; the rows are
      // unused here.
      const auto [code, message] = orv_test::failureOf([&] { rowsOf(c.query, c.root, c.names); });
      // Every refused query, whatever its reason, surfaces with errInitializationFailed.
      EXPECT_EQ(code, errInitializationFailed);
      EXPECT_NE(message.find(kExecQueryFailed), std::string::npos) << message;
    }
  }
}

TEST(WmiQuery, WalksRowsAndRefusesToReadPastThem) {
  orv_test::TempDir dir;
  makeRoot(dir.path(), kTwoPackages);
  const String root(dir.path().c_str());
  const String deviceId(Utf8Str("DeviceID"));
  // Checks that reading a value from a query with no current row fails with errOperationFailed and
  // the no-more-entry text.
  auto noMoreEntry = [](WmiQuery* q, const String& name) {
    const auto [code, message] = orv_test::failureOf([&] { q->getProperty(name); });
    EXPECT_EQ(code, errOperationFailed);
    EXPECT_NE(message.find("No more entry!"), std::string::npos) << message;
  };

  // getProperty before any next reads the first row; next then moves on to the second.
  AutoPtr<WmiQuery> q = _Orv_Internal_NS_::createWmiQueryBelow(String(Utf8Str("SELECT * FROM Win32_Processor")), root);
  EXPECT_STREQ(q->getProperty(deviceId).c_str(), "CPU0");
  // A second read of the same name does not advance; only next moves to another row.
  EXPECT_STREQ(q->getProperty(deviceId).c_str(), "CPU0");
  ASSERT_TRUE(q->next());
  EXPECT_STREQ(q->getProperty(deviceId).c_str(), "CPU1");
  // Two physical ids give exactly two rows, so next reports the end after the second.
  EXPECT_FALSE(q->next());
  noMoreEntry(q.get(), deviceId);
  // next stays false once past the end; it neither wraps nor throws.
  EXPECT_FALSE(q->next());

  // A WHERE that matches no processor gives a query with no rows at all, so even the first read
  // has nothing to read.
  AutoPtr<WmiQuery> none = _Orv_Internal_NS_::createWmiQueryBelow(
      String(Utf8Str("SELECT * FROM Win32_Processor WHERE DeviceID = 'CPU9'")), root);
  noMoreEntry(none.get(), deviceId);
  EXPECT_FALSE(none->next());
  // With no row, an unknown name fails with the same no-more-entry error, so the missing row is
  // reported before the name is looked up.
  noMoreEntry(none.get(), String(Utf8Str("NoSuchName")));
}

TEST(WmiQuery, UndoesOsReleaseQuotingAsTheShellDoes) {
  orv_test::TempDir dir;
  // The only os-release in this root, so it is the file the Caption comes from.
  const std::string file = dir.path() + "/usr/lib/os-release";
  const char* const assignments[] = {
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"",
      "PRETTY_NAME='Single \"quoted\" \\ text'",
      "PRETTY_NAME=\"Escapes \\$ \\` \\\" \\\\ and a kept \\n\"",
      "PRETTY_NAME=Bare\\ word\\'s",
      "  PRETTY_NAME=\"Indented\" # and a comment",
      "PRETTY_NAME=",
  };
  for (const char* assignment : assignments) {
    SCOPED_TRACE(assignment);
    makeRoot(dir.path(), {{"usr/lib/os-release", assignment}});
    // The path goes in as $1 so the sourced file needs no quoting of its own; the shell undoes
    // quotes and escapes by its own rules, e.g. the empty assignment prints just "." and must read
    // as an empty Caption.
    const std::string shell = orv_test::runCommand("sh -c '. \"$1\"; printf \"%s.\" \"$PRETTY_NAME\"' sh " +
                                                   orv_test::shellQuote(file));
    // The shell printed the value and a dot, so trailing blanks would show.
    ASSERT_FALSE(shell.empty());
    // Drops the shell's trailing dot and adds the row's line break that rowsOf writes.
    EXPECT_EQ(rowsOf("SELECT Caption FROM Win32_OperatingSystem", dir.path(), {"Caption"}),
              shell.substr(0, shell.size() - 1) + "\n");
  }
}

// The machine itself against the tools that read the same sources.
TEST(WmiQuery, MatchesTheMachine) {
  // WmiQuery::create reads the running system; value gives the first row's value of one name.
  const auto value = [](const char* query, const char* name) {
    AutoPtr<WmiQuery> q = WmiQuery::create(String(Utf8Str(query)));
    return std::string(q->getProperty(String(Utf8Str(name))).c_str());
  };
  // uname -r reports the kernel release that Version must match.
  EXPECT_EQ(value("SELECT Version FROM Win32_OperatingSystem", "Version"), orv_test::runCommand("uname -r"));
  const std::string host = orv_test::runCommand("hostname");
  EXPECT_EQ(value("SELECT CSName FROM Win32_OperatingSystem", "CSName"), host);
  // CSName and the computer's Name must both equal the host name.
  EXPECT_EQ(value("SELECT Name FROM Win32_ComputerSystem", "Name"), host);
  // The real /etc/os-release is sourced by the shell, under the same quoting rules the previous
  // test checked.
  EXPECT_EQ(value("SELECT Caption FROM Win32_OperatingSystem", "Caption"),
            orv_test::runCommand("sh -c '. /etc/os-release; printf %s \"$PRETTY_NAME\"'"));
  EXPECT_EQ(value("SELECT TotalVisibleMemorySize FROM Win32_OperatingSystem", "TotalVisibleMemorySize"),
            orv_test::runCommand("awk '/^MemTotal:/ { print $2 }' /proc/meminfo"));
  // getconf counts the online processors, which must match the computer's logical processor count.
  EXPECT_EQ(value("SELECT NumberOfLogicalProcessors FROM Win32_ComputerSystem", "NumberOfLogicalProcessors"),
            orv_test::runCommand("getconf _NPROCESSORS_ONLN"));

  // Counts distinct physical id lines; a machine whose cpuinfo has none gives 0, which the next
  // line maps to the single package the reader makes in that case.
  const int packages = std::stoi(orv_test::runCommand("grep '^physical id' /proc/cpuinfo | sort -u | wc -l"));
  // Root / makes the fake-root entry point read the machine itself; with no names each row is one
  // line break, so the string's length is the row count.
  EXPECT_EQ(rowsOf("SELECT DeviceID FROM Win32_Processor", "/", {}), std::string(size_t(packages ? packages : 1), '\n'));
  // The first row's Name is the first model name line, with the blanks after the colon dropped.
  EXPECT_EQ(value("SELECT Name FROM Win32_Processor", "Name"),
            orv_test::runCommand("sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | head -n 1"));

  const std::string btime = orv_test::runCommand("awk '/^btime / { print $2 }' /proc/stat");
  const struct {
    const char* tz;
    const char* offset;
  } zones[] = {{"UTC0", "+000"}, {"XXX-5:30", "+330"}, {"EST5", "-300"}};
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.tz);
    orv_test::ScopedTimeZone tz(zone.tz);
    EXPECT_EQ(value("SELECT LastBootUpTime FROM Win32_OperatingSystem", "LastBootUpTime"),
              orv_test::runCommand("date -d @" + btime + " +%Y%m%d%H%M%S") + ".000000" + zone.offset);
  }
}

TEST(WmiQuery, ToolPrintsRowsOrTheFailure) {
  orv_test::TempDir dir;
  makeRoot(dir.path(), kTwoPackages);
  // ORV_PF_WMI names the tool to run; -r points it at the fake root, and the quoted query and the
  // names to print follow.
  const std::string tool = std::string(ORV_PF_WMI) + " -r " + orv_test::shellQuote(dir.path()) + " ";
  std::string out;
  // Exit status 0 and one tab-separated line per row, the layout rowsOf builds.
  EXPECT_EQ(orv_test::runCapture(tool + "'SELECT DeviceID, Name FROM Win32_Processor' DeviceID Name", &out), 0);
  EXPECT_EQ(out, "CPU0\tFake CPU A @ 2.00GHz\nCPU1\tFake CPU B\n");
  // An unknown class gives exit status 1 and the ExecQuery failure text in the captured output.
  EXPECT_EQ(orv_test::runStatus(tool + "'SELECT * FROM Win32_BIOS' Name", &out), 1);
  EXPECT_NE(out.find(kExecQueryFailed), std::string::npos) << out;
}

}  // namespace
