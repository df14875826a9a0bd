// OEM text: the conversion tables against iconv, and what OEM text costs the
// native driver, each measured beside its peer in the same run.
//
//   convert   1252 -> 437 and back over a 16 MiB text: our 256-byte tables
//             against glibc's iconv (CP1252 <-> CP437 with //TRANSLIT)
//   driver    N customer records added in STREAM mode, then read back in
//             name order, on a file declared OEM against the same file
//             without it (the ratio is the overhead of converting)
// Each side runs twice, alternating, and the better time counts. Set
// OEM_BENCH_N to change N (default 10000). Ratios below 1 mean the first
// figure is faster. A checksum of what each side produced is printed so a
// fast wrong answer shows.
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "data/brv/brevane.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "runtime/locale.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::uint64_t Sum(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Text like a customer list in a European locale: mostly ASCII, some accents.
std::string MakeText(std::size_t size) {
  static const char* const kWords[] = {"Z\xFCrich",
                                       "M\xFCller",
                                       "\xD1"
                                       "and\xFA",
                                       "Gr\xFC\xDF"
                                       "e",
                                       "K\xF6ln",
                                       "street",
                                       "road",
                                       "Caf\xE9",
                                       "Ch\xE2teau",
                                       "Malm\xF6"};
  std::mt19937 rng(7);
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    text += kWords[rng() % 10];
    text += ' ';
  }
  text.resize(size);
  return text;
}

bool IconvConvert(iconv_t cd, const std::string& in, std::string* out) {
  out->assign(in.size() * 2, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out->data();
  std::size_t dst_left = out->size();
  while (src_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
      if (errno != EILSEQ) return false;
      // A byte the target lacks: write "?" and go on, as our tables do.
      ++src;
      --src_left;
      *dst++ = '?';
      --dst_left;
    }
  }
  out->resize(out->size() - dst_left);
  return true;
}

void BenchConvert() {
  const std::string text = MakeText(16u << 20);
  std::string ours = text;
  auto t0 = Clock::now();
  sums::AnsiToOemInPlace(ours.data(), ours.size());
  std::uint64_t ours_oem = Sum(ours);
  sums::OemToAnsiInPlace(ours.data(), ours.size());
  double ours_s = Seconds(t0);

  iconv_t to = iconv_open("CP437//TRANSLIT", "CP1252");
  iconv_t back = iconv_open("CP1252//TRANSLIT", "CP437");
  if (to == reinterpret_cast<iconv_t>(-1) || back == reinterpret_cast<iconv_t>(-1)) {
    std::printf("convert: iconv lacks CP437/CP1252, no peer measured\n");
    return;
  }
  std::string oem, ansi;
  t0 = Clock::now();
  bool ok = IconvConvert(to, text, &oem) && IconvConvert(back, oem, &ansi);
  double iconv_s = Seconds(t0);
  iconv_close(to);
  iconv_close(back);
  double mb = 2.0 * text.size() / (1 << 20);
  std::printf("convert 16 MiB both ways: tables %.1f MiB/s, iconv %.1f MiB/s, time ratio tables/iconv %.3f\n",
              mb / ours_s, ok ? mb / iconv_s : 0.0, ok ? ours_s / iconv_s : 0.0);
  std::printf("  checksums: tables 437 %016llx round trip %s; iconv 437 %016llx round trip %s\n",
              static_cast<unsigned long long>(ours_oem), ours == text ? "same" : "differs",
              static_cast<unsigned long long>(Sum(oem)), ansi == text ? "same" : "differs");
}

struct DriverRun {
  double add_s = 0, scan_s = 0;
  std::uint64_t sum = 0;
};

DriverRun RunDriver(const std::string& path, bool oem, int n) {
  using namespace sums::data;
  std::filesystem::remove(path);
  auto decl = NewCustomerFile(brv::BrevaneDriver());
  decl->file().name = DeclText::Constant(path);
  if (oem) decl->file().attributes |= kFileOem;
  auto run = [&](int op, KeyDecl* key = nullptr) {
    OpArgs a;
    a.key = key;
    a.mode = 0x12;
    DriverEntry(op, decl->file(), a);
    return LastFileError();
  };
  DriverRun r;
  if (run(kOpCREATE) || run(kOpOPEN)) {
    std::fprintf(stderr, "cannot create %s\n", path.c_str());
    std::exit(1);
  }
  auto& rec = *reinterpret_cast<CustomerRecord*>(decl->record());
  static const char* const kTowns[] = {"Z\xFCrich", "K\xF6ln", "Malm\xF6", "Caf\xE9 Row",
                                       "\xD1"
                                       "and\xFA"};
  auto t0 = Clock::now();
  run(kOpSTREAM);
  for (int i = 1; i <= n; ++i) {
    std::memset(&rec, ' ', sizeof rec);
    rec.cusid = i;
    rec.startdate = 80000 + i % 1000;
    char name[21];
    int len = std::snprintf(name, sizeof name, "M\xFCller %d", (i * 7919) % n + 1);
    std::memcpy(rec.name, name, static_cast<std::size_t>(len));
    std::memcpy(rec.suburb, kTowns[i % 5], std::strlen(kTowns[i % 5]));
    std::memcpy(rec.phone, "555", 3);
    if (run(kOpADD)) {
      std::fprintf(stderr, "ADD failed at %d: %d\n", i, LastFileError());
      std::exit(1);
    }
  }
  run(kOpFLUSH);
  r.add_s = Seconds(t0);
  t0 = Clock::now();
  run(kOpSETkey, decl->Key("CUS:ByName"));
  std::string seen;
  while (run(kOpNEXT) == 0) seen.append(rec.suburb, 20);
  r.scan_s = Seconds(t0);
  r.sum = Sum(seen);
  run(kOpCLOSE);
  std::filesystem::remove(path);
  return r;
}

void BenchDriver(int n) {
  std::string dir = std::filesystem::temp_directory_path() / ("oem_text_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  DriverRun plain, oem;
  for (int round = 0; round < 2; ++round) {
    DriverRun p = RunDriver(dir + "/plain.BRV", false, n);
    DriverRun o = RunDriver(dir + "/oem.BRV", true, n);
    if (round == 0 || p.add_s < plain.add_s) plain.add_s = p.add_s;
    if (round == 0 || p.scan_s < plain.scan_s) plain.scan_s = p.scan_s;
    if (round == 0 || o.add_s < oem.add_s) oem.add_s = o.add_s;
    if (round == 0 || o.scan_s < oem.scan_s) oem.scan_s = o.scan_s;
    plain.sum = p.sum;
    oem.sum = o.sum;
  }
  std::printf("driver, %d records: add OEM %.3f s, plain %.3f s, ratio %.3f\n", n, oem.add_s, plain.add_s,
              oem.add_s / plain.add_s);
  std::printf("driver, %d records: scan by name OEM %.3f s, plain %.3f s, ratio %.3f\n", n, oem.scan_s,
              plain.scan_s, oem.scan_s / plain.scan_s);
  std::printf("  checksums of what was read: OEM %016llx, plain %016llx (%s)\n",
              static_cast<unsigned long long>(oem.sum), static_cast<unsigned long long>(plain.sum),
              oem.sum == plain.sum ? "same" : "DIFFER");
  std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
  int n = 10000;
  if (const char* env = std::getenv("OEM_BENCH_N")) n = std::max(1, std::atoi(env));
  BenchConvert();
  BenchDriver(n);
  return 0;
}
