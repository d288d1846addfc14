// XML element tree over expat: reads the elements of one namespace into counted elements, and
// escapes text for XML attribute values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>

#include "orv_autoptr.h"
#include "orv_memory.h"
#include "orv_string.h"

// expat's parser handle, kept out of this header.
struct XML_ParserStruct;

namespace Orvane::DjVu::XmlParse {

// One element of the namespace the parser was made for. Plain counting: a tree belongs to one
// thread. Children are kept in document order and live as long as they are referenced.
class XmlElement : public ReferableNoTS {
 public:
  XmlElement() : children(0, 0, nullptr, 4) {}

  // The value stored under `attributeName`, or the empty text when there is none.
  String getAttribute(const String& attributeName) const;

  // The expanded name less the parser's namespace prefix ("profile/#iw44").
  String name;
  // Character data: what followed the start tag of the element's last child (or its own start
  // tag), each piece trimmed of surrounding white space unless preserveSpace holds.
  String text;
  // Attribute values by name as expat reports them: a plain name, or namespace URI "#" local name.
  // A repeated name keeps the last value.
  std::map<String, String, String::Less> attributes;
  // xml:space="preserve" is in force here (set on this element or inherited).
  bool preserveSpace = false;
  SimpleArray<AutoPtr<XmlElement>, 1> children;
};

// Reads one XML document into a tree of XmlElements. Elements whose expanded name (namespace URI,
// "#", local name) does not begin with the prefix are left out; the elements of the namespace
// inside them join the nearest enclosing element that belongs to it.
class DjVuXmlParser : public ReferableNoTS {
 public:
  // Limits on what one document may build; each exceeded limit is reported by parse as an XML
  // error. The tree is freed recursively and walked recursively by its readers, so its depth is
  // bounded far above what a profile repository needs (three levels).
  static constexpr uint32_t kMaxDepth = 1024;
  // Bounds the memory one document can claim through elements (a repository of a thousand
  // profiles holds under ten thousand); expat's amplification guard lets a few bytes of entity
  // definitions expand into megabytes of markup.
  static constexpr uint32_t kMaxElements = 1u << 18;
  // Bounds the character data the tree holds: every end tag copies the text collected since the
  // last start tag, so nested end tags with text between them would multiply a long text.
  static constexpr uint64_t kMaxTextBytes = 16u << 20;

  // Creates the expat parser (UTF-8, namespace separator "#") and the synthetic "root" element.
  // Throws errInitializationFailed "Cannot initialize expat parser!" when expat cannot be created.
  explicit DjVuXmlParser(const String& namespacePrefix);
  ~DjVuXmlParser() override;
  DjVuXmlParser(const DjVuXmlParser&) = delete;
  DjVuXmlParser& operator=(const DjVuXmlParser&) = delete;

  // Parses the whole document in `data`, read as UTF-8 whatever it declares. A malformed or
  // incomplete document (an element left open included) or an exceeded limit throws
  // errDataBroken "<source>(<line>) : XML error: <text>\n", the source being `sourceName` or
  // "XML code" when it is null. Failures inside the handlers (out of memory) are rethrown as
  // they were raised. The document is complete after one call; the tree built so far is kept
  // after a failure and is freed with the parser.
  void parse(const char* sourceName, const void* data, size_t length);

  // The document's first top-level element (a new reference). Throws errNullPointer
  // "No XML root element!" when there is none.
  AutoPtr<XmlElement> getRoot() const;

 private:
  static void onStart(void* self, const char* name, const char** attributes);
  static void onEnd(void* self, const char* name);
  static void onText(void* self, const char* text, int length);
  void startElement(const char* name, const char** attributes);
  void endElement(const char* name);
  void addText(const char* text, int length);
  bool isStopped() const;
  bool inNamespace(const char* name) const;
  // Stops expat; parse reports `limitText` as an XML error at the current line.
  void stopForLimit(const String& limitText);
  // Records the exception being handled and stops expat (no exception crosses expat's frames).
  void stopForException() noexcept;
  [[noreturn]] void throwXmlError(const char* sourceName, const char* errorText) const;

  String prefix_;
  XML_ParserStruct* parser_ = nullptr;
  // Character data collected since the last start tag; grown geometrically (pieces arrive a line
  // at a time).
  ByteArray text_;
  SimpleArray<AutoPtr<XmlElement>, 1> stack_;
  uint32_t elementCount_ = 0;
  uint64_t treeTextBytes_ = 0;
  String limitText_;
  std::exception_ptr pending_;
};

// The text made safe for an XML attribute value between double or single quotes, read as UTF-8
// (sequences of 1 to 6 bytes; overlong forms count as their code point). Gives "?" for each byte
// that does not start a complete sequence of continuation bytes, and for each code point that is
// not written as text: surrogates, above U+10FFFF, U+FDD0 to U+FDEF, low 16 bits FFFE or FFFF,
// and controls below 32 other than tab, line feed and carriage return. "<", ">", "&", the double
// quote and the apostrophe become entities; tab, line feed, carriage return and 127 become
// "&#N;". Everything else is written as UTF-8 in its shortest form.
String escapeXml(const String& text);

}  // namespace Orvane::DjVu::XmlParse
