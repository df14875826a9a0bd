/*
 * Implements the size-class pointer array. Add and Remove compare the count with the class tables
 * below and call SetClass, which moves the storage one class up or down through the runtime heap.
 * Set and Free only touch elements: they hand each replaced or freed non-null element to the
 * release function, when there is one.
 */
#include "runtime/pointer_array.h"

#include <cstring>
#include <utility>

#include "runtime/error.h"
#include "runtime/heap.h"

namespace sums {

namespace {

// Capacity in elements of each size class. Class 0 has no storage, and the last class equals
// kMaxElements, as the static_assert below checks.
constexpr std::size_t kCapacity[PointerArray::kClassCount] = {
    0,        2,        4,        8,        16,       32,       64,       128,       256,      1024,
    2048,     4096,     8192,     16000,    32000,    65000,    130000,   250000,    500000,   1000000,
    2000000,  3000000,  4000000,  5000000,  6000000,  7000000,  8000000,  9000000,   10000000, 20000000,
    30000000, 40000000, 50000000, 60000000, 70000000, 80000000, 90000000, 100000000,
};

// Remove moves from class k to k-1 when the count before removal is at most this value, so classes
// 1 to 6 never shrink. Example: class 7 (128) holding 48 elements drops to class 6 (64) on a
// removal, leaving 47 there with room to spare.
constexpr std::size_t kShrinkThreshold[PointerArray::kClassCount] = {
    0,        0,        0,        0,        0,        0,        0,        48,       96,      192,
    640,      1536,     3072,     6144,     14000,    28000,    55000,    120000,   200000,  400000,
    800000,   1600000,  2400000,  3600000,  4500000,  5500000,  6500000,  7500000,  8500000, 9500000,
    19000000, 29000000, 39000000, 49000000, 59000000, 69000000, 79000000, 89000000,
};

static_assert(kCapacity[PointerArray::kClassCount - 1] == PointerArray::kMaxElements);

}  // namespace

// A class outside the tables gives 0 rather than reading past them.
std::size_t PointerArray::CapacityOfClass(int size_class) {
  return size_class >= 0 && size_class < kClassCount ? kCapacity[size_class] : 0;
}

std::size_t PointerArray::ShrinkThresholdOfClass(int size_class) {
  return size_class >= 0 && size_class < kClassCount ? kShrinkThreshold[size_class] : 0;
}

// The moved-from array is left empty in class 0 but keeps its release function, so it can be used
// again.
PointerArray::PointerArray(PointerArray&& other) noexcept
    : size_class_(std::exchange(other.size_class_, 0)),
      count_(std::exchange(other.count_, 0)),
      storage_(std::exchange(other.storage_, nullptr)),
      release_(other.release_) {}

PointerArray& PointerArray::operator=(PointerArray&& other) noexcept {
  if (this != &other) {
    // Releases this array's own elements and storage before taking over the other's.
    Free();
    size_class_ = std::exchange(other.size_class_, 0);
    count_ = std::exchange(other.count_, 0);
    storage_ = std::exchange(other.storage_, nullptr);
    release_ = other.release_;
  }
  return *this;
}

// Resizes the storage to the capacity of size_class, and class 0 frees it; Add and Remove only
// ever move one class at a time.
void PointerArray::SetClass(int size_class) {
  const std::size_t capacity = kCapacity[size_class];
  if (capacity == 0) {
    sums::Free(storage_);
    storage_ = nullptr;
  } else {
    void* grown = sums::Resize(storage_, capacity * sizeof(void*));
    if (!grown) {
      // Shrinking may fail only for storage in a large block that has to
      // move; the old, larger storage then simply stays.
      if (size_class < size_class_) {
        size_class_ = static_cast<std::uint8_t>(size_class);
        return;
      }
      FatalError(501, "Out of memory in MIRARRAY!");
    }
    storage_ = static_cast<void**>(grown);
  }
  size_class_ = static_cast<std::uint8_t>(size_class);
}

bool PointerArray::Add(void* element) {
  // Example: with 2 elements in class 1 (capacity 2), a third Add first moves to class 2 (capacity
  // 4) and then stores.
  if (count_ >= kMaxElements) return false;
  if (count_ + 1 > kCapacity[size_class_]) SetClass(size_class_ + 1);
  storage_[count_++] = element;
  return true;
}

bool PointerArray::Remove(std::size_t index) {
  if (index >= count_) return false;
  void* element = storage_[index];
  // The shrink test uses the count before removal; the element is released last, once the array no
  // longer holds it.
  const bool shrink = size_class_ > 0 && count_ <= kShrinkThreshold[size_class_];
  std::memmove(storage_ + index, storage_ + index + 1, (count_ - index - 1) * sizeof(void*));
  --count_;
  if (shrink) SetClass(size_class_ - 1);
  if (release_ && element) release_(element);
  return true;
}

bool PointerArray::Set(std::size_t index, void* element) {
  if (index >= count_) return false;
  void* old = storage_[index];
  storage_[index] = element;
  // Storing the same pointer again releases nothing.
  if (release_ && old && old != element) release_(old);
  return true;
}

void PointerArray::Free() {
  // Detach first, so that a release function that looks at the array finds
  // it already empty.
  void** storage = std::exchange(storage_, nullptr);
  const std::uint32_t count = std::exchange(count_, 0);
  size_class_ = 0;
  if (release_)
    for (std::uint32_t i = 0; i < count; ++i)
      if (storage[i]) release_(storage[i]);
  sums::Free(storage);
}

}  // namespace sums
