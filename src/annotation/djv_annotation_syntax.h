// Annotation text syntax: the element tree of parenthesised lists, its tokenizer, its text form,
// the quoting of texts and the colour and keyword conversions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orv_autoptr.h"
#include "orv_memory.h"
#include "orv_string.h"

namespace Orvane::DjVu::AnnoParse {

class Element;
// The items of a list, in order: tokens and nested lists.
using ElementItems = SimpleArray<AutoPtr<Element>, 1>;

// One token: its text (already unescaped) and whether it was written in quotes. A tree of
// elements belongs to one thread.
class Element : public ReferableNoTS {
 public:
  ~Element() override = default;
  // A token's text; a list's text form (see ElementArray).
  virtual String toString() const = 0;
  virtual bool isQuoted() const = 0;

  static AutoPtr<Element> create(const String& text, bool quoted);
};

// One parenthesised list.
class ElementArray : public Element {
 public:
  ~ElementArray() override = default;
  // "(" + the items' text forms separated by one blank + ")". A token is written bare when it
  // reads back as the same bare token, else in quotes with escapeAnnoText applied: when it was
  // quoted, is empty, or holds a whitespace code point, "(", ")" or a quote. Reading the result
  // back with tokenizeAnno gives the same texts and structure for any bytes.
  String toString() const override = 0;
  // Always false.
  bool isQuoted() const override = 0;
  virtual const ElementItems& getItems() const = 0;
  virtual ElementItems& getItems() = 0;

  static AutoPtr<ElementArray> create();
};

}  // namespace Orvane::DjVu::AnnoParse

namespace _Orv_Internal_NS_ {

// Lists nested deeper than this are refused: the reader and the text form recurse once per level,
// and a hostile text must not exhaust the stack. Real annotations nest four levels at most.
constexpr int kMaxAnnoNesting = 256;

// True for the annotation whitespace: U+0009 to U+000D, U+0020, U+00A0, U+2000 to U+200B, U+3000.
bool isAnnoWhitespace(uint32_t codePoint);

// Reads the list whose "(" is at `open` (open < end) and appends its tokens and nested lists to
// `list`; returns the position after the matching ")". Throws errDataBroken "The data does not
// start with '('!", "No matching ')' found!", "No matching \" found!", "Malformed escape!" or,
// past kMaxAnnoNesting levels, "Annotation lists are nested deeper than 256 levels!"; `list` then
// holds what it held before.
const char* parseAnno(Orvane::DjVu::AnnoParse::ElementArray* list, const char* open, const char* end);

// The whole text as one list whose items are its top-level lists; bytes outside lists are
// skipped. Throws the errors of parseAnno, and errDataBroken for a text of 2^31 bytes or more.
Orvane::AutoPtr<Orvane::DjVu::AnnoParse::ElementArray> tokenizeAnno(const char* text, size_t length);
Orvane::AutoPtr<Orvane::DjVu::AnnoParse::ElementArray> tokenizeAnno(const Orvane::String& text);

// The bytes [*begin, *end) that a token read by tokenizeAnno (or parseAnno) covers in the text it
// was read from, quotes included, as offsets from the start of that text (parseAnno: from `open`);
// false for lists and for tokens made by Element::create.
bool getAnnoTokenSpan(const Orvane::DjVu::AnnoParse::Element* token, size_t* begin, size_t* end);

// Whether `text` reads back as the same bare (unquoted) token: not empty, and no whitespace code
// point, "(", ")" or quote.
bool canWriteAnnoBare(const Orvane::String& text);

// Each backslash doubled, then each quote preceded by a backslash: the form of a text in quotes.
Orvane::String escapeAnnoText(const Orvane::String& text);
// The inverse: first each backslash-quote pair becomes a quote, then each pair of backslashes one
// backslash; other backslashes stay.
Orvane::String unescapeAnnoText(const Orvane::String& text);

// "#RRGGBB" (six hexadecimal digits, either case) → 0xRRGGBB. Anything else throws errDataBroken
// "Invalid Color \"<text>\"!".
uint32_t convertColor(const Orvane::String& text);

// Whether `text` is byte-equal to the C string `word` (a text holding a NUL never is).
bool isAnnoWord(const Orvane::String& text, const char* word);

// The index of the first word of `words` (ended by a null entry) byte-equal to `text`. None
// throws errDataBroken "Invalid Data \"<text>\"!".
int32_t convertString(const Orvane::String& text, const char* const* words);

}  // namespace _Orv_Internal_NS_
