/*
 * Creates and fills the customer and goods files from a CSV, but only when the customer file
 * cannot be opened yet. Each line is split on commas. Customer lines become space-filled
 * fixed-width records whose date is converted to the runtime's day count. Goods lines are added
 * only when the goods file could be opened or created. Op wraps each driver call and returns the
 * file error, where zero means success.
 */
#include "app/sample_data.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "data/brv/brevane.h"
#include "data/dictionary.h"
#include "data/driver.h"
#include "platform/paths.h"

namespace sums::app {

namespace {

// Only stored and reported by the two accessors; FillSampleData does not consult it.
bool g_enabled = false;

// Days since 28 December 1800 (the runtime's standard date) of a civil date.
long StandardDate(int y, int m, int d) {
  // Counting the year from March puts February last, so leap days need no special case. Example:
  // for 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, giving 0 days from
  // 1970 and 61730 in all.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days_from_1970 = era * 146097 + doe - 719468;
  return days_from_1970 + 61730;  // 1970-01-01 is day 61730
}

void Text(char* to, size_t n, const std::string& from) {
  // Pads with spaces and truncates, never terminates. For example, "Smith" in a 20-byte field
  // leaves 15 trailing spaces, and a 25-character name keeps its first 20.
  std::memset(to, ' ', n);
  std::memcpy(to, from.data(), std::min(n, from.size()));
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  std::string item;
  while (std::getline(s, item, ',')) out.push_back(item);
  return out;
}

int Op(data::DeclaredFile& d, int op, uint32_t mode = 0x42) {
  data::OpArgs a;
  a.mode = mode;
  data::DriverEntry(op, d.file(), a);
  return data::LastFileError();
}

}  // namespace

void SetSampleDataEnabled(bool enabled) { g_enabled = enabled; }
bool SampleDataEnabled() { return g_enabled; }

int FillSampleData(const std::string& csv) {
  auto customers = data::NewCustomerFile(data::brv::BrevaneDriver());
  auto goods = data::NewGoodsFile(data::brv::BrevaneDriver());
  // An open that succeeds means the file already exists, so it is closed again and nothing is
  // added.
  if (Op(*customers, data::kOpOPEN, 0x40) == 0) {  // there already
    Op(*customers, data::kOpCLOSE);
    return 0;
  }
  std::ifstream in(csv.empty() ? platform::AssetPath("sample_customers.csv") : csv);
  if (!in) return 0;
  if (Op(*customers, data::kOpCREATE) != 0 || Op(*customers, data::kOpOPEN) != 0) return 0;
  // Goods are optional. If the file neither opens nor can be created, goods lines are ignored
  // while customers still load.
  const bool with_goods = Op(*goods, data::kOpOPEN) == 0 ||
                          (Op(*goods, data::kOpCREATE) == 0 && Op(*goods, data::kOpOPEN) == 0);
  Op(*customers, data::kOpSTREAM);
  if (with_goods) Op(*goods, data::kOpSTREAM);
  int added = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = Split(line);
    if (f.size() == 6 && f[0] == "C") {
      data::CustomerRecord r;
      std::memset(&r, ' ', sizeof r);
      r.cusid = std::atoi(f[1].c_str());
      Text(r.name, sizeof r.name, f[2]);
      Text(r.suburb, sizeof r.suburb, f[3]);
      Text(r.phone, sizeof r.phone, f[4]);
      int y = 0, m = 0, d = 0;
      r.startdate = std::sscanf(f[5].c_str(), "%d-%d-%d", &y, &m, &d) == 3 ? StandardDate(y, m, d) : 0;
      // atoi yields 0 for a non-numeric id, so such lines are skipped along with negative ids. A
      // malformed date only sets startdate to 0.
      if (r.cusid <= 0) continue;
      std::memcpy(customers->record(), &r, sizeof r);
      // Only customers the driver accepted are counted; goods adds are not checked.
      if (Op(*customers, data::kOpADD) == 0) ++added;
    } else if (f.size() == 3 && f[0] == "G" && with_goods) {
      data::GoodsRecord g;
      std::memset(&g, ' ', sizeof g);
      g.cusid = std::atoi(f[1].c_str());
      Text(g.goods, sizeof g.goods, f[2]);
      std::memcpy(goods->record(), &g, sizeof g);
      Op(*goods, data::kOpADD);
    }
  }
  Op(*customers, data::kOpFLUSH);
  Op(*customers, data::kOpCLOSE);
  if (with_goods) {
    Op(*goods, data::kOpFLUSH);
    Op(*goods, data::kOpCLOSE);
  }
  return added;
}

}  // namespace sums::app
