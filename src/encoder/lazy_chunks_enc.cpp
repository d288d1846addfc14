// Mask chunks coded on demand from a group's JB2 encoder.
#include "encoder/lazy_chunks.h"

#include <utility>

#include "chunkmanager/chunk_payload.h"
#include "orv_error.h"

namespace _Orv_Internal_NS_ {

using Orvane::AutoPtr;
using Orvane::String;
using Orvane::DjVu::ChunkArray;

namespace {

// Shared by the four child-access overrides, so each throws the same errOperationFailed message
// under its own function name.
[[noreturn]] void throwNotCollection(const char* function) {
  ORV_THROW(function, Orvane::errOperationFailed, "Not a collection chunk!");
}

}  // namespace

ChunkBase::ChunkBase(const String& id) : id_(id) {}

// A payload already set through setData skips encoding; otherwise encodeData runs, which rethrows
// a kept failure or leaves data_ null when the encoder was already released, so a null return is
// possible.
Orvane::DjVu::Data* ChunkBase::getData() {
  if (!data_) encodeData();
  return data_.get();
}

ChunkArray& ChunkBase::getChildren() { throwNotCollection("_Orv_Internal_NS_::ChunkBase::getChildren"); }

const ChunkArray& ChunkBase::getChildren() const { throwNotCollection("_Orv_Internal_NS_::ChunkBase::getChildren"); }

int32_t ChunkBase::find(const String&, const String&, int32_t, bool) { throwNotCollection("_Orv_Internal_NS_::ChunkBase::find"); }

int32_t ChunkBase::find(const String&, int32_t, bool) { throwNotCollection("_Orv_Internal_NS_::ChunkBase::find"); }

// A pending chunk reaches the callback without being encoded, and a null callback gives 0.
int32_t ChunkBase::visit(Orvane::DjVu::ChunkVisitCallback callback, void* user) {
  if (data_) data_->prepareVisit();
  return callback ? callback(user, this) : 0;
}

void ChunkBase::compact() {
  if (data_) data_->compact();
}

void ChunkBase::setSecurityProvider(Orvane::DjVu::SecurityProvider*) {
  ORV_THROW("_Orv_Internal_NS_::ChunkBase::setSecurityProvider", Orvane::errOperationFailed,
            "Only collection chunk can have SecurityProvider!");
}

template <class Encode>
void ChunkBase::produce(bool pending, Encode&& encode) {
  // Checked before `pending`, because a failed call has released the encoder and would otherwise
  // return silently from then on.
  if (failure_) std::rethrow_exception(failure_);
  if (!pending) return;
  AutoPtr<Orvane::DjVu::MemoryData> data;
  try {
    data = encodeToData(std::forward<Encode>(encode));
  } catch (...) {
    // Asking again would ask an encoder that may have moved on (a later page, a reset state) and could
    // give another page's bytes as success: the failure stands for this chunk from now on.
    failure_ = std::current_exception();
    releaseEncoder();
    throw;
  }
  // The payload is set before the encoder is released, so later calls see pending false and return
  // at once.
  setData(data.get());
  releaseEncoder();
}

ChunkDjbz::ChunkDjbz(Orvane::DjVu::JB2::JB2Encoder* encoder, const String& id) : ChunkBase(id), encoder_(encoder) {}

// Pending means the encoder is still held; a chunk built with a null encoder never codes, and its
// getData returns null.
void ChunkDjbz::encodeData() {
  produce(bool(encoder_), [this](Orvane::Storage* s) { encoder_->encodeDjbz(s); });
}

ChunkSjbz::ChunkSjbz(Orvane::DjVu::JB2::JB2Encoder* encoder, const String& id, uint32_t pageIndex)
    : ChunkBase(id), encoder_(encoder), pageIndex_(pageIndex) {}

void ChunkSjbz::encodeData() {
  produce(bool(encoder_), [this](Orvane::Storage* s) { encoder_->encodeSjbz(pageIndex_, s); });
}

ChunkFGbz::ChunkFGbz(Orvane::DjVu::JB2::JB2Encoder* encoder, const String& id, uint32_t pageIndex)
    : ChunkBase(id), encoder_(encoder), pageIndex_(pageIndex) {}

// Created only for pages whose plan has a palette; pageIndex_ picks that page's record in the
// group encoder.
void ChunkFGbz::encodeData() {
  produce(bool(encoder_), [this](Orvane::Storage* s) { encoder_->encodeFGbz(pageIndex_, s); });
}

}  // namespace _Orv_Internal_NS_
