// Reading FGbz colours into a JB2 page.
#include "chunkmanager/chunk.h"
#include "jb2/jb2_page_impl.h"
#include "jb2/jb2_palette.h"
#include "orv_error.h"
#include "orv_stream.h"

namespace _Orv_Internal_NS_ {

void JB2PageImpl::loadFGbz(Orvane::DjVu::Chunk* chunk) {
  constexpr const char* kFunction = "Orvane::DjVu::JB2::JB2Page::loadFGbz";
  // A null chunk and a chunk without data throw the same errInvalidParam; the AutoPtr keeps the
  // payload storage alive until addFGbz returns.
  Orvane::DjVu::Data* data = chunk ? chunk->getData() : nullptr;
  if (!data) ORV_THROW(kFunction, Orvane::errInvalidParam, "The FGbz chunk has no payload");
  Orvane::AutoPtr<Orvane::Storage> payload = data->getStorage(true);
  addFGbz(payload.get());
}

void JB2PageImpl::addFGbz(Orvane::Stream* payload) {
  if (fgbzLoaded_) ORV_THROW("Orvane::DjVu::JB2::JB2Page::addFGbz", Orvane::errOperationFailed, "FGbz already loaded!");
  // fgbzLoaded_ is set only after decodeFGbz returns, so a payload that throws leaves the page
  // able to load another.
  Orvane::DjVu::JB2::Compressor::decodeFGbz(payload, shapes_);
  fgbzLoaded_ = true;
}

}  // namespace _Orv_Internal_NS_
