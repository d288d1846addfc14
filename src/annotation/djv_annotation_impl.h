// The annotation behind Annotation, shared by its operations, its reader and its writer.
#pragma once

#include "annotation/djv_annotation.h"

namespace _Orv_Internal_NS_ {

class AnnotationImpl : public Orvane::DjVu::Annotation {
 public:
  AnnotationImpl() = default;

  void reset(int32_t horizontal, int32_t vertical, uint32_t background, int32_t zoomValue, int32_t mode) override;
  bool isEmpty() const override;

  // djv_annotation_dec.cpp
  void parse(const char* text, size_t length) override { parse(text, length, Orvane::DjVu::PageInfo()); }
  void parse(const char* text, size_t length, const Orvane::DjVu::PageInfo& info) override;
  void parse(const Orvane::String& text) override { parse(text, Orvane::DjVu::PageInfo()); }
  void parse(const Orvane::String& text, const Orvane::DjVu::PageInfo& info) override {
    parse(text.getBuffer(), size_t(text.getLength()), info);
  }
  void parse(Orvane::Stream* stream) override { parse(stream, Orvane::DjVu::PageInfo()); }
  void parse(Orvane::Stream* stream, const Orvane::DjVu::PageInfo& info) override;
  void decode(Orvane::DjVu::Chunk* chunk) override { decode(chunk, Orvane::DjVu::PageInfo()); }
  void decode(Orvane::DjVu::Chunk* chunk, const Orvane::DjVu::PageInfo& info) override;

  // djv_annotation_enc.cpp
  Orvane::String toString() const override { return toString(Orvane::DjVu::PageInfo()); }
  Orvane::String toString(const Orvane::DjVu::PageInfo& info) const override;
  void write(Orvane::Stream* stream) const override { write(stream, Orvane::DjVu::PageInfo()); }
  void write(Orvane::Stream* stream, const Orvane::DjVu::PageInfo& info) const override;
  Orvane::AutoPtr<Orvane::DjVu::Chunk> writeANTa() const override { return writeANTa(Orvane::DjVu::PageInfo()); }
  Orvane::AutoPtr<Orvane::DjVu::Chunk> writeANTa(const Orvane::DjVu::PageInfo& info) const override;
  Orvane::AutoPtr<Orvane::DjVu::Chunk> writeANTz() const override { return writeANTz(Orvane::DjVu::PageInfo()); }
  Orvane::AutoPtr<Orvane::DjVu::Chunk> writeANTz(const Orvane::DjVu::PageInfo& info) const override;

  void merge(const Orvane::DjVu::Annotation* other, bool overwrite) override;
  int32_t getRotation() const override;
  void setRotation(int32_t rotation) override;
  Orvane::DjVu::PageInfo getPageInfo() const override { return pageInfo_; }

 private:
  Orvane::DjVu::PageInfo pageInfo_;
};

// The word tables of the text form, each ended by a null entry.
extern const char* const kHorizontalAlignWords[];  // none left center right
extern const char* const kVerticalAlignWords[];    // none top center bottom
extern const char* const kModeWords[];             // none color bw fore back
// Entries of the alignment and mode tables.
constexpr int32_t kAlignWordCount = 4;
constexpr int32_t kModeWordCount = 5;

}  // namespace _Orv_Internal_NS_
