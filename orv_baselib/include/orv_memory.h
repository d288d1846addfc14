// SimpleArray, the growable array of the system, and the memory allocators it takes blocks from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "orv_error.h"
#include "orv_typename.h"

namespace Orvane {

// Source of memory blocks for arrays; allocate returns null on failure.
class MemoryAllocator {
 public:
  virtual void* allocate(size_t bytes) = 0;
  virtual void free(void* p) = 0;
  virtual ~MemoryAllocator() = default;
  // The process-wide allocator over malloc and free.
  static MemoryAllocator* getDefault();
  // The allocator of full-page working buffers: every block is zero-filled, and one of
  // kLargeBlockBytes or more is a mapping of its own that takes transparent huge pages, so that
  // first touching it costs a few page faults instead of one per 4 KiB. Pages of a large block are
  // committed only where they are touched.
  static MemoryAllocator* getLargeBlocks();
  // From this size on a working buffer spans a page of a mask or an image at print resolutions,
  // and a mapping of its own is worth its system calls.
  static constexpr size_t kLargeBlockBytes = size_t(1) << 20;
};

// Element handling of a SimpleArray: constructed one by one, or raw memory moved with memcpy.
enum : int { kArrayElementWise = 1, kArrayRaw = 2 };

namespace _Orv_Internal_NS_array {
// Largest block an array takes: sizes are 32-bit and a block of 2 GB or more is refused.
constexpr uint64_t kMaxBlockBytes = uint64_t(1) << 31;
// Growth unit when none is given.
constexpr uint32_t kDefaultAllocationUnit = 128;
[[noreturn]] void throwTooLarge(const char* elementType, int mode, const char* file, int line);
[[noreturn]] void throwOutOfMemory(const char* elementType, int mode, const char* file, int line);
void secureZero(void* p, size_t n);
}  // namespace _Orv_Internal_NS_array

// Pointer, size, capacity and growth unit over blocks from a MemoryAllocator. N = 1 constructs,
// assigns and destroys elements; N = 2 moves raw memory and never constructs. With the secure
// flag every block part is zero-filled before it is released or cut off. Element access does no
// bounds test.
template <class T, int N = (std::is_trivially_copyable_v<T> ? kArrayRaw : kArrayElementWise)>
class SimpleArray {
  static_assert(N == kArrayElementWise || N == kArrayRaw, "element handling is 1 or 2");
  static_assert(N == kArrayElementWise || std::is_trivially_copyable_v<T>,
                "raw arrays hold trivially copyable elements only");

 public:
  // Empty array, then setSize(size, capacity). capacity -1 means size + max(size, unit).
  explicit SimpleArray(uint32_t size = 0, uint32_t capacity = 0, MemoryAllocator* allocator = nullptr,
                       uint32_t allocationUnit = 0)
      : allocator_(allocator ? allocator : MemoryAllocator::getDefault()) {
    setAllocationUnit(allocationUnit);
    // A size without a capacity reserves the grown capacity, as setSize(size, -1) does.
    setSize(size, size && !capacity ? uint32_t(-1) : capacity);
  }
  // Deep copy: same allocator, unit, capacity and secure flag, its own block.
  SimpleArray(const SimpleArray& other)
      : allocationUnit_(other.allocationUnit_), secure_(other.secure_), allocator_(other.allocator_) {
    copyFrom(other);
  }
  SimpleArray(SimpleArray&& other) noexcept
      : array_(other.array_),
        size_(other.size_),
        capacity_(other.capacity_),
        allocationUnit_(other.allocationUnit_),
        secure_(other.secure_),
        allocator_(other.allocator_) {
    other.array_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  // Takes the other's allocator, unit and capacity; the target becomes secure when either is.
  SimpleArray& operator=(const SimpleArray& other) {
    if (this == &other) return *this;
    free();
    allocator_ = other.allocator_;
    allocationUnit_ = other.allocationUnit_;
    secure_ = secure_ || other.secure_;
    copyFrom(other);
    return *this;
  }
  SimpleArray& operator=(SimpleArray&& other) noexcept {
    if (this == &other) return *this;
    free();
    std::swap(array_, other.array_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    allocationUnit_ = other.allocationUnit_;
    allocator_ = other.allocator_;
    secure_ = secure_ || other.secure_;
    return *this;
  }
  ~SimpleArray() { free(); }

  void setAllocationUnit(uint32_t n) {
    allocationUnit_ = n ? n : _Orv_Internal_NS_array::kDefaultAllocationUnit;
  }
  uint32_t getAllocationUnit() const { return allocationUnit_; }
  void setSecure(bool secure) { secure_ = secure; }
  bool isSecure() const { return secure_; }
  MemoryAllocator* getAllocator() const { return allocator_; }

  uint32_t getSize() const { return size_; }
  uint32_t getCapacity() const { return capacity_; }
  bool isEmpty() const { return size_ == 0; }
  T* getBuffer() { return array_; }
  const T* getBuffer() const { return array_; }
  T& operator[](uint32_t i) { return array_[i]; }
  const T& operator[](uint32_t i) const { return array_[i]; }
  T* begin() { return array_; }
  T* end() { return array_ + size_; }
  const T* begin() const { return array_; }
  const T* end() const { return array_ + size_; }

  // Discards the contents; then holds `size` elements in a block of `capacity` (-1: grown).
  // A capacity below the size (other than -1) throws errInvalidParam, the array emptied.
  void setSize(uint32_t size, uint32_t capacity = uint32_t(-1)) {
    free();
    if (size == 0 && capacity == 0) return;
    uint64_t cap = capacity;
    if (capacity == uint32_t(-1)) {
      cap = grownCapacity(size);
    } else if (capacity < size) {
      ORV_THROW("Orvane::SimpleArray::setSize", errInvalidParam, "The capacity is below the size!");
    }
    array_ = obtain(cap);
    capacity_ = uint32_t(cap);
    constructRange(0, size);
    size_ = size;
  }

  // Keeps the contents; grows to n + max(n, unit) when n exceeds the capacity.
  void resize(uint32_t n) {
    if (n > capacity_) {
      reallocate(grownCapacity(n), size_);
      constructRange(size_, n);
      size_ = n;
    } else if (n < size_) {
      destroyRange(n, size_);
      size_ = n;
    } else {
      constructRange(size_, n);
      size_ = n;
    }
  }

  // Appends a copy; safe when `e` lives inside this array.
  void add(const T& e) {
    if (size_ == capacity_) {
      T copy(e);
      reallocate(grownCapacity(uint64_t(size_) + 1), size_);
      new (array_ + size_) T(std::move(copy));
    } else {
      new (array_ + size_) T(e);
    }
    ++size_;
  }
  // Appends `count` raw elements.
  void add(const T* items, uint32_t count) {
    if (count == 0) return;
    const uint64_t newSize = uint64_t(size_) + count;
    if (newSize > capacity_) {
      // Items inside this array move with it: find them again in the new block.
      const bool inside = holds(items);
      const size_t at = inside ? size_t(items - array_) : 0;
      reallocate(grownCapacity(newSize), size_);
      if (inside) items = array_ + at;
    }
    for (uint32_t i = 0; i < count; ++i) new (array_ + size_ + i) T(items[i]);
    size_ = uint32_t(newSize);
  }

  // Opens a gap of `count` default elements at pos; pos above the size throws errInvalidParam.
  void insert(uint32_t pos, uint32_t count = 1) {
    if (pos > size_) ORV_THROW("Orvane::SimpleArray::insert", errInvalidParam, "inPos out of the array!");
    if (count == 0) return;
    const uint64_t newSize = uint64_t(size_) + count;
    if (newSize >= capacity_) reallocate(grownCapacity(newSize), size_);
    if constexpr (N == kArrayRaw) {
      const uint32_t tail = size_ - pos;
      if (tail) std::memmove(array_ + pos + count, array_ + pos, size_t(tail) * sizeof(T));
    } else {
      // New default elements at the end, then rotated into the gap.
      constructRange(size_, uint32_t(newSize));
      std::rotate(array_ + pos, array_ + size_, array_ + newSize);
    }
    size_ = uint32_t(newSize);
  }

  // Removes `count` elements at pos; a range not inside the size throws errInvalidParam.
  void remove(uint32_t pos, uint32_t count = 1) {
    if (pos > size_ || count > size_ - pos) {
      ORV_THROW("Orvane::SimpleArray::remove", errInvalidParam, "The range to remove is out of the array!");
    }
    if (count == 0) return;
    if constexpr (N == kArrayRaw) {
      const uint32_t tail = size_ - pos - count;
      if (tail) std::memmove(array_ + pos, array_ + pos + count, size_t(tail) * sizeof(T));
    } else {
      // The tail moves down by assignment; the freed slots at the end are destroyed.
      std::move(array_ + pos + count, array_ + size_, array_ + pos);
    }
    destroyRange(size_ - count, size_);
    size_ -= count;
  }

  // Destroys the elements and returns the block; size and capacity 0.
  void free() {
    if (!array_) return;
    destroyRange(0, size_);
    if (secure_) _Orv_Internal_NS_array::secureZero(array_, size_t(capacity_) * sizeof(T));
    allocator_->free(array_);
    array_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  // Whether p points at one of the elements in use.
  bool holds(const T* p) const {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto b = reinterpret_cast<uintptr_t>(array_);
    return array_ && a >= b && a < b + uintptr_t(size_) * sizeof(T);
  }
  uint64_t grownCapacity(uint64_t n) const { return n + (n > allocationUnit_ ? n : allocationUnit_); }

  T* obtain(uint64_t n) {
    const uint64_t bytes = n * sizeof(T);
    if (n >= _Orv_Internal_NS_array::kMaxBlockBytes || bytes >= _Orv_Internal_NS_array::kMaxBlockBytes) {
      _Orv_Internal_NS_array::throwTooLarge(_Orv_Internal_NS_::typeName<T>(), N, __FILE_NAME__, __LINE__);
    }
    void* p = allocator_->allocate(size_t(bytes));
    if (!p) _Orv_Internal_NS_array::throwOutOfMemory(_Orv_Internal_NS_::typeName<T>(), N, __FILE_NAME__, __LINE__);
    return static_cast<T*>(p);
  }

  // New block of c elements holding the first s elements.
  void reallocate(uint64_t c, uint32_t s) {
    T* block = obtain(c);
    if constexpr (N == kArrayRaw) {
      if (s) std::memcpy(static_cast<void*>(block), array_, size_t(s) * sizeof(T));
    } else {
      for (uint32_t i = 0; i < s; ++i) new (block + i) T(std::move(array_[i]));
    }
    T* old = array_;
    const uint32_t oldCapacity = capacity_;
    if (old) {
      if constexpr (N == kArrayElementWise) {
        for (uint32_t i = 0; i < s; ++i) old[i].~T();
      }
      if (secure_) _Orv_Internal_NS_array::secureZero(old, size_t(oldCapacity) * sizeof(T));
      allocator_->free(old);
    }
    array_ = block;
    capacity_ = uint32_t(c);
    size_ = s;
  }

  void constructRange(uint32_t from, uint32_t to) {
    if constexpr (N == kArrayElementWise) {
      for (uint32_t i = from; i < to; ++i) new (array_ + i) T();
    }
  }
  void destroyOne(uint32_t i) {
    if constexpr (N == kArrayElementWise) array_[i].~T();
  }
  void destroyRange(uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) destroyOne(i);
    if (secure_ && to > from) _Orv_Internal_NS_array::secureZero(array_ + from, size_t(to - from) * sizeof(T));
  }

  void copyFrom(const SimpleArray& other) {
    if (other.capacity_ == 0) return;
    array_ = obtain(other.capacity_);
    capacity_ = other.capacity_;
    if constexpr (N == kArrayRaw) {
      if (other.size_) std::memcpy(static_cast<void*>(array_), other.array_, size_t(other.size_) * sizeof(T));
    } else {
      for (uint32_t i = 0; i < other.size_; ++i) new (array_ + i) T(other.array_[i]);
    }
    size_ = other.size_;
  }

  T* array_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  uint32_t allocationUnit_ = _Orv_Internal_NS_array::kDefaultAllocationUnit;
  bool secure_ = false;
  MemoryAllocator* allocator_;
};

using ByteArray = SimpleArray<uint8_t, kArrayRaw>;

}  // namespace Orvane

namespace _Orv_Internal_NS_ {
// Array delete of a plain block, then null.
template <class T>
void deleteArrayAndNull(T*& p) {
  delete[] p;
  p = nullptr;
}
}  // namespace _Orv_Internal_NS_
