#include "runtime/charset.h"

#include <algorithm>

namespace sums::charset {

namespace detail {
namespace {
// The defaults are computed at compile time so that a reader running during
// another file's static initialisation already sees working tables.
constexpr Tables MakeDefaultTables() {
  Tables t{};
  for (int c = 0; c < 256; ++c) {
    t.weight[c] = static_cast<uint8_t>(c);
    t.upper[c] = static_cast<uint8_t>(c);
    t.lower[c] = static_cast<uint8_t>(c);
    t.cls[c] = (c >= '0' && c <= '9') ? kDigit : 0;
  }
  auto pair = [&t](int up, int low) {
    t.upper[low] = static_cast<uint8_t>(up);
    t.lower[up] = static_cast<uint8_t>(low);
    t.cls[up] |= kUpper;
    t.cls[low] |= kLower;
  };
  for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 32);
  for (int c = 0xC0; c <= 0xDE; ++c)
    if (c != 0xD7) pair(c, c + 32);
  pair(0x8A, 0x9A);  // S with caron
  pair(0x8C, 0x9C);  // OE ligature
  pair(0x8E, 0x9E);  // Z with caron
  pair(0x9F, 0xFF);  // Y with diaeresis
  for (int c : {0xDF, 0xB5, 0xAA, 0xBA, 0x83}) t.cls[c] |= kLower;
  t.identity_order = true;
  t.digraph_count = 0;
  return t;
}
constexpr Tables kDefaultTables = MakeDefaultTables();
}  // namespace

constinit Tables g_tables = kDefaultTables;
}  // namespace detail

namespace {

using detail::g_tables;

void RecomputeIdentity() {
  bool identity = true;
  for (int c = 0; c < 256; ++c)
    if (g_tables.weight[c] != c) identity = false;
  g_tables.identity_order = identity;
}

// Builds the weight table from an order string into `out`.
void BuildOrder(std::string_view order, std::array<uint8_t, 256>& out) {
  bool listed[256] = {};
  std::vector<uint8_t> run;
  for (unsigned char c : order) {
    if (listed[c]) continue;
    listed[c] = true;
    run.push_back(c);
  }
  if (run.empty()) {
    for (int c = 0; c < 256; ++c) out[c] = static_cast<uint8_t>(c);
    return;
  }
  int lowest = *std::min_element(run.begin(), run.end());
  // Walk byte order; when the lowest listed character is reached, emit the
  // whole listed run in its given order. Listed characters are skipped where
  // they would otherwise stand.
  int rank = 0;
  for (int c = 0; c < 256; ++c) {
    if (c == lowest)
      for (uint8_t r : run) out[r] = static_cast<uint8_t>(rank++);
    if (!listed[c]) out[c] = static_cast<uint8_t>(rank++);
  }
}

void Pair(uint8_t up, uint8_t low) {
  g_tables.upper[low] = up;
  g_tables.lower[up] = low;
  g_tables.cls[up] |= kUpper;
  g_tables.cls[low] |= kLower;
}

void AsciiCaseInto() {
  for (int c = 0; c < 256; ++c) {
    g_tables.upper[c] = static_cast<uint8_t>(c);
    g_tables.lower[c] = static_cast<uint8_t>(c);
    g_tables.cls[c] = 0;
  }
  for (int c = 'A'; c <= 'Z'; ++c) Pair(static_cast<uint8_t>(c), static_cast<uint8_t>(c + 32));
  for (int c = '0'; c <= '9'; ++c) g_tables.cls[c] = kDigit;
}

}  // namespace

void SetIdentityOrder() {
  for (int c = 0; c < 256; ++c) g_tables.weight[c] = static_cast<uint8_t>(c);
  g_tables.identity_order = true;
}

void SetCollatingSequence(std::string_view order) {
  BuildOrder(order, g_tables.weight);
  RecomputeIdentity();
}

std::string WindowsOrderString() {
  std::string s;
  auto add = [&s](int c) { s.push_back(static_cast<char>(c)); };
  // Controls and the code points Windows-1252 leaves unassigned.
  for (int c = 2; c < 32; ++c) add(c);
  for (int c : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) add(c);
  // Blanks, punctuation and symbols, ASCII first.
  add(' ');
  add(0xA0);
  for (int c = 33; c < 127; ++c) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) add(c);
  }
  for (int c : {0x80, 0x82, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8B, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,
                0x97, 0x98, 0x99, 0x9B, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAB, 0xAC,
                0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xBB, 0xBF, 0xD7, 0xF7})
    add(c);
  // Digits, then the superscripts and fractions that read as numbers.
  for (int c = '0'; c <= '9'; ++c) add(c);
  for (int c : {0xB9, 0xB2, 0xB3, 0xBC, 0xBD, 0xBE}) add(c);
  // Letters: each base letter lower then upper, then its accented forms.
  struct Extra {
    char base;
    std::initializer_list<int> forms;
  };
  const Extra extras[] = {
      {'a', {0xAA, 0xE1, 0xC1, 0xE0, 0xC0, 0xE2, 0xC2, 0xE4, 0xC4, 0xE3, 0xC3, 0xE5, 0xC5, 0xE6, 0xC6}},
      {'c', {0xE7, 0xC7}},
      {'d', {0xF0, 0xD0}},
      {'e', {0xE9, 0xC9, 0xE8, 0xC8, 0xEA, 0xCA, 0xEB, 0xCB}},
      {'f', {0x83}},
      {'i', {0xED, 0xCD, 0xEC, 0xCC, 0xEE, 0xCE, 0xEF, 0xCF}},
      {'n', {0xF1, 0xD1}},
      {'o', {0xBA, 0xF3, 0xD3, 0xF2, 0xD2, 0xF4, 0xD4, 0xF6, 0xD6, 0xF5, 0xD5, 0xF8, 0xD8, 0x9C, 0x8C}},
      {'s', {0x9A, 0x8A, 0xDF}},
      {'u', {0xFA, 0xDA, 0xF9, 0xD9, 0xFB, 0xDB, 0xFC, 0xDC}},
      {'y', {0xFD, 0xDD, 0x9F}},
      {'z', {0x9E, 0x8E, 0xFE, 0xDE}},
  };
  for (char b = 'a'; b <= 'z'; ++b) {
    add(b);
    add(b - 32);
    for (const auto& e : extras)
      if (e.base == b)
        for (int f : e.forms) add(f);
  }
  return s;
}

void SetWindowsOrder() {
  SetCollatingSequence(WindowsOrderString());
}

void SetAsciiCase() {
  AsciiCaseInto();
}

void SetWindowsCase() {
  g_tables.upper = detail::kDefaultTables.upper;
  g_tables.lower = detail::kDefaultTables.lower;
  g_tables.cls = detail::kDefaultTables.cls;
}

bool SetCasePairs(std::string_view upper, std::string_view lower) {
  if (upper.size() != lower.size()) return false;
  AsciiCaseInto();
  for (size_t i = 0; i < upper.size(); ++i) {
    auto up = static_cast<uint8_t>(upper[i]);
    auto low = static_cast<uint8_t>(lower[i]);
    if (up < 128 || low < 128) continue;
    Pair(up, low);
  }
  return true;
}

bool SetDigraphs(const std::vector<std::string>& items) {
  if (items.size() > g_tables.pairs.size()) return false;
  for (const auto& item : items)
    if (item.size() != 3) return false;
  g_tables.expand.fill(0);
  g_tables.digraph_count = 0;
  for (const auto& item : items) {
    auto c = static_cast<uint8_t>(item[0]);
    if (g_tables.expand[c]) continue;  // the first item for a character holds
    int i = g_tables.digraph_count++;
    g_tables.pairs[i] = {static_cast<uint8_t>(item[1]), static_cast<uint8_t>(item[2])};
    g_tables.expand[c] = static_cast<uint8_t>(i + 1);
  }
  return true;
}

void ResetDefaults() {
  g_tables = detail::kDefaultTables;
}

}  // namespace sums::charset
