// The portable parts of the HTTP client: header lines of an answer, the realm of a challenge and
// the no_proxy test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure_of.h"
#include "orv_error.h"
#include "string_test_util.h"
#include "orv_http.h"

namespace {

using namespace Orvane;
using orv_test::failureOf;

using orv_test::str;
using orv_test::text;

// Flattens a parsed header into "name=value" strings in getNth order, so each case checks the
// order of the entries as well as their text.
std::vector<std::string> entries(const HttpHeader& h) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < h.getCount(); ++i) out.push_back(text(h.getNth(i).name) + "=" + text(h.getNth(i).value));
  return out;
}

// Expected lists are sorted by name, and several lines of one name come latest first. For example,
// "V: a, b, c" gives V=c, V=b, V=a.
TEST(HttpHeader, LinesBecomeSortedEntries) {
  const struct {
    const char* what;
    std::string raw;
    std::vector<std::string> entries;
  } cases[] = {
      {"a status line and CRLF lines", "HTTP/1.1 200 OK\r\nServer: x\r\nContent-Length: 10\r\n\r\n",
       {"Content-Length=10", "Server=x"}},
      {"lines ending in LF alone, blanks around values", "A:  1  \nB:\t2\n", {"A=1", "B=2"}},
      {"a one-character name", "X: 1\r\n", {"X=1"}},
      {"a later line of one name comes first", "V: a\r\nV: b\r\nV: c\r\n", {"V=c", "V=b", "V=a"}},
      {"a folded line continues the value", "Long: a\r\n  b\r\n\tc\r\nNext: n\r\n", {"Long=a b c", "Next=n"}},
      {"a value without a visible character is no entry", "Empty:\r\nBlank:   \r\nOk: y\r\n", {"Ok=y"}},
      {"names are tokens: blanks, quotes and empty names are no entries",
       "Bad Name: 1\r\n\"Q\": 2\r\n: 3\r\nGood-Name_1.x: 4\r\n", {"Good-Name_1.x=4"}},
      {"a colon in the value stays", "Location: http://h:1/p\r\n", {"Location=http://h:1/p"}},
      {"no final line break", "Last: z", {"Last=z"}},
      {"a status line with a colon is no entry", "HTTP/1.1 302 Moved: see\r\nA: 1\r\n", {"A=1"}},
      {"an embedded NUL stays in the value", std::string("N: a\0b\r\n", 8), {std::string("N=a\0b", 5)}},
  };
  for (const auto& k : cases) {
    HttpHeader h;
    // The length is passed explicitly, so the embedded NUL case keeps its byte after the 'a'.
    h.parse(k.raw.data(), k.raw.size());
    EXPECT_EQ(entries(h), k.entries) << k.what;
  }
}

TEST(HttpHeader, LookupByNameIgnoresCase) {
  const std::string raw = "WWW-Authenticate: first\r\nContent-Length: 5\r\nwww-authenticate: second\r\n";
  HttpHeader h;
  h.parse(raw.data(), raw.size());
  EXPECT_EQ(text(h[str("content-length")]), "5");
  String first;
  ASSERT_TRUE(h.findFirstLine(str("WWW-Authenticate"), first));
  // WWW-Authenticate and www-authenticate are different spellings of one name, so either value may
  // be the first found.
  EXPECT_TRUE(text(first) == "first" || text(first) == "second");
  EXPECT_FALSE(h.findFirstLine(str("Proxy-Authenticate"), first));
  const auto missing = failureOf([&] { h[str("Range")]; });
  EXPECT_EQ(missing.first, errNotFound);
  EXPECT_NE(missing.second.find("\"Range\" not found from HTTP header."), std::string::npos);
  // The header above holds three entries, so index 3 is one past the end and fails rather than
  // reading out of range.
  EXPECT_EQ(failureOf([&] { h.getNth(3); }).first, errInvalidParam);
  // Of two lines of one spelling the first is found.
  const std::string two = "WWW-Authenticate: one\r\nWWW-Authenticate: two\r\n";
  // Two lines with the same spelling pin down which line findFirstLine returns.
  h.parse(two.data(), two.size());
  ASSERT_TRUE(h.findFirstLine(str("www-authenticate"), first));
  EXPECT_EQ(text(first), "one");
}

// Only a parameter named exactly "realm", in any case and with a quoted value, yields a realm.
// Escaped quotes inside an earlier parameter do not end it. Anything else gives the empty string.
TEST(HttpHeader, RealmOfAChallenge) {
  const struct {
    const char* what;
    std::string challenge;
    std::string realm;
  } cases[] = {
      {"Basic", "Basic realm=\"Basic area\"", "Basic area"},
      {"after another quoted parameter", "Digest nonce=\"n=\\\"x\", realm=\"r\"", "r"},
      {"name in another case", "Digest REALM=\"up\"", "up"},
      {"longer than 512 characters", "Basic realm=\"" + std::string(600, 'z') + "\"", std::string(600, 'z')},
      {"a name that only ends in realm", "Basic myrealm=\"no\"", ""},
      {"a realm without quotes", "Basic realm=bare", ""},
      {"an unterminated quote runs to the end", "Basic realm=\"open", "open"},
      {"empty", "", ""},
      {"the first of two realms", "Digest realm=\"a\", realm=\"b\"", "a"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(text(_Orv_Internal_NS_::challengeRealm(str(k.challenge))), k.realm) << k.what;
  }
}

// no_proxy is a comma list with blanks trimmed. An entry matches the host itself or a subdomain at
// a dot boundary, with or without a leading dot, and case is ignored. "*" counts only when it
// stands alone. A trailing dot on the host is ignored, and brackets around an IPv6 entry are
// dropped. An empty list never sends the request direct.
TEST(HttpProxyChoice, NoProxyNamesHostsAndDomains) {
  const struct {
    const char* host;
    const char* noProxy;
    bool direct;
  } cases[] = {
      {"localhost", "localhost", true},
      {"127.0.0.1", "localhost", false},
      {"LocalHost", "localhost", true},
      {"a.example.org", "example.org", true},
      {"a.example.org", ".example.org", true},
      {"badexample.org", "example.org", false},
      {"example.org", "a.example.org", false},
      {"anything", "*", true},
      {"anything", "a, *.x, b", false},
      {"h2", " h1 , h2 ,", true},
      {"host.", "host", true},
      {"::1", "[::1]", true},
      {"h", "", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(_Orv_Internal_NS_::hostMatchesNoProxy(str(k.host), str(k.noProxy)), k.direct)
        << k.host << " against \"" << k.noProxy << "\"";
  }
}

}  // namespace
