// Queue benchmark: adding 1,000,000 customer-like records and sorting them by
// two keys, against a std::vector of the same records sorted with
// std::stable_sort in the same run; and the memory of the compressed storage
// for 200-byte mostly blank records against plain storage.
//
// Usage: queue_bench [records]   (default 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "runtime/queue.h"

namespace {

using sums::DescribeField;
using sums::Queue;
using sums::TypeCode;

// ID LONG, NAME STRING(30), SUBURB STRING(20), BALANCE DECIMAL(7,2),
// SINCE DATE: 65 bytes, stored plain.
constexpr uint32_t kNameAt = 4, kNameSize = 30, kSuburbAt = 34, kSuburbSize = 20;
// Field offsets follow from the sizes: BALANCE starts at 54 (4 + 30 + 20) and SINCE at 61 (54 +
// 7).
constexpr uint32_t kRecordSize = 4 + 30 + 20 + 7 + 4;

// Wrapping the byte array in a struct lets std::vector and std::stable_sort copy and move whole
// records by value.
struct Record {
  uint8_t bytes[kRecordSize];
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The fixed seed gives every run the same records, and both sides read from this one source.
void MakeRecords(size_t n, std::vector<Record>* out) {
  static const char* first[] = {"Anna", "Ben",   "Carla", "Dieter", "Eva",  "Frank", "Greta", "Hans",
                                "Ines", "Jonas", "Karin", "Lars",   "Mona", "Nils",  "Olga",  "Paul"};
  static const char* last[] = {"Adams", "Baker", "Clark",  "Dorn", "Ebert", "Fischer", "Gruber", "Huber",
                               "Iseli", "Jung",  "Keller", "Lang", "Meier", "Neumann", "Otto",   "Peters"};
  static const char* suburbs[] = {"Northside", "Southbank", "Eastwood",  "Westgate",
                                  "Hillcrest", "Riverside", "Oakdale",   "Lakeview",
                                  "Fairfield", "Greenvale", "Brookline", "Kingsford"};
  std::mt19937 rng(42);
  out->resize(n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* r = (*out)[i].bytes;
    // Blanking first leaves every text field space-padded, so shorter names and suburbs compare by
    // their padding under the memcmp and string_view checks below.
    std::memset(r, ' ', kRecordSize);
    int32_t id = static_cast<int32_t>(rng());
    std::memcpy(r, &id, 4);
    char name[64];
    // The longest possible name, such as "Fischer Dieter 999", is 18 characters, so it fits in the
    // 30-byte field; snprintf's return value leaves out the terminating NUL, so none is copied.
    int len = std::snprintf(name, sizeof name, "%s %s %u", last[rng() % 16], first[rng() % 16],
                            static_cast<unsigned>(rng() % 1000));
    std::memcpy(r + kNameAt, name, static_cast<size_t>(len));
    const char* suburb = suburbs[rng() % 12];
    std::memcpy(r + kSuburbAt, suburb, std::strlen(suburb));
    std::memset(r + 54, 0, 7);
    // SINCE is stored as a day byte, a month byte and a two-byte year; capping the day at 28 keeps
    // every day valid in any month.
    r[61] = static_cast<uint8_t>(1 + rng() % 28);
    r[62] = static_cast<uint8_t>(1 + rng() % 12);
    uint16_t year = static_cast<uint16_t>(1950 + rng() % 70);
    std::memcpy(r + 63, &year, 2);
  }
}

// Sort keys count these fields from 1: ID is 1, NAME is 2 and SUBURB is 3.
std::vector<sums::FieldDescription> Fields() {
  return {DescribeField("CUS:ID", TypeCode::kLong), DescribeField("CUS:NAME", TypeCode::kString, kNameSize),
          DescribeField("CUS:SUBURB", TypeCode::kString, kSuburbSize),
          DescribeField("CUS:BALANCE", TypeCode::kDecimal, 7, 2),
          DescribeField("CUS:SINCE", TypeCode::kDate)};
}

void Report(const char* what, double ours, double peer) {
  std::printf("%-34s queue %8.3f s   std %8.3f s   ratio %.2f\n", what, ours, peer, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  std::vector<Record> source;
  MakeRecords(n, &source);
  std::printf("queue_bench: %zu records of %u bytes, sort by SUBURB then NAME\n", n, kRecordSize);

  // Starting at 1e9 lets the first round's time always become the best.
  double best_add = 1e9, best_sort = 1e9, best_vec_add = 1e9, best_vec_sort = 1e9;
  for (int round = 0; round < 3; ++round) {
    {
      // The queue lives only inside this block, so its storage is released before the vector side
      // of the same round runs.
      Queue q(kRecordSize, Fields());
      auto t0 = std::chrono::steady_clock::now();
      for (size_t i = 0; i < n; ++i) {
        // A record goes in by filling the queue's buffer and then calling Add; any nonzero result
        // ends the benchmark with exit code 1.
        std::memcpy(q.Buffer(), source[i].bytes, kRecordSize);
        if (q.Add() != 0) return 1;
      }
      best_add = std::min(best_add, Seconds(t0));
      auto t1 = std::chrono::steady_clock::now();
      // {3, 2} sorts by SUBURB, then by NAME, which matches the vector comparator below.
      if (q.Sort({3, 2}) != 0) return 1;
      best_sort = std::min(best_sort, Seconds(t1));
      // Check the result so that a broken sort cannot pass as a fast one.
      std::vector<uint8_t> a(kRecordSize), b(kRecordSize);
      // This samples one adjacent pair every 9973 positions, about 100 pairs for a million
      // records. Because i < n, i + 1 never exceeds n. Only the suburb order is checked.
      for (int64_t i = 1; i < static_cast<int64_t>(n); i += 9973) {
        q.ReadRecord(i, a.data());
        q.ReadRecord(i + 1, b.data());
        std::string_view sa(reinterpret_cast<char*>(a.data()) + kSuburbAt, kSuburbSize + 0);
        std::string_view sb(reinterpret_cast<char*>(b.data()) + kSuburbAt, kSuburbSize + 0);
        if (sa > sb) {
          std::printf("queue order is wrong at %lld\n", static_cast<long long>(i));
          return 1;
        }
      }
    }
    {
      std::vector<Record> v;
      auto t0 = std::chrono::steady_clock::now();
      // The vector has no reserve, so its growth and copying are part of the timed add.
      for (size_t i = 0; i < n; ++i) v.push_back(source[i]);
      best_vec_add = std::min(best_vec_add, Seconds(t0));
      auto t1 = std::chrono::steady_clock::now();
      // stable_sort keeps records with equal keys in insertion order, and the comparison is by
      // bytes on the space-padded fields.
      std::stable_sort(v.begin(), v.end(), [](const Record& x, const Record& y) {
        int c = std::memcmp(x.bytes + kSuburbAt, y.bytes + kSuburbAt, kSuburbSize);
        if (c != 0) return c < 0;
        return std::memcmp(x.bytes + kNameAt, y.bytes + kNameAt, kNameSize) < 0;
      });
      best_vec_sort = std::min(best_vec_sort, Seconds(t1));
    }
  }
  Report("add (best of 3)", best_add, best_vec_add);
  Report("sort by two keys (best of 3)", best_sort, best_vec_sort);
  // The two bests here may come from different rounds.
  Report("add + sort", best_add + best_sort, best_vec_add + best_vec_sort);

  // Compressed storage: 200-byte records, mostly blank.
  size_t m = std::min<size_t>(n, 100000);
  // 4 + 40 + 156 = 200 bytes per record.
  Queue big(200, {DescribeField("ID", TypeCode::kLong), DescribeField("NAME", TypeCode::kString, 40),
                  DescribeField("NOTES", TypeCode::kString, 156)});
  for (size_t i = 0; i < m; ++i) {
    uint8_t* r = big.Buffer();
    std::memset(r, ' ', 200);
    int32_t id = static_cast<int32_t>(i);
    std::memcpy(r, &id, 4);
    // Only the first 20 of the 30 name bytes are copied, so at least 176 of the 200 bytes stay
    // blank. Source has enough rows because m never exceeds n.
    std::memcpy(r + 4, source[i].bytes + kNameAt, 20);
    if (big.Add() != 0) return 1;
  }
  // For example, 100,000 records give 20,000,000 plain bytes.
  size_t plain = m * 200;
  std::printf("compressed 200-byte records (%zu): %zu bytes stored vs %zu plain   ratio %.3f\n", m,
              big.StoredBytes(), plain, static_cast<double>(big.StoredBytes()) / static_cast<double>(plain));
  return 0;
}
