// Views over a native Customer file against SQLite 3 in the same run.
//
// Both sides hold the same N customers (default 100,000). Workloads, each
// read to the end with the filter SUB(CUS:SUBURB,1,1) = 'S' (about a fifth of
// the rows pass):
//   key order     the view in CUS:NAME order, walked through CUS:ByName,
//                 against SELECT ... WHERE substr(suburb,1,1)='S' ORDER BY
//                 name with an index on name
//   sorted order  the view ordered by a non-key expression,
//                 -SUB(CUS:PHONE,5,8) (sorted by the view), against SQLite's
//                 ORDER BY substr(phone,5,8) DESC, which no index serves
//   reversed key  -CUS:PHONE, walked backwards through CUS:ByPhone, against
//                 ORDER BY phone DESC without an index (for information)
//   page          a browse's page: SET on a customer number, then 20 rows in
//                 CUS:CUSID order, against WHERE cusid >= ? ORDER BY cusid
//                 LIMIT 20 with an index on cusid; 1,000 pages from random
//                 numbers, the figure per page (run with VIEW_BENCH_N=1000000
//                 too: it must not grow with the file)
// Each figure is the best of VIEW_BENCH_ROUNDS rounds (default 3), the two
// sides taking turns at going first, printed beside its peer with the ratio
// view/SQLite (below 1 means the view is faster); the column "cpu" gives the
// same ratio on the thread's CPU clock (no workload here does I/O, and that
// clock leaves out the time other programs on a shared machine held the
// processor). Each side prints the count
// and a checksum of the ids it read, so a fast wrong answer shows; the key
// order also checks the order itself (an order-sensitive hash).
// VIEW_BENCH_N changes N.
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

#include "bench/customer_bench_data.h"
#include "data/brv/brevane.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "data/view.h"

namespace {

using namespace sums::data;
using sums::bench::Clock;
using sums::bench::Customer;
using sums::bench::MakeCustomers;
using sums::bench::Seconds;

void Check(bool ok, const char* what) {
  sums::bench::Check(ok, "view_bench", what);
}

struct Result {
  double seconds = 0;
  double cpu = 0;  // the thread's CPU time
  long rows = 0;
  uint64_t sum = 0, hash = 0;
  void Add(int32_t id) {
    ++rows;
    sum += uint32_t(id);
    hash = hash * 1000003u + uint32_t(id);
  }
};

struct Workload {
  const char* label;
  const char* order;  // the view's order
  const char* sql;    // SQLite's statement
  bool ordered_hash;  // ties cannot differ: compare the order too
};

const Workload kWorkloads[] = {
    {"key order (CUS:NAME)", "CUS:NAME",
     "SELECT cusid FROM customer WHERE substr(suburb,1,1)='S' ORDER BY name COLLATE NOCASE", true},
    {"sorted order (-SUB(CUS:PHONE,5,8))", "-SUB(CUS:PHONE,5,8)",
     "SELECT cusid FROM customer WHERE substr(suburb,1,1)='S' ORDER BY substr(phone,5,8) DESC", false},
    {"reversed key (-CUS:PHONE)", "-CUS:PHONE",
     "SELECT cusid FROM customer WHERE substr(suburb,1,1)='S' ORDER BY phone COLLATE NOCASE DESC", false},
};

Result RunView(DeclaredFile& d, const Workload& w) {
  Result r;
  sums::bench::Timer t;
  ViewDecl view;
  view.primary = &d.file();
  view.filter = "SUB(CUS:SUBURB,1,1) = 'S'";
  view.order = w.order;
  ViewCall(kOpOPEN, view);
  Check(LastFileError() == 0, "view OPEN");
  ViewCall(kOpSETview, view);
  Check(LastFileError() == 0, "view SET");
  for (;;) {
    ViewCall(kOpNEXT, view);
    int e = LastFileError();
    if (e == 33) break;
    Check(e == 0, "view NEXT");
    r.Add(reinterpret_cast<CustomerRecord*>(d.record())->cusid);
  }
  ViewCall(kOpCLOSE, view);
  r.seconds = t.WallSeconds();
  r.cpu = t.CpuSeconds();
  return r;
}

Result RunSql(sqlite3* db, const Workload& w) {
  Result r;
  sums::bench::Timer t;
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, w.sql, -1, &st, nullptr) == SQLITE_OK, "sqlite prepare");
  while (sqlite3_step(st) == SQLITE_ROW) r.Add(sqlite3_column_int(st, 0));
  sqlite3_finalize(st);
  r.seconds = t.WallSeconds();
  r.cpu = t.CpuSeconds();
  return r;
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "view_bench: sqlite: %s: %s\n", sql, err ? err : "?");
    std::exit(1);
  }
}

}  // namespace

int main() {
  const char* n_env = std::getenv("VIEW_BENCH_N");
  int n = n_env ? std::atoi(n_env) : 100000;
  if (n < 10) n = 10;
  const char* rounds_env = std::getenv("VIEW_BENCH_ROUNDS");
  int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 3;
  Driver* driver = brv::BrevaneDriver();
  if (!driver) {
    std::printf("native driver not linked into this build\n");
    return 0;
  }
  // VIEW_BENCH_ONLY=view measures the view side alone (for profiling).
  const char* only = std::getenv("VIEW_BENCH_ONLY");
  bool view_only = only && std::string(only) == "view";
  std::vector<Customer> rows = MakeCustomers(n, 4242);
  std::string dir = std::filesystem::temp_directory_path().string() + "/view_bench_" +
                    std::to_string(std::random_device{}());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  // The native file, loaded in one stream.
  auto d = NewCustomerFile(driver);
  d->file().name = DeclText::Constant(dir + "/customer.brv");
  OpArgs a;
  DriverEntry(kOpCREATE, d->file(), a);
  Check(LastFileError() == 0, "native CREATE");
  a.mode = kAccessReadWrite | kDenyNone;
  DriverEntry(kOpOPEN, d->file(), a);
  Check(LastFileError() == 0, "native OPEN");
  DriverEntry(kOpSTREAM, d->file());
  for (const Customer& c : rows) {
    sums::bench::FillRecord(d->record(), c);
    DriverEntry(kOpADD, d->file());
    Check(LastFileError() == 0, "native ADD");
  }
  DriverEntry(kOpFLUSH, d->file());
  Check(LastFileError() == 0, "native FLUSH");

  // SQLite: the same rows, an index on name only.
  sqlite3* db = nullptr;
  Check(sqlite3_open((dir + "/customer.sqlite").c_str(), &db) == SQLITE_OK, "sqlite open");
  Exec(db,
       "CREATE TABLE customer(cusid INTEGER, name TEXT, suburb TEXT, phone TEXT, startdate INTEGER);"
       "CREATE UNIQUE INDEX by_name ON customer(name COLLATE NOCASE);");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO customer VALUES(?,?,?,?,?)", -1, &insert, nullptr) == SQLITE_OK,
        "sqlite prepare");
  for (const Customer& c : rows) {
    sqlite3_bind_int(insert, 1, c.id);
    sqlite3_bind_text(insert, 2, c.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, c.suburb.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, c.phone.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 5, c.startdate);
    Check(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  Exec(db, "ANALYZE");

  // The file's own key walk with the test written in C++: what the driver
  // alone costs for the first workload (for information).
  {
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
      Result x;
      auto t = Clock::now();
      OpArgs set;
      set.key = d->Key("CUS:ByName");
      DriverEntry(kOpSETkey, d->file(), set);
      for (;;) {
        DriverEntry(kOpNEXT, d->file());
        if (LastFileError()) break;
        auto* c = reinterpret_cast<CustomerRecord*>(d->record());
        if (c->suburb[0] == 'S') x.Add(c->cusid);
      }
      x.seconds = Seconds(t);
      if (r == 0 || x.seconds < best) best = x.seconds;
    }
    std::printf("driver key walk alone (CUS:ByName, test in C++): %.4f s\n", best);
  }
  std::printf("view_bench: %d customers, best of %d rounds\n", n, rounds);
  std::printf("%-36s %10s %10s %7s %7s  %s\n", "workload", "view s", "sqlite s", "ratio", "cpu",
              "rows / checksums");
  bool all_match = true;
  const char* pick = std::getenv("VIEW_BENCH_WORKLOAD");  // 1 to 4: that workload alone
  int workload = 0;
  for (const Workload& w : kWorkloads) {
    ++workload;
    if (pick && std::atoi(pick) != workload) continue;
    Result best_view, best_sql;
    for (int r = 0; r < rounds; ++r) {
      Result v, s;
      if (view_only) {
        v = RunView(*d, w);
        s = v;
      } else if (r % 2 == 0) {
        v = RunView(*d, w);
        s = RunSql(db, w);
      } else {
        s = RunSql(db, w);
        v = RunView(*d, w);
      }
      if (std::getenv("VIEW_BENCH_VERBOSE"))
        std::printf("  round %d: view %.4f s (cpu %.4f s), sqlite %.4f s (cpu %.4f s)\n", r + 1, v.seconds,
                    v.cpu, s.seconds, s.cpu);
      double view_cpu = r == 0 ? v.cpu : std::min(best_view.cpu, v.cpu);
      double sql_cpu = r == 0 ? s.cpu : std::min(best_sql.cpu, s.cpu);
      if (r == 0 || v.seconds < best_view.seconds) best_view = v;
      if (r == 0 || s.seconds < best_sql.seconds) best_sql = s;
      best_view.cpu = view_cpu;
      best_sql.cpu = sql_cpu;
    }
    bool match = best_view.rows == best_sql.rows && best_view.sum == best_sql.sum &&
                 (!w.ordered_hash || best_view.hash == best_sql.hash);
    all_match = all_match && match;
    std::printf("%-36s %10.4f %10.4f %7.2f %7.2f  %ld / %llx %s\n", w.label, best_view.seconds,
                best_sql.seconds, best_view.seconds / best_sql.seconds, best_view.cpu / best_sql.cpu,
                best_view.rows, static_cast<unsigned long long>(best_view.sum),
                match ? "(same as SQLite)" : "(DIFFERS from SQLite)");
  }
  // A browse's page: 20 rows in CUS:CUSID order from a random customer
  // (the view positioned by SET on the customer's number), against SQLite's
  // WHERE cusid >= ? ORDER BY cusid LIMIT 20 through its index on cusid.
  if (!pick || std::atoi(pick) == 4) {
    Exec(db, "CREATE UNIQUE INDEX IF NOT EXISTS by_id ON customer(cusid)");
    std::mt19937 rng(99);
    std::vector<int32_t> starts(1000);
    for (auto& v : starts) v = int32_t(rng() % uint32_t(n)) + 1;
    ViewDecl view;
    view.primary = &d->file();
    view.order = "CUS:CUSID";
    ViewCall(kOpOPEN, view);
    Check(LastFileError() == 0, "page view OPEN");
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT cusid FROM customer WHERE cusid >= ? ORDER BY cusid LIMIT 20", -1, &st,
                             nullptr) == SQLITE_OK,
          "sqlite prepare");
    double best_view = 0, best_sql = 0;
    uint64_t view_sum = 0, sql_sum = 0;
    for (int r = 0; r < rounds; ++r) {
      uint64_t vs = 0, ss = 0;
      auto t = Clock::now();
      for (int32_t start : starts) {
        reinterpret_cast<CustomerRecord*>(d->record())->cusid = start;
        OpArgs set;
        set.number = 1;
        ViewCall(kOpSETview, view, set);
        for (int i = 0; i < 20; ++i) {
          ViewCall(kOpNEXT, view);
          if (LastFileError()) break;
          vs += uint32_t(reinterpret_cast<CustomerRecord*>(d->record())->cusid);
        }
      }
      double v = Seconds(t);
      t = Clock::now();
      for (int32_t start : starts) {
        sqlite3_bind_int(st, 1, start);
        while (sqlite3_step(st) == SQLITE_ROW) ss += uint32_t(sqlite3_column_int(st, 0));
        sqlite3_reset(st);
      }
      double q = Seconds(t);
      if (r == 0 || v < best_view) best_view = v;
      if (r == 0 || q < best_sql) best_sql = q;
      view_sum = vs;
      sql_sum = ss;
    }
    sqlite3_finalize(st);
    ViewCall(kOpCLOSE, view);
    bool match = view_sum == sql_sum;
    all_match = all_match && match;
    std::printf("%-36s %10.6f %10.6f %7.2f  per page of 20 rows, %s\n", "page by key from a position", best_view / 1000,
                best_sql / 1000, best_view / best_sql, match ? "(same as SQLite)" : "(DIFFERS from SQLite)");
  }
  sqlite3_close(db);
  DriverEntry(kOpCLOSE, d->file());
  std::filesystem::remove_all(dir);
  return all_match ? 0 : 1;
}
