/*
 * Tracks free extents in two indexes that must agree: by_page_ maps each extent's first page to
 * its length, by_size_ holds (length, first page) pairs, and units_ is their total. Insert and
 * Erase change all three together. Add merges a new extent with touching neighbours. Take,
 * TakeRange and TakeTail cut extents and put back any remainder.
 */
#include "data/brv/free_space.h"

namespace sums::data::brv {

void FreeSpace::Clear() {
  by_page_.clear();
  by_size_.clear();
  units_ = 0;
}

void FreeSpace::Insert(std::uint32_t page, std::uint32_t units) {
  by_page_.emplace(page, units);
  by_size_.emplace(units, page);
  units_ += units;
}

// The pair is read through the iterator before the map entry is erased, because the iterator is
// invalid afterwards.
void FreeSpace::Erase(std::map<std::uint32_t, std::uint32_t>::iterator it) {
  by_size_.erase({it->second, it->first});
  units_ -= it->second;
  by_page_.erase(it);
}

bool FreeSpace::Assign(const std::vector<FreeExtent>& extents) {
  Clear();
  for (const auto& e : extents)
    if (!Add(e.page, e.units)) return false;
  return true;
}

bool FreeSpace::Add(std::uint32_t page, std::uint32_t units) {
  // The 64-bit sum rejects extents whose end would pass the 32-bit page range.
  if (units == 0 || std::uint64_t(page) + units > 0xFFFFFFFFull) return false;
  std::uint32_t end = page + units;
  auto next = by_page_.lower_bound(page);
  if (next != by_page_.end() && next->first < end) return false;
  auto prev = next == by_page_.begin() ? by_page_.end() : std::prev(next);
  if (prev != by_page_.end() && prev->first + prev->second > page) return false;
  // Example: with [10,15) and [20,23) free, adding [15,20) erases both and inserts one extent
  // [10,23).
  if (prev != by_page_.end() && prev->first + prev->second == page) {
    page = prev->first;
    units += prev->second;
    Erase(prev);
  }
  if (next != by_page_.end() && next->first == end) {
    units += next->second;
    Erase(next);
  }
  Insert(page, units);
  return true;
}

bool FreeSpace::Take(std::uint32_t units, std::uint32_t* page) {
  if (units == 0) return false;
  // {units, 0} sorts first among pairs of that size, so this finds the smallest extent that fits,
  // the lowest page among equals. Example: with 3 units free at page 40 and 5 at page 8, Take(4)
  // returns page 8 and leaves 1 unit at page 12.
  auto fit = by_size_.lower_bound({units, 0});
  if (fit == by_size_.end()) return false;
  std::uint32_t at = fit->second, have = fit->first;
  Erase(by_page_.find(at));
  if (have > units) Insert(at + units, have - units);
  *page = at;
  return true;
}

bool FreeSpace::TakeRange(std::uint32_t page, std::uint32_t units) {
  if (units == 0) return false;
  // Only the last extent starting at or before page can hold the range.
  auto it = by_page_.upper_bound(page);
  if (it == by_page_.begin()) return false;
  --it;
  std::uint32_t first = it->first, have = it->second;
  if (std::uint64_t(page) + units > std::uint64_t(first) + have) return false;
  Erase(it);
  if (page > first) Insert(first, page - first);
  if (page + units < first + have) Insert(page + units, first + have - (page + units));
  return true;
}

bool FreeSpace::TakeTail(std::uint32_t end, std::uint32_t* page) {
  if (by_page_.empty()) return false;
  auto last = std::prev(by_page_.end());
  if (last->first + last->second != end) return false;
  *page = last->first;
  Erase(last);
  return true;
}

std::vector<FreeExtent> FreeSpace::Extents() const {
  std::vector<FreeExtent> out;
  out.reserve(by_page_.size());
  for (const auto& [page, units] : by_page_) out.push_back({page, units});
  return out;
}

}  // namespace sums::data::brv
