// The XML element tree: namespace filtering, text and xml:space, error reports, hostile
// documents, and escaped attribute text read back by the parser itself.
#include "djv_xmlparse.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../djvu_test_util.h"
#include "../orv_baselib/orv_test_util.h"
#include "orv_error.h"

namespace {

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::XmlParse::DjVuXmlParser;
using Orvane::DjVu::XmlParse::escapeXml;
using Orvane::DjVu::XmlParse::XmlElement;

// The parser's prefix and the namespace of the documents below (prefix + "profile/").
constexpr const char* kPrefix = "http://pixfold.test/djvu/1.0/";
// Elements in this namespace are named relative to kPrefix, so an element "x" here comes out as
// "profile/#x": the rest of the namespace URI, "#", then the local name.
constexpr const char* kNs = "http://pixfold.test/djvu/1.0/profile/";

// Builds the std::string from the buffer and its length, so it doesn't stop at a terminator.
std::string str(const String& s) { return std::string(s.getBuffer(), size_t(s.getLength())); }
// The byte count is passed along with the bytes, so input holding a NUL byte (as in the
// control-character escape case) reaches escapeXml whole.
String utf8(const std::string& s) { return String(Utf8Str(s.c_str()), int32_t(s.size())); }

// parse throws on a malformed document, and the parser is lost with it; a test that wants the tree
// after a failure must build its own parser.
AutoPtr<DjVuXmlParser> parseText(const std::string& doc, const char* source = "doc.xml") {
  AutoPtr<DjVuXmlParser> parser(new DjVuXmlParser(String(Utf8Str(kPrefix))));
  parser->parse(source, doc.data(), doc.size());
  return parser;
}

// The parser returned by parseText is released at the end of this statement, so every caller
// relies on the element tree outliving it.
AutoPtr<XmlElement> rootOf(const std::string& doc) { return parseText(doc)->getRoot(); }

// The message of the errDataBroken that parsing `doc` raises ("" when it parses).
std::string parseError(const std::string& doc, const char* source = "doc.xml") {
  // Returns "" when the document parses, so a test can compare against "" to mean success.
  try {
    parseText(doc, source);
  } catch (const Orvane::Exception& e) {
    EXPECT_EQ(e.getErrorCode(), Orvane::errDataBroken) << e.what();
    // The message is "FILE(LINE) : FUNCTION: Error 20: TEXT\n"; TEXT is the parser's report.
    const std::string message = str(e.getErrorMessage());
    // ": Error 20: " is 12 characters. For "F(1) : f: Error 20: doc.xml(3) : XML error: mismatched
    // tag\n\n", the result starts just after that marker and drops only the final wrapper newline,
    // keeping the report's own trailing "\n".
    const size_t at = message.find(": Error 20: ");
    EXPECT_NE(at, std::string::npos) << message;
    // Without the marker, the whole message is returned, so the caller's comparison prints it.
    return at == std::string::npos ? message : message.substr(at + 12, message.size() - at - 13);
  }
  return std::string();
}

// The default namespace covers the elements but not their attributes, so attributes are looked up
// by plain name. An absent attribute reads as empty. A self-closed element and an empty start/end
// pair both give an element with no children.
TEST(XmlTree, RepositoryOfTwoProfilesIsNamedRelativeToThePrefix) {
  const std::string doc = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<repository xmlns=\"") + kNs +
                          "\">\n\t<profile name=\"first\" dict-freq=\"20\"/>\n\t<profile name=\"second\"></profile>\n"
                          "</repository>\n";
  AutoPtr<XmlElement> root = rootOf(doc);
  EXPECT_EQ(str(root->name), "profile/#repository");
  ASSERT_EQ(root->children.getSize(), 2u);
  EXPECT_EQ(str(root->children[0]->name), "profile/#profile");
  EXPECT_EQ(str(root->children[1]->name), "profile/#profile");
  EXPECT_EQ(str(root->children[0]->getAttribute(String(Utf8Str("name")))), "first");
  EXPECT_EQ(str(root->children[0]->getAttribute(String(Utf8Str("dict-freq")))), "20");
  EXPECT_EQ(str(root->children[1]->getAttribute(String(Utf8Str("name")))), "second");
  EXPECT_TRUE(root->children[1]->getAttribute(String(Utf8Str("dict-freq"))).isEmpty());
  EXPECT_TRUE(root->children[1]->children.isEmpty());
}

// The foreign o:wrap and o:inner are left out of the tree, and the p:profile inside them becomes a
// child of p:repository, ahead of the second profile.
TEST(XmlTree, ForeignElementsAreSkippedAndTheirNamespacedContentJoinsTheEnclosingElement) {
  const std::string doc = std::string("<o:doc xmlns:o=\"urn:other\" xmlns:p=\"") + kNs +
                          "\"><p:repository o:tag=\"t\" plain=\"v\"><o:wrap><o:inner><p:profile name=\"a\"/></o:inner>"
                          "</o:wrap><p:profile name=\"b\"/></p:repository></o:doc>";
  AutoPtr<XmlElement> root = rootOf(doc);
  EXPECT_EQ(str(root->name), "profile/#repository");
  ASSERT_EQ(root->children.getSize(), 2u);
  EXPECT_EQ(str(root->children[0]->getAttribute(String(Utf8Str("name")))), "a");
  EXPECT_EQ(str(root->children[1]->getAttribute(String(Utf8Str("name")))), "b");
  // Attribute names as expat reports them: plain, or namespace URI "#" local name.
  EXPECT_EQ(str(root->getAttribute(String(Utf8Str("urn:other#tag")))), "t");
  EXPECT_EQ(str(root->getAttribute(String(Utf8Str("plain")))), "v");
  // Foreign attributes are kept on a namespace element, unlike foreign elements. Here that is the
  // o:tag attribute plus the plain one, and nothing else.
  EXPECT_EQ(root->attributes.size(), 2u);
}

// With no element of kNs, getRoot throws errNullPointer instead of returning an empty pointer.
TEST(XmlTree, DocumentWithoutAnElementOfTheNamespaceHasNoRoot) {
  AutoPtr<DjVuXmlParser> parser = parseText("<o:doc xmlns:o=\"urn:other\"><o:x/></o:doc>");
  orv_test::expectError([&] { parser->getRoot(); }, Orvane::errNullPointer, "No XML root element!");
}

TEST(XmlTree, TextIsTrimmedUnlessXmlSpacePreserveIsInForce) {
  struct Case {
    const char* what;
    std::string body;  // inside <p:r>
    std::string expected;  // text of the innermost p:t
  };
  // In the "text after" case, the recorded result is "twothree": "one" is gone once p:u starts,
  // </p:u> takes "two", and </p:t> takes "two" plus "three". "each delivered piece" expects the
  // pieces around the line break to be trimmed one by one and joined without a blank. "default"
  // under a preserving ancestor doesn't switch trimming back on.
  const std::vector<Case> cases = {
      {"blanks around and inside", "<p:t>  a b  </p:t>", "a b"},
      {"preserve on the element", "<p:t xml:space=\"preserve\">  a b  </p:t>", "  a b  "},
      {"preserve on an ancestor", "<p:s xml:space=\"preserve\"><p:t>  a b  </p:t></p:s>", "  a b  "},
      {"preserve on a foreign ancestor does not count",
       "<o:s xmlns:o=\"urn:o\" xml:space=\"preserve\"><p:t>  a b  </p:t></o:s>", "a b"},
      {"default under preserve keeps it inherited",
       "<p:s xml:space=\"preserve\"><p:t xml:space=\"default\">  a b  </p:t></p:s>", "  a b  "},
      {"each delivered piece is trimmed", "<p:t> a\n  b </p:t>", "ab"},
      {"entities and references are expanded", "<p:t>&lt;&#x263A;&amp;</p:t>", "<\xE2\x98\xBA&"},
      {"text after the last child's start tag", "<p:t>one<p:u>two</p:u>three</p:t>", "twothree"},
  };
  for (const Case& c : cases) {
    AutoPtr<XmlElement> root = rootOf(std::string("<p:r xmlns:p=\"") + kNs + "\">" + c.body + "</p:r>");
    XmlElement* e = root.get();
    while (!e->children.isEmpty() && str(e->name) != "profile/#t") e = e->children[0].get();
    EXPECT_EQ(str(e->text), c.expected) << c.what;
  }
}

// The final flag is given with the last bytes, so a document that stops early is an error.
TEST(XmlTree, MalformedAndIncompleteDocumentsNameSourceAndLine) {
  struct Case {
    const char* what;
    std::string doc;
    const char* source;
    std::string message;
  };
  const std::string open = std::string("<p:r xmlns:p=\"") + kNs + "\">";
  const std::vector<Case> cases = {
      {"end tag not matching", open + "\n<p:a>\n</p:b>\n</p:r>", "doc.xml", "doc.xml(3) : XML error: mismatched tag\n"},
      {"element left open", open + "\n<p:a>", "doc.xml", "doc.xml(2) : XML error: no element found\n"},
      {"only the start tag", "<a>", "x.dprepo", "x.dprepo(1) : XML error: no element found\n"},
      {"no bytes at all", "", "doc.xml", "doc.xml(1) : XML error: no element found\n"},
      {"no source name", "<a></b>", nullptr, "XML code(1) : XML error: mismatched tag\n"},
      {"junk after the root", open + "</p:r><p:r/>", "doc.xml", "doc.xml(1) : XML error: junk after document element\n"},
      {"invalid UTF-8", open + "\xFF</p:r>", "doc.xml", "doc.xml(1) : XML error: not well-formed (invalid token)\n"},
      {"reference to NUL", open + "&#0;</p:r>", "doc.xml",
       "doc.xml(1) : XML error: reference to invalid character number\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.doc, c.source), c.message) << c.what;
}

// The mismatched </p:c> makes parse throw. The elements built before it, p:a and p:b under p:r,
// stay in the parser.
TEST(XmlTree, TreeBuiltBeforeAFailureStaysReadable) {
  AutoPtr<DjVuXmlParser> parser(new DjVuXmlParser(String(Utf8Str(kPrefix))));
  const std::string doc = std::string("<p:r xmlns:p=\"") + kNs + "\"><p:a/><p:b></p:c>";
  // The parser is built by hand rather than through parseText, so it still exists after the throw.
  orv_test::expectError([&] { parser->parse("doc.xml", doc.data(), doc.size()); }, Orvane::errDataBroken);
  AutoPtr<XmlElement> root = parser->getRoot();
  ASSERT_EQ(root->children.getSize(), 2u);
  EXPECT_EQ(str(root->children[1]->name), "profile/#b");
}

TEST(XmlTree, ElementsOutliveTheirParser) {
  AutoPtr<XmlElement> root = rootOf(std::string("<r xmlns=\"") + kNs + "\"><a x=\"1\"/></r>");
  ASSERT_EQ(root->children.getSize(), 1u);
  EXPECT_EQ(str(root->children[0]->getAttribute(String(Utf8Str("x")))), "1");
}

// --- Hostile documents -------------------------------------------------------------------------

std::string entityBomb(const std::string& leaf, int levels) {
  std::string doc = "<!DOCTYPE r [\n<!ENTITY e0 \"" + leaf + "\">\n";
  for (int i = 1; i <= levels; ++i) {
    doc += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&e" + std::to_string(i - 1) + ";";
    doc += "\">\n";
  }
  return doc + "]>\n";
}

// A bomb that expat expanded would run for hours: the test's time-out is the guard.
TEST(XmlHostile, EntityExpansionBombsFail) {
  const std::string open = std::string("<p:r xmlns:p=\"") + kNs + "\">";
  // Ten levels of ten: 10^10 copies of the leaf if expanded.
  EXPECT_EQ(parseError(entityBomb("lol", 10) + open + "&e10;</p:r>"),
            "doc.xml(14) : XML error: limit on input amplification factor (from DTD and entities) breached\n");
  // The same bomb is referenced from an attribute value. Only the start of the message is checked.
  const std::string inAttribute = parseError(entityBomb("lol", 10) + "<p:r xmlns:p=\"" + kNs + "\" a=\"&e10;\"/>");
  EXPECT_NE(inAttribute.find("XML error: limit on input amplification factor"), std::string::npos) << inAttribute;
  // Markup in the entities: each copy of the leaf is an element of the tree.
  const std::string elements = parseError(entityBomb("<p:x/>", 10) + open + "&e10;</p:r>");
  // With markup as the leaf, any XML error is accepted; the test doesn't pin which limit trips
  // first.
  EXPECT_NE(elements.find("XML error: "), std::string::npos) << elements;
}

TEST(XmlHostile, ElementsFromModestEntityExpansionStopAtTheElementLimit) {
  // 10^6 elements stay under expat's 8 MiB amplification threshold but above our element bound.
  const std::string open = std::string("<p:r xmlns:p=\"") + kNs + "\">";
  // 10^6 elements against the bound of 262144 named in the message.
  const std::string message = parseError(entityBomb("<p:x/>", 6) + open + "&e6;</p:r>");
  EXPECT_NE(message.find("XML error: more than 262144 elements"), std::string::npos) << message;
}

// Opens `depth` nested p:a elements (the first one declares the namespace), puts `inner` in the
// innermost, then closes them all.
std::string nested(uint32_t depth, const std::string& inner) {
  std::string doc = std::string("<p:a xmlns:p=\"") + kNs + "\">";
  for (uint32_t i = 1; i < depth; ++i) doc += "<p:a>";
  doc += inner;
  for (uint32_t i = 0; i < depth; ++i) doc += "</p:a>";
  return doc;
}

TEST(XmlHostile, NestingIsBoundedAndForeignNestingCostsNoTree) {
  // Exactly kMaxDepth levels are accepted. The count starts at 1 for the root, so the loop below
  // measures the full depth.
  AutoPtr<XmlElement> root = rootOf(nested(DjVuXmlParser::kMaxDepth, "x"));
  uint32_t depth = 1;
  for (XmlElement* e = root.get(); !e->children.isEmpty(); e = e->children[0].get()) ++depth;
  EXPECT_EQ(depth, DjVuXmlParser::kMaxDepth);
  EXPECT_EQ(parseError(nested(DjVuXmlParser::kMaxDepth + 1, "")),
            "doc.xml(1) : XML error: elements nested more than 1024 deep\n");
  // A hundred thousand levels, truncated: refused at the bound, not read to the end.
  std::string deep = nested(100000, "");
  // Half of the document is 100000 start tags and no end tags. The report is about depth, not "no
  // element found", so parsing stops at the bound before reaching the end of the input.
  EXPECT_EQ(parseError(deep.substr(0, deep.size() / 2)), "doc.xml(1) : XML error: elements nested more than 1024 deep\n");
  // The same depth outside the namespace builds nothing and parses.
  std::string foreign = "<o:a xmlns:o=\"urn:o\">";
  for (int i = 0; i < 100000; ++i) foreign += "<o:a>";
  // The leaf declares the namespace itself. With every o:a left out, it becomes the root.
  foreign += std::string("<p:leaf xmlns:p=\"") + kNs + "\"/>";
  // 100001 end tags: 100000 for the inner o:a elements and one for the outer.
  for (int i = 0; i < 100001; ++i) foreign += "</o:a>";
  EXPECT_EQ(str(rootOf(foreign)->name), "profile/#leaf");
}

TEST(XmlHostile, TextCopiedByNestedEndTagsIsBounded) {
  // Every end tag takes the text collected since the last start tag: 1000 end tags after one
  // long text would hold a thousand copies of it.
  std::string doc = std::string("<p:a xmlns:p=\"") + kNs + "\">";
  for (int i = 1; i < 1000; ++i) doc += "<p:a>";
  // 1 << 20 bytes is 1 MiB. A thousand end tags each taking a copy would hold about 1 GiB, while
  // the bound in the message is 16777216 bytes (16 MiB).
  doc += std::string(1 << 20, 'x');
  for (int i = 0; i < 1000; ++i) doc += "</p:a>y";
  EXPECT_NE(parseError(doc).find("XML error: more than 16777216 bytes of element text"), std::string::npos);
}

TEST(XmlHostile, LongTextOfManyLinesIsCollected) {
  // expat hands over such text a line at a time; two hundred thousand pieces, which collected in
  // quadratic time would run past the test's time-out.
  std::string body;
  // 200000 lines of "ab\n" make 600000 bytes. xml:space="preserve" keeps the text untrimmed, so it
  // must come back byte for byte.
  for (int i = 0; i < 200000; ++i) body += "ab\n";
  AutoPtr<XmlElement> root = rootOf(std::string("<p:t xmlns:p=\"") + kNs + "\" xml:space=\"preserve\">" + body + "</p:t>");
  EXPECT_EQ(str(root->text), body);
}

TEST(XmlHostile, ExternalEntitiesAreNeverFetched) {
  orv_test::TempDir dir;
  const std::string file = dir.path() + "/entity.xml";
  // Read and parsed, this file would add a p:leak element and the text "SECRET" to the tree.
  std::ofstream(file) << "<p:leak xmlns:p=\"" << kNs << "\"/>SECRET";
  // Any open or read of the file shows up here.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, file.c_str(), IN_OPEN | IN_ACCESS), 0);
  // Any connection attempt to the named server shows up here.
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  // Port 0 lets the kernel pick a free port, which getsockname then reports for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(server, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/entity.xml";

  // The external subset, a file entity, a network entity and a parameter entity expanded inside
  // the internal subset: four ways to make a parser fetch something.
  const std::string doc = "<!DOCTYPE p:r SYSTEM \"" + url + "\" [\n<!ENTITY fileEntity SYSTEM \"file://" + file +
                          "\">\n<!ENTITY netEntity SYSTEM \"" + url + "\">\n<!ENTITY % fileParam SYSTEM \"" + file +
                          "\">\n%fileParam;\n]>\n<p:r xmlns:p=\"" + kNs + "\">a&fileEntity;&netEntity;b</p:r>";
  // The references are skipped: nothing of the file joins the tree.
  AutoPtr<XmlElement> root = rootOf(doc);
  EXPECT_TRUE(root->children.isEmpty());
  // The two references are dropped, leaving only the text around them.
  EXPECT_EQ(str(root->text), "ab");
  char events[4096];
  EXPECT_LT(read(watch, events, sizeof events), 0) << "the entity file was opened";
  // A listening socket polls readable when a connection is waiting. The poll waits 100 ms for one.
  pollfd pending{server, POLLIN, 0};
  EXPECT_EQ(poll(&pending, 1, 100), 0) << "the entity URL was connected to";
  close(server);
  close(watch);
}

// --- Escaping ----------------------------------------------------------------------------------

struct EscapeCase {
  const char* what;
  std::string in;
  std::string out;
};

const std::vector<EscapeCase>& escapeCases() {
  // Shared by the exact-output test and the read-back test. As recorded here, markup characters
  // become named references. Tab, LF, CR and DEL become numeric references, since literal
  // whitespace in an attribute value is normalized to spaces when read. Other controls, malformed
  // bytes and unwritable code points become "?", one per byte that is malformed and one per code
  // point that is well formed. Overlong forms are written in their short form.
  static const std::vector<EscapeCase> cases = {
      {"markup characters", "<a href=\"x\" b='y'>&", "&lt;a href=&quot;x&quot; b=&apos;y&apos;&gt;&amp;"},
      {"tab, line feed, carriage return", "\t\n\r", "&#9;&#10;&#13;"},
      {"delete", "\x7F", "&#127;"},
      {"control characters no document can hold", std::string("\x01\x1F\0z", 4), "???z"},
      {"valid sequences of two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a lone 0xFF", "\xFF", "?"},
      {"0xFE and a continuation byte", "\xFE\x80", "??"},
      {"a sequence running past the end", "a\xE2\x82", "a??"},
      {"a lead byte before '<'", "\xC3<b", "?&lt;b"},
      {"a lead byte before a quote", "\xE2\x82\"x", "??&quot;x"},
      {"a lead byte before an ASCII letter", "\xC3z", "?z"},
      {"a surrogate", "\xED\xA0\x80", "?"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "?"},
      {"U+FDD0 and U+FDEF", "\xEF\xB7\x90\xEF\xB7\xAF", "??"},
      {"U+FDCF and U+FDF0 stay", "\xEF\xB7\x8F\xEF\xB7\xB0", "\xEF\xB7\x8F\xEF\xB7\xB0"},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "??"},
      {"U+1FFFE and U+10FFFF", "\xF0\x9F\xBF\xBE\xF4\x8F\xBF\xBF", "??"},
      {"overlong '<' is escaped", "\xC0\xBC", "&lt;"},
      {"overlong NUL", "\xC0\x80", "?"},
      {"overlong euro sign is written in its short form", "\xF0\x82\x82\xAC", "\xE2\x82\xAC"},
      {"five-byte sequence above U+10FFFF", "\xF8\x88\x80\x80\x80", "?"},
      {"six-byte sequence above U+10FFFF", "\xFC\x84\x80\x80\x80\x80", "?"},
      {"five-byte overlong 'A'", "\xF8\x80\x80\x81\x81", "A"},
      {"five-byte sequence cut short", "\xF8\x88\x80", "???"},
      {"empty", "", ""},
  };
  return cases;
}

TEST(XmlEscape, Rules) {
  for (const EscapeCase& c : escapeCases()) EXPECT_EQ(str(escapeXml(utf8(c.in))), c.out) << c.what;
}

// Escaped text inside double or single quotes is read back by expat as the text it stands for.
std::string readBack(const std::string& escaped, bool singleQuotes = false) {
  // Every quote kind is escaped, so the text must read back the same with either delimiter.
  const char q = singleQuotes ? '\'' : '"';
  const std::string doc = std::string("<p:e xmlns:p=\"") + kNs + "\" v=" + q + escaped + q + "/>";
  return str(rootOf(doc)->getAttribute(String(Utf8Str("v"))));
}

TEST(XmlEscape, EveryRuleGivesWellFormedAttributeText) {
  for (const EscapeCase& c : escapeCases()) {
    // Each case runs in its own try, so one case that fails to parse is reported by name and the
    // rest still run.
    try {
      const std::string escaped = str(escapeXml(utf8(c.in)));
      readBack(escaped);
      readBack(escaped, true);
    } catch (const Orvane::Exception& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
    }
  }
}

// Plain encoding with no checks: surrogates and noncharacters are encoded like any other code
// point, so escapeXml sees them. For example, U+20AC gives E2 82 AC.
std::string utf8Of(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(XmlEscape, EveryCodePointComesBackThroughExpat) {
  // Every code point from U+0000 to U+10FFFF in one text: those an XML document can hold come
  // back unchanged, the others (surrogates, most controls, noncharacters) as "?".
  std::string text;
  std::string expected;
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    // Tab, LF and CR are the only characters below U+0020 that a document can hold.
    const bool control = c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D;
    const bool unwritable = control || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF) ||
                            (c & 0xFFFE) == 0xFFFE;
    const std::string bytes = utf8Of(c);
    text += bytes;
    expected += unwritable ? "?" : bytes;
  }
  const String escaped = escapeXml(utf8(text));
  // The whole range goes into one attribute value, read back with double and then single quotes.
  EXPECT_EQ(readBack(str(escaped)), expected);
  EXPECT_EQ(readBack(str(escaped), true), expected);
}

TEST(XmlEscape, ProfileLikeTextsRoundTrip) {
  // Leading and trailing blanks come back, since attribute values aren't trimmed. The CR, LF and
  // tab survive as references. The literal "&amp;" must come back as those five characters, not as
  // "&".
  const std::vector<std::string> texts = {
      "Scanned letters, 300 dpi", "quotes \" and ' and <tags> & more", "  leading and trailing blanks  ",
      "lines\nand\ttabs\r\n", "R\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 \xE6\x96\x87\xE6\x9B\xB8 \xF0\x9F\x93\x84", "&amp; is not re-read",
  };
  for (const std::string& t : texts) EXPECT_EQ(readBack(str(escapeXml(utf8(t)))), t) << t;
}

}  // namespace
