// Reading XML documents into element trees through expat.
#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "djv_xmlparse.h"
#include "orv_error.h"

namespace Orvane::DjVu::XmlParse {

namespace {

// XML_Parse takes an int length: longer documents are fed in blocks of this size.
constexpr size_t kMaxParseBlock = size_t(1) << 30;
// How expat names the xml:space attribute with namespace processing on ("#" is our separator).
constexpr const char* kXmlSpaceName = "http://www.w3.org/XML/1998/namespace#space";

}  // namespace

// A present attribute whose value is empty reads the same as a missing one.
String XmlElement::getAttribute(const String& attributeName) const {
  const auto it = attributes.find(attributeName);
  return it == attributes.end() ? String() : it->second;
}

DjVuXmlParser::DjVuXmlParser(const String& namespacePrefix)
    : prefix_(namespacePrefix), text_(0, 0, nullptr, 256), stack_(0, 128, nullptr, 128) {
  // The synthetic root is stack_[0] for the parser's whole life: endElement never pops it, and
  // getRoot returns its first child, the document's top-level element.
  AutoPtr<XmlElement> root(new XmlElement);
  root->name = String(Utf8Str("root"));
  stack_.add(root);
  // With '#' as separator, expat reports names as URI "#" local name; inNamespace compares that
  // form with prefix_, and kXmlSpaceName depends on it.
  parser_ = XML_ParserCreateNS("utf-8", '#');
  if (!parser_) {
    ORV_THROW("Orvane::DjVu::XmlParse::DjVuXmlParser::DjVuXmlParser", errInitializationFailed,
              "Cannot initialize expat parser!");
  }
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &DjVuXmlParser::onStart, &DjVuXmlParser::onEnd);
  XML_SetCharacterDataHandler(parser_, &DjVuXmlParser::onText);
  // No external entity handler is installed and parameter entities stay off: expat reads nothing
  // but the bytes handed to parse (no file or network access from a DOCTYPE).
  XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
}

DjVuXmlParser::~DjVuXmlParser() {
  if (parser_) XML_ParserFree(parser_);
}

// Example: a length of 0 makes one final call with no bytes, which expat rejects because there is
// no element; a length of 2^30 + 5 makes one non-final call of 2^30 bytes, then a final call of 5.
void DjVuXmlParser::parse(const char* sourceName, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  size_t left = length;
  bool last = false;
  while (!last) {
    const size_t block = std::min(left, kMaxParseBlock);
    last = block == left;
    // The last call carries the final flag, so a document that simply stops (an element left
    // open, nothing at all) is reported instead of passing as complete.
    const XML_Status status = XML_Parse(parser_, block ? bytes : nullptr, int(block), last ? 1 : 0);
    // A stopped parser also fails with expat's own abort code, so the recorded exception and the
    // limit text are checked before that code; otherwise the real cause would be hidden.
    if (status != XML_STATUS_OK) {
      if (pending_) {
        std::exception_ptr raised = pending_;
        pending_ = nullptr;
        std::rethrow_exception(raised);
      }
      if (!limitText_.isEmpty()) throwXmlError(sourceName, limitText_.c_str());
      const XML_Error code = XML_GetErrorCode(parser_);
      const char* errorText = XML_ErrorString(code);
      // When expat has no text for the code, the number is reported instead.
      if (errorText && *errorText) throwXmlError(sourceName, errorText);
      throwXmlError(sourceName, String::format("expat error %d", int(code)).c_str());
    }
    bytes += block;
    left -= block;
  }
}

AutoPtr<XmlElement> DjVuXmlParser::getRoot() const {
  const XmlElement* root = stack_[0].get();
  if (root->children.isEmpty()) {
    ORV_THROW("Orvane::DjVu::XmlParse::DjVuXmlParser::getRoot", errNullPointer, "No XML root element!");
  }
  return root->children[0];
}

// Each handler catches everything, because an exception must not unwind through expat's C frames;
// stopForException keeps it for parse to rethrow.
void DjVuXmlParser::onStart(void* self, const char* name, const char** attributes) {
  DjVuXmlParser* parser = static_cast<DjVuXmlParser*>(self);
  try {
    parser->startElement(name, attributes);
  } catch (...) {
    parser->stopForException();
  }
}

void DjVuXmlParser::onEnd(void* self, const char* name) {
  DjVuXmlParser* parser = static_cast<DjVuXmlParser*>(self);
  try {
    parser->endElement(name);
  } catch (...) {
    parser->stopForException();
  }
}

void DjVuXmlParser::onText(void* self, const char* text, int length) {
  DjVuXmlParser* parser = static_cast<DjVuXmlParser*>(self);
  try {
    parser->addText(text, length);
  } catch (...) {
    parser->stopForException();
  }
}

bool DjVuXmlParser::isStopped() const { return pending_ || !limitText_.isEmpty(); }

// Only the first prefix_.getLength() bytes are compared, so an empty prefix accepts every element.
bool DjVuXmlParser::inNamespace(const char* name) const {
  return std::strncmp(name, prefix_.getBuffer(), size_t(prefix_.getLength())) == 0;
}

void DjVuXmlParser::startElement(const char* name, const char** attributes) {
  // expat may still deliver an event or two after a stop; they must not touch the tree.
  if (isStopped()) return;
  // The collected text is reset at every start tag, including tags outside the namespace, so an
  // element's text is only what follows the last start tag inside it.
  text_.resize(0);
  if (!inNamespace(name)) return;
  // The stack holds the synthetic root as well, so at most kMaxDepth namespace elements can be
  // open at once.
  if (stack_.getSize() > kMaxDepth) {
    return stopForLimit(String::format("elements nested more than %u deep", kMaxDepth));
  }
  if (elementCount_ >= kMaxElements) return stopForLimit(String::format("more than %u elements", kMaxElements));
  XmlElement* top = stack_[stack_.getSize() - 1].get();
  AutoPtr<XmlElement> element(new XmlElement);
  // The stored name is the part after the prefix: prefix_ followed by "item" gives "item".
  element->name = String(Utf8Str(name + prefix_.getLength()));
  // The flag is inherited from the enclosing element and is false on the synthetic root.
  element->preserveSpace = top->preserveSpace;
  // expat passes name and value pairs and ends the list with a null name.
  for (const char** a = attributes; a[0]; a += 2) {
    String attributeName{Utf8Str(a[0])};
    String value{Utf8Str(a[1])};
    if (std::strcmp(a[0], kXmlSpaceName) == 0 && std::strcmp(a[1], "preserve") == 0) {
      element->preserveSpace = true;
    }
    element->attributes.insert_or_assign(std::move(attributeName), std::move(value));
  }
  top->children.add(element);
  stack_.add(element);
  ++elementCount_;
}

void DjVuXmlParser::endElement(const char* name) {
  if (isStopped() || !inNamespace(name)) return;
  const uint32_t depth = stack_.getSize();
  if (depth <= 1) return;  // expat balances tags: only the synthetic root is ever left
  const uint32_t length = text_.getSize();
  // Every end tag copies text_, and text_ is not cleared at end tags, so the total is counted
  // before anything is stored. Example: for <a><b>x</b></a>, both b and a receive "x", which adds
  // 2 bytes.
  treeTextBytes_ += length;
  if (treeTextBytes_ > kMaxTextBytes) {
    return stopForLimit(String::format("more than %u bytes of element text", uint32_t(kMaxTextBytes)));
  }
  XmlElement* top = stack_[depth - 1].get();
  top->text = length ? String(Utf8Str(reinterpret_cast<const char*>(text_.getBuffer())), int32_t(length)) : String();
  stack_.resize(depth - 1);
}

void DjVuXmlParser::addText(const char* text, int length) {
  if (isStopped() || length <= 0) return;
  const XmlElement* top = stack_[stack_.getSize() - 1].get();
  String trimmed;
  const char* piece = text;
  uint32_t pieceLength = uint32_t(length);
  if (!top->preserveSpace) {
    // Each piece that expat delivers is trimmed on its own, so when text arrives in several
    // pieces, the blanks at piece edges are lost and the pieces join with no space between.
    trimmed = String(Utf8Str(text), length).trim();
    piece = trimmed.getBuffer();
    pieceLength = uint32_t(trimmed.getLength());
  }
  if (pieceLength == 0) return;
  // The sum is taken in 64 bits so that it cannot wrap before the comparison.
  if (uint64_t(text_.getSize()) + pieceLength > kMaxTextBytes) {
    return stopForLimit(String::format("more than %u bytes of element text", uint32_t(kMaxTextBytes)));
  }
  text_.add(reinterpret_cast<const uint8_t*>(piece), pieceLength);
}

void DjVuXmlParser::stopForLimit(const String& limitText) {
  limitText_ = limitText;
  // XML_FALSE makes the stop final, and the XML_Parse call that is running returns an error that
  // parse then reports.
  XML_StopParser(parser_, XML_FALSE);
}

void DjVuXmlParser::stopForException() noexcept {
  pending_ = std::current_exception();
  XML_StopParser(parser_, XML_FALSE);
}

void DjVuXmlParser::throwXmlError(const char* sourceName, const char* errorText) const {
  // The line is where expat stopped, which for a limit is the tag or text that exceeded it.
  const unsigned line = unsigned(XML_GetCurrentLineNumber(parser_));
  ORV_THROW("Orvane::DjVu::XmlParse::DjVuXmlParser::parse", errDataBroken,
            String::format("%s(%u) : XML error: %s\n", sourceName ? sourceName : "XML code", line, errorText));
}

}  // namespace Orvane::DjVu::XmlParse
