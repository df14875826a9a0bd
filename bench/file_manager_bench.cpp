// The file manager's cost over the native driver it drives.
//
// 1. Inserting customers through FileManager::TryInsert with automatic
//    numbering (each insert finds the highest number through the primary
//    key, numbers the record and adds it) against the native driver's own
//    ADD loop numbering the records itself. Both start from a new file each
//    round; rounds alternate which side goes first and the best round of
//    each is reported with the ratio manager/ADD (goal: within 1.3).
// 2. An OpenRelated/ReleaseRelated pair on the customer file while it is
//    open (as a window's open and close of an already open file), through
//    the program's own dictionary (customer and goods, cyclic relation),
//    against one cheap driver call (RECORDS) on the same file for scale
//    (goal: the pair under 2 microseconds).
// Each side's result is checked (record count, highest number, use counts)
// so a run that skipped its work fails.
//
// BENCH_FM_N sets the number of customers per round (default 10000).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/dictionary.h"
#include "classes/error_manager.h"
#include "classes/file_manager.h"
#include "classes/relation_manager.h"
#include "data/brv/brevane.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "platform/message_box.h"

namespace {

using Clock = std::chrono::steady_clock;
using sums::classes::Level;
namespace data = sums::data;

constexpr int kRounds = 3;

int Count() {
  const char* s = std::getenv("BENCH_FM_N");
  int n = s ? std::atoi(s) : 10000;
  return n < 10 ? 10 : n;
}

void Fill(data::CustomerRecord* r, int i) {
  std::memset(r, ' ', sizeof *r);
  r->cusid = 0;
  std::string name = "Customer " + std::to_string(i);
  std::memcpy(r->name, name.data(), name.size());
  std::string phone = "555-" + std::to_string(100000 + i);
  std::memcpy(r->phone, phone.data(), phone.size());
  std::string suburb = "Suburb " + std::to_string(i % 97);
  std::memcpy(r->suburb, suburb.data(), suburb.size());
  r->startdate = 80000 + i % 365;
}

int Op(data::DeclaredFile& d, int op, data::KeyDecl* key = nullptr) {
  data::OpArgs a;
  a.mode = 0x42;
  a.key = key;
  data::DriverEntry(op, d.file(), a);
  return data::LastFileError();
}

std::unique_ptr<data::DeclaredFile> FreshFile(const std::string& name) {
  ::unlink((name + ".BRV").c_str());
  auto d = data::NewCustomerFile(data::brv::BrevaneDriver());
  d->file().name = data::DeclText::Constant(name);
  // STREAM: both sides commit in batches, so the figures compare the work of
  // the two layers rather than the disk's flush time (one flush per record
  // would make both sides equal and the ratio say nothing).
  if (Op(*d, data::kOpCREATE) != 0 || Op(*d, data::kOpOPEN) != 0 || Op(*d, data::kOpSTREAM) != 0) {
    std::fprintf(stderr, "cannot create %s\n", name.c_str());
    std::exit(1);
  }
  return d;
}

// Checks that the file holds n customers numbered up to n.
void Check(data::DeclaredFile& d, int n, const char* who) {
  data::OpArgs a;
  int32_t records = data::DriverEntry(data::kOpRECORDSfile, d.file(), a);
  (void)Op(d, data::kOpSETkey, d.Key("CUS:ByID"));
  int highest = Op(d, data::kOpPREVIOUS) == 0 ? reinterpret_cast<data::CustomerRecord*>(d.record())->cusid : -1;
  if (records != n || highest != n) {
    std::fprintf(stderr, "%s: %d records, highest number %d, expected %d\n", who, records, highest, n);
    std::exit(1);
  }
}

double ManagerRound(int n) {
  auto d = FreshFile("bench_manager");
  sums::classes::FileManager fm;
  fm.Initialize(&d->file(), &sums::classes::GlobalErrors());
  for (const char* label : {"CUS:ByName", "CUS:ByStartDateName", "CUS:ByPhone", "CUS:BySuburb"})
    fm.AddKey(d->Key(label), label, false);
  fm.AddKey(d->Key("CUS:ByID"), "CUS:ByID", true);
  if (fm.TryOpenUse() != Level::GoOn) std::exit(1);
  auto* r = reinterpret_cast<data::CustomerRecord*>(d->record());
  const auto start = Clock::now();
  for (int i = 1; i <= n; ++i) {
    Fill(r, i);
    if (fm.TryInsert() != Level::GoOn) {
      std::fprintf(stderr, "TryInsert failed at %d (error %d)\n", i, fm.Info().LASTERROR);
      std::exit(1);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  (void)Op(*d, data::kOpFLUSH);
  Check(*d, n, "manager");
  (void)fm.CloseFile();
  fm.Shutdown();
  return seconds;
}

double DriverRound(int n) {
  auto d = FreshFile("bench_driver");
  auto* r = reinterpret_cast<data::CustomerRecord*>(d->record());
  const auto start = Clock::now();
  for (int i = 1; i <= n; ++i) {
    Fill(r, i);
    r->cusid = i;
    if (Op(*d, data::kOpADD) != 0) {
      std::fprintf(stderr, "ADD failed at %d\n", i);
      std::exit(1);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  (void)Op(*d, data::kOpFLUSH);
  Check(*d, n, "driver");
  (void)Op(*d, data::kOpCLOSE);
  return seconds;
}

double PairRound(int pairs) {
  const auto start = Clock::now();
  for (int i = 0; i < pairs; ++i) {
    if (sums::app::CustomerRelations->OpenRelated(false) != Level::GoOn) std::exit(1);
    (void)sums::app::CustomerRelations->ReleaseRelated(false);
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / pairs;
}

double RecordsRound(int calls) {
  int64_t total = 0;
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) total += data::DriverEntry(data::kOpRECORDSfile, sums::app::Customer().file());
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
  if (total != 0) std::exit(1);  // the file is empty
  return ns;
}

}  // namespace

int main() {
  std::string dir = "/tmp/sums_file_manager_bench_" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0777);
  if (::chdir(dir.c_str()) != 0) return 1;
  sums::platform::ScriptedMessageBoxes boxes;
  sums::classes::GlobalErrors().Initialize();

  const int n = Count();
  double best_manager = 1e30, best_driver = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      best_manager = std::min(best_manager, ManagerRound(n));
      best_driver = std::min(best_driver, DriverRound(n));
    } else {
      best_driver = std::min(best_driver, DriverRound(n));
      best_manager = std::min(best_manager, ManagerRound(n));
    }
  }
  std::printf("insert %d customers, FileManager::TryInsert (auto-increment) %8.3f s  %7.1f us/record\n", n,
              best_manager, best_manager * 1e6 / n);
  std::printf("insert %d customers, native driver ADD loop                  %8.3f s  %7.1f us/record\n", n,
              best_driver, best_driver * 1e6 / n);
  std::printf("ratio manager/ADD                                              %8.2f  (goal <= 1.3)\n",
              best_manager / best_driver);

  sums::app::StartDictionary();
  if (sums::app::CustomerRelations->OpenRelated(false) != Level::GoOn) return 1;  // the window's own open
  const int pairs = 200000;
  double best_pair = 1e30, best_records = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    best_pair = std::min(best_pair, PairRound(pairs));
    best_records = std::min(best_records, RecordsRound(pairs));
  }
  if (sums::app::CustomerFile->Info().OPENED != 1 || sums::app::GoodsFile->Info().OPENED != 1) {
    std::fprintf(stderr, "use counts drifted\n");
    return 1;
  }
  std::printf("OpenRelated+ReleaseRelated pair on the open customer file     %8.1f ns  (goal < 2000 ns)\n",
              best_pair);
  std::printf("one driver call (RECORDS) on the same file                    %8.1f ns\n", best_records);
  std::printf("ratio pair/driver call                                         %8.2f\n", best_pair / best_records);
  (void)sums::app::CustomerRelations->ReleaseRelated(false);
  sums::app::ShutdownDictionary();
  sums::classes::GlobalErrors().Shutdown();
  for (const char* f : {"bench_manager.BRV", "bench_driver.BRV", "CUSTOMER.BRV", "GOODS.BRV", "brevane.tcf"})
    ::unlink(f);
  if (::chdir("/") == 0) ::rmdir(dir.c_str());
  return boxes.Shown().empty() ? 0 : 1;
}
