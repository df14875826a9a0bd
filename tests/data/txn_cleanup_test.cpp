// Transactions over several files whose program is killed between steps:
// a later transaction removes what they left in the control file and in the
// data files, and every file stays wholly with or without each transaction.
// Rounds grow with SUMS_SOAK_SCALE.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>

#include "data/brv/brevane.h"
#include "data/brv/store.h"
#include "data/brv/txn_control.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "tests/data/brv_test_support.h"

namespace sums::data::brv {
namespace {

using test::Scale;

std::string Dir() {
  return test::RunDir("txn_cleanup_test");
}

std::unique_ptr<DeclaredFile> Declare(const std::string& path) {
  return test::DeclareCustomer(path);
}

int Op(int op, DeclaredFile& d, std::uint32_t mode = 0x42) {
  return test::RunOp(d, op, mode);
}

void SetRecord(DeclaredFile& d, int id) {
  auto* r = reinterpret_cast<CustomerRecord*>(d.record());
  std::memset(r, ' ', sizeof *r);
  r->cusid = id;
  r->startdate = 70000 + id;
}

int ReadIds(DeclaredFile& d, std::vector<int>* ids) {
  ids->clear();
  int e = Op(kOpSETfile, d);
  while (e == 0 && (e = Op(kOpNEXT, d)) == 0)
    ids->push_back(reinterpret_cast<CustomerRecord*>(d.record())->cusid);
  return e == 33 ? 0 : e;
}

// Adds record `id` to both files in one transaction.
int AddToBoth(DeclaredFile& a, DeclaredFile& b, int id) {
  if (int e = Op(kOpLOGOUT, a)) return e;
  if (int e = Op(kOpLOGOUT, b)) return e;
  SetRecord(a, id);
  SetRecord(b, id);
  if (int e = Op(kOpADD, a)) return e;
  if (int e = Op(kOpADD, b)) return e;
  return Op(kOpCOMMIT, a);
}

[[noreturn]] void TxnWriter(const std::string& path_a, const std::string& path_b) {
  auto a = Declare(path_a), b = Declare(path_b);
  if (Op(kOpOPEN, *a) != 0 || Op(kOpOPEN, *b) != 0) _exit(10);
  std::vector<int> ids;
  if (ReadIds(*a, &ids) != 0) _exit(11);
  for (int id = static_cast<int>(ids.size()) + 1;; ++id)
    if (AddToBoth(*a, *b, id) != 0) _exit(12);
}

// Keys of the entries of a native file, those starting with `first` only
// when it is given.
std::vector<std::string> Keys(const std::string& path, int first = -1) {
  std::vector<std::string> keys;
  Store store;
  StoreOptions o;
  o.access = 0;
  if (!store.Open(path, o).ok()) return {"(cannot open " + path + ")"};
  std::string at = first < 0 ? std::string() : std::string(1, static_cast<char>(first));
  bool inclusive = true;
  for (;;) {
    Entry e;
    bool found = false;
    if (!store.Seek(at, true, inclusive, &e, &found).ok()) return {"(cannot read " + path + ")"};
    if (!found || (first >= 0 && static_cast<unsigned char>(e.key()[0]) != first)) break;
    keys.emplace_back(e.key());
    at.assign(e.key());
    inclusive = false;
  }
  return keys;
}

// The records of both files, which must agree.
std::vector<int> IdsOfBoth(const std::string& path_a, const std::string& path_b) {
  auto a = Declare(path_a), b = Declare(path_b);
  std::vector<int> ids_a, ids_b;
  EXPECT_EQ(Op(kOpOPEN, *a, 0x40), 0);
  EXPECT_EQ(Op(kOpOPEN, *b, 0x40), 0);
  EXPECT_EQ(ReadIds(*a, &ids_a), 0);
  EXPECT_EQ(ReadIds(*b, &ids_b), 0);
  EXPECT_EQ(ids_a, ids_b) << "a transaction is in one file and not in the other";
  for (std::size_t i = 0; i < ids_a.size(); ++i) EXPECT_EQ(ids_a[i], static_cast<int>(i) + 1);
  return ids_a;
}

// Odd rounds the later transaction runs on the killed program's own files;
// even rounds on two other files of the same directory, so the left files are
// settled without being updated by the transaction itself.
TEST(BrvTxnCleanup, LaterTransactionRemovesWhatKilledOnesLeft) {
  std::string dir = Dir();
  std::string a = dir + "/a.BRV", b = dir + "/b.BRV", c = dir + "/c.BRV", d = dir + "/d.BRV";
  std::string tcf = dir + "/brevane.tcf";
  for (const auto& p : {a, b, c, d}) {
    ::unlink(p.c_str());
    auto f = Declare(p);
    ASSERT_EQ(Op(kOpCREATE, *f), 0);
  }
  ::unlink(tcf.c_str());
  std::mt19937 rng(test::Seed("transaction cleanup"));
  int rounds = 12 * Scale(), left_behind = 0, own_id = 0;
  for (int round = 0; round < rounds; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) TxnWriter(a, b);
    ::usleep(10000 + rng() % 200000);
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << WEXITSTATUS(status);
    // Transactions the kill left in the control file.
    std::vector<std::string> left;
    for (const std::string& k : Keys(tcf))
      if (k.size() == 4) left.push_back(k);
    if (!left.empty()) ++left_behind;
    std::vector<int> before = IdsOfBoth(a, b);

    bool own_files = round % 2 == 1;
    auto x = Declare(own_files ? a : c), y = Declare(own_files ? b : d);
    ASSERT_EQ(Op(kOpOPEN, *x), 0);
    ASSERT_EQ(Op(kOpOPEN, *y), 0);
    int id = own_files ? static_cast<int>(before.size()) + 1 : ++own_id;
    ASSERT_EQ(AddToBoth(*x, *y, id), 0) << "round " << round;
    ASSERT_EQ(Op(kOpCLOSE, *x), 0);
    ASSERT_EQ(Op(kOpCLOSE, *y), 0);

    EXPECT_EQ(Keys(tcf), std::vector<std::string>{}) << "round " << round << ": control file keeps entries";
    // The files the transaction updated carry no marker at all; the killed
    // program's files none of a transaction the control file held.
    for (const auto& p : {x->file().name.value, y->file().name.value})
      EXPECT_EQ(Keys(p, kKindMarker), std::vector<std::string>{})
          << "round " << round << ": markers in " << p;
    for (const auto& p : {a, b})
      for (const std::string& marker : Keys(p, kKindMarker))
        for (const std::string& k : left)
          EXPECT_NE(marker.substr(1), k) << "round " << round << ": marker of a cleaned transaction in " << p;
    std::vector<int> after = IdsOfBoth(a, b);
    if (own_files) before.push_back(id);
    EXPECT_EQ(after, before) << "round " << round;
    if (HasFailure()) break;
  }
  std::printf("%d of %d killed programs left control file entries\n", left_behind, rounds);
  EXPECT_GT(left_behind, 0) << "no kill landed inside a transaction; nothing was cleaned up";
}

// Entries whose data files cannot be checked are kept: a listed file that is
// missing, and a transaction recorded without a file list.
TEST(BrvTxnCleanup, EntriesInDoubtAreKept) {
  std::string dir = Dir() + "/doubt";
  ::mkdir(dir.c_str(), 0777);
  std::string a = dir + "/a.BRV", b = dir + "/b.BRV", tcf = dir + "/brevane.tcf";
  for (const auto& p : {a, b, tcf}) ::unlink(p.c_str());
  for (const auto& p : {a, b}) {
    auto f = Declare(p);
    ASSERT_EQ(Op(kOpCREATE, *f), 0);
  }
  {
    Store store;
    StoreOptions o;
    o.create = true;
    ASSERT_TRUE(store.Open(tcf, o).ok());
    ASSERT_TRUE(store.BeginUpdate().ok());
    std::string files;
    ASSERT_TRUE(EncodeTxnFiles({dir + "/gone.BRV", a}, &files));
    ASSERT_TRUE(store.Put(Entry{TxnKey(7) + "C", 4}).ok());
    ASSERT_TRUE(store.Put(Entry{TxnFilesKey(7) + files, 5}).ok());
    ASSERT_TRUE(store.Put(Entry{TxnKey(8) + "P", 4}).ok());  // no list
    ASSERT_TRUE(EncodeTxnFiles({a, b}, &files));
    ASSERT_TRUE(store.Put(Entry{TxnKey(9) + "P", 4}).ok());  // listed, files fine: removed
    ASSERT_TRUE(store.Put(Entry{TxnFilesKey(9) + files, 5}).ok());
    ASSERT_TRUE(store.Commit().ok());
  }
  auto x = Declare(a), y = Declare(b);
  ASSERT_EQ(Op(kOpOPEN, *x), 0);
  ASSERT_EQ(Op(kOpOPEN, *y), 0);
  ASSERT_EQ(AddToBoth(*x, *y, 1), 0);
  EXPECT_EQ(Keys(tcf), (std::vector<std::string>{TxnKey(7), TxnFilesKey(7), TxnKey(8)}));
}

// A program that stopped at a chosen step of a transaction (number 5) over
// files a and b: both prepared with a probe entry besides the marker; with
// `commit_point` the control file says "C"; with `a_finished` file a's new
// header went live before the stop.
[[noreturn]] void StoppedCommitter(const std::string& tcf, const std::string& a, const std::string& b,
                                   bool commit_point, bool a_finished) {
  Store control;
  StoreOptions alone;
  alone.sharing = 0x10;
  alone.create = true;
  std::string files;
  if (!control.Open(tcf, alone).ok() || !EncodeTxnFiles({a, b}, &files)) _exit(10);
  if (!control.BeginUpdate().ok() || !control.Put(Entry{TxnKey(5) + "P", 4}).ok() ||
      !control.Put(Entry{TxnFilesKey(5) + files, 5}).ok() || !control.Commit().ok())
    _exit(11);
  Store data[2];
  for (int i = 0; i < 2; ++i) {
    StoreOptions o;
    if (!data[i].Open(i ? b : a, o).ok() || !data[i].BeginUpdate().ok() ||
        !data[i].Put(Entry{TxnMarkerKey(5) + tcf, 5}).ok() || !data[i].Put(Entry{"\xFFprobe", 6}).ok() ||
        !data[i].Prepare(5, tcf).ok())
      _exit(12);
  }
  if (commit_point &&
      (!control.BeginUpdate().ok() || !control.Put(Entry{TxnKey(5) + "C", 4}).ok() || !control.Commit().ok()))
    _exit(13);
  if (a_finished && !data[0].FinishPrepared(true).ok()) _exit(14);
  _exit(0);
}

// Files still prepared for a left transaction keep its entry until they are
// settled; the settling gives each the outcome the control file recorded.
TEST(BrvTxnCleanup, PreparedFilesAreSettledBeforeTheirEntryGoes) {
  struct Case {
    const char* what;
    bool commit_point, a_finished;
  } cases[] = {
      {"stopped before the commit point", false, false},
      {"stopped after the commit point", true, false},
      {"stopped after one file went live", true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string dir = Dir() + "/stopped" + std::to_string(n++);
    ::mkdir(dir.c_str(), 0777);
    std::string a = dir + "/a.BRV", b = dir + "/b.BRV", x = dir + "/x.BRV", y = dir + "/y.BRV",
                tcf = dir + "/brevane.tcf";
    for (const auto& p : {a, b, x, y, tcf}) ::unlink(p.c_str());
    for (const auto& p : {a, b, x, y}) {
      auto f = Declare(p);
      ASSERT_EQ(Op(kOpCREATE, *f), 0);
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) StoppedCommitter(tcf, a, b, c.commit_point, c.a_finished);
    int status;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
    EXPECT_FALSE(FileReleasedTransaction(b, 5)) << c.what;
    EXPECT_EQ(FileReleasedTransaction(a, 5), c.a_finished) << c.what;

    // A transaction over two other files of the directory cleans up.
    auto fx = Declare(x), fy = Declare(y);
    ASSERT_EQ(Op(kOpOPEN, *fx), 0);
    ASSERT_EQ(Op(kOpOPEN, *fy), 0);
    ASSERT_EQ(AddToBoth(*fx, *fy, 1), 0) << c.what;
    EXPECT_EQ(Keys(tcf), std::vector<std::string>{}) << c.what;
    std::vector<std::string> expected;
    if (c.commit_point) expected.push_back("\xFFprobe");
    for (const auto& p : {a, b}) {
      EXPECT_TRUE(FileReleasedTransaction(p, 5)) << c.what << ": " << p;
      EXPECT_EQ(Keys(p, kKindMarker), expected) << c.what << ": " << p;
    }
  }
}

TEST(BrvTxnCleanup, FileListsRoundTripAndRejectBadBytes) {
  std::string data;
  ASSERT_TRUE(EncodeTxnFiles({"/data/a.BRV", "/other/b.BRV"}, &data));
  std::vector<std::string> paths;
  ASSERT_TRUE(DecodeTxnFiles(data, &paths));
  EXPECT_EQ(paths, (std::vector<std::string>{"/data/a.BRV", "/other/b.BRV"}));
  for (std::string bad : {data.substr(0, data.size() - 1), std::string("\x05"), std::string("\0\0", 2)})
    EXPECT_FALSE(DecodeTxnFiles(bad, &paths)) << bad.size();
  EXPECT_FALSE(EncodeTxnFiles({std::string(20000, 'x')}, &data)) << "a list must fit one entry";
}

}  // namespace
}  // namespace sums::data::brv
