// The element classes behind the annotation syntax and the code-point walk its reader and writer share.
#pragma once

#include "annotation/djv_annotation_syntax.h"

namespace _Orv_Internal_NS_ {

class ElementImpl : public Orvane::DjVu::AnnoParse::Element {
 public:
  ElementImpl(const Orvane::String& text, bool quoted) : text_(text), quoted_(quoted) {}
  // A token read from a text, with its bytes [begin, end) there.
  ElementImpl(const Orvane::String& text, bool quoted, size_t begin, size_t end)
      : text_(text), quoted_(quoted), begin_(begin), end_(end) {}
  Orvane::String toString() const override { return text_; }
  bool isQuoted() const override { return quoted_; }
  bool getSpan(size_t* begin, size_t* end) const {
    if (begin_ == kNoSpan) return false;
    *begin = begin_;
    *end = end_;
    return true;
  }

 private:
  static constexpr size_t kNoSpan = SIZE_MAX;
  Orvane::String text_;
  bool quoted_;
  size_t begin_ = kNoSpan;
  size_t end_ = kNoSpan;
};

class ElementArrayImpl : public Orvane::DjVu::AnnoParse::ElementArray {
 public:
  Orvane::String toString() const override;  // djv_annotation_syntax_enc.cpp
  bool isQuoted() const override { return false; }
  const Orvane::DjVu::AnnoParse::ElementItems& getItems() const override { return items_; }
  Orvane::DjVu::AnnoParse::ElementItems& getItems() override { return items_; }

 private:
  Orvane::DjVu::AnnoParse::ElementItems items_;
};

// The step from p (p < end) to the next code point as the tokenizer walks the text: the length
// its lead byte announces when every continuation byte is present and in 0x80..0xBF, else 1, so
// that no ASCII byte is ever taken into a longer sequence and no over-long form of an ASCII
// character counts as one (its step is 1 too); 0 when the text ends inside a sequence
// whose bytes so far are all continuation bytes. With a step above 1, *codePoint is the decoded
// value; with 1 it is the byte.
int annoCodePointStep(const char* p, const char* end, uint32_t* codePoint);

// The nesting error of the reader and of the text form.
Orvane::String annoNestingMessage();

}  // namespace _Orv_Internal_NS_
