// Annotation text reader: the tokenizer, unescaping and the colour and keyword conversions.
#include <cstring>
#include <string>

#include "annotation/djv_annotation_syntax_impl.h"
#include "orv_error.h"

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::Utf8Str;
using Orvane::DjVu::AnnoParse::Element;
using Orvane::DjVu::AnnoParse::ElementArray;
using Orvane::DjVu::AnnoParse::ElementItems;

namespace _Orv_Internal_NS_ {

namespace {

constexpr const char* kParseFunction = "_Orv_Internal_NS_::parseAnno";
// Element texts are String values, whose lengths are signed 32-bit.
constexpr uint64_t kMaxAnnoTextBytes = INT32_MAX;

[[noreturn]] void throwBroken(const char* text) { ORV_THROW(kParseFunction, Orvane::errDataBroken, text); }

String bytesToString(const char* begin, const char* end) {
  return String(Utf8Str(begin), int32_t(end - begin));
}

enum class WalkState { kNormal, kQuoted, kEscape };

// `base` is the start of the text that token spans count from.
const char* parseList(ElementArray* list, const char* base, const char* open, const char* end, int depth) {
  if (open >= end || *open != '(') throwBroken("The data does not start with '('!");
  // The depth counts from 1 at the outermost list, so a list at level 257 throws; the check runs
  // before any item is added.
  if (depth > kMaxAnnoNesting) ORV_THROW(kParseFunction, Orvane::errDataBroken, annoNestingMessage());
  ElementItems& items = list->getItems();
  WalkState state = WalkState::kNormal;
  const char* token = nullptr;  // start of the pending plain token
  const char* quoted = nullptr;  // first byte after the opening quote
  // Closes the pending plain token just before `at` and stores its span as offsets from `base`;
  // with no pending token it only clears the state.
  auto flushToken = [&](const char* at) {
    if (token) {
      items.add(AutoPtr<Element>(
          new ElementImpl(bytesToString(token, at), false, size_t(token - base), size_t(at - base))));
    }
    token = nullptr;
  };
  const char* p = open + 1;
  while (p < end) {
    uint32_t c = 0;
    const int step = annoCodePointStep(p, end, &c);
    if (step == 0) throwBroken("No matching \" found!");
    switch (state) {
      // After a backslash, the next code point is kept as it is, even a quote; unescaping is left
      // to unescapeAnnoText over the whole quoted text.
      case WalkState::kEscape:
        state = WalkState::kQuoted;
        break;
      case WalkState::kQuoted:
        if (c == '\\') {
          state = WalkState::kEscape;
        } else if (c == '"') {
          // The span takes in both quotes: with `(a "x")` read from its "(", quoted is 4 and the
          // closing quote is at 5, so the span is [3, 6).
          items.add(AutoPtr<Element>(new ElementImpl(unescapeAnnoText(bytesToString(quoted, p)), true,
                                                     size_t(quoted - 1 - base), size_t(p + 1 - base))));
          state = WalkState::kNormal;
        }
        break;
      case WalkState::kNormal:
        // A quote inside a plain token belongs to it, so `ab"c` is one bare token.
        if (c == '"' && !token) {
          state = WalkState::kQuoted;
          quoted = p + 1;
        } else if (c == '(') {
          flushToken(p);
          AutoPtr<ElementArray> nested = ElementArray::create();
          // The nested call returns the position after its own ")", so `continue` skips the step
          // past "(".
          p = parseList(nested.get(), base, p, end, depth + 1);
          items.add(AutoPtr<Element>(nested));
          continue;
        } else if (c == ')') {
          flushToken(p);
          return p + 1;
        } else if (isAnnoWhitespace(c)) {
          flushToken(p);
        } else if (!token) {
          token = p;
        }
        break;
    }
    p += step;
  }
  // Reaching the end ends every list without a ")"; the state names the part left open.
  if (state == WalkState::kEscape) throwBroken("Malformed escape!");
  if (state == WalkState::kQuoted) throwBroken("No matching \" found!");
  throwBroken("No matching ')' found!");
}

// Checks the whole remaining text once, so every token length later cut by bytesToString fits in
// int32_t.
void checkTextSize(const char* begin, const char* end) {
  if (uint64_t(end - begin) > kMaxAnnoTextBytes) {
    ORV_THROW(kParseFunction, Orvane::errDataBroken,
              String::format("Annotation text of %llu bytes exceeds %llu!", (unsigned long long)(end - begin),
                             (unsigned long long)kMaxAnnoTextBytes));
  }
}

}  // namespace

const char* parseAnno(ElementArray* list, const char* open, const char* end) {
  checkTextSize(open, end);
  ElementItems& items = list->getItems();
  // On any throw, items beyond this count are dropped, so the list holds what it held before the
  // call.
  const uint32_t before = items.getSize();
  try {
    // The base is `open`, so token spans count from the "(" here, unlike in tokenizeAnno.
    return parseList(list, open, open, end, 1);
  } catch (...) {
    items.resize(before);
    throw;
  }
}

AutoPtr<ElementArray> tokenizeAnno(const char* text, size_t length) {
  AutoPtr<ElementArray> all = ElementArray::create();
  // A null text gives an empty list whatever the length.
  if (!text) return all;
  const char* end = text + length;
  checkTextSize(text, end);
  const char* p = text;
  while (p < end) {
    // Bytes outside lists are passed over, a stray ")" among them.
    if (*p != '(') {
      ++p;
      continue;
    }
    AutoPtr<ElementArray> list = ElementArray::create();
    // A list left unclosed throws out of the loop; lists already read are lost along with `all`.
    p = parseList(list.get(), text, p, end, 1);
    all->getItems().add(AutoPtr<Element>(list));
  }
  return all;
}

AutoPtr<ElementArray> tokenizeAnno(const String& text) {
  return tokenizeAnno(text.getBuffer(), size_t(text.getLength()));
}

bool getAnnoTokenSpan(const Element* token, size_t* begin, size_t* end) {
  const ElementImpl* impl = dynamic_cast<const ElementImpl*>(token);
  return impl && impl->getSpan(begin, end);
}

String unescapeAnnoText(const String& text) {
  const char* s = text.getBuffer();
  const int32_t n = text.getLength();
  // With no backslash, both passes would leave the text unchanged, so it is returned as it is.
  if (n <= 0 || !std::memchr(s, '\\', size_t(n))) return text;
  std::string quotes;
  quotes.reserve(size_t(n));
  // First pass, backslash-quote to quote; second pass, double backslash to one. For `\\\"` the
  // first pass gives `\\"` and the second gives `\"`.
  for (int32_t i = 0; i < n; ++i) {
    if (s[i] == '\\' && i + 1 < n && s[i + 1] == '"') ++i;
    quotes.push_back(s[i]);
  }
  std::string out;
  out.reserve(quotes.size());
  for (size_t i = 0; i < quotes.size(); ++i) {
    if (quotes[i] == '\\' && i + 1 < quotes.size() && quotes[i + 1] == '\\') ++i;
    out.push_back(quotes[i]);
  }
  return String(Utf8Str(out.data()), int32_t(out.size()));
}

uint32_t convertColor(const String& text) {
  const char* s = text.getBuffer();
  // Exactly seven bytes starting with "#"; any byte outside 0-9, A-F or a-f stops the loop and
  // throws.
  bool ok = text.getLength() == 7 && s[0] == '#';
  uint32_t value = 0;
  for (int i = 1; ok && i < 7; ++i) {
    const char c = s[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = uint32_t(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = uint32_t(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = uint32_t(c - 'a' + 10);
    } else {
      ok = false;
      break;
    }
    // Six hex digits keep the value at or below 0xFFFFFF; "#FF8000" gives 0xFF8000.
    value = value * 16 + digit;
  }
  if (!ok) {
    ORV_THROW("_Orv_Internal_NS_::convertColor", Orvane::errDataBroken,
              String::format("Invalid Color \"%s\"!", text.c_str()));
  }
  return value;
}

bool isAnnoWord(const String& text, const char* word) {
  const size_t n = std::strlen(word);
  // The length test comes first, so a text holding a NUL, or a longer one, never matches; an empty
  // word matches only an empty text.
  return size_t(text.getLength()) == n && (n == 0 || std::memcmp(text.getBuffer(), word, n) == 0);
}

int32_t convertString(const String& text, const char* const* words) {
  // A null table throws at once, as no word can match; with duplicate words the first index wins.
  for (int32_t i = 0; words && words[i]; ++i) {
    if (isAnnoWord(text, words[i])) return i;
  }
  ORV_THROW("_Orv_Internal_NS_::convertString", Orvane::errDataBroken,
            String::format("Invalid Data \"%s\"!", text.c_str()));
}

}  // namespace _Orv_Internal_NS_
