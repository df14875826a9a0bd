// A browse's first fill and its page down against SQLite in the same run.
//
// Both sides hold the same N customers (BROWSE_BENCH_N, default 100,000; run
// with 1000000 too: the figures must not grow with the file).
//   first fill   a new BrowseManager over a view in CUS:NAME order fills its
//                20-row list (view OPEN included), against SELECT ... ORDER
//                BY name LIMIT 20 with an index on name (prepare included)
//   page down    the list positioned on a random name, one page down (20
//                rows read past the last row), against SELECT ... WHERE name
//                > ? ORDER BY name LIMIT 20
// Each figure is the median of 200 operations, printed beside its peer with
// the ratio browse/SQLite (below 1: the browse is faster). Each side prints a
// checksum of the ids it showed, so a fast wrong answer shows.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "classes/browse_manager.h"
#include "data/brv/brevane.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "data/view.h"

namespace {

using namespace sums;
using namespace sums::data;
using Clock = std::chrono::steady_clock;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "browse_bench: %s failed\n", what);
    std::exit(1);
  }
}

int RunOp(DeclaredFile& d, int op, uint32_t mode = 0x42) {
  OpArgs a;
  a.mode = mode;
  DriverEntry(op, d.file(), a);
  return LastFileError();
}

class BenchBrowse : public classes::BrowseManager {
 public:
  int VisibleRows() override { return 20; }
  bool ListShown() override { return true; }
  void ShowList() override {}
};

std::string NameOf(int id) {
  char name[32];
  std::snprintf(name, sizeof name, "Customer %08u", unsigned((uint64_t(id) * 7919u) % 10000019u));
  return name;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

uint64_t Sum(const std::vector<classes::BrowseManager::Row>& q) {
  uint64_t s = 0;
  for (auto& r : q) s += uint64_t(std::atoll(r.cells[0].c_str()));
  return s;
}

}  // namespace

int main() {
  const int n = std::getenv("BROWSE_BENCH_N") ? std::atoi(std::getenv("BROWSE_BENCH_N")) : 100000;
  const std::string dir = (std::filesystem::temp_directory_path() / "sums_browse_bench").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto cus = NewCustomerFile(brv::BrevaneDriver());
  cus->file().name = DeclText::Constant(dir + "/CUSTOMER.BRV");
  Check(RunOp(*cus, kOpCREATE) == 0 && RunOp(*cus, kOpOPEN) == 0 && RunOp(*cus, kOpSTREAM) == 0, "create");
  sqlite3* db = nullptr;
  Check(sqlite3_open((dir + "/customer.sqlite").c_str(), &db) == SQLITE_OK, "sqlite open");
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE customer(cusid INTEGER, name TEXT, suburb TEXT); BEGIN", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO customer VALUES(?,?,?)", -1, &ins, nullptr);
  auto& rec = *reinterpret_cast<CustomerRecord*>(cus->record());
  std::vector<std::string> names;
  for (int id = 1; id <= n; ++id) {
    std::memset(&rec, ' ', sizeof rec);
    rec.cusid = id;
    std::string name = NameOf(id);
    names.push_back(name);
    std::memcpy(rec.name, name.data(), name.size());
    std::memcpy(rec.suburb, "Seaford", 7);
    Check(RunOp(*cus, kOpADD) == 0, "add");
    sqlite3_bind_int(ins, 1, id);
    sqlite3_bind_text(ins, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, "Seaford", -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT; CREATE INDEX byname ON customer(name);", nullptr, nullptr, nullptr);
  Check(RunOp(*cus, kOpFLUSH) == 0, "flush");
  std::mt19937 rng(5);
  const int reps = 200;

  // First fill.
  // A 20-row browse in name order over the customers, filled from the top.
  auto Open = [&](BenchBrowse& b, std::vector<classes::BrowseManager::Row>& queue, ViewDecl& view) {
    b.Initialize(1, nullptr, &queue, &view, nullptr, 20);
    b.AddSortOrder("+CUS:NAME", cus->Key("CUS:ByName"));
    b.AddField(&rec.cusid);
    b.AddField(rec.name, 20);
    b.ResetQueue(1);
  };
  std::vector<double> browse_fill, sql_fill;
  uint64_t browse_sum = 0, sql_sum = 0;
  for (int i = 0; i < reps; ++i) {
    auto t = Clock::now();
    {
      ViewDecl view;
      view.primary = &cus->file();
      std::vector<classes::BrowseManager::Row> queue;
      BenchBrowse b;
      Open(b, queue, view);
      browse_sum = Sum(queue);
      b.Shutdown();
    }
    browse_fill.push_back(std::chrono::duration<double>(Clock::now() - t).count());
    t = Clock::now();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT cusid, name FROM customer ORDER BY name LIMIT 20", -1, &st, nullptr);
    sql_sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) sql_sum += uint64_t(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    sql_fill.push_back(std::chrono::duration<double>(Clock::now() - t).count());
  }
  std::printf("N=%d first fill (20 rows): browse %.1f us (sum %llu), sqlite %.1f us (sum %llu), ratio %.2f\n",
              n, Median(browse_fill) * 1e6, (unsigned long long)browse_sum, Median(sql_fill) * 1e6,
              (unsigned long long)sql_sum, Median(browse_fill) / Median(sql_fill));

  // Page down from random points.
  ViewDecl view;
  view.primary = &cus->file();
  std::vector<classes::BrowseManager::Row> queue;
  BenchBrowse b;
  Open(b, queue, view);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  sqlite3_stmt* page = nullptr;
  sqlite3_prepare_v2(db, "SELECT cusid, name FROM customer WHERE name > ? ORDER BY name LIMIT 20", -1, &page,
                     nullptr);
  std::vector<double> browse_page, sql_page;
  uint64_t bs = 0, ss = 0;
  for (int i = 0; i < reps; ++i) {
    const std::string& at = sorted[rng() % (sorted.size() - 100)];
    std::memset(rec.name, ' ', 20);
    std::memcpy(rec.name, at.data(), at.size());
    OpArgs set;
    set.number = 1;
    ViewCall(kOpSETview, view, set);
    b.CURRENTCHOICE = 1;
    b.ResetQueue(2);
    const std::string last = queue.back().cells[1];
    auto t = Clock::now();
    b.HandleScroll(6);  // page down
    browse_page.push_back(std::chrono::duration<double>(Clock::now() - t).count());
    bs += Sum(queue);
    t = Clock::now();
    sqlite3_bind_text(page, 1, last.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(page) == SQLITE_ROW) ss += uint64_t(sqlite3_column_int(page, 0));
    sqlite3_reset(page);
    sql_page.push_back(std::chrono::duration<double>(Clock::now() - t).count());
  }
  sqlite3_finalize(page);
  std::printf("N=%d page down (20 rows): browse %.1f us (sum %llu), sqlite %.1f us (sum %llu), ratio %.2f\n",
              n, Median(browse_page) * 1e6, (unsigned long long)bs, Median(sql_page) * 1e6,
              (unsigned long long)ss, Median(browse_page) / Median(sql_page));
  b.Shutdown();
  RunOp(*cus, kOpCLOSE);
  sqlite3_close(db);
  std::filesystem::remove_all(dir);
  return 0;
}
