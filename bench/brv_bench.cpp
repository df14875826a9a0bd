// Native data files against SQLite 3, like with like, measured in the same run.
//
// Both sides hold Customer-like records with all five keys: the native file
// its declaration's keys, SQLite the same table with five indexes (unique
// name and id, the others allowing duplicates, text compared without case).
// Workloads:
//   bulk insert   N records: STREAM ... FLUSH against one SQLite transaction
//   single        1,000 inserts, each committed alone. Durability is the same
//                 on both sides: every commit is on disk (synced) before the
//                 insert returns (SQLite: rollback journal, synchronous=FULL)
//   scan          every record in name order (CUS:ByName / the name index),
//                 BRV_BENCH_SCAN_PASSES passes (default 3) in each round
//   random gets   N gets by CUS:ByID / by id through the unique index
//   file size     bytes on disk after the bulk insert
// The scan and the gets do no I/O (both sides read cached pages): they are
// also shown on the thread's CPU clock, which leaves out the time other
// programs on a shared machine held the processor.
// Set BRV_BENCH_N to change N (default 100000); BRV_BENCH_ROUNDS the number
// of rounds (default 3: each figure is the best of them, the two sides taking
// turns at going first); BRV_BENCH_ONLY=native measures the native side alone
// (for profiling). Prints each figure beside its
// peer and the ratio native/SQLite (below 1 means the native file is faster
// or smaller). A checksum of what each side read is printed so a fast wrong
// answer shows.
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

namespace {

using namespace sums::data;
using sums::bench::Clock;
using sums::bench::Customer;
using sums::bench::MakeCustomers;
using sums::bench::Seconds;

void Fill(DeclaredFile& d, const Customer& c) {
  sums::bench::FillRecord(d.record(), c);
}

int Op(DeclaredFile& d, int op, uint32_t mode = 0, KeyDecl* key = nullptr) {
  OpArgs args;
  args.mode = mode;
  args.key = key;
  DriverEntry(op, d.file(), args);
  return LastFileError();
}

void Check(bool ok, const char* what) {
  sums::bench::Check(ok, "brv_bench", what);
}

// Passes of the scan in each round (the best counts): at 20,000 records a
// pass takes milliseconds, so one pass is at the mercy of whatever else the
// machine does. The first pass of each round is also the first read of the
// file since the bulk insert, on both sides.
const int kScanPasses = [] {
  const char* v = std::getenv("BRV_BENCH_SCAN_PASSES");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 3;
}();

struct Figures {
  double bulk = 0, single = 0, scan = 0, gets = 0;
  double scan_cpu = 0, gets_cpu = 0;  // the same on the thread's CPU clock
  uint64_t size = 0, scan_sum = 0, get_sum = 0;
};

Figures RunNative(Driver* driver, const std::string& dir, const std::vector<Customer>& rows, int singles,
                  const std::vector<int>& lookups) {
  Figures f;
  std::string path = dir + "/customer.brv";
  auto d = NewCustomerFile(driver);
  d->file().name = DeclText::Constant(path);
  Check(Op(*d, kOpCREATE) == 0, "native CREATE");
  Check(Op(*d, kOpOPEN, kAccessReadWrite | kDenyNone) == 0, "native OPEN");
  auto t = Clock::now();
  Check(Op(*d, kOpSTREAM) == 0, "native STREAM");
  for (const Customer& c : rows) {
    Fill(*d, c);
    Check(Op(*d, kOpADD) == 0, "native ADD");
  }
  Check(Op(*d, kOpFLUSH) == 0, "native FLUSH");
  f.bulk = Seconds(t);
  f.size = std::filesystem::file_size(path);

  KeyDecl* by_name = d->Key("CUS:ByName");
  for (int pass = 0; pass < kScanPasses; ++pass) {
    sums::bench::Timer scan;
    f.scan_sum = 0;
    Check(Op(*d, kOpSETkey, 0, by_name) == 0, "native SET");
    while (Op(*d, kOpNEXT) == 0)
      f.scan_sum += uint32_t(reinterpret_cast<CustomerRecord*>(d->record())->cusid);
    f.scan = pass == 0 ? scan.WallSeconds() : std::min(f.scan, scan.WallSeconds());
    f.scan_cpu = pass == 0 ? scan.CpuSeconds() : std::min(f.scan_cpu, scan.CpuSeconds());
  }

  KeyDecl* by_id = d->Key("CUS:ByID");
  sums::bench::Timer gets;
  for (int id : lookups) {
    reinterpret_cast<CustomerRecord*>(d->record())->cusid = id;
    Check(Op(*d, kOpGETfilekey, 0, by_id) == 0, "native GET");
    f.get_sum += uint32_t(reinterpret_cast<CustomerRecord*>(d->record())->startdate);
  }
  f.gets = gets.WallSeconds();
  f.gets_cpu = gets.CpuSeconds();

  t = Clock::now();
  for (int i = 0; i < singles; ++i) {
    Customer c{int32_t(rows.size()) + 1 + i, "Single " + std::to_string(i), "Northgate", "555", 80000};
    Fill(*d, c);
    Check(Op(*d, kOpADD) == 0, "native single ADD");
  }
  f.single = Seconds(t);
  Check(Op(*d, kOpCLOSE) == 0, "native CLOSE");
  return f;
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "brv_bench: sqlite: %s: %s\n", sql, err ? err : "?");
    std::exit(1);
  }
}

Figures RunSqlite(const std::string& dir, const std::vector<Customer>& rows, int singles,
                  const std::vector<int>& lookups) {
  Figures f;
  std::string path = dir + "/customer.sqlite";
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite open");
  Exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
  Exec(db,
       "CREATE TABLE customer(cusid INTEGER, name TEXT, suburb TEXT, phone TEXT, startdate INTEGER);"
       "CREATE UNIQUE INDEX by_name ON customer(name COLLATE NOCASE);"
       "CREATE INDEX by_start_date_name ON customer(startdate, name COLLATE NOCASE);"
       "CREATE INDEX by_phone ON customer(phone COLLATE NOCASE);"
       "CREATE INDEX by_suburb ON customer(suburb COLLATE NOCASE);"
       "CREATE UNIQUE INDEX by_id ON customer(cusid);");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO customer VALUES(?,?,?,?,?)", -1, &insert, nullptr) == SQLITE_OK,
        "sqlite prepare");
  auto add = [&](const Customer& c) {
    sqlite3_bind_int(insert, 1, c.id);
    sqlite3_bind_text(insert, 2, c.name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, c.suburb.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, c.phone.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 5, c.startdate);
    Check(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(insert);
  };
  auto t = Clock::now();
  Exec(db, "BEGIN");
  for (const Customer& c : rows) add(c);
  Exec(db, "COMMIT");
  f.bulk = Seconds(t);
  f.size = std::filesystem::file_size(path);

  sqlite3_stmt* scan = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT * FROM customer ORDER BY name COLLATE NOCASE", -1, &scan, nullptr) ==
            SQLITE_OK,
        "sqlite prepare scan");
  for (int pass = 0; pass < kScanPasses; ++pass) {
    sums::bench::Timer scan_timer;
    f.scan_sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) f.scan_sum += uint32_t(sqlite3_column_int(scan, 0));
    sqlite3_reset(scan);
    f.scan = pass == 0 ? scan_timer.WallSeconds() : std::min(f.scan, scan_timer.WallSeconds());
    f.scan_cpu = pass == 0 ? scan_timer.CpuSeconds() : std::min(f.scan_cpu, scan_timer.CpuSeconds());
  }
  sqlite3_finalize(scan);

  sqlite3_stmt* get = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT * FROM customer WHERE cusid=?", -1, &get, nullptr) == SQLITE_OK,
        "sqlite prepare get");
  sums::bench::Timer gets;
  for (int id : lookups) {
    sqlite3_bind_int(get, 1, id);
    Check(sqlite3_step(get) == SQLITE_ROW, "sqlite get");
    f.get_sum += uint32_t(sqlite3_column_int(get, 4));
    sqlite3_reset(get);
  }
  f.gets = gets.WallSeconds();
  f.gets_cpu = gets.CpuSeconds();
  sqlite3_finalize(get);

  t = Clock::now();
  for (int i = 0; i < singles; ++i)
    add(Customer{int32_t(rows.size()) + 1 + i, "Single " + std::to_string(i), "Northgate", "555", 80000});
  f.single = Seconds(t);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return f;
}

void Line(const char* what, double native, double sqlite, const char* unit) {
  std::printf("%-34s native %10.3f %-5s sqlite %10.3f %-5s ratio %.2f\n", what, native, unit, sqlite, unit,
              sqlite > 0 ? native / sqlite : 0.0);
}

// The smaller figure of two runs of the same workload (the one least
// disturbed by whatever else the machine was doing).
Figures Best(const Figures& a, const Figures& b) {
  Figures f = a;
  f.bulk = std::min(a.bulk, b.bulk);
  f.single = std::min(a.single, b.single);
  f.scan = std::min(a.scan, b.scan);
  f.gets = std::min(a.gets, b.gets);
  f.scan_cpu = std::min(a.scan_cpu, b.scan_cpu);
  f.gets_cpu = std::min(a.gets_cpu, b.gets_cpu);
  return f;
}

}  // namespace

int main() {
  const char* n_env = std::getenv("BRV_BENCH_N");
  int n = n_env ? std::atoi(n_env) : 100000;
  if (n < 10) n = 10;
  const char* rounds_env = std::getenv("BRV_BENCH_ROUNDS");
  int rounds = rounds_env ? std::atoi(rounds_env) : 3;
  if (rounds < 1) rounds = 1;
  const int singles = 1000;
  std::vector<Customer> rows = MakeCustomers(n, 12345);
  std::mt19937 rng(777);
  std::vector<int> lookups(static_cast<size_t>(n));
  for (int& id : lookups) id = int(rng() % uint32_t(n)) + 1;

  std::string dir = std::filesystem::temp_directory_path().string() + "/brv_bench_" +
                    std::to_string(std::random_device{}());
  if (const char* d = std::getenv("BRV_BENCH_DIR")) dir = std::string(d) + "/brv_bench";

  // BRV_BENCH_ONLY=native skips SQLite (for profiling the native side).
  const char* only = std::getenv("BRV_BENCH_ONLY");
  bool native_only = only && std::string(only) == "native";
  Driver* driver = brv::BrevaneDriver();
  if (!driver) {
    std::printf("native driver not linked into this build\n");
    return 0;
  }
  // Each round runs both sides on fresh files, taking turns at going first;
  // each figure is the best of the rounds.
  Figures native, sqlite;
  for (int r = 0; r < rounds; ++r) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Figures s, nat;
    if (r % 2 == 0) {
      if (!native_only) s = RunSqlite(dir, rows, singles, lookups);
      nat = RunNative(driver, dir, rows, singles, lookups);
    } else {
      nat = RunNative(driver, dir, rows, singles, lookups);
      if (!native_only) s = RunSqlite(dir, rows, singles, lookups);
    }
    native = r == 0 ? nat : Best(native, nat);
    sqlite = r == 0 ? s : Best(sqlite, s);
  }
  std::printf("records: %d, best of %d rounds, directory: %s\n", n, rounds, dir.c_str());
  char what[64];
  std::snprintf(what, sizeof what, "bulk insert %d (stream/1 txn)", n);
  Line(what, native.bulk, sqlite.bulk, "s");
  Line("1000 inserts, each committed+synced", native.single, sqlite.single, "s");
  Line("full scan in name order", native.scan, sqlite.scan, "s");
  Line("  the same, thread CPU time", native.scan_cpu, sqlite.scan_cpu, "s");
  std::snprintf(what, sizeof what, "%d random gets by id", n);
  Line(what, native.gets, sqlite.gets, "s");
  Line("  the same, thread CPU time", native.gets_cpu, sqlite.gets_cpu, "s");
  Line("file size after bulk insert", double(native.size) / 1e6, double(sqlite.size) / 1e6, "MB");
  std::printf("checksums: scan native %llu sqlite %llu, gets native %llu sqlite %llu (%s)\n",
              (unsigned long long)native.scan_sum, (unsigned long long)sqlite.scan_sum,
              (unsigned long long)native.get_sum, (unsigned long long)sqlite.get_sum,
              native.scan_sum == sqlite.scan_sum && native.get_sum == sqlite.get_sum ? "equal" : "DIFFER");
  std::filesystem::remove_all(dir);
  return native_only || (native.scan_sum == sqlite.scan_sum && native.get_sum == sqlite.get_sum) ? 0 : 1;
}
