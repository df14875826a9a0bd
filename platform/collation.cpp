/*
 * Builds the user's collation order by sorting the code page's bytes with the locale's string
 * comparison of their UTF-8 forms.
 */
#include "platform/collation.h"

#include <locale.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/cp1252.h"

namespace sums::platform {

namespace {

std::string UserCollateName() {
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return {};
}
}  // namespace

std::string UserCollationOrder() {
  std::string name = UserCollateName();
  // A name starting with "C.", such as C.UTF-8, counts as no locale of the user's own, so the
  // caller keeps its built-in order.
  if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return {};
  locale_t loc = newlocale(LC_COLLATE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return {};
  std::vector<std::pair<std::string, unsigned char>> chars;
  for (int c = 2; c <= 254; ++c) chars.emplace_back(Cp1252ToUtf8(static_cast<unsigned char>(c)), c);
  // A stable sort keeps bytes the locale weighs equally in ascending byte order, since they are
  // added in that order.
  std::stable_sort(chars.begin(), chars.end(), [loc](const auto& a, const auto& b) {
    return strcoll_l(a.first.c_str(), b.first.c_str(), loc) < 0;
  });
  freelocale(loc);
  std::string order;
  for (const auto& ch : chars) order += static_cast<char>(ch.second);
  return order;
}

}  // namespace sums::platform
