// The cached remote storage: a temporary cache file and the sorted list of the spans it holds.
#include "orv_cachedstorage.h"

#include <cstring>

#include "orv_diskstorage.h"
#include "orv_error.h"

namespace Orvane {

namespace {

// Growth unit of the list of loaded spans.
constexpr uint32_t kRangeAllocationUnit = 128;

[[noreturn]] void throwCannotReadAll() {
  ORV_THROW("Orvane::AdvCachedStorageImpl::readBytes", errReadFailed, "Cannot read all of requested bytes!");
}

uint64_t endOf(const Range<uint64_t>& r) { return r.start + r.length; }

class AdvCachedStorageImpl : public AdvCachedStorage {
 public:
  AdvCachedStorageImpl(StorageLoader* loader, Storage* cache, uint64_t pos) : loader_(loader), cache_(cache), pos_(pos) {
    ranges_.setAllocationUnit(kRangeAllocationUnit);
  }

  size_t readBytes(void* buffer, size_t length, bool readAll) override;
  void writeBytes(const void*, size_t) override {
    ORV_THROW("Orvane::AdvCachedStorageImpl::writeBytes", errNotImplemented, "CacheStorage::writeBytes is not implemented!");
  }
  void flushBuffer() override {}
  bool isEof() override {
    const uint64_t size = loader_->getSize();
    return size != kSizeUndetermined && pos_ >= size;
  }
  uint64_t getSize() override { return loader_->getSize(); }
  uint64_t getPos() override { return pos_; }
  void reserve(uint64_t) override {}
  void setPos(uint64_t pos) override { pos_ = pos; }
  void setPosRelative(int64_t offset) override { pos_ += uint64_t(offset); }
  void setPosFromEnd(int64_t offset) override { pos_ = loader_->getSize() + uint64_t(offset); }
  void setEof() override {
    ORV_THROW("Orvane::AdvCachedStorageImpl::setEof", errNotImplemented, "CacheStorage::setEof is not implemented!");
  }
  String getName() override { return loader_->getName(); }
  Time getLastModified() override { return loader_->getLastModified(); }
  // A copy over a new loader and a copy of the cache; a temporary cache cannot be opened twice,
  // so this fails with the cache's error.
  AutoPtr<Storage> duplicate() override {
    AutoPtr<Storage> cache = cache_->duplicate();
    AutoPtr<StorageLoader> loader = loader_->duplicate();
    auto* copy = new AdvCachedStorageImpl(loader.get(), cache.get(), pos_);
    AutoPtr<Storage> held(copy);
    copy->ranges_ = ranges_;
    return held;
  }
  void lock() override { cache_->lock(); }
  void unlock() override { cache_->unlock(); }
  void setBlockSize(uint32_t size) override { loader_->setBlockSize(size); }
  void setSizeLimit(uint64_t bytes) override { loader_->setSizeLimit(bytes); }
  void setTimeLimit(uint32_t ms) override { loader_->setTimeLimit(ms); }
  void setProgress(ProgressCallback callback, void* user) override { loader_->setProgress(callback, user); }

 private:
  // The first span that ends after `pos` (it holds pos or starts after it); the count when none.
  uint32_t findSpan(uint64_t pos) const {
    uint32_t low = 0;
    uint32_t high = ranges_.getSize();
    while (low < high) {
      const uint32_t mid = low + (high - low) / 2;
      if (endOf(ranges_[mid]) <= pos) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }
  // Adds a loaded span, uniting it with every span it overlaps or touches.
  void record(Range<uint64_t> r) {
    if (r.length == 0) return;
    uint32_t first = 0;
    while (first < ranges_.getSize() && endOf(ranges_[first]) < r.start) ++first;
    uint32_t last = first;
    uint64_t start = r.start;
    uint64_t end = endOf(r);
    while (last < ranges_.getSize() && ranges_[last].start <= end) {
      if (ranges_[last].start < start) start = ranges_[last].start;
      if (endOf(ranges_[last]) > end) end = endOf(ranges_[last]);
      ++last;
    }
    if (last > first) ranges_.remove(first, last - first);
    ranges_.insert(first);
    ranges_[first] = Range<uint64_t>{start, end - start};
  }

  AutoPtr<StorageLoader> loader_;
  AutoPtr<Storage> cache_;
  SimpleArray<Range<uint64_t>, kArrayRaw> ranges_;
  uint64_t pos_;
};

size_t AdvCachedStorageImpl::readBytes(void* buffer, size_t length, bool readAll) {
  if (length == 0) return 0;
  // Checked before anything is asked: no position past 2^64 - 1 is ever formed.
  if (length > UINT64_MAX - pos_) {
    ORV_THROW("Orvane::AdvCachedStorageImpl::readBytes", errInvalidParam, "The read would end past 2^64 - 1!");
  }
  auto* out = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  while (got < length) {
    // The size may become known with any load: the read ends there.
    const uint64_t size = loader_->getSize();
    uint64_t remaining = length - got;
    if (size != kSizeUndetermined) {
      if (pos_ >= size) break;
      if (remaining > size - pos_) remaining = size - pos_;
    }
    const uint32_t i = findSpan(pos_);
    if (i == ranges_.getSize() || ranges_[i].start > pos_) {
      // A gap: up to the next span, or everything that remains past the last one.
      const uint64_t gap = i == ranges_.getSize() ? remaining : ranges_[i].start - pos_;
      const Range<uint64_t> loaded = loader_->load(cache_.get(), pos_, size_t(gap < remaining ? gap : remaining));
      record(loaded);
      // An answer without the byte at the position would read as the end for ever.
      if (loaded.length == 0 || loaded.start > pos_ || endOf(loaded) <= pos_) throwCannotReadAll();
      continue;
    }
    const uint64_t available = endOf(ranges_[i]) - pos_;
    const size_t n = size_t(available < remaining ? available : remaining);
    cache_->setPos(pos_);
    const size_t read = cache_->readBytes(out + got, n, true);
    pos_ += read;
    got += read;
  }
  if (readAll && got < length) throwCannotReadAll();
  return got;
}

}  // namespace

AutoPtr<AdvCachedStorage> AdvCachedStorage::create(StorageLoader* loader) {
  AutoPtr<Storage> cache(DiskStorage::createTemp().get());
  return AutoPtr<AdvCachedStorage>(new AdvCachedStorageImpl(loader, cache.get(), 0));
}

}  // namespace Orvane
