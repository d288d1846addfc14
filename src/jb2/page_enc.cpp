// Writing a JB2 page as Sjbz and FGbz payloads.
#include "jb2/jb2_coder.h"
#include "jb2/jb2_page_impl.h"
#include "jb2/jb2_palette.h"

namespace _Orv_Internal_NS_ {

void JB2PageImpl::encodeSjbz(Orvane::Storage* storage) const {
  Orvane::DjVu::JB2::Compressor::encodeSjbz(storage, shapes_, width_, height_, dictionary_ ? &dictionary_->getShapes() : nullptr);
}

void JB2PageImpl::encodeFGbz(Orvane::Storage* storage) const {
  Palette palette;
  if (!shapes_.isEmpty()) {
    PaletteGenerator generator;
    generator.generatePalette(shapes_, palette.colours, palette.indices, nullptr, 0, 0, width_, height_);
  }
  Orvane::DjVu::JB2::Compressor::encodeFGbz(palette.colours, palette.indices, storage);
}

}  // namespace _Orv_Internal_NS_
