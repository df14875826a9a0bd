// The page store: the entry tree against a model, commits, faults and locks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "data/brv/store.h"
#include "platform/lock.h"
#include "tests/data/brv_test_support.h"

namespace sums::data::brv {
namespace {

std::string TempPath(const std::string& name) {
  // Memory-backed when available: the tests commit (and sync) thousands of
  // times, which proves nothing more on a disk than in memory.
  std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm/sums_brv_store_test"
                                                  : std::string(SUMS_BINARY_DIR) + "/brv_store_test";
  ::mkdir(dir.c_str(), 0777);
  std::string path = dir + "/" + name + "." + std::to_string(::getpid());
  ::unlink(path.c_str());
  return path;
}

Entry E(const std::string& key, const std::string& data) {
  return Entry{key + data, static_cast<std::uint16_t>(key.size())};
}

std::map<std::string, std::string> ReadAll(Store& store, std::vector<std::string>* problems = nullptr) {
  std::map<std::string, std::string> out;
  std::vector<std::string> local;
  StoreFacts facts;
  Status s = store.Verify(problems ? problems : &local, &facts,
                          [&](const Entry& e) { out[std::string(e.key())] = std::string(e.data()); });
  EXPECT_TRUE(s.ok());
  return out;
}

using test::Scale;

TEST(BrvStore, TreeMatchesModel) {
  std::mt19937 rng(test::Seed("model"));
  std::string path = TempPath("model");
  Store store;
  StoreOptions opt;
  opt.create = true;
  ASSERT_TRUE(store.Open(path, opt).ok());
  std::map<std::string, std::string> model;
  // Seeks in both directions, with and without the probe itself, agree with
  // the model; half the probes are keys that exist.
  auto check_seeks = [&](int probes) {
    for (int p = 0; p < probes; ++p) {
      std::string probe = "k" + std::to_string(rng() % 700);
      if (rng() % 2) probe = std::next(model.begin(), long(rng() % model.size()))->first;
      if (rng() % 4 == 0) probe.resize(rng() % (probe.size() + 1));
      for (int mode = 0; mode < 4; ++mode) {
        bool forward = mode < 2, inclusive = mode % 2 == 0;
        Entry e;
        bool found;
        ASSERT_TRUE(store.Seek(probe, forward, inclusive, &e, &found).ok());
        auto it = forward ? (inclusive ? model.lower_bound(probe) : model.upper_bound(probe))
                          : (inclusive ? model.upper_bound(probe) : model.lower_bound(probe));
        bool expect = forward ? it != model.end() : it != model.begin();
        ASSERT_EQ(found, expect) << probe << " mode " << mode;
        if (found) {
          EXPECT_EQ(e.key(), forward ? it->first : std::prev(it)->first) << probe << " mode " << mode;
        }
      }
    }
  };
  int ops = 3000 * Scale();
  ASSERT_TRUE(store.BeginUpdate().ok());
  for (int i = 0; i < ops; ++i) {
    // Keys of varying length and shared prefixes, data of varying size
    // (some with long runs), so pages split, merge and compress.
    std::string key = "k" + std::to_string(rng() % 700);
    if (rng() % 4 == 0) key += std::string(rng() % 40, 'p');
    int op = rng() % 10;
    if (op < 6) {
      std::string data(rng() % 400, static_cast<char>('a' + rng() % 26));
      if (rng() % 2) data += std::to_string(rng());
      ASSERT_TRUE(store.Put(E(key, data)).ok());
      model[key] = data;
    } else {
      bool found;
      ASSERT_TRUE(store.Remove(key, &found).ok());
      EXPECT_EQ(found, model.erase(key) == 1) << key;
    }
    if (rng() % 50 == 0) {
      ASSERT_TRUE(store.Commit().ok());
      ASSERT_TRUE(store.BeginUpdate().ok());
    }
    if (i % 100 == 0 && !model.empty()) check_seeks(50);
  }
  ASSERT_TRUE(store.Commit().ok());
  store.Close();
  // A cache small enough that reads keep thinning it.
  StoreOptions reopen;
  reopen.cache_budget = 32 << 10;
  ASSERT_TRUE(store.Open(path, reopen).ok());
  // The same outside an update (where pages keep search aids).
  check_seeks(300);
  // A whole scan each way, each step seeking from the entry before.
  for (bool forward : {true, false}) {
    std::vector<std::string> keys;
    std::string at = forward ? "" : "\xFF";
    bool inclusive = true;
    for (;;) {
      Entry e;
      bool found;
      ASSERT_TRUE(store.Seek(at, forward, inclusive, &e, &found).ok());
      if (!found) break;
      keys.emplace_back(e.key());
      at = keys.back();
      inclusive = false;
    }
    if (!forward) std::reverse(keys.begin(), keys.end());
    std::vector<std::string> want;
    for (const auto& kv : model) want.push_back(kv.first);
    EXPECT_EQ(keys, want) << (forward ? "forward" : "backward");
  }
  std::vector<std::string> problems;
  EXPECT_EQ(ReadAll(store, &problems), model);
  EXPECT_TRUE(problems.empty()) << problems.front();
  for (const auto& [k, v] : model) {
    Entry e;
    bool found;
    ASSERT_TRUE(store.Get(k, &e, &found).ok());
    ASSERT_TRUE(found);
    ASSERT_EQ(e.data(), v);
  }
}

TEST(BrvStore, RecordByRecordUpdatesStayCompact) {
  std::string path = TempPath("compact");
  Store store;
  StoreOptions opt;
  opt.create = true;
  ASSERT_TRUE(store.Open(path, opt).ok());
  auto commit_one = [&](const Entry& e) {
    ASSERT_TRUE(store.BeginUpdate().ok());
    ASSERT_TRUE(store.Put(e).ok());
    ASSERT_TRUE(store.Commit().ok());
  };
  for (int i = 0; i < 300; ++i)
    commit_one(E("rec" + std::to_string(1000 + i), std::string(60, 'v') + std::to_string(i)));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  auto size_after_load = st.st_size;
  // Rewriting every record one commit at a time reuses the freed pages.
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 300; ++i)
      commit_one(E("rec" + std::to_string(1000 + i), std::string(60, 'w') + std::to_string(i)));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_LT(st.st_size, size_after_load * 2) << "file grew from " << size_after_load;
  std::vector<std::string> problems;
  EXPECT_EQ(ReadAll(store, &problems).size(), 300u);
  EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST(BrvStore, ScatteredFreeSpaceIsKeptBeyondTheHeaderList) {
  // Entries of 8,000 random bytes take a page each; removing every other one
  // leaves far more separate free extents than the header lists. The rest go
  // to an overflow page: none is lost, the file reopens, and adding the
  // entries again one commit at a time reuses the space.
  std::string path = TempPath("overflow");
  Store store;
  StoreOptions opt;
  opt.create = true;
  ASSERT_TRUE(store.Open(path, opt).ok());
  std::mt19937 rng(5);
  auto key = [](int i) {
    char k[16];
    std::snprintf(k, sizeof k, "r%06d", i);
    return std::string(k);
  };
  auto data = [&] {
    std::string d(8000, '\0');
    for (auto& c : d) c = static_cast<char>(rng());
    return d;
  };
  const int n = 240;
  ASSERT_TRUE(store.BeginUpdate().ok());
  for (int i = 0; i < n; ++i) ASSERT_TRUE(store.Put(E(key(i), data())).ok());
  ASSERT_TRUE(store.Commit().ok());
  ASSERT_TRUE(store.BeginUpdate().ok());
  for (int i = 0; i < n; i += 2) {
    bool found;
    ASSERT_TRUE(store.Remove(key(i), &found).ok());
    ASSERT_TRUE(found);
  }
  ASSERT_TRUE(store.Commit().ok());
  std::vector<std::string> problems;
  StoreFacts facts;
  ASSERT_TRUE(store.Verify(&problems, &facts).ok());
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(facts.lost_units, 0u);
  EXPECT_GT(facts.free_extents, std::uint32_t(kMaxHeaderExtents));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  auto size_after_removal = st.st_size;
  store.Close();
  ASSERT_TRUE(store.Open(path, StoreOptions()).ok());
  for (int i = 0; i < n; i += 2) {
    ASSERT_TRUE(store.BeginUpdate().ok());
    ASSERT_TRUE(store.Put(E(key(i), data())).ok());
    ASSERT_TRUE(store.Commit().ok());
  }
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_LT(st.st_size, size_after_removal + size_after_removal / 8);
  problems.clear();
  EXPECT_EQ(ReadAll(store, &problems).size(), std::size_t(n));
  EXPECT_TRUE(problems.empty()) << problems.front();
  ASSERT_TRUE(store.Verify(&problems, &facts).ok());
  EXPECT_EQ(facts.lost_units, 0u);
}

TEST(BrvStore, FreeSpaceIsNeverLostOrDoubleUsedOverALongRun) {
  // Random puts and removes of entries of every size (pages of 1 to 59
  // units), committed in batches of random length, some updates rolled back,
  // some prepared as part of a transaction and then committed or dropped,
  // the file reopened now and then. After every commit the free space must
  // hold no unit twice and lose none: Verify accounts for every unit (in the
  // tree, free, or recorded as lost) and nothing may be lost at all; the
  // contents match a model. SUMS_SOAK_SCALE lengthens the run.
  std::mt19937 rng(test::Seed("free-space run"));
  std::string path = TempPath("freerun");
  auto store = std::make_unique<Store>();
  StoreOptions opt;
  opt.create = true;
  ASSERT_TRUE(store->Open(path, opt).ok());
  std::map<std::string, std::string> model, pending;
  std::uint32_t most_extents = 0;
  const int batches = 300 * Scale();
  for (int batch = 0; batch < batches; ++batch) {
    ASSERT_TRUE(store->BeginUpdate().ok());
    pending = model;
    int ops = 1 + rng() % 60;
    for (int i = 0; i < ops; ++i) {
      std::string key = "k" + std::to_string(rng() % 2000);
      if (rng() % 3) {
        // Mostly small entries, some filling most of a page, some random
        // (incompressible) so that stored sizes vary widely.
        std::size_t size = rng() % 8 == 0 ? rng() % 12000 : rng() % 300;
        std::string data(size, static_cast<char>('a' + rng() % 26));
        if (rng() % 2)
          for (auto& c : data) c = static_cast<char>(rng());
        ASSERT_TRUE(store->Put(E(key, data)).ok());
        pending[key] = data;
      } else {
        bool found;
        ASSERT_TRUE(store->Remove(key, &found).ok());
        ASSERT_EQ(found, pending.erase(key) == 1);
      }
    }
    int end = rng() % 10;
    if (end == 0) {
      store->Rollback();
    } else if (end == 1) {
      ASSERT_TRUE(store->Prepare(static_cast<std::uint32_t>(batch), path + ".tcf").ok());
      bool commit = rng() % 2;
      ASSERT_TRUE(store->FinishPrepared(commit).ok());
      if (commit) model = pending;
    } else {
      Status c = store->Commit();
      ASSERT_TRUE(c.ok()) << "batch " << batch << " error " << c.error << " check " << c.check;
      model = pending;
    }
    if (rng() % 40 == 0) {
      // Reopened now and then, sometimes with a cache so small that every
      // read thins it.
      store = std::make_unique<Store>();
      StoreOptions reopen;
      if (rng() % 2) reopen.cache_budget = 16 << 10;
      ASSERT_TRUE(store->Open(path, reopen).ok());
    }
    if (batch % 10 == 9 || batch + 1 == batches) {
      std::vector<std::string> problems;
      StoreFacts facts;
      std::map<std::string, std::string> seen;
      ASSERT_TRUE(store->Verify(&problems, &facts, [&](const Entry& e) {
        seen[std::string(e.key())] = std::string(e.data());
      }).ok());
      ASSERT_TRUE(problems.empty()) << "batch " << batch << ": " << problems.front();
      ASSERT_EQ(facts.lost_units, 0u) << "batch " << batch;
      ASSERT_EQ(facts.past_end, 0u) << "batch " << batch;
      ASSERT_EQ(seen, model) << "batch " << batch;
      most_extents = std::max(most_extents, facts.free_extents);
    }
  }
  // The run must have needed the free-extent list, or it proved little.
  EXPECT_GT(most_extents, std::uint32_t(kMaxHeaderExtents));
}

TEST(BrvStore, ThousandsOfFreeExtentsAreAllKept) {
  // Far more separate free extents than one page could list (the limit of
  // version 2 files): every one is kept and reused.
  std::string path = TempPath("manyfree");
  Store store;
  StoreOptions opt;
  opt.create = true;
  ASSERT_TRUE(store.Open(path, opt).ok());
  std::mt19937 rng(11);
  auto key = [](int i) { return "r" + std::to_string(100000 + i); };
  auto data = [&] {
    std::string d(8000, '\0');
    for (auto& c : d) c = static_cast<char>(rng());
    return d;
  };
  const int n = 2 * int(kMaxVersion2ListExtents) + 400;
  ASSERT_TRUE(store.BeginUpdate().ok());
  for (int i = 0; i < n; ++i) ASSERT_TRUE(store.Put(E(key(i), data())).ok());
  ASSERT_TRUE(store.Commit().ok());
  ASSERT_TRUE(store.BeginUpdate().ok());
  for (int i = 0; i < n; i += 2) {
    bool found;
    ASSERT_TRUE(store.Remove(key(i), &found).ok());
  }
  ASSERT_TRUE(store.Commit().ok());
  store.Close();
  ASSERT_TRUE(store.Open(path, StoreOptions()).ok());
  std::vector<std::string> problems;
  StoreFacts facts;
  ASSERT_TRUE(store.Verify(&problems, &facts).ok());
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(facts.lost_units, 0u);
  EXPECT_GT(facts.free_extents, kMaxVersion2ListExtents + kMaxHeaderExtents);
  std::uint64_t free_before = facts.free_units;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  auto size_before = st.st_size;
  // Putting the entries back, a few per commit, fills the holes instead of
  // growing the file (a commit cannot reuse the pages it replaces itself).
  for (int i = 0; i < n; i += 2) {
    if (i % 20 == 0) {
      ASSERT_TRUE(store.BeginUpdate().ok());
    }
    ASSERT_TRUE(store.Put(E(key(i), data())).ok());
    if (i % 20 == 18 || i + 2 >= n) {
      ASSERT_TRUE(store.Commit().ok());
    }
  }
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_LT(st.st_size, size_before + size_before / 10);
  ASSERT_TRUE(store.Verify(&problems, &facts).ok());
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_LT(facts.free_units, free_before / 4);
}

TEST(BrvStore, OlderVersionsOpenAndAreWrittenAsTheCurrentOne) {
  for (int version : {1, 2}) {
    SCOPED_TRACE("version " + std::to_string(version));
    // A file of an older version (1: bytes 112-127 zero, no free-extent
    // list; 2: a list of at most one page's worth) opens as it is; the next
    // commit writes the current version.
    std::string path = TempPath("v" + std::to_string(version));
  {
    Store s;
    StoreOptions opt;
    opt.create = true;
    ASSERT_TRUE(s.Open(path, opt).ok());
    ASSERT_TRUE(s.BeginUpdate().ok());
    ASSERT_TRUE(s.Put(E("old", "data")).ok());
    ASSERT_TRUE(s.Commit().ok());
  }
  auto header_version = [&] {
    platform::File f;
    EXPECT_EQ(f.Open(path, {platform::FileAccess::kRead, false, false}), 0);
    unsigned char raw[kHeaderSize];
    std::size_t got = 0;
    EXPECT_EQ(f.ReadAt(0, raw, kHeaderSize, &got), 0);
    return Get16(raw + 32);
  };
  {
    platform::File f;
    ASSERT_EQ(f.Open(path, {platform::FileAccess::kReadWrite, false, false}), 0);
    unsigned char raw[kHeaderSize];
    std::size_t got = 0;
    ASSERT_EQ(f.ReadAt(0, raw, kHeaderSize, &got), 0);
    Put16(raw + 32, static_cast<std::uint16_t>(version));
    std::memset(raw + 112, 0, 16);
    Put32(raw + 112, kNoPage);
    std::memset(raw + 36, 0, 4);
    Put32(raw + 36, Crc32(raw, kHeaderSize));
    ASSERT_EQ(f.WriteAt(0, raw, kHeaderSize), 0);
  }
  ASSERT_EQ(header_version(), version);
  Store s;
  ASSERT_TRUE(s.Open(path, StoreOptions()).ok());
  Entry e;
  bool found = false;
  ASSERT_TRUE(s.Get("old", &e, &found).ok());
  EXPECT_TRUE(found);
  ASSERT_TRUE(s.BeginUpdate().ok());
  ASSERT_TRUE(s.Put(E("new", "data")).ok());
  ASSERT_TRUE(s.Commit().ok());
  EXPECT_EQ(header_version(), kFormatVersion);
  std::vector<std::string> problems;
  EXPECT_EQ(ReadAll(s, &problems).size(), 2u);
  EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

TEST(BrvStore, FailedCommitLeavesTheCommittedState) {
  std::string path = TempPath("fault");
  // Fail the Nth write or sync of a commit, for N = 1, 2, ... until the
  // commit goes through; each time the file must still hold exactly the
  // previous commit, and a later commit must work.
  for (auto op : {platform::FileOp::kWrite, platform::FileOp::kSync}) {
    for (int n = 1;; ++n) {
      Store store;
      StoreOptions opt;
      opt.create = true;
      ASSERT_TRUE(store.Open(path, opt).ok());
      ASSERT_TRUE(store.BeginUpdate().ok());
      for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(store.Put(E("a" + std::to_string(i), std::string(50, 'x'))).ok());
      ASSERT_TRUE(store.Commit().ok());
      ASSERT_TRUE(store.BeginUpdate().ok());
      for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(store.Put(E("b" + std::to_string(i), std::string(50, 'y'))).ok());
      platform::SetFileFaultHook([&](platform::FileOp o, std::uint64_t count) {
        return o == op && count == static_cast<std::uint64_t>(n);
      });
      Status s = store.Commit();
      platform::SetFileFaultHook({});
      store.Close();
      Store check;
      ASSERT_TRUE(check.Open(path, StoreOptions()).ok());
      std::vector<std::string> problems;
      auto all = ReadAll(check, &problems);
      EXPECT_TRUE(problems.empty()) << "n=" << n << ": " << problems.front();
      if (s.ok()) {
        EXPECT_EQ(all.size(), 400u);
        break;
      }
      EXPECT_EQ(s.error, kErrFileSystem);
      // A failed sync after the header write leaves the outcome unknown to
      // the writer: the file then holds either state, but wholly.
      bool header_sync = op == platform::FileOp::kSync && n == 2;
      if (header_sync)
        EXPECT_TRUE(all.size() == 200u || all.size() == 400u) << all.size();
      else
        EXPECT_EQ(all.size(), 200u) << "fault at " << n;
      ASSERT_TRUE(check.BeginUpdate().ok());
      ASSERT_TRUE(check.Put(E("c", "after")).ok());
      Status after = check.Commit();
      ASSERT_TRUE(after.ok()) << "n=" << n << " error " << after.error << " check " << after.check;
      ASSERT_LT(n, 100);
    }
  }
}

TEST(BrvStore, HeaderFacts) {
  std::string path = TempPath("header");
  // A zero-length file opens as a new empty file.
  {
    platform::File f;
    ASSERT_EQ(f.Open(path, {platform::FileAccess::kReadWrite, true, true}), 0);
  }
  Store store;
  ASSERT_TRUE(store.Open(path, StoreOptions()).ok());
  Entry e;
  bool found;
  ASSERT_TRUE(store.Seek("", true, true, &e, &found).ok());
  EXPECT_FALSE(found);
  ASSERT_TRUE(store.BeginUpdate().ok());
  ASSERT_TRUE(store.Put(E("x", "1")).ok());
  ASSERT_TRUE(store.Commit().ok());
  std::int32_t c = store.Counter();
  store.Close();
  ASSERT_TRUE(store.Open(path, StoreOptions()).ok());
  EXPECT_EQ(store.Counter(), c);
  store.Close();
  // A 511-byte file and a wrong signature are refused as invalid.
  {
    platform::File f;
    ASSERT_EQ(f.Open(path, {platform::FileAccess::kReadWrite, false, false}), 0);
    ASSERT_EQ(f.Truncate(511), 0);
  }
  EXPECT_EQ(store.Open(path, StoreOptions()).error, kErrInvalidDataFile);
  {
    platform::File f;
    ASSERT_EQ(f.Open(path, {platform::FileAccess::kReadWrite, false, true}), 0);
    std::string junk(1024, 'j');
    ASSERT_EQ(f.WriteAt(0, junk.data(), junk.size()), 0);
  }
  EXPECT_EQ(store.Open(path, StoreOptions()).error, kErrInvalidDataFile);
  EXPECT_EQ(store.Open(path + ".missing", StoreOptions()).error, 2);
}

TEST(BrvStore, EncryptedFile) {
  std::string path = TempPath("secret");
  Store store;
  StoreOptions opt;
  opt.create = true;
  opt.owner = "s3cret";
  ASSERT_TRUE(store.Open(path, opt).ok());
  ASSERT_TRUE(store.BeginUpdate().ok());
  ASSERT_TRUE(store.Put(E("customer-name", "Plainly Visible Text")).ok());
  ASSERT_TRUE(store.Commit().ok());
  store.Close();
  // The text is nowhere in the file.
  FILE* f = std::fopen(path.c_str(), "rb");
  std::string bytes(1 << 16, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  EXPECT_EQ(bytes.find("Plainly"), std::string::npos);
  StoreOptions wrong;
  wrong.owner = "guess";
  EXPECT_EQ(store.Open(path, wrong).error, kErrInvalidPassword);
  EXPECT_EQ(store.Open(path, StoreOptions()).error, kErrInvalidPassword);
  StoreOptions right;
  right.owner = "s3cret";
  ASSERT_TRUE(store.Open(path, right).ok());
  Entry e;
  bool found;
  ASSERT_TRUE(store.Get("customer-name", &e, &found).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(e.data(), "Plainly Visible Text");
}

// Runs `body` in a child process and returns its exit status.
template <typename F>
pid_t Spawn(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = body();
    ::_exit(rc);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(BrvLocks, ReaderSlotHoldsOffAnUpdateOfAnotherProcess) {
  std::string path = TempPath("slots");
  {
    Store s;
    StoreOptions opt;
    opt.create = true;
    ASSERT_TRUE(s.Open(path, opt).ok());
  }
  Store reader;
  ASSERT_TRUE(reader.Open(path, StoreOptions()).ok());
  ASSERT_TRUE(reader.LockKind(1, true).ok());
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t child = Spawn([&] {
    Store writer;
    if (!writer.Open(path, StoreOptions()).ok()) return 1;
    if (writer.LockKind(2, false).ok()) return 2;  // must be refused while the slot is held
    if (!writer.BeginUpdate().ok()) return 3;      // waits for the slot
    char c = 'u';
    if (::write(pipefd[1], &c, 1) != 1) return 4;
    if (!writer.Put(E("w", "1")).ok()) return 6;
    return writer.Commit().ok() ? 0 : 5;
  });
  ::usleep(200 * 1000);
  char c;
  // The update has not started while we hold the slot.
  ::fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(::read(pipefd[0], &c, 1), -1);
  reader.UnlockKind(1);
  EXPECT_EQ(Wait(child), 0);
  ::close(pipefd[0]);
  ::close(pipefd[1]);
}

TEST(BrvLocks, SlotSearchAdvancesAndReadOnlyFilesHoldSlotsExclusively) {
  std::string path = TempPath("ro");
  {
    Store s;
    StoreOptions opt;
    opt.create = true;
    ASSERT_TRUE(s.Open(path, opt).ok());
  }
  // Two read-only opens starting at the same slot end on different slots.
  StoreOptions ro;
  ro.access = 0;
  ro.slot_start = 7;
  Store a, b;
  ASSERT_TRUE(a.Open(path, ro).ok());
  ASSERT_TRUE(b.Open(path, ro).ok());
  ASSERT_TRUE(a.LockKind(1, true).ok());
  ASSERT_TRUE(b.LockKind(1, true).ok());
  EXPECT_EQ(a.Slot(), 7u);
  EXPECT_EQ(b.Slot(), 8u);
  // A writer cannot take all slots while a read-only reader holds one.
  Store w;
  ASSERT_TRUE(w.Open(path, StoreOptions()).ok());
  EXPECT_EQ(w.LockKind(2, false).error, kErrAccessDenied);
  a.UnlockKind(1);
  b.UnlockKind(1);
  // Their read leases from opening end once idle.
  bool taken = false;
  for (int i = 0; i < 400 && !taken; ++i)
    if (!(taken = w.LockKind(2, false).ok())) ::usleep(5000);
  EXPECT_TRUE(taken);
  w.UnlockKind(2);
  // Also for a file the user may not write at all. Root may write any
  // file, so as root the refusal is checked in a child that drops to an
  // unprivileged user first.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    Store rw;
    _exit(rw.Open(path, StoreOptions()).error == kErrAccessDenied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a read-only file opened for writing; 3: could not drop privileges";
  Store c;
  ASSERT_TRUE(c.Open(path, ro).ok());
  ASSERT_TRUE(c.LockKind(1, true).ok());
  EXPECT_EQ(w.LockKind(2, false).error, kErrAccessDenied);
  ::chmod(path.c_str(), 0644);
}

TEST(BrvLocks, ClosingAnotherDescriptorKeepsThisProcesssLocks) {
  // With classic POSIX record locks, closing any descriptor of a file drops
  // every lock the process holds on it. Our locks must survive that: this
  // process holds a reader slot and a record lock, opens and closes the file
  // again (a second store and a plain descriptor), and another process must
  // still find both held.
  std::string path = TempPath("trap");
  {
    Store s;
    StoreOptions opt;
    opt.create = true;
    ASSERT_TRUE(s.Open(path, opt).ok());
  }
  Store holder;
  ASSERT_TRUE(holder.Open(path, StoreOptions()).ok());
  holder.ReleaseLease();
  ASSERT_TRUE(holder.LockKind(1, true).ok());
  ASSERT_TRUE(holder.LockRecord(7, false).ok());
  {
    Store other;
    ASSERT_TRUE(other.Open(path, StoreOptions()).ok());
    other.Close();
    platform::File plain;
    ASSERT_EQ(plain.Open(path, {platform::FileAccess::kRead, false, false}), 0);
    plain.Close();
  }
  auto in_child = [&](const std::function<bool(Store&)>& probe) {
    pid_t pid = ::fork();
    if (pid == 0) {
      Store s;
      if (!s.Open(path, StoreOptions()).ok()) _exit(2);
      _exit(probe(s) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // 0: the lock was found held by this process.
  EXPECT_EQ(in_child([](Store& s) { return s.LockKind(2, false).error == kErrAccessDenied; }), 0);
  EXPECT_EQ(in_child([](Store& s) { return s.LockRecord(7, false).error == kErrAccessDenied; }), 0);
  holder.UnlockRecord(7);
  holder.UnlockKind(1);
  EXPECT_EQ(in_child([](Store& s) { return s.LockRecord(7, false).ok(); }), 0);
}

TEST(BrvLocks, AReaderWaitsForACommitOnlyAsLongAsItsLimit) {
  // Another process updates (holds every reader slot) for a while. A reader
  // with a short limit gives up with 5 once the limit has passed, not at
  // once; one with a longer limit reads as soon as the update ends.
  std::string path = TempPath("waitlimit");
  {
    Store s;
    StoreOptions opt;
    opt.create = true;
    ASSERT_TRUE(s.Open(path, opt).ok());
    ASSERT_TRUE(s.BeginUpdate().ok());
    ASSERT_TRUE(s.Put(E("a", "1")).ok());
    ASSERT_TRUE(s.Commit().ok());
  }
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t writer = ::fork();
  if (writer == 0) {
    Store w;
    if (!w.Open(path, StoreOptions()).ok() || !w.BeginUpdate().ok()) _exit(1);
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) _exit(1);
    ::usleep(1200 * 1000);
    w.Rollback();
    _exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto read_with = [&](unsigned limit_ms, int* ms) {
    Store r;
    StoreOptions o;
    o.access = 0;
    o.wait_limit_ms = limit_ms;
    auto t = std::chrono::steady_clock::now();
    Status s = r.Open(path, o);
    *ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count());
    return s;
  };
  int ms = 0;
  Status s = read_with(200, &ms);
  EXPECT_EQ(s.error, kErrAccessDenied);
  EXPECT_GE(ms, 200);
  s = read_with(20000, &ms);
  EXPECT_TRUE(s.ok()) << s.error;
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(BrvLocks, ABusyReaderLetsAWaitingWriterIn) {
  // A reader that never stops reading still lets another process's update
  // through within a short while, and then sees its change.
  std::string path = TempPath("lease");
  {
    Store s;
    StoreOptions opt;
    opt.create = true;
    ASSERT_TRUE(s.Open(path, opt).ok());
    ASSERT_TRUE(s.BeginUpdate().ok());
    ASSERT_TRUE(s.Put(E("a", "1")).ok());
    ASSERT_TRUE(s.Commit().ok());
  }
  Store reader;
  ASSERT_TRUE(reader.Open(path, StoreOptions()).ok());
  Entry e;
  bool found = false;
  ASSERT_TRUE(reader.Get("a", &e, &found).ok());
  EXPECT_TRUE(reader.HasLease());
  pid_t child = Spawn([&] {
    Store writer;
    if (!writer.Open(path, StoreOptions()).ok()) return 1;
    if (!writer.BeginUpdate().ok()) return 2;
    if (!writer.Put(E("b", "2")).ok()) return 4;
    return writer.Commit().ok() ? 0 : 3;
  });
  auto start = std::chrono::steady_clock::now();
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    ASSERT_TRUE(reader.Get("b", &e, &found).ok());
    seen = found;
  }
  EXPECT_TRUE(seen) << "the writer never got in";
  EXPECT_EQ(Wait(child), 0);
}

TEST(ThreadedStores, ReadersAndAWriterShareAFile) {
  // Two threads read one file through stores of their own (keeping read
  // leases the keeper thread ends when idle) while a third commits entries
  // one at a time: the writer always gets its turn, and the readers end up
  // seeing every entry.
  std::string path = TempPath("threads");
  {
    Store s;
    StoreOptions opt;
    opt.create = true;
    ASSERT_TRUE(s.Open(path, opt).ok());
  }
  const int writes = 60;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto reader = [&] {
    Store r;
    if (!r.Open(path, StoreOptions()).ok()) {
      ++failures;
      return;
    }
    char last[16];
    std::snprintf(last, sizeof last, "w%04d", writes - 1);
    for (;;) {
      Entry e;
      bool found = false;
      if (!r.Get(last, &e, &found).ok()) ++failures;
      if (found) break;
      if (done && !found) {
        // One more look after the writer finished.
        if (!r.Get(last, &e, &found).ok() || !found) ++failures;
        break;
      }
      if (std::rand() % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
  };
  std::thread a(reader), b(reader);
  {
    Store w;
    ASSERT_TRUE(w.Open(path, StoreOptions()).ok());
    for (int i = 0; i < writes; ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "w%04d", i);
      ASSERT_TRUE(w.BeginUpdate().ok());
      ASSERT_TRUE(w.Put(E(k, "x")).ok());
      ASSERT_TRUE(w.Commit().ok());
    }
  }
  done = true;
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(BrvLocks, SharingModes) {
  std::string path = TempPath("share");
  {
    Store s;
    StoreOptions opt;
    opt.create = true;
    ASSERT_TRUE(s.Open(path, opt).ok());
  }
  auto open = [&](Store& s, int access, int sharing) {
    StoreOptions o;
    o.access = access;
    o.sharing = sharing;
    return s.Open(path, o).error;
  };
  struct Case {
    int access1, sharing1, access2, sharing2, expect;
  } cases[] = {
      {2, 0x40, 2, 0x40, 0},  // both share everything
      {2, 0x10, 0, 0x40, 5},  // the first shares nothing
      {0, 0x40, 2, 0x10, 5},  // the second wants it alone
      {0, 0x20, 0, 0x40, 0},  // share read: another reader is fine
      {0, 0x20, 2, 0x40, 5},  // ... a writer is not
      {2, 0x40, 0, 0x20, 5},  // denying write while someone writes
      {2, 0x30, 2, 0x40, 5},  // share write only: no reader
      {1, 0x30, 1, 0x30, 0},  // two writers that deny reading
  };
  for (const auto& c : cases) {
    Store a, b;
    ASSERT_EQ(open(a, c.access1, c.sharing1), 0);
    EXPECT_EQ(open(b, c.access2, c.sharing2), c.expect)
        << c.access1 << "/" << c.sharing1 << " then " << c.access2 << "/" << c.sharing2;
  }
}

TEST(BrvLocks, RecordLocks) {
  std::string path = TempPath("reclock");
  Store a, b;
  StoreOptions opt;
  opt.create = true;
  ASSERT_TRUE(a.Open(path, opt).ok());
  ASSERT_TRUE(b.Open(path, StoreOptions()).ok());
  ASSERT_TRUE(a.LockRecord(12, false).ok());
  EXPECT_EQ(b.LockRecord(12, false).error, kErrAccessDenied);
  EXPECT_TRUE(b.LockRecord(13, false).ok());
  a.UnlockRecord(12);
  EXPECT_TRUE(b.LockRecord(12, false).ok());
}

}  // namespace
}  // namespace sums::data::brv
