// Durability and damage: writers killed at random moments, and files with
// flipped bytes or cut short. Sizes grow with SUMS_SOAK_SCALE.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

#include "data/brv/brevane.h"
#include "data/brv/store.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "platform/file.h"
#include "tests/data/brv_test_support.h"
#include "tests/test_support.h"

namespace sums::data::brv {
namespace {

using test::Scale;

std::string TempPath(const std::string& name) {
  return test::FreshPath("brv_reliability_test", name);
}

std::unique_ptr<DeclaredFile> Declare(const std::string& path) {
  return test::DeclareCustomer(path);
}

int Op(int op, DeclaredFile& d, std::uint32_t mode = 0x42, std::int32_t number = 0, KeyDecl* key = nullptr) {
  return test::RunOp(d, op, mode, number, key);
}

// Builds every field from `id` alone and blanks the whole record first, so a reader can rebuild
// the expected record and compare it byte for byte. The name takes id*7919 % 100003 so that name
// order differs from id order: id 2 gives "Customer 15838", id 13 gives "Customer 2944".
void SetRecord(DeclaredFile& d, int id) {
  auto* r = reinterpret_cast<CustomerRecord*>(d.record());
  std::memset(r, ' ', sizeof *r);
  r->cusid = id;
  std::string name = "Customer " + std::to_string(id * 7919 % 100003);
  std::memcpy(r->name, name.data(), name.size());
  std::string phone = "555-" + std::to_string(id), suburb = "Suburb " + std::to_string(id % 13);
  std::memcpy(r->phone, phone.data(), phone.size());
  std::memcpy(r->suburb, suburb.data(), suburb.size());
  r->startdate = 70000 + id % 97;
}

// Reads every record in record order; ids in the order met.
int ReadIds(DeclaredFile& d, std::vector<int>* ids) {
  // Clears the list first, so a failed read never leaves ids from an earlier call behind.
  ids->clear();
  int e = Op(kOpSETfile, d);
  if (e) return e;
  while ((e = Op(kOpNEXT, d)) == 0) ids->push_back(reinterpret_cast<CustomerRecord*>(d.record())->cusid);
  // NEXT stops with 33 once the records run out; that counts as success, and any other error is
  // passed up.
  return e == 33 ? 0 : e;
}

// The writer: adds records one per commit, numbering on from what is there.
[[noreturn]] void Writer(const std::string& path) {
  // Runs only in a forked child and never returns: it loops until it is killed, and any failure
  // exits with 10, 11 or 12 so the parent can tell a failure from the kill.
  auto d = Declare(path);
  if (Op(kOpOPEN, *d) != 0) _exit(10);
  std::vector<int> ids;
  if (ReadIds(*d, &ids) != 0) _exit(11);
  // Numbering continues from the count already in the file, so after any number of killed rounds
  // the ids stay 1..n with no gap.
  for (int id = static_cast<int>(ids.size()) + 1;; ++id) {
    SetRecord(*d, id);
    if (Op(kOpADD, *d) != 0) _exit(12);
  }
}

TEST(BrvCrash, KilledWriterLeavesAPrefixOfItsCommits) {
  std::string path = TempPath("crash");
  {
    auto d = Declare(path);
    ASSERT_EQ(Op(kOpCREATE, *d), 0);
  }
  std::mt19937 rng(test::Seed("crash"));
  std::size_t previous = 0;
  int rounds = 12 * Scale();
  for (int round = 0; round < rounds; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Writer never returns, so the child never runs the test code below it.
    if (pid == 0) Writer(path);
    ::usleep(2000 + rng() % 100000);
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    // A writer that exits by itself has failed an operation; its exit code (10 to 12) says which
    // step failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << WEXITSTATUS(status);
    // The file is consistent and holds exactly records 1..n, n never shrinking.
    Store store;
    StoreOptions o;
    // Access 0 opens the file only to read it, so the check changes nothing between rounds.
    o.access = 0;
    ASSERT_TRUE(store.Open(path, o).ok());
    std::vector<std::string> problems;
    StoreFacts facts;
    // The page structure is verified before the driver reads the records, so damage is reported as
    // a problem and not as a wrong id.
    ASSERT_TRUE(store.Verify(&problems, &facts).ok());
    ASSERT_TRUE(problems.empty()) << "round " << round << ": " << problems.front();
    store.Close();
    auto d = Declare(path);
    ASSERT_EQ(Op(kOpOPEN, *d, 0x40), 0);
    std::vector<int> ids;
    ASSERT_EQ(ReadIds(*d, &ids), 0);
    // Record order must be exactly 1..n: the kill may cut off later commits but never leave a gap
    // or a partial record.
    for (std::size_t i = 0; i < ids.size(); ++i)
      ASSERT_EQ(ids[i], static_cast<int>(i) + 1) << "round " << round;
    // Commits that survived an earlier round must survive every later kill as well, so the count
    // never goes down.
    EXPECT_GE(ids.size(), previous);
    previous = ids.size();
    // Every key agrees with the records.
    for (std::size_t k = 0; k < d->key_count(); ++k) {
      // Each key is walked separately; a key entry left behind or missing would give a count that
      // differs from the record count.
      ASSERT_EQ(Op(kOpSETkey, *d, 0, 0, &d->key(k)), 0);
      std::size_t n = 0;
      while (Op(kOpNEXT, *d) == 0) ++n;
      ASSERT_EQ(n, ids.size()) << "key " << k << " round " << round;
    }
  }
  std::printf("%zu records committed over %d rounds\n", previous, rounds);
  // If no commit ever survived, the kill times were too short and the rounds proved nothing.
  EXPECT_GT(previous, 0u) << "no commit survived any round";
}

// The writer of a transaction over two files: each commit adds record n to
// both.
[[noreturn]] void TxnWriter(const std::string& path_a, const std::string& path_b) {
  // The ids are read from file a only; the test requires b to hold the same ids.
  auto a = Declare(path_a), b = Declare(path_b);
  if (Op(kOpOPEN, *a) != 0 || Op(kOpOPEN, *b) != 0) _exit(10);
  std::vector<int> ids;
  if (ReadIds(*a, &ids) != 0) _exit(11);
  for (int id = static_cast<int>(ids.size()) + 1;; ++id) {
    // LOGOUT on both files puts them in one transaction before each pair of ADDs; a single COMMIT
    // through a ends it for both.
    if (Op(kOpLOGOUT, *a) != 0 || Op(kOpLOGOUT, *b) != 0) _exit(12);
    SetRecord(*a, id);
    SetRecord(*b, id);
    if (Op(kOpADD, *a) != 0 || Op(kOpADD, *b) != 0) _exit(13);
    if (Op(kOpCOMMIT, *a) != 0) _exit(14);
  }
}

TEST(BrvCrash, KilledTransactionIsWhollyInOrWhollyOutOfEveryFile) {
  std::string path_a = TempPath("txn_a"), path_b = TempPath("txn_b");
  for (const auto& p : {path_a, path_b}) {
    auto d = Declare(p);
    ASSERT_EQ(Op(kOpCREATE, *d), 0);
  }
  std::mt19937 rng(test::Seed("transaction crash"));
  std::size_t previous = 0;
  int rounds = 12 * Scale();
  for (int round = 0; round < rounds; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) TxnWriter(path_a, path_b);
    ::usleep(10000 + rng() % 250000);
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself: " << WEXITSTATUS(status);
    std::vector<int> ids[2];
    for (int f = 0; f < 2; ++f) {
      const std::string& path = f ? path_b : path_a;
      Store store;
      StoreOptions o;
      o.access = 0;
      ASSERT_TRUE(store.Open(path, o).ok());
      std::vector<std::string> problems;
      StoreFacts facts;
      ASSERT_TRUE(store.Verify(&problems, &facts).ok());
      ASSERT_TRUE(problems.empty()) << "round " << round << ": " << problems.front();
      store.Close();
      auto d = Declare(path);
      ASSERT_EQ(Op(kOpOPEN, *d, 0x40), 0);
      ASSERT_EQ(ReadIds(*d, &ids[f]), 0);
    }
    // Equal id lists in the two files mean each transaction landed in both files or in neither.
    ASSERT_EQ(ids[0], ids[1]) << "round " << round;
    for (std::size_t i = 0; i < ids[0].size(); ++i) ASSERT_EQ(ids[0][i], static_cast<int>(i) + 1);
    EXPECT_GE(ids[0].size(), previous);
    previous = ids[0].size();
  }
  std::printf("%zu transactions committed over %d rounds\n", previous, rounds);
  EXPECT_GT(previous, 0u);
}

TEST(BrvFault, MultiFileCommitFailingAtAnyWriteOrSyncOfOneFile) {
  // A transaction over two files, its COMMIT failed at the Nth write or
  // sync of one file (either data file or the transaction control file), for
  // N = 1, 2, ... until it goes through. Each time, once the files are
  // opened afresh, both hold the transaction or neither does, and both are
  // consistent.
  std::string dir = test::RunDir("brv_fault_test");
  // This control file is shared by every case in the run directory and can be chosen as the file
  // to fail.
  std::string tcf = dir + "/brevane.tcf";
  int cases = 0;
  // Target 0 fails file a, 1 fails file b, and 2 fails the control file, each once for writes and
  // once for syncs.
  for (int target = 0; target < 3; ++target) {
    for (auto op : {platform::FileOp::kWrite, platform::FileOp::kSync}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE("target " + std::to_string(target) + (op == platform::FileOp::kWrite ? " write " : " sync ") +
                     std::to_string(n));
        // Each case gets new file names, so damage or records left by an earlier case cannot carry
        // over.
        std::string tag = std::to_string(target) + "_" + std::to_string(static_cast<int>(op)) + "_" + std::to_string(n);
        std::string path_a = dir + "/fa" + tag + ".BRV", path_b = dir + "/fb" + tag + ".BRV";
        auto a = Declare(path_a), b = Declare(path_b);
        ASSERT_EQ(Op(kOpCREATE, *a), 0);
        ASSERT_EQ(Op(kOpCREATE, *b), 0);
        ASSERT_EQ(Op(kOpOPEN, *a), 0);
        ASSERT_EQ(Op(kOpOPEN, *b), 0);
        // One transaction that goes through, so that the control file exists.
        auto both = [&](int id) {
          ASSERT_EQ(Op(kOpLOGOUT, *a), 0);
          ASSERT_EQ(Op(kOpLOGOUT, *b), 0);
          SetRecord(*a, id);
          ASSERT_EQ(Op(kOpADD, *a), 0);
          SetRecord(*b, id);
          ASSERT_EQ(Op(kOpADD, *b), 0);
        };
        // The first transaction commits without faults, which creates the control file so that it
        // can be chosen as a victim.
        both(1);
        ASSERT_EQ(Op(kOpCOMMIT, *a), 0);
        both(2);
        const std::string& victim = target == 0 ? path_a : target == 1 ? path_b : tcf;
        // The hook is set only for the victim path and returns true for the nth call of the chosen
        // kind, which makes that call fail.
        ASSERT_EQ(platform::SetFileFaultHookFor(victim, [&](platform::FileOp o, std::uint64_t count) {
                    return o == op && count == static_cast<std::uint64_t>(n);
                  }),
                  0);
        int error = Op(kOpCOMMIT, *a);
        // The hook is removed before the closes, so the closes and the reopen checks run without
        // faults.
        platform::SetFileFaultHook({});
        Op(kOpCLOSE, *a);
        Op(kOpCLOSE, *b);
        std::vector<int> ids[2];
        for (int f = 0; f < 2; ++f) {
          const std::string& path = f ? path_b : path_a;
          auto d = Declare(path);
          ASSERT_EQ(Op(kOpOPEN, *d, 0x40), 0);
          ASSERT_EQ(ReadIds(*d, &ids[f]), 0);
          Op(kOpCLOSE, *d);
          Store store;
          StoreOptions o;
          o.access = 0;
          ASSERT_TRUE(store.Open(path, o).ok());
          std::vector<std::string> problems;
          StoreFacts facts;
          ASSERT_TRUE(store.Verify(&problems, &facts).ok());
          ASSERT_TRUE(problems.empty()) << problems.front();
        }
        ASSERT_EQ(ids[0], ids[1]) << "the transaction is in one file only";
        // Transaction 1 committed cleanly, so each file holds 1 record, or 2 if the failed commit
        // still went through.
        ASSERT_TRUE(ids[0].size() == 1 || ids[0].size() == 2);
        ++cases;
        // The first n at which the commit succeeds ends the search for this target and kind; the
        // file must then hold both records.
        if (error == 0) {
          EXPECT_EQ(ids[0].size(), 2u);
          break;
        }
        // The loop stops with a failure if the commit still fails at n = 200.
        ASSERT_LT(n, 200) << "the commit never went through";
      }
    }
  }
  std::printf("%d fault points tried\n", cases);
}

TEST(BrvCrash, KilledCreateLeavesNoFileOrAWholeOne) {
  // A process creating data files one after another is killed at random.
  // Every data file name then either does not exist or names a whole file:
  // it opens, holds its table, and is consistent.
  std::string dir = test::RunDir("brv_create_crash_test");
  std::mt19937 rng(test::Seed("create crash"));
  int rounds = 10 * Scale(), whole = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string prefix = dir + "/c" + std::to_string(round) + "_";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child creates the files c<round>_0, c<round>_1, ... one after another until it is
      // killed.
      for (int i = 0;; ++i) {
        auto d = Declare(prefix + std::to_string(i) + ".BRV");
        if (Op(kOpCREATE, *d) != 0) _exit(10);
      }
    }
    ::usleep(1000 + rng() % 30000);
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "creator ended by itself: " << WEXITSTATUS(status);
    for (int i = 0;; ++i) {
      std::string path = prefix + std::to_string(i) + ".BRV";
      // A missing name marks where the child was killed: the file being created may be absent, but
      // no later name may exist.
      if (::access(path.c_str(), F_OK) != 0) {
        // Names are taken in turn: none after the first missing one.
        std::string next = prefix + std::to_string(i + 1) + ".BRV";
        EXPECT_NE(::access(next.c_str(), F_OK), 0) << next;
        break;
      }
      auto d = Declare(path);
      ASSERT_EQ(Op(kOpOPEN, *d, 0x40), 0) << path;
      std::vector<int> ids;
      ASSERT_EQ(ReadIds(*d, &ids), 0);
      // A newly created file that opens must hold its table and no records.
      EXPECT_TRUE(ids.empty());
      Op(kOpCLOSE, *d);
      Store store;
      StoreOptions o;
      o.access = 0;
      ASSERT_TRUE(store.Open(path, o).ok());
      std::vector<std::string> problems;
      StoreFacts facts;
      ASSERT_TRUE(store.Verify(&problems, &facts).ok());
      ASSERT_TRUE(problems.empty()) << path << ": " << problems.front();
      ++whole;
    }
  }
  std::printf("%d whole files over %d rounds\n", whole, rounds);
}

// What a reader of a damaged file may end with.
enum ReadOutcome { kReadAll = 0, kReported = 1, kHalted = 3, kMisread = 4 };

// Exit code 5 is outside the outcomes that the damage test accepts, so a corruption message in any
// other form fails the test.
[[noreturn]] void HaltForTest(int, const std::string& message) {
  _exit(message.find("Possible data corruption in file (") == 0 ? kHalted : 5);
}

// Opens and reads the whole file through every order; compares what it
// reads with the records written.
[[noreturn]] void DamagedReader(const std::string& path, int records) {
  // The handler is installed before the first read, so a halt on corruption ends the child with
  // kHalted and no other code.
  SetCorruptionHandler(HaltForTest);
  auto d = Declare(path);
  if (Op(kOpOPEN, *d, 0x40) != 0) _exit(kReported);
  std::vector<int> ids;
  if (ReadIds(*d, &ids) != 0) _exit(kReported);
  // A read that succeeds but gives a wrong count or order is a misread, which the damage test
  // rejects.
  if (static_cast<int>(ids.size()) != records) _exit(kMisread);
  for (int i = 0; i < records; ++i) {
    if (ids[i] != i + 1) _exit(kMisread);
  }
  // This declaration uses a path that is never created; only its record buffer is used, to rebuild
  // the expected record with SetRecord.
  auto expected = Declare(path + ".unused");
  for (std::size_t k = 0; k < d->key_count(); ++k) {
    if (Op(kOpSETkey, *d, 0, 0, &d->key(k)) != 0) _exit(kReported);
    int n = 0, e;
    while ((e = Op(kOpNEXT, *d)) == 0) {
      int id = reinterpret_cast<CustomerRecord*>(d->record())->cusid;
      SetRecord(*expected, id);
      // The id is range-checked first, and then the whole record is compared; either failing
      // counts as a misread.
      if (id < 1 || id > records || std::memcmp(d->record(), expected->record(), sizeof(CustomerRecord)) != 0)
        _exit(kMisread);
      ++n;
    }
    // A key walk must end with 33 at the end of the file; any other error is counted as damage
    // that was reported.
    if (e != 33) _exit(kReported);
    if (n != records) _exit(kMisread);
  }
  _exit(kReadAll);
}

// Each read runs in its own child, so a halt or crash cannot stop the test; a signal is returned
// as 100 plus its number, which fails the outcome check.
int RunDamagedReader(const std::string& path, int records) {
  pid_t pid = ::fork();
  if (pid == 0) DamagedReader(path, records);
  int status;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(BrvDamage, FlippedBytesAndCutFilesAreNeverMisread) {
  std::string path = TempPath("damage");
  const int records = 30;
  {
    auto d = Declare(path);
    ASSERT_EQ(Op(kOpCREATE, *d), 0);
    ASSERT_EQ(Op(kOpOPEN, *d), 0);
    for (int id = 1; id <= records; ++id) {
      SetRecord(*d, id);
      ASSERT_EQ(Op(kOpADD, *d), 0);
    }
    ASSERT_EQ(Op(kOpCLOSE, *d), 0);
  }
  std::string good = ReadFile(path);
  // The undamaged file must read completely; otherwise the damaged cases below would mean nothing.
  ASSERT_EQ(RunDamagedReader(path, records), kReadAll);
  std::string damaged = path + ".damaged";
  int halted = 0, reported = 0, unharmed = 0;
  // The fixed seed makes the flipped positions and values the same on every run.
  std::mt19937 rng(1);
  // For each 64-byte boundary: variant 0 cuts the file there (at 0 this leaves an empty file),
  // variant 1 flips the byte at the boundary, and variant 2 flips one at a random offset from 1 to
  // 63 past it.
  for (std::size_t at = 0; at < good.size(); at += 64) {
    // Cut at the boundary, and flip a byte just after it (and one inside).
    for (int variant = 0; variant < 3; ++variant) {
      std::string bytes = good;
      if (variant == 0) {
        bytes.resize(at);
      } else {
        std::size_t pos = variant == 1 ? at : at + 1 + rng() % 63;
        // A flip past the end of the file is skipped; cuts are always made.
        if (pos >= bytes.size()) continue;
        // XOR with a value from 1 to 255 always changes the byte.
        bytes[pos] = static_cast<char>(bytes[pos] ^ (1 + rng() % 255));
      }
      WriteFile(damaged, bytes);
      int outcome = RunDamagedReader(damaged, records);
      // A misread (4), an unexpected halt message (5) or a signal (100 and up) fails the test.
      ASSERT_TRUE(outcome == kReadAll || outcome == kReported || outcome == kHalted)
          << "variant " << variant << " at " << at << ": outcome " << outcome;
      (outcome == kHalted ? halted : outcome == kReported ? reported : unharmed)++;
    }
  }
  // Most damage lands in live pages and is caught.
  EXPECT_GT(halted + reported, unharmed);
}

}  // namespace
}  // namespace sums::data::brv
