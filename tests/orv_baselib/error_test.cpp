// Exception messages, the errno mapping and texts, and the debug file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "../support/temp_dir.h"
#include "orv_format.h"
#include "orv_misc.h"

using namespace Orvane;

namespace {

// True when tail is empty or equals the last bytes of s.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads the whole file as bytes.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(Exception, MessageNamesFileLineFunctionCodeAndText) {
  // The throw is two lines below, and its line number appears in the message.
  const int line = __LINE__ + 2;
  try {
    ORV_THROW_CODE("Orvane::Test::codeOnly", errInvalidParam);
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errInvalidParam);
    // The format is file(line) : function: Error code: text, followed by a newline. With only a
    // code, the text is the code's name.
    EXPECT_EQ(std::string(e.what()),
              "error_test.cpp(" + std::to_string(line) + ") : Orvane::Test::codeOnly: Error 7: errInvalidParam\n");
  }
  try {
    // A String text is appended as it is: "%s" in it is not a format.
    ORV_THROW("Orvane::Test::withString", errDataBroken, String(Utf8Str("100% broken: %s \xC3\xA9")));
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errDataBroken);
    EXPECT_TRUE(endsWith(e.what(), ") : Orvane::Test::withString: Error 20: 100% broken: %s \xC3\xA9\n")) << e.what();
    // getErrorMessage holds the same text as what().
    EXPECT_STREQ(e.getErrorMessage().c_str(), e.what());
  }
  try {
    ORV_THROW("Orvane::Test::literal", errNotFound, "No such profile!");
  } catch (const Exception& e) {
    EXPECT_TRUE(endsWith(e.what(), ": Error 12: No such profile!\n")) << e.what();
  }
}

TEST(Exception, CopiesShareTheMessageWithoutAllocating) {
  static_assert(std::is_nothrow_copy_constructible_v<Exception>);
  static_assert(noexcept(std::declval<const Exception&>().what()));
  Exception original(errEOF, "end of data", "f.cpp", 1, "Orvane::F::g");
  Exception copy(original);
  // The copy points at the very text of the original: no second message was built.
  EXPECT_EQ(copy.what(), original.what());
  EXPECT_EQ(copy.getErrorCode(), errEOF);
  const char* text = copy.what();
  {
    // Destroying a further copy leaves this copy's text intact.
    Exception inner(copy);
  }
  EXPECT_STREQ(copy.what(), text);
  EXPECT_STREQ(copy.what(), "f.cpp(1) : Orvane::F::g: Error 13: end of data\n");
}

TEST(Exception, FailedMessageGivesTheFallbackText) {
  // The engine's heap growth fails, so a message longer than its stack buffer cannot be built.
  _Orv_Internal_NS_::setFormatAllocHook([](size_t) -> void* { return nullptr; });
  const std::string longText(600, 'q');
  int32_t code = 0;
  std::string what;
  try {
    ORV_THROW("Orvane::Test::fallback", errReadFailed, longText.c_str());
  } catch (const Exception& e) {
    code = e.getErrorCode();
    what = e.what();
    // When no message could be built, getErrorMessage is empty while what() gives the fixed
    // fallback text.
    EXPECT_TRUE(e.getErrorMessage().isEmpty());
  } catch (...) {
    ADD_FAILURE() << "building the message must not throw another exception";
  }
  // The hook is reset before the checks below, so later tests format normally.
  _Orv_Internal_NS_::setFormatAllocHook(nullptr);
  EXPECT_EQ(code, errReadFailed);
  EXPECT_EQ(what, "No error message obtained...");
}

TEST(Exception, ErrnoMapsToCodes) {
  struct Row {
    int err;
    int32_t code;
  } const rows[] = {
      {ENOMEM, errOutOfMemory},   {EACCES, errAccessDenied},    {EPERM, errAccessDenied},
      {EBADF, errInvalidParam},   {EINVAL, errInvalidParam},    {ENAMETOOLONG, errInvalidParam},
      {ENXIO, errInvalidParam},   {ENODEV, errInvalidParam},    {EILSEQ, errInvalidParam},
      {EBADMSG, errInvalidParam}, {ENOENT, errNotFound},        {ENOTDIR, errNotFound},
      {ENETUNREACH, errNotFound}, {EHOSTUNREACH, errNotFound},  {EPIPE, errWriteFailed},
      {ECONNRESET, errWriteFailed}, {ESPIPE, errSeekFailed},    {EOVERFLOW, errBufferOverflow},
      {ERANGE, errBufferOverflow}, {ENOSYS, errNotImplemented}, {ENOTSUP, errNotImplemented},
      {EEXIST, errOperationFailed}, {EIO, errOperationFailed},  {0, errOperationFailed},
      {123456, errOperationFailed},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(getErrorCodeFromErrno(r.err), r.code) << "errno " << r.err;
    // getErrorCodeFromLastError reads errno and must agree with the explicit mapping for every
    // row, including 0 and an unknown value.
    errno = r.err;
    EXPECT_EQ(getErrorCodeFromLastError(), r.code) << "errno " << r.err;
  }
}

TEST(Exception, LastErrorTextsAndErrnoKept) {
  struct Row {
    int err;
    const char* text;
  } const rows[] = {
      {ENOENT, "\"No such file or directory\" (00000002h)"},
      {EACCES, "\"Permission denied\" (0000000dh)"},
      {0x3039, "::GetLastError() returns 3039h\n"},  // glibc: "Unknown error 12345" counts as no text
  };
  for (const Row& r : rows) {
    errno = r.err;
    EXPECT_STREQ(getLastErrorString().c_str(), r.text);
    EXPECT_EQ(errno, r.err) << "getLastErrorString must leave errno as it was";
  }
  // The throw is three lines below.
  const int line = __LINE__ + 3;
  try {
    errno = ENOENT;
    ORV_THROW_ERRNO("on open");
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errNotFound);
    // The function part is empty here, and the errno text comes before the given words.
    EXPECT_EQ(std::string(e.what()), "error_test.cpp(" + std::to_string(line) +
                                         ") : : Error 12: \"No such file or directory\" (00000002h) on open\n");
  }
  {
    errno = EPIPE;
    // ErrnoSaver puts back the errno it found when it goes out of scope, so EBADF does not
    // survive.
    ErrnoSaver saver;
    errno = EBADF;
  }
  EXPECT_EQ(errno, EPIPE);
}

TEST(Exception, VersionTexts) {
  EXPECT_EQ(getSdkMajorVersion(), 1u);
  EXPECT_EQ(getSdkMinorVersion(), 2u);
  const std::string build = getSdkBuildString().c_str();
  // 20397.YYYYMMDD.HHMMSS
  ASSERT_EQ(build.size(), 21u) << build;
  EXPECT_EQ(build.substr(0, 6), "20397.");
  EXPECT_EQ(build[14], '.');
  const std::string month = build.substr(10, 2);
  EXPECT_TRUE(month >= "01" && month <= "12") << build;
  const std::string agent = getUserAgentString().c_str();
  EXPECT_EQ(agent.rfind("Orvane SDK (", 0), 0u) << agent;
  EXPECT_NE(agent.find("; Build " + build + ")"), std::string::npos) << agent;
}

namespace {

// Points _KVMT_DEBUG_FILE into a folder of its own for the test's duration.
class DebugFile : public ::testing::Test {
 protected:
  // Unset after every test, so a failing test cannot leave later ones writing a debug file.
  void TearDown() override { unsetenv("_KVMT_DEBUG_FILE"); }
  void point(const std::string& path) { ASSERT_EQ(setenv("_KVMT_DEBUG_FILE", path.c_str(), 1), 0); }

  const orv_test::TempDir dir_{"orv_debugfile"};
  // Declared after dir_, so dir_ already exists when this is built.
  const std::string path_ = dir_.file("debug.log");
};

}  // namespace

TEST_F(DebugFile, EveryNewExceptionAppendsOneRecord) {
  point(path_);
  std::string expected;
  for (const char* text : {"first", "second"}) {
    try {
      ORV_THROW("Orvane::Test::debug", errOpenFailed, text);
    } catch (const Exception& e) {
      Exception copy(e);  // copies write nothing
      // Each record is the process id, a space and the message. The message already ends in a
      // newline, so every record ends with an empty line.
      expected += std::to_string(getpid()) + " " + e.what() + "\n";
    }
  }
  EXPECT_EQ(readFile(path_), expected);
  EXPECT_TRUE(endsWith(expected, "Error 15: second\n\n"));

  // Once the variable is gone, a new exception appends nothing.
  unsetenv("_KVMT_DEBUG_FILE");
  try {
    ORV_THROW_CODE("Orvane::Test::debug", errOpenFailed);
  } catch (const Exception&) {
  }
  EXPECT_EQ(readFile(path_), expected) << "without the variable nothing is written";
}

TEST_F(DebugFile, ConcurrentThrowsLeaveWholeRecords) {
  point(path_);
  constexpr int kThreads = 4;
  constexpr int kThrows = 200;
  std::vector<std::vector<std::string>> messages(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &messages] {
      for (int i = 0; i < kThrows; ++i) {
        try {
          ORV_THROW("Orvane::Test::threads", errWriteFailed, String::format("thread %d throw %d", t, i));
        } catch (const Exception& e) {
          messages[t].push_back(e.what());
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  std::map<std::string, int> expected;
  const std::string prefix = std::to_string(getpid()) + " ";
  for (const auto& list : messages) {
    for (const std::string& m : list) ++expected[prefix + m + "\n"];
  }
  ASSERT_EQ(expected.size(), size_t(kThreads * kThrows));

  const std::string content = readFile(path_);
  std::map<std::string, int> seen;
  size_t records = 0;
  // Splits the file at each empty line. A record torn apart by another thread's write would leave
  // a piece that matches no expected message.
  for (size_t pos = 0; pos < content.size();) {
    const size_t end = content.find("\n\n", pos);
    ASSERT_NE(end, std::string::npos) << "a record without its empty line at byte " << pos;
    ++seen[content.substr(pos, end + 2 - pos)];
    ++records;
    pos = end + 2;
  }
  EXPECT_EQ(records, size_t(kThreads * kThrows));
  EXPECT_TRUE(seen == expected) << "the records differ from the messages thrown";
}

TEST_F(DebugFile, SymlinkAtThePathIsNotFollowed) {
  const std::string target = dir_.file("target");
  { std::ofstream(target).put('\0'); }
  ASSERT_EQ(truncate(target.c_str(), 0), 0);
  // The debug path is a symlink to the target.
  ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
  point(path_);
  try {
    ORV_THROW_CODE("Orvane::Test::symlink", errAccessDenied);
  } catch (const Exception& e) {
    EXPECT_EQ(e.getErrorCode(), errAccessDenied);
  }
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // A size of 0 shows that no record was written through the link.
  EXPECT_EQ(st.st_size, 0) << "the record went through the symlink";
}

TEST_F(DebugFile, NewFileIsPrivate) {
  point(path_);
  // Under umask 022, a file made with mode 0666 would be 0644, so the expected 0600 cannot come
  // from the umask.
  const mode_t old = umask(022);
  try {
    ORV_THROW_CODE("Orvane::Test::mode", errAccessDenied);
  } catch (const Exception&) {
  }
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0) << "the debug file was not created";
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DebugFile, NameLongerThanAPathIsNotCutShort) {
  // Cut to PATH_MAX - 1 bytes, the name would be "<dir>/././.../log", a file that can be created.
  std::string name = dir_.path() + "/";
  while (name.size() + 3 < size_t(PATH_MAX - 1)) name += "./";
  // Pads with '/' so that, with "log" added, cutTo is exactly PATH_MAX - 1 bytes.
  name.resize(size_t(PATH_MAX - 1) - 3, '/');
  name += "log";
  const std::string cutTo = name;
  // The real name goes 41 bytes further and is longer than PATH_MAX.
  name += "/" + std::string(40, 'x');
  ASSERT_GT(name.size(), size_t(PATH_MAX));
  point(name);
  try {
    ORV_THROW_CODE("Orvane::Test::long", errInvalidParam);
  } catch (const Exception&) {
  }
  // A library that shortened the name to PATH_MAX - 1 bytes would have created cutTo.
  EXPECT_NE(access(cutTo.c_str(), F_OK), 0) << "a shortened name was written to";
}
