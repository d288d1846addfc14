// Helpers of the annotation tests.
#include "annotation_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::AnnoParse::Element;
using Orvane::DjVu::AnnoParse::ElementArray;

namespace orv_test {

// An empty String gives an empty result without reading its buffer; otherwise exactly getLength()
// bytes are taken, so embedded NULs are kept.
std::string bytes(const String& text) {
  return text.getLength() > 0 ? std::string(text.getBuffer(), size_t(text.getLength())) : std::string();
}

// The length is passed explicitly, so a NUL inside `bytes` stays in the text instead of ending it.
String fromBytes(const std::string& bytes) {
  return String(Orvane::Utf8Str(bytes.data()), int32_t(bytes.size()));
}

namespace {

void appendVisible(const std::string& text, std::string& out) {
  for (unsigned char c : text) {
    // Besides control bytes and bytes of 0x7F and above, the space and the six characters that
    // describe() uses as its own markers are escaped. For example, "a b" becomes a\x20b, so a
    // token can never be read as a list or a delimiter.
    if (c >= 0x21 && c < 0x7F && c != '\\' && c != '"' && c != '<' && c != '>' && c != '[' && c != ']') {
      out.push_back(char(c));
    } else {
      char hex[8];
      // The longest escape, \xFF, needs five bytes with its terminator, which fits in the eight
      // reserved.
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
}

}  // namespace

std::string describe(const Element* element, bool flags) {
  if (!element) return "null";
  // Lists recurse with one space between items, so a list holding a bare a and a list of b reads
  // [<a> [<b>]].
  if (const ElementArray* list = dynamic_cast<const ElementArray*>(element)) {
    std::string out = "[";
    const auto& items = list->getItems();
    for (uint32_t i = 0; i < items.getSize(); ++i) {
      if (i) out.push_back(' ');
      out += describe(items[i].get(), flags);
    }
    return out + "]";
  }
  // The quoted form is shown only when asked for, so trees that differ only in quoting can compare
  // equal.
  const bool quoted = flags && element->isQuoted();
  std::string out = quoted ? "\"" : "<";
  appendVisible(bytes(element->toString()), out);
  return out + (quoted ? "\"" : ">");
}

// Only these four fields are set; every other field keeps PageInfo's defaults.
Orvane::DjVu::PageInfo pageInfo(uint32_t width, uint32_t height, uint32_t flags, uint32_t version) {
  Orvane::DjVu::PageInfo info;
  info.width = width;
  info.height = height;
  info.flags = flags;
  info.minorVersion = version;
  return info;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT_TRUE records the failure but the test goes on, reading an empty string from the failed
  // stream.
  EXPECT_TRUE(in) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

AutoPtr<Orvane::DjVu::Chunk> antaChunk(const std::string& text) {
  AutoPtr<Orvane::DjVu::MemoryData> data = Orvane::DjVu::MemoryData::create();
  data->getArray().add(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
  AutoPtr<Orvane::DjVu::Chunk> chunk = Orvane::DjVu::Chunk::create(String(Orvane::Utf8Str("ANTa")));
  chunk->setData(data.get());
  return chunk;
}

AutoPtr<Orvane::DjVu::Annotation> annotationOf(const std::string& text, const Orvane::DjVu::PageInfo& info) {
  // The chunk is held only by a temporary that lasts until this full expression ends.
  return Orvane::DjVu::Annotation::create(antaChunk(text).get(), info);
}

AutoPtr<Element> token(const std::string& text, bool quoted) { return Element::create(fromBytes(text), quoted); }

}  // namespace orv_test
