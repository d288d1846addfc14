// Parses arbitrary bytes as a profile document. Every attribute value and text of the tree, and
// the input bytes themselves, once escaped must read back through the parser as attribute text
// that escapes to the same bytes again (escaped output that fails to parse, or changes, aborts).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "djv_xmlparse.h"
#include "orv_error.h"

namespace {

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
using namespace Orvane::DjVu::XmlParse;

constexpr const char* kPrefix = "urn:fuzz/djvu/1.0/";

void checkEscaped(const String& text) {
  const String escaped = escapeXml(text);
  const std::string doc = std::string("<p:e xmlns:p=\"") + kPrefix + "profile/\" v=\"" +
                          std::string(escaped.getBuffer(), size_t(escaped.getLength())) + "\"/>";
  String back;
  try {
    AutoPtr<DjVuXmlParser> parser(new DjVuXmlParser(String(Utf8Str(kPrefix))));
    parser->parse("fuzz", doc.data(), doc.size());
    back = parser->getRoot()->getAttribute(String(Utf8Str("v")));
  } catch (const Orvane::Exception&) {
    std::abort();
  }
  if (escapeXml(back) != escaped) std::abort();
}

void checkTree(const XmlElement* element, uint32_t depth) {
  if (depth > DjVuXmlParser::kMaxDepth) std::abort();
  checkEscaped(element->text);
  for (const auto& attribute : element->attributes) checkEscaped(attribute.second);
  for (const AutoPtr<XmlElement>& child : element->children) checkTree(child.get(), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AutoPtr<DjVuXmlParser> parser(new DjVuXmlParser(String(Utf8Str(kPrefix))));
  try {
    parser->parse("fuzz", data, size);
  } catch (const Orvane::Exception&) {
    // The tree read up to the error stays valid.
  }
  try {
    AutoPtr<XmlElement> root = parser->getRoot();
    checkTree(root.get(), 1);
  } catch (const Orvane::Exception&) {
    // No element of the namespace.
  }
  if (size <= INT32_MAX) checkEscaped(String(Utf8Str(reinterpret_cast<const char*>(data)), int32_t(size)));
  return 0;
}
