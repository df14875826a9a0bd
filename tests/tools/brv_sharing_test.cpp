// Several processes share one customer file: four writers add records at
// once (one record per commit, and pairs of records in one LOGOUT/COMMIT)
// while a reader keeps scanning. Afterwards every record is there exactly
// once and the file checks out; the reader never sees half a transaction.
//
// Processes are forked from the test; each opens the file through the driver
// interface like a separate copy of the program would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "data/dictionary.h"
#include "data/driver.h"
#include "tests/tools/native_driver_link.h"
#include "tests/tools/run_tool.h"
#include "tests/test_support.h"

namespace sums::data {
namespace {

int SoakScale() {
  return ::sums::test::SoakScale();
}

int Op(int op, DeclaredFile& d, uint32_t mode = 0, KeyDecl* key = nullptr) {
  OpArgs args;
  args.mode = mode;
  args.key = key;
  DriverEntry(op, d.file(), args);
  return LastFileError();
}

void FillCustomer(DeclaredFile& d, int id, bool pair) {
  CustomerRecord r;
  std::memset(&r, ' ', sizeof r);
  r.cusid = id;
  char text[32];
  int n = std::snprintf(text, sizeof text, "C%09d", id);
  std::memcpy(r.name, text, size_t(n));
  std::memcpy(r.suburb, pair ? "PAIR" : "ONE", pair ? 4 : 3);
  r.startdate = 80000 + id % 1000;
  std::memcpy(d.record(), &r, sizeof r);
}

std::unique_ptr<DeclaredFile> Declare(Driver* driver, const std::string& path) {
  auto d = NewCustomerFile(driver);
  d->file().name = DeclText::Constant(path);
  return d;
}

// Writer `w` adds `count` records numbered w*1000000 + 1, 2, ...; every third
// step adds a pair (n, n+1) in one transaction. Returns the exit status.
int Writer(Driver* driver, const std::string& path, int w, int count) {
  auto d = Declare(driver, path);
  if (Op(kOpOPEN, *d, kAccessReadWrite | kDenyNone) != 0) return 10;
  int id = w * 1000000;
  for (int added = 0, step = 0; added < count; ++step) {
    if (step % 3 == 2 && added + 2 <= count) {
      if (Op(kOpLOGOUT, *d) != 0) return 11;
      for (int k = 0; k < 2; ++k) {
        FillCustomer(*d, ++id, true);
        if (int e = Op(kOpADD, *d)) {
          std::fprintf(stderr, "writer %d: ADD %d in LOGOUT: %d\n", w, id, e);
          return 12;
        }
      }
      if (Op(kOpCOMMIT, *d) != 0) return 13;
      added += 2;
    } else {
      FillCustomer(*d, ++id, false);
      if (int e = Op(kOpADD, *d)) {
        std::fprintf(stderr, "writer %d: ADD %d: %d\n", w, id, e);
        return 14;
      }
      added += 1;
    }
  }
  return Op(kOpCLOSE, *d) == 0 ? 0 : 15;
}

// Scans CUS:ByID once. Records come in ascending number; the first record of
// a pair is always met before its partner, so meeting it alone means the
// reader saw half a transaction. Returns false on any inconsistency.
bool ScanOnce(DeclaredFile& d, std::set<int>* ids, std::string* why) {
  ids->clear();
  KeyDecl* by_id = d.Key("CUS:ByID");
  if (int e = Op(kOpSETkey, d, 0, by_id)) {
    *why = "SET failed: " + std::to_string(e);
    return false;
  }
  int pending_pair = 0;  // id whose partner must come next
  int last = 0;
  for (;;) {
    int e = Op(kOpNEXT, d);
    if (e == 33) break;
    if (e != 0) {
      *why = "NEXT failed: " + std::to_string(e);
      return false;
    }
    CustomerRecord r;
    std::memcpy(&r, d.record(), sizeof r);
    char name[32];
    int n = std::snprintf(name, sizeof name, "C%09d", r.cusid);
    if (r.cusid <= last || std::memcmp(r.name, name, size_t(n)) != 0) {
      *why = "record " + std::to_string(r.cusid) + " out of order or damaged";
      return false;
    }
    bool pair = std::memcmp(r.suburb, "PAIR", 4) == 0;
    if (pending_pair && r.cusid != pending_pair + 1) {
      *why = "record " + std::to_string(pending_pair) + " seen without its partner";
      return false;
    }
    // Pairs never follow each other directly, so a PAIR record met with no
    // partner pending opens a pair and the next record must close it.
    if (pair && !pending_pair) {
      pending_pair = r.cusid;
    } else {
      pending_pair = 0;
    }
    last = r.cusid;
    ids->insert(r.cusid);
  }
  if (pending_pair) {
    *why = "record " + std::to_string(pending_pair) + " seen without its partner";
    return false;
  }
  return true;
}

int Reader(Driver* driver, const std::string& path, const std::string& done_flag) {
  auto d = Declare(driver, path);
  if (Op(kOpOPEN, *d, kAccessRead | kDenyNone) != 0) return 20;
  std::set<int> ids;
  std::string why;
  int scans = 0;
  size_t previous = 0;
  do {
    if (!ScanOnce(*d, &ids, &why)) {
      std::fprintf(stderr, "reader: %s\n", why.c_str());
      return 21;
    }
    if (ids.size() < previous) {
      std::fprintf(stderr, "reader: committed records disappeared (%zu after %zu)\n", ids.size(), previous);
      return 22;
    }
    previous = ids.size();
    ++scans;
  } while (!std::filesystem::exists(done_flag) || scans < 2);
  return Op(kOpCLOSE, *d) == 0 ? 0 : 23;
}

TEST(BrvSharing, FourWritersAndAReader) {
  Driver* driver = LinkNativeDriver();
  if (!driver) GTEST_SKIP() << "native driver not linked";
  std::string dir = ::testing::TempDir() + "/brv_sharing_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string path = dir + "/customer.brv";
  std::string done = dir + "/done";
  {
    auto d = Declare(driver, path);
    ASSERT_EQ(Op(kOpCREATE, *d), 0);
  }
  const int writers = 4;
  const int count = 30 * SoakScale();
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) _exit(Reader(driver, path, done));
  std::vector<pid_t> pids;
  for (int w = 1; w <= writers; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(Writer(driver, path, w, count));
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }
  {
    std::FILE* f = std::fopen(done.c_str(), "w");
    if (f) std::fclose(f);
  }
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;

  // Every record is there once, in key order and in record order.
  auto d = Declare(driver, path);
  ASSERT_EQ(Op(kOpOPEN, *d, kAccessRead | kDenyNone), 0);
  std::set<int> ids;
  std::string why;
  ASSERT_TRUE(ScanOnce(*d, &ids, &why)) << why;
  std::set<int> expected;
  for (int w = 1; w <= writers; ++w)
    for (int i = 1; i <= count; ++i) expected.insert(w * 1000000 + i);
  EXPECT_EQ(ids, expected);
  OpArgs args;
  EXPECT_EQ(DriverEntry(kOpRECORDSfile, d->file(), args), int32_t(expected.size()));
  int in_record_order = 0;
  ASSERT_EQ(Op(kOpSETfile, *d), 0);
  while (Op(kOpNEXT, *d) == 0) ++in_record_order;
  EXPECT_EQ(in_record_order, int(expected.size()));
  ASSERT_EQ(Op(kOpCLOSE, *d), 0);

  auto verify = test::RunTool({"brv", "verify", path});
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sums::data
