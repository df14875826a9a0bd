// Any bytes as a list format: the parser must finish, stay in bounds and keep
// its records consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/list_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  sums::ui::ListFormat f = sums::ui::ParseListFormat(text);
  // Every column consumes at least one byte of the format.
  if (f.columns.size() > size) std::abort();
  for (size_t i = 0; i < f.columns.size(); ++i) {
    const auto& c = f.columns[i];
    if (c.number != static_cast<int>(i) || c.width < 0) std::abort();
    if (c.group >= static_cast<int>(f.groups.size())) std::abort();
  }
  for (const auto& g : f.groups)
    if (g.first_column < 0 || g.first_column + g.column_count > static_cast<int>(f.columns.size()))
      std::abort();
  if (f.marked_column >= static_cast<int>(f.columns.size())) std::abort();
  return 0;
}
