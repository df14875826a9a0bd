#include "platform/collation.h"

#include <locale.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace sums::platform {

namespace {
// Unicode code points of Windows-1252 bytes 0x80..0x9F.
constexpr unsigned short kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string UserCollateName() {
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return {};
}
}  // namespace

std::string Cp1252ToUtf8(unsigned char c) {
  unsigned cp = (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : c;
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string UserCollationOrder() {
  std::string name = UserCollateName();
  if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return {};
  locale_t loc = newlocale(LC_COLLATE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return {};
  std::vector<std::pair<std::string, unsigned char>> chars;
  for (int c = 2; c <= 254; ++c) chars.emplace_back(Cp1252ToUtf8(static_cast<unsigned char>(c)), c);
  std::stable_sort(chars.begin(), chars.end(), [loc](const auto& a, const auto& b) {
    return strcoll_l(a.first.c_str(), b.first.c_str(), loc) < 0;
  });
  freelocale(loc);
  std::string order;
  for (const auto& ch : chars) order += static_cast<char>(ch.second);
  return order;
}

}  // namespace sums::platform
