// URL texts: percent-encoding and decoding, splitting, re-encoding and file: URLs as local paths;
// the file: URL rules are checked against curl's own file: reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "command_oracle.h"
#include "orv_error.h"
#include "orv_test_util.h"
#include "orv_url.h"

using namespace Orvane;

namespace {

String bytes(const std::string& s) { return String(Utf8Str(s.data()), int32_t(s.size())); }
std::string str(const String& s) { return std::string(s.getBuffer(), size_t(s.getLength())); }

// Runs `fn` and returns the error code it threw, or -1 when it threw nothing.
template <class F>
int32_t thrownCode(F&& fn, std::string* text = nullptr) {
  try {
    fn();
  } catch (const Exception& e) {
    if (text) *text = e.what();
    return e.getErrorCode();
  }
  return -1;
}

std::string currentDirectory() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace

TEST(Url, EncodeEscapesControlHighAndUnsafeBytesInLowerCaseHex) {
  const struct {
    const char* what;
    std::string text;
    std::string encoded;
  } cases[] = {
      {"space and tilde", "a b~c", "a%20b%7ec"},
      {"a percent sign", "50%", "50%25"},
      {"URL delimiters and the apostrophe stay", "/:?#@='!$()*+,;", "/:?#@='!$()*+,;"},
      {"the thirteen unsafe characters", "%^&`{}|[]\"<>\\", "%25%5e%26%60%7b%7d%7c%5b%5d%22%3c%3e%5c"},
      {"control bytes and DEL", "\t\r\n\x7f", "%09%0d%0a%7f"},
      {"every byte of a UTF-8 character", "caf\xc3\xa9", "caf%c3%a9"},
      {"bytes that are not UTF-8", "\xff\x80", "%ff%80"},
      {"the text ends at its first NUL", std::string("ab\0cd", 5), "ab"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(str(Url::encode(bytes(c.text))), c.encoded);
  }
}

TEST(Url, DecodeUndoesEncodeForEveryByteButNul) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += char(c);
  const String encoded = Url::encode(bytes(all));
  EXPECT_TRUE(Url::isEncoded(encoded));
  EXPECT_EQ(str(Url::decode(encoded)), all);
}

TEST(Url, IsEncodedNeedsPrintableAsciiAndOnlyWholeEscapes) {
  const struct {
    const char* text;
    bool encoded;
  } cases[] = {
      {"a%20b", true},     {"caf%C3%A9", true}, {"%4a%4B", true},    {"a b", false},
      {"a%2", false},      {"100%", false},     {"%zz", false},      {"a%20b%", false},
      {"caf\xc3\xa9%20", false}, {"tab\t%20", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Url::isEncoded(String(Utf8Str(c.text))), c.encoded);
  }
  EXPECT_EQ(Url::decodeIfEncoded(String(Utf8Str("a%20b"))), String(Utf8Str("a b")));
  // Text that is not encoded comes back as it is, '%' and all, and never throws.
  for (const char* kept : {"100%", "a%2", "caf\xc3\xa9%20", "a b"})
    EXPECT_EQ(Url::decodeIfEncoded(String(Utf8Str(kept))), String(Utf8Str(kept))) << kept;
}

TEST(Url, DecodeReplacesEscapesOfEitherCase) {
  EXPECT_EQ(Url::decode(String(Utf8Str("%4A%4b"))), String(Utf8Str("JK")));
  EXPECT_EQ(Url::decode(String(Utf8Str("a+b%2Fc%25"))), String(Utf8Str("a+b/c%")));
  EXPECT_EQ(str(Url::decode(String(Utf8Str("%ff%C3%a9")))), "\xff\xc3\xa9");
  EXPECT_EQ(Url::decode(String()), String());
}

TEST(Url, DecodeRefusesBrokenEscapesAndNulBytes) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"an escape cut short at the end", "abc%4"},
      {"a lone percent sign", "%"},
      {"a percent sign and one digit", "%a"},
      {"a non-hexadecimal first digit", "%g0"},
      {"a non-hexadecimal second digit", "%4g"},
      {"an escape giving NUL, which would cut the text", "a%00b"},
      {"a NUL byte in the text", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    EXPECT_EQ(thrownCode([&] { Url::decode(bytes(c.text)); }, &text), errDataBroken);
  }
  std::string text;
  EXPECT_EQ(thrownCode([] { Url::decode(String(Utf8Str("abc%4"))); }, &text), errDataBroken);
  EXPECT_NE(text.find("errDataBroken"), std::string::npos) << text;
  // A view that ends inside an escape is cut short, even where its buffer goes on.
  const String view = String(Utf8Str("abc%41def")).substring(0, 5);
  EXPECT_EQ(thrownCode([&] { Url::decode(view); }), errDataBroken);
}

TEST(Url, SeparateUrlSplitsSevenParts) {
  const struct {
    const char* url;
    const char *scheme, *user, *password, *host;
    int32_t port;
    const char *path, *extra;
  } cases[] = {
      {"https://alice:s3cret@example.com:8443/dir/a.xml?x=1#top", "https", "alice", "s3cret", "example.com", 8443,
       "/dir/a.xml", "?x=1#top"},
      {"https://example.com", "https", "", "", "example.com", 0, "", ""},
      {"http://example.com:/p", "http", "", "", "example.com", 0, "/p", ""},
      {"http://bob@127.0.0.1:0080/", "http", "bob", "", "127.0.0.1", 80, "/", ""},
      {"http://h:65535/", "http", "", "", "h", 65535, "/", ""},
      // The user part runs to the last '@' of the authority.
      {"http://a@b@host/x", "http", "a@b", "", "host", 0, "/x", ""},
      // RFC 3986 section 1.1.2 examples.
      {"ftp://ftp.is.co.za/rfc/rfc1808.txt", "ftp", "", "", "ftp.is.co.za", 0, "/rfc/rfc1808.txt", ""},
      {"http://www.ietf.org/rfc/rfc2396.txt", "http", "", "", "www.ietf.org", 0, "/rfc/rfc2396.txt", ""},
      {"telnet://192.0.2.16:80/", "telnet", "", "", "192.0.2.16", 80, "/", ""},
      // Schemes: hyphens inside, a leading hyphen is no part of it, a run ending in one is none.
      {"svn-ssh://h/", "svn-ssh", "", "", "h", 0, "/", ""},
      {"--a-b--c://h/", "a-b--c", "", "", "h", 0, "/", ""},
      {"ab-://x then x_y://h", "x_y", "", "", "h", 0, "", ""},
      // The first URL in the text counts; nothing is decoded.
      {"see <http://h/a%20b>", "http", "", "", "h", 0, "/a%20b>", ""},
      {"http://h/a?next=http://other/", "http", "", "", "h", 0, "/a", "?next=http://other/"},
      // An '@' or '?' after the host never moves the host.
      {"http://good.example/x@evil.example/", "http", "", "", "good.example", 0, "/x@evil.example/", ""},
      {"http://example.com?q=a@b", "http", "", "", "example.com", 0, "", "?q=a@b"},
      {"http://example.com#f", "http", "", "", "example.com", 0, "", "#f"},
      {"http://h/caf\xc3\xa9", "http", "", "", "h", 0, "/caf\xc3\xa9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    UrlParts p;
    Url::separateUrl(p, String(Utf8Str(c.url)));
    EXPECT_EQ(str(p.scheme), c.scheme);
    EXPECT_EQ(str(p.user), c.user);
    EXPECT_EQ(str(p.password), c.password);
    EXPECT_EQ(str(p.host), c.host);
    EXPECT_EQ(p.port, c.port);
    EXPECT_EQ(str(p.path), c.path);
    EXPECT_EQ(str(p.extra), c.extra);
  }
}

TEST(Url, SeparateUrlRefusesWhatIsNoUrlAndLeavesThePartsAlone) {
  const struct {
    const char* what;
    std::string url;
  } cases[] = {
      {"no ://", "example.com/a"},
      {"one slash", "http:/example.com/a"},
      {"a two-letter scheme", "ab://h/"},
      {"no host", "http:///a"},
      {"a port above 65535", "http://h:65536/"},
      {"a port that overflows 32 bits", "http://h:99999999999999999999/"},
      {"a negative port", "http://h:-1/"},
      {"a port followed by letters", "http://h:80abc/"},
      {"a port in non-ASCII digits", "http://h:\xd9\xa3/"},
      {"an IPv6 literal", "http://[::1]:8080/"},
      {"a password that breaks the authority", "http://a:b:c@h/"},
      {"a line break", "http://h/a\r\nHost: evil"},
      {"a NUL byte", std::string("http://h\0.evil/", 15)},
      {"DEL", "http://h/\x7f"},
      {"a byte that is no UTF-8", "http://h/\xff"},
      {"a UTF-8 sequence cut at the end", "http://h/\xc3"},
      {"longer than the limit", "http://h/" + std::string(size_t(Url::kMaxUrlLength), 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UrlParts p;
    p.host = String(Utf8Str("kept"));
    p.port = 7;
    std::string text;
    EXPECT_EQ(thrownCode([&] { Url::separateUrl(p, bytes(c.url)); }, &text), errOperationFailed) << text;
    EXPECT_EQ(str(p.host), "kept");
    EXPECT_EQ(p.port, 7);
  }
  std::string text;
  UrlParts p;
  EXPECT_EQ(thrownCode([&] { Url::separateUrl(p, String(Utf8Str("no url"))); }, &text), errOperationFailed);
  EXPECT_NE(text.find("errOperationFailed"), std::string::npos) << text;
}

// A pattern that backtracks on such text ends at the engine's retry limit, not with an answer.
TEST(Url, SeparateUrlAnswersHostileTextUpToTheLimit) {
  const size_t n = size_t(Url::kMaxUrlLength) - 16;
  std::string runOfWords(n, 'a');
  std::string hyphens;
  while (hyphens.size() < n) hyphens += "a-";
  const struct {
    const char* what;
    std::string url;
    bool matches;
  } cases[] = {
      {"a scheme that fills the text", runOfWords + "://", false},
      {"a long scheme and a host", runOfWords + "://h", true},
      {"hyphens with :// at the end", hyphens + "a://", false},
      {":// at the start and words after it", "://" + runOfWords, false},
      {"a long user part without '@'", "http://" + runOfWords + ":1x", false},
      {"a long path", "http://h/" + runOfWords, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UrlParts p;
    EXPECT_EQ(thrownCode([&] { Url::separateUrl(p, bytes(c.url)); }), c.matches ? -1 : errOperationFailed);
  }
}

TEST(Url, EncodeUrlEncodesEverythingAfterTheHost) {
  const struct {
    const char* url;
    const char* encoded;
  } cases[] = {
      {"http://host:8080/a b", "http://host:8080/a%20b"},
      {"https://u s:p@host/x~y?q=a b#f", "https://u s:p@host/x%7ey?q=a%20b#f"},
      {"http://host/caf\xc3\xa9", "http://host/caf%c3%a9"},
      {"http://host?q=a b", "http://host?q=a%20b"},
      {"http://host#a b", "http://host#a%20b"},
      {"host:81/a b", "host:81/a%20b"},
      {"http://host", "http://host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(str(Url::encodeUrl(String(Utf8Str(c.url)))), c.encoded);
  }
}

TEST(Url, ToFilePathMapsFileUrlsToCanonicalPosixPaths) {
  const std::string cwd = currentDirectory();
  ASSERT_FALSE(cwd.empty());
  const struct {
    const char* what;
    std::string url;
    std::string path;
  } cases[] = {
      {"no host", "file:///tmp/dir/a%20b.xml", "/tmp/dir/a b.xml"},
      {"localhost", "file://localhost/tmp/x.xml", "/tmp/x.xml"},
      {"one slash", "file:/tmp/x.xml", "/tmp/x.xml"},
      {"backslashes count as slashes", "file:\\\\\\tmp\\d\\x.xml", "/tmp/d/x.xml"},
      {"a drive letter is a plain name", "file:///C:/dir/a.xml", "/C:/dir/a.xml"},
      {"no slash: relative to the current directory", "file:rel/a.xml", cwd + "/rel/a.xml"},
      {"a final slash goes", "file:///tmp/dir/", "/tmp/dir"},
      {"UTF-8 escapes", "file:///tmp/caf%C3%A9", "/tmp/caf\xc3\xa9"},
      {"bytes that are no UTF-8 pass as they are", "file:///tmp/%ff", "/tmp/\xff"},
      {"an encoded backslash is a byte of the name", "file:///tmp/a%5Cb", "/tmp/a\\b"},
      {"a '%' without two digits: nothing is decoded", "file:///tmp/100%20%", "/tmp/100%20%"},
      {"a truncated escape: nothing is decoded", "file:///tmp/a%2", "/tmp/a%2"},
      {"raw UTF-8: nothing is decoded", "file:///tmp/caf\xc3\xa9%20", "/tmp/caf\xc3\xa9%20"},
      {"'..' resolved lexically", "file:///srv/data/sub/../a.xml", "/srv/data/a.xml"},
      {"encoded dots are dots", "file:///srv/data/%2e%2E/a.xml", "/srv/a.xml"},
      {"'..' never climbs above the root", "file:///../../etc/passwd", "/etc/passwd"},
      {"the root", "file:///", "/"},
      // Refused: empty.
      {"not a file: URL", "http://h/x.xml", ""},
      {"the scheme is case-sensitive", "FILE:///tmp/x.xml", ""},
      {"a plain path", "/tmp/x.xml", ""},
      {"another host (a network path)", "file://server/share/a.xml", ""},
      {"a host and nothing else", "file://localhost", ""},
      {"an empty host and no path", "file://", ""},
      {"nothing after file:", "file:", ""},
      {"an escape giving NUL, which would cut the name", "file:///etc/passwd%00.xml", ""},
      {"a NUL byte", std::string("file:///etc/passwd\0.xml", 23), ""},
      {"an encoded slash would split a name", "file:///srv/data/..%2F..%2Fetc/passwd", ""},
      {"an encoded slash, upper case", "file:///srv/a%2fb", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(str(Url::toFilePath(bytes(c.url))), c.path) << c.url;
  }
}

// curl reads file: URLs itself: the file it opens for a URL must be the one toFilePath names, and
// a URL that curl refuses must give no path. The URLs are built with encode, so curl also proves
// that a real decoder reads our escapes back to the same bytes.
TEST(Url, ToFilePathOpensWhatCurlOpens) {
  ASSERT_TRUE(orv_test::requireTool("curl"));
  orv_test::TempDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0700), 0);
  const std::string names[] = {"plain.xml", "a b~c.xml", "caf\xc3\xa9 [1] {x}.xml", "100%.xml", "q'uote;&=+.xml",
                               "back\\slash.xml", "\xff\xfe.bin"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << "content of " << name;
    const struct {
      const char* form;
      std::string url;
    } urls[] = {
        {"no host", "file://" + str(Url::encode(bytes(path)))},
        {"localhost", "file://localhost" + str(Url::encode(bytes(path)))},
        {"through an encoded '..'", "file://" + str(Url::encode(bytes(dir.path() + "/sub/"))) + "%2e%2e/" +
                                        str(Url::encode(bytes(name)))},
    };
    for (const auto& u : urls) {
      SCOPED_TRACE(u.form);
      EXPECT_EQ(str(Url::toFilePath(bytes(u.url))), path) << u.url;
      std::string out;
      EXPECT_EQ(orv_test::runStatus("curl -sS " + orv_test::shellQuote(u.url), &out), 0) << u.url << ": " << out;
      EXPECT_EQ(out, "content of " + name) << u.url;
    }
  }
  // What curl refuses to read names no path here either.
  const std::string plain = str(Url::encode(bytes(dir.path() + "/plain.xml")));
  for (const std::string& url : {"file://" + plain + "%00.txt", "file://otherhost" + plain}) {
    SCOPED_TRACE(url);
    std::string out;
    EXPECT_NE(orv_test::runStatus("curl -sS " + orv_test::shellQuote(url), &out), 0) << "curl read " << url;
    EXPECT_EQ(str(Url::toFilePath(bytes(url))), "");
  }
}
