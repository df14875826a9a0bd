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
//   scan          every record in name order (CUS:ByName / the name index)
//   random gets   N gets by CUS:ByID / by id through the unique index
//   file size     bytes on disk after the bulk insert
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

#include "data/brv/brevane.h"
#include "data/dictionary.h"
#include "data/driver.h"

namespace {

using namespace sums::data;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Customer {
  int32_t id;
  std::string name, suburb, phone;
  int32_t startdate;
};

std::vector<Customer> MakeCustomers(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[size_t(i)] = i + 1;
  std::shuffle(order.begin(), order.end(), rng);
  static const char* const kSuburbs[] = {"Northgate", "Southbank", "Eastwood",  "Westmead", "Hillside",
                                         "Riverside", "Lakeview",  "Parkville", "Seaford",  "Oakleigh"};
  std::vector<Customer> out;
  out.reserve(size_t(n));
  for (int id : order) {
    char name[32], phone[32];
    // A prime modulus makes the names a permutation of the ids: all distinct.
    std::snprintf(name, sizeof name, "Customer %08u", unsigned((uint64_t(id) * 7919u) % 10000019u));
    std::snprintf(phone, sizeof phone, "555-%07d", int(rng() % 10000000));
    out.push_back({id, name, kSuburbs[rng() % 10], phone, int32_t(70000 + rng() % 20000)});
  }
  return out;
}

void Fill(DeclaredFile& d, const Customer& c) {
  CustomerRecord r;
  std::memset(&r, ' ', sizeof r);
  r.cusid = c.id;
  std::memcpy(r.name, c.name.data(), std::min<size_t>(20, c.name.size()));
  std::memcpy(r.suburb, c.suburb.data(), std::min<size_t>(20, c.suburb.size()));
  std::memcpy(r.phone, c.phone.data(), std::min<size_t>(20, c.phone.size()));
  r.startdate = c.startdate;
  std::memcpy(d.record(), &r, sizeof r);
}

int Op(DeclaredFile& d, int op, uint32_t mode = 0, KeyDecl* key = nullptr) {
  OpArgs args;
  args.mode = mode;
  args.key = key;
  DriverEntry(op, d.file(), args);
  return LastFileError();
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "brv_bench: %s failed\n", what);
    std::exit(1);
  }
}

struct Figures {
  double bulk = 0, single = 0, scan = 0, gets = 0;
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
  t = Clock::now();
  Check(Op(*d, kOpSETkey, 0, by_name) == 0, "native SET");
  while (Op(*d, kOpNEXT) == 0) f.scan_sum += uint32_t(reinterpret_cast<CustomerRecord*>(d->record())->cusid);
  f.scan = Seconds(t);

  KeyDecl* by_id = d->Key("CUS:ByID");
  t = Clock::now();
  for (int id : lookups) {
    reinterpret_cast<CustomerRecord*>(d->record())->cusid = id;
    Check(Op(*d, kOpGETfilekey, 0, by_id) == 0, "native GET");
    f.get_sum += uint32_t(reinterpret_cast<CustomerRecord*>(d->record())->startdate);
  }
  f.gets = Seconds(t);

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
  t = Clock::now();
  while (sqlite3_step(scan) == SQLITE_ROW) f.scan_sum += uint32_t(sqlite3_column_int(scan, 0));
  f.scan = Seconds(t);
  sqlite3_finalize(scan);

  sqlite3_stmt* get = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT * FROM customer WHERE cusid=?", -1, &get, nullptr) == SQLITE_OK,
        "sqlite prepare get");
  t = Clock::now();
  for (int id : lookups) {
    sqlite3_bind_int(get, 1, id);
    Check(sqlite3_step(get) == SQLITE_ROW, "sqlite get");
    f.get_sum += uint32_t(sqlite3_column_int(get, 4));
    sqlite3_reset(get);
  }
  f.gets = Seconds(t);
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
  std::snprintf(what, sizeof what, "%d random gets by id", n);
  Line(what, native.gets, sqlite.gets, "s");
  Line("file size after bulk insert", double(native.size) / 1e6, double(sqlite.size) / 1e6, "MB");
  std::printf("checksums: scan native %llu sqlite %llu, gets native %llu sqlite %llu (%s)\n",
              (unsigned long long)native.scan_sum, (unsigned long long)sqlite.scan_sum,
              (unsigned long long)native.get_sum, (unsigned long long)sqlite.get_sum,
              native.scan_sum == sqlite.scan_sum && native.get_sum == sqlite.get_sum ? "equal" : "DIFFER");
  std::filesystem::remove_all(dir);
  return native_only || (native.scan_sum == sqlite.scan_sum && native.get_sum == sqlite.get_sum) ? 0 : 1;
}
