// The free space of a data file: extents of 256-byte units that no page of
// the committed tree uses, indexed both by position and by size.
//
// The store keeps one FreeSpace for the file it has open: what the committed
// header lists as free, minus what the running update has allocated, plus
// (while a commit builds the next header) what the update freed. Adjacent
// extents are always merged, so the number of extents stays as small as the
// file's fragmentation allows; allocation takes the smallest extent that
// fits (the lowest one among equals), which keeps pages packed towards the
// start of the file where the tail can be given back.
//
// Every operation is O(log n) in the number of extents, so that a file with
// hundreds of thousands of free extents commits as fast as a small one.
//
// Thread-safety: none; the store uses it from one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "data/brv/format.h"

namespace sums::data::brv {

class FreeSpace {
 public:
  void Clear();
  // Replaces the contents with `extents` (any order; neighbours are merged).
  // False when two of them overlap; the contents are then undefined.
  [[nodiscard]] bool Assign(const std::vector<FreeExtent>& extents);
  // Adds an extent, merging it with free neighbours. False (nothing changed)
  // when it is empty or overlaps space already free.
  [[nodiscard]] bool Add(std::uint32_t page, std::uint32_t units);
  // Takes `units` from the smallest extent that holds them (the lowest of
  // equals); false when none does.
  bool Take(std::uint32_t units, std::uint32_t* page);
  // Takes exactly the range [page, page + units), which must lie inside one
  // free extent; false (nothing changed) otherwise.
  bool TakeRange(std::uint32_t page, std::uint32_t units);
  // When the last extent ends exactly at page `end`, removes it and returns
  // its first page in *page; false otherwise.
  bool TakeTail(std::uint32_t end, std::uint32_t* page);

  std::size_t Count() const { return by_page_.size(); }
  std::uint64_t Units() const { return units_; }
  // The extents in page order.
  std::vector<FreeExtent> Extents() const;

 private:
  void Insert(std::uint32_t page, std::uint32_t units);
  void Erase(std::map<std::uint32_t, std::uint32_t>::iterator it);

  std::map<std::uint32_t, std::uint32_t> by_page_;              // first page -> units
  std::set<std::pair<std::uint32_t, std::uint32_t>> by_size_;  // (units, first page)
  std::uint64_t units_ = 0;
};

}  // namespace sums::data::brv
