// MIRARRAY: the runtime's growable array of pointers.
//
// The storage grows and shrinks in size classes rather than by doubling, so
// that lists which grow and shrink around one size do not reallocate on every
// step. The capacity of class k is CapacityOfClass(k): 0, 2, 4, 8, ... 256,
// 1024, ... up to 100,000,000 elements in class 37. Adding an element beyond
// the capacity moves up one class; removing one while the count (before the
// removal) is not above ShrinkThresholdOfClass(k) moves down one class. The
// storage comes from the runtime heap; when it cannot be grown the program
// ends with fatal error 501, "Out of memory in MIRARRAY!".
//
// Ownership: an array made with a release function owns its elements and
// releases each one through it when the element is removed, replaced or the
// array is freed; an array without one never touches its elements.
//
// Thread-safety: none; an array belongs to the thread that uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sums {

class PointerArray {
 public:
  using ReleaseFunction = void (*)(void* element);

  static constexpr int kClassCount = 38;
  static constexpr std::size_t kMaxElements = 100000000;

  PointerArray() = default;
  explicit PointerArray(ReleaseFunction release) : release_(release) {}
  ~PointerArray() { Free(); }
  PointerArray(const PointerArray&) = delete;
  PointerArray& operator=(const PointerArray&) = delete;
  PointerArray(PointerArray&& other) noexcept;
  PointerArray& operator=(PointerArray&& other) noexcept;

  // Appends `element`. Returns false, changing nothing, when the array
  // already holds kMaxElements. Ends the program (fatal 501) when the
  // storage cannot be grown.
  bool Add(void* element);

  // Removes the element at `index` (later elements move down one place),
  // releasing it when the array owns its elements. Returns false when
  // `index` is out of range.
  bool Remove(std::size_t index);

  // The element at `index`, or nullptr when out of range.
  void* Get(std::size_t index) const { return index < count_ ? storage_[index] : nullptr; }

  // Replaces the element at `index`; an owned element that is replaced by a
  // different one is released. Returns false when `index` is out of range.
  bool Set(std::size_t index, void* element);

  // Releases every owned element and the storage; the array is then empty in
  // class 0 and may be used again.
  void Free();

  std::size_t Count() const { return count_; }
  int SizeClass() const { return size_class_; }
  std::size_t Capacity() const { return CapacityOfClass(size_class_); }
  bool OwnsElements() const { return release_ != nullptr; }

  static std::size_t CapacityOfClass(int size_class);
  static std::size_t ShrinkThresholdOfClass(int size_class);

 private:
  void SetClass(int size_class);

  std::uint8_t size_class_ = 0;
  std::uint32_t count_ = 0;
  void** storage_ = nullptr;
  ReleaseFunction release_ = nullptr;
};

}  // namespace sums
