// Record buffers of THREAD files: one per thread, used by every driver
// operation the thread runs; files without THREAD share one buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "data/brv/brevane.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "tests/data/brv_test_support.h"

namespace sums::data::brv {
namespace {

std::string TempPath(const std::string& name) {
  return test::FreshPath("thread_file_test", name);
}

int Do(DeclaredFile& d, int op, std::int32_t number = 0, KeyDecl* key = nullptr) {
  return test::RunOp(d, op, 0x42, number, key);
}

CustomerRecord& Rec(DeclaredFile& d) {
  return *reinterpret_cast<CustomerRecord*>(d.record());
}

void Set(DeclaredFile& d, int id, const std::string& name) {
  CustomerRecord& r = Rec(d);
  std::memset(&r, ' ', sizeof r);
  r.cusid = id;
  std::memcpy(r.name, name.data(), std::min<std::size_t>(name.size(), 20));
  r.startdate = 70000 + id;
}

std::string Name(DeclaredFile& d) {
  std::string n(Rec(d).name, 20);
  return n.substr(0, n.find_last_not_of(' ') + 1);
}

// A customer file with records 1..3, created and filled by the calling thread.
std::unique_ptr<DeclaredFile> Customers(const std::string& name, bool thread) {
  auto d = NewCustomerFile(BrevaneDriver());
  if (thread) d->file().attributes |= kFileThread;
  d->file().name = DeclText::Constant(TempPath(name));
  EXPECT_EQ(Do(*d, kOpCREATE), 0);
  EXPECT_EQ(Do(*d, kOpOPEN), 0);
  for (int id = 1; id <= 3; ++id) {
    Set(*d, id, "Name " + std::to_string(id));
    EXPECT_EQ(Do(*d, kOpADD), 0);
  }
  return d;
}

// Lets threads act in a fixed order: each waits for its turn, acts, and hands
// the turn on.
class Turns {
 public:
  void Take(int turn, const std::function<void()>& act) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return turn_ == turn; });
    act();
    ++turn_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int turn_ = 0;
};

TEST(ThreadFile, EachThreadReadsAndAddsThroughItsOwnBuffer) {
  auto d = Customers("threaded", true);
  uint8_t* declared = d->file().record;
  ASSERT_EQ(d->record(), declared) << "the first thread keeps the declared buffer";
  Set(*d, 3, "Main's own");  // the main thread's buffer, not stored

  Turns turns;
  std::string seen2, seen3, blank_name;
  std::int32_t blank_id = -1, blank_date = -1;
  uint8_t *buf2 = nullptr, *buf3 = nullptr;
  std::thread t2([&] {
    turns.Take(0, [&] {
      buf2 = d->record();
      // A new thread starts from an empty record: blank strings, zero numbers.
      blank_name.assign(Rec(*d).name, 20);
      blank_id = Rec(*d).cusid;
      blank_date = Rec(*d).startdate;
      EXPECT_EQ(Do(*d, kOpSETfile), 0);
      EXPECT_EQ(Do(*d, kOpNEXT), 0);
    });
    turns.Take(2, [&] {
      seen2 = Name(*d);  // thread 3's NEXT went to its own buffer
      Set(*d, 10, "Added by two");
      EXPECT_EQ(Do(*d, kOpADD), 0);
    });
  });
  std::thread t3([&] {
    turns.Take(1, [&] {
      buf3 = d->record();
      EXPECT_EQ(Do(*d, kOpNEXT), 0);  // the sequence is the file's: record 2
    });
    turns.Take(3, [&] { seen3 = Name(*d); });
  });
  t2.join();
  t3.join();

  EXPECT_NE(buf2, declared);
  EXPECT_NE(buf3, declared);
  EXPECT_NE(buf2, buf3);
  EXPECT_EQ(blank_name, std::string(20, ' '));
  EXPECT_EQ(blank_id, 0);
  EXPECT_EQ(blank_date, 0);
  EXPECT_EQ(seen2, "Name 1");
  EXPECT_EQ(seen3, "Name 2");
  EXPECT_EQ(Name(*d), "Main's own") << "other threads' reads and adds left the main buffer alone";
  EXPECT_EQ(d->file().record, declared) << "the frame restores the declared buffer";

  // What thread 2 added is its buffer; the main thread reads it into its own.
  EXPECT_EQ(Do(*d, kOpGETfileptr, 4), 0);
  EXPECT_EQ(Rec(*d).cusid, 10);
  EXPECT_EQ(Name(*d), "Added by two");
  EXPECT_EQ(Rec(*d).startdate, 70010);
  EXPECT_EQ(Do(*d, kOpCLOSE), 0);
}

TEST(ThreadFile, FileWithoutThreadSharesOneBuffer) {
  auto d = Customers("shared", false);
  uint8_t* seen = nullptr;
  std::thread t([&] {
    seen = d->record();
    EXPECT_EQ(Do(*d, kOpGETfileptr, 2), 0);
  });
  t.join();
  EXPECT_EQ(seen, d->file().record);
  EXPECT_EQ(Name(*d), "Name 2");
  Set(*d, 20, "From main");
  std::thread t2([&] {
    EXPECT_EQ(Name(*d), "From main");
    EXPECT_EQ(Do(*d, kOpADD), 0);
  });
  t2.join();
  EXPECT_EQ(Do(*d, kOpGETfileptr, 4), 0);
  EXPECT_EQ(Rec(*d).cusid, 20);
  EXPECT_EQ(Do(*d, kOpCLOSE), 0);
}

FieldDesc Field(std::uint8_t type, std::uint32_t size, const char* label,
                std::vector<std::uint32_t> dims = {}, int over = 0) {
  FieldDesc f;
  f.type = type;
  f.size = size;
  f.label = label;
  f.dims = std::move(dims);
  f.over = over;
  return f;
}

// The empty record another thread starts from: every STRING element blank
// (also inside a dimensioned GROUP), everything else zero, and a field laid
// over another left to what it covers.
TEST(ThreadFile, NewThreadStartsFromAnEmptyRecord) {
  auto d = DeclaredFile::Make(
      BrevaneDriver(), "T",
      {Field(kTypeLong, 4, "T:ID"), Field(kTypeString, 3, "T:CODE", {2}),
       Field(kTypeString, 4, "T:OVER", {}, 1), Field(kTypeCstring, 3, "T:C"), Field(kTypePstring, 3, "T:P"),
       Field(kTypeGroup, 3, "T:G", {2}), Field(kTypeString, 1, "T:G1"), Field(kTypeShort, 2, "T:G2")},
      22, {}, kFileThread);
  ASSERT_NE(d, nullptr);
  std::memset(d->record(), 'x', 22);  // the first thread's (declared) buffer
  std::string other;
  std::thread t([&] { other.assign(reinterpret_cast<char*>(d->record()), 22); });
  t.join();
  EXPECT_EQ(other, std::string("\0\0\0\0"
                               "      "
                               "\0\0\0"
                               "\0\0\0"
                               " \0\0 \0\0",
                               22));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d->record()), 22), std::string(22, 'x'));
}

thread_local int t_number = 1;
int TestThreadNumber() {
  return t_number;
}

// Thread numbers come back into use when threads end: the new thread with an
// old number starts from an empty record and a fresh per-thread word.
TEST(ThreadFile, ReusedThreadNumberStartsAfresh) {
  SetThreadNumberSource(TestThreadNumber);
  auto d = Customers("reused", true);
  KeyDecl* by_id = d->Key("CUS:ByID");
  ASSERT_NE(by_id, nullptr);
  auto as_thread = [&](int number, const std::function<void()>& body) {
    std::thread t([&] {
      t_number = number;
      body();
    });
    t.join();
  };
  as_thread(7, [&] {
    EXPECT_EQ(Do(*d, kOpSETkey, 0, by_id), 46) << "a key needs the thread's own build first";
    EXPECT_EQ(Do(*d, kOpBUILDdyn, 0, by_id), 0);
    EXPECT_EQ(Do(*d, kOpGETfileptr, 3), 0);
    EXPECT_EQ(Do(*d, kOpSETkey, 0, by_id), 0);
  });
  // The main thread (number 1) still keeps its word: no build of its own.
  EXPECT_EQ(Do(*d, kOpSETkey, 0, by_id), 46);
  std::string name;
  int key_error = -1;
  as_thread(7, [&] {
    name = Name(*d);
    key_error = Do(*d, kOpSETkey, 0, by_id);
  });
  EXPECT_EQ(name, "");
  EXPECT_EQ(key_error, 46);
  // The same thread keeps what it had between operations.
  as_thread(8, [&] {
    EXPECT_EQ(Do(*d, kOpGETfileptr, 1), 0);
    Set(*d, 99, "Kept");
    EXPECT_EQ(Name(*d), "Kept");
    EXPECT_EQ(Do(*d, kOpRECORDSfile), 0);
    EXPECT_EQ(Name(*d), "Kept");
  });
  EXPECT_EQ(Do(*d, kOpCLOSE), 0);
  SetThreadNumberSource(nullptr);
}

}  // namespace
}  // namespace sums::data::brv
