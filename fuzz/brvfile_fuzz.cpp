// Opens a mutated native data file and reads all of it: the header, every
// page and entry, every table's description, records, keys and memos. The
// store and table layers report damage as values, so nothing here may crash,
// hang or read out of bounds whatever the bytes are.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "data/brv/store.h"
#include "data/brv/table.h"

using namespace sums::data::brv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/brvfile_fuzz." + std::to_string(::getpid()) + ".BRV";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  Store store;
  StoreOptions o;
  o.access = 0;
  o.sharing = 0x10;  // alone: no lock traffic needed
  if (!store.Open(path, o).ok()) return 0;
  std::vector<std::string> problems;
  StoreFacts facts;
  store.Verify(&problems, &facts);
  std::vector<std::pair<std::string, std::uint32_t>> tables;
  if (!Table::List(store, &tables).ok()) return 0;
  for (std::size_t i = 0; i < tables.size() && i < 4; ++i) {
    Table t;
    if (!t.Attach(&store, tables[i].second).ok()) continue;
    std::uint32_t records = 0;
    t.Check(&problems, &records);
    std::string image;
    MemoImages memos;
    bool found;
    for (std::uint32_t r = 1; r <= 4; ++r) t.Read(r, &image, &memos, &found);
  }
  return 0;
}
