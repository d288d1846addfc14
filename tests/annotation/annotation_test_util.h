// Helpers of the annotation tests: element trees built from and compared with plain descriptions.
#pragma once

#include <string>

#include "annotation/djv_annotation.h"
#include "annotation/djv_annotation_syntax.h"

namespace orv_test {

// The bytes of a String, NULs included.
std::string bytes(const Orvane::String& text);
Orvane::String fromBytes(const std::string& bytes);

// A readable description of an element tree: lists as [a b ...], bare tokens as <text>, quoted
// tokens as "text", with every byte outside printable ASCII (and the markers) written as \xHH.
// With `flags` false, bare and quoted tokens are both written as <text>.
std::string describe(const Orvane::DjVu::AnnoParse::Element* element, bool flags = true);

// A token element from bytes.
Orvane::AutoPtr<Orvane::DjVu::AnnoParse::Element> token(const std::string& text, bool quoted = false);

// The INFO of a page of that size, orientation flags and version.
Orvane::DjVu::PageInfo pageInfo(uint32_t width = 100, uint32_t height = 200, uint32_t flags = 1,
                                uint32_t version = 25);

// The bytes of a file; a file that cannot be read fails the test.
std::string fileBytes(const std::string& path);

// An "ANTa" leaf holding the bytes of `text`.
Orvane::AutoPtr<Orvane::DjVu::Chunk> antaChunk(const std::string& text);

// The annotation of `text` for a page of `info`, read from an "ANTa" chunk.
Orvane::AutoPtr<Orvane::DjVu::Annotation> annotationOf(const std::string& text,
                                                      const Orvane::DjVu::PageInfo& info = Orvane::DjVu::PageInfo());

}  // namespace orv_test
