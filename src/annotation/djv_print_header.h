// Print headers and footers of an annotation: three positioned texts with optional fonts, and
// their annotation text forms ("phead"/"pfoot" lists and "print" lists).
#pragma once

#include <cstdint>

#include "annotation/djv_annotation_syntax.h"
#include "orv_autoptr.h"
#include "orv_string.h"

namespace Orvane::DjVu {

struct PrintHeaderEntry {
  String text;
  String fontName;
  uint32_t fontSize = 0;
};

// The left, center and right entries of a header or a footer (the same class serves both).
class PrintHeader : public Referable {
 public:
  ~PrintHeader() override = default;
  virtual AutoPtr<PrintHeader> clone() const = 0;
  virtual const PrintHeaderEntry& getLeft() const = 0;
  virtual PrintHeaderEntry& getLeft() = 0;
  virtual const PrintHeaderEntry& getCenter() const = 0;
  virtual PrintHeaderEntry& getCenter() = 0;
  virtual const PrintHeaderEntry& getRight() const = 0;
  virtual PrintHeaderEntry& getRight() = 0;
  // All three texts are empty (fonts are not looked at).
  virtual bool isEmpty() const = 0;
  // Byte-equal texts and font names and equal sizes in every entry; false for null or another
  // implementation.
  virtual bool isIdenticalTo(const PrintHeader* other) const = 0;
  // Every entry back to empty texts and size 0.
  virtual void clear() = 0;

  // A header with three empty entries.
  static AutoPtr<PrintHeader> create();
};

}  // namespace Orvane::DjVu

namespace _Orv_Internal_NS_ {

class PrintHeaderImpl : public Orvane::DjVu::PrintHeader {
 public:
  Orvane::AutoPtr<Orvane::DjVu::PrintHeader> clone() const override;
  const Orvane::DjVu::PrintHeaderEntry& getLeft() const override { return entries_[0]; }
  Orvane::DjVu::PrintHeaderEntry& getLeft() override { return entries_[0]; }
  const Orvane::DjVu::PrintHeaderEntry& getCenter() const override { return entries_[1]; }
  Orvane::DjVu::PrintHeaderEntry& getCenter() override { return entries_[1]; }
  const Orvane::DjVu::PrintHeaderEntry& getRight() const override { return entries_[2]; }
  Orvane::DjVu::PrintHeaderEntry& getRight() override { return entries_[2]; }
  bool isEmpty() const override;
  bool isIdenticalTo(const Orvane::DjVu::PrintHeader* other) const override;
  void clear() override;

  // The annotation text of `header` with the name "head" or "foot": a "phead"/"pfoot" list of the
  // entries without a font, then one "print" line per entry with a font; entries with empty text
  // are left out. Null, or a header of another implementation, gives the empty text.
  static Orvane::String toString(const Orvane::DjVu::PrintHeader* header, const char* name);  // _enc.cpp

  // The three entries in the order left, center, right.
  static constexpr int kEntries = 3;
  const Orvane::DjVu::PrintHeaderEntry& entry(int i) const { return entries_[i]; }
  Orvane::DjVu::PrintHeaderEntry& entry(int i) { return entries_[i]; }

 private:
  Orvane::DjVu::PrintHeaderEntry entries_[kEntries];
};

// The position words of the entries, in entry order.
extern const char* const kPrintHeaderPositions[PrintHeaderImpl::kEntries + 1];

}  // namespace _Orv_Internal_NS_
