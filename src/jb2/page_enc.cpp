// Writing a JB2 page as Sjbz and FGbz payloads and chunks.
#include "chunkmanager/chunk_payload.h"
#include "jb2/jb2_coder.h"
#include "jb2/jb2_page_impl.h"
#include "jb2/jb2_palette.h"
#include "orv_string.h"

namespace _Orv_Internal_NS_ {

using Orvane::AutoPtr;
using Orvane::DjVu::Chunk;

void JB2PageImpl::encodeSjbz(Orvane::Storage* storage) const {
  // The dictionary's shapes are passed only when the page has one; the coder then writes the
  // inherited-count records before the page's own.
  Orvane::DjVu::JB2::Compressor::encodeSjbz(storage, shapes_, width_, height_, dictionary_ ? &dictionary_->getShapes() : nullptr);
}

AutoPtr<Chunk> JB2PageImpl::encodeSjbzChunk() const {
  return chunkWith(Chunk::create(Orvane::String(Orvane::Utf8Str("Sjbz"))), [this](Orvane::Storage* s) { encodeSjbz(s); });
}

void JB2PageImpl::encodeFGbz(Orvane::Storage* storage) const {
  Palette palette;
  // With no shapes no palette is generated, and encodeFGbz receives empty colour and index lists.
  if (!shapes_.isEmpty()) {
    PaletteGenerator generator;
    // Pixels are null, so each shape's own colour is counted, weighted by its ink bits, and no
    // shape's colour is changed.
    generator.generatePalette(shapes_, palette.colours, palette.indices, nullptr, 0, 0, width_, height_);
  }
  Orvane::DjVu::JB2::Compressor::encodeFGbz(palette.colours, palette.indices, storage);
}

AutoPtr<Chunk> JB2PageImpl::encodeFGbzChunk() const {
  return chunkWith(Chunk::create(Orvane::String(Orvane::Utf8Str("FGbz"))), [this](Orvane::Storage* s) { encodeFGbz(s); });
}

}  // namespace _Orv_Internal_NS_
