/*
 * Builds and holds the process-wide locale settings and the two code-page conversion tables.
 * EnsureBuilt gives every public entry a lazily built g_settings: BuildLocked resets the settings,
 * reads the user's profile, then applies the environment file, whose text ApplyText splits into
 * KEY=value lines that DecodeValue unescapes and ApplyDecoded dispatches by key. Collation, case
 * and digraph keys go to charset, MIRMSG keys to the message overrides, the rest into g_settings.
 * Changes run under g_mutex, and the public operations bump g_generation through Touch. The
 * conversion tables are built during compilation and need no lock.
 */
#include "runtime/locale.h"

#include <atomic>
#include <mutex>

#include "platform/collation.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/read_file.h"
#include "runtime/charset.h"
#include "runtime/error.h"

namespace sums {

namespace {

// Longest key kept once blanks are removed; a longer key makes the line or setting be skipped.
constexpr size_t kMaxKey = 31;
// DecodeValue reads at most this many bytes of a raw value and drops the rest before unescaping.
constexpr size_t kMaxValue = 1024;
// ApplyText stops at this byte as at the end of the text.
constexpr char kCtrlZ = 0x1A;

// Defaults restored by ResetSettings; the abbreviations are the first three letters of each.
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
// Captions ButtonCaption falls back to, in the same order as the MIRBUTTON list.
const char* const kButtonDefaults[8] = {"OK",     "&Yes",    "&No",    "&Abort",
                                        "&Retry", "&Ignore", "Cancel", "&Help"};

// Code page 437 bytes 0x80..0xFF as Windows-1252 ("?" where there is none).
constexpr unsigned char kOemHigh[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x3F, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x3F, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x3F, 0xDF, 0x3F, 0x3F, 0x3F, 0x3F, 0xB5, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F,
    0x3F, 0xB1, 0x3F, 0x3F, 0x3F, 0x3F, 0xF7, 0x3F, 0xB0, 0x3F, 0xB7, 0x3F, 0x3F, 0xB2, 0x3F, 0xA0,
};

// One 1252 byte and the 437 byte standing in for it when 437 lacks it.
struct BestFit {
  unsigned char ansi, oem;
};
// Applied after the inverse entries in MakeAnsiToOem, so an entry here wins over any inverse
// mapping for the same byte.
constexpr BestFit kBestFit[] = {
    {0x80, 'E'}, {0x82, ','}, {0x84, '"'},  {0x85, '.'}, {0x86, '+'}, {0x87, '+'},  {0x88, '^'},
    {0x89, '%'}, {0x8A, 'S'}, {0x8B, '<'},  {0x8C, 'O'}, {0x8E, 'Z'}, {0x91, '\''}, {0x92, '\''},
    {0x93, '"'}, {0x94, '"'}, {0x95, 0xFA}, {0x96, '-'}, {0x97, '-'}, {0x98, '~'},  {0x99, 'T'},
    {0x9A, 's'}, {0x9B, '>'}, {0x9C, 'o'},  {0x9E, 'z'}, {0x9F, 'Y'}, {0xA6, '|'},  {0xA8, '"'},
    {0xA9, 'C'}, {0xAD, '-'}, {0xAE, 'R'},  {0xAF, '-'}, {0xB3, '3'}, {0xB4, '\''}, {0xB8, ','},
    {0xB9, '1'}, {0xC0, 'A'}, {0xC1, 'A'},  {0xC2, 'A'}, {0xC3, 'A'}, {0xC8, 'E'},  {0xCA, 'E'},
    {0xCB, 'E'}, {0xCC, 'I'}, {0xCD, 'I'},  {0xCE, 'I'}, {0xCF, 'I'}, {0xD0, 'D'},  {0xD2, 'O'},
    {0xD3, 'O'}, {0xD4, 'O'}, {0xD5, 'O'},  {0xD7, 'x'}, {0xD8, 'O'}, {0xD9, 'U'},  {0xDA, 'U'},
    {0xDB, 'U'}, {0xDD, 'Y'}, {0xE3, 'a'},  {0xF0, 'd'}, {0xF5, 'o'}, {0xF8, 'o'},  {0xFD, 'y'},
};

// Wrapped in a struct so a constexpr function can return the whole 256-entry table by value.
struct CharTable {
  unsigned char map[256];
};

constexpr CharTable MakeOemToAnsi() {
  CharTable t{};
  // ASCII maps to itself; each high byte b takes kOemHigh[b - 0x80].
  for (int b = 0; b < 256; ++b) t.map[b] = static_cast<unsigned char>(b < 0x80 ? b : kOemHigh[b - 0x80]);
  return t;
}

// The inverse of the 437 -> 1252 table where 437 has the character, the
// best-fit stand-ins where it does not, "?" for the rest.
constexpr CharTable MakeAnsiToOem() {
  CharTable t{};
  // Starting every high byte at '?' leaves that value wherever neither step below writes one.
  for (int b = 0; b < 256; ++b) t.map[b] = static_cast<unsigned char>(b < 0x80 ? b : '?');
  // The OEM table's '?' entries are skipped, so they do not all claim the '?' slot.
  for (int o = 0x80; o < 0x100; ++o)
    if (kOemHigh[o - 0x80] != '?') t.map[kOemHigh[o - 0x80]] = static_cast<unsigned char>(o);
  for (const BestFit& f : kBestFit) t.map[f.ansi] = f.oem;
  return t;
}

constexpr CharTable kOemToAnsi = MakeOemToAnsi();
constexpr CharTable kAnsiToOem = MakeAnsiToOem();

// Guards g_settings, the override path and rebuilds; every function that changes the locale takes
// it.
std::recursive_mutex g_mutex;
LocaleSettings g_settings;
// Set once a build has finished, even one whose environment file failed; read without the lock on
// the fast path of EnsureBuilt.
std::atomic<bool> g_built{false};
// Starts at 0, so the first build's Touch makes it 1.
std::atomic<uint64_t> g_generation{0};
// Path set by SetEnvironmentFileForTesting; EnvironmentFilePath uses it only while
// g_env_overridden is set.
std::string g_env_override;
bool g_env_overridden = false;

// ASCII-only upper case: bytes outside a-z, high bytes included, pass unchanged, so key and
// keyword comparisons ignore case only for ASCII letters.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Removes trailing blanks and tabs, then turns "<digits" into the character
// of that code (codes above 255 are left as written).
std::string DecodeValue(std::string_view raw) {
  if (raw.size() > kMaxValue) raw = raw.substr(0, kMaxValue);
  while (!raw.empty() && IsBlank(raw.back())) raw.remove_suffix(1);
  // Leading blanks stay part of the value; the keys that care trim them with TrimBlanks.
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    // "<65x" gives the byte 65 then "x"; in "<300" the code reaches 300, the range test fails and
    // all four characters stay as written.
    if (raw[i] == '<' && i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '9') {
      size_t j = i + 1;
      unsigned code = 0;
      // Checking code <= 255 before each digit keeps code below 2,560, so it cannot overflow
      // however long the digit run.
      while (j < raw.size() && raw[j] >= '0' && raw[j] <= '9' && code <= 255)
        code = code * 10 + (raw[j++] - '0');
      if (code <= 255) {
        out += static_cast<char>(code);
        // Skips the consumed digits; the loop's ++i then lands on the byte after them.
        i = j - 1;
        continue;
      }
    }
    out += raw[i];
  }
  return out;
}

// A whole value in matching quotes loses them.
std::string_view Unquote(std::string_view v) {
  // Quotes come off only when the same quote character opens and closes the value.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Splits a list value at commas; an item may be quoted, and a quoted item
// keeps its commas and blanks.
std::vector<std::string> SplitList(std::string_view v) {
  std::vector<std::string> items;
  // A blank or empty value gives no items rather than one empty item.
  if (TrimBlanks(v).empty()) return items;
  size_t i = 0;
  // `"a,b", c` gives `a,b` and `c`; `a,` gives `a` and an empty item, because a trailing comma
  // starts one more item that runs to the end.
  for (;;) {
    while (i < v.size() && IsBlank(v[i])) ++i;
    std::string item;
    if (i < v.size() && (v[i] == '"' || v[i] == '\'')) {
      char q = v[i++];
      size_t close = v.find(q, i);
      // An unclosed quote takes the rest of the value as the item.
      if (close == std::string_view::npos) close = v.size();
      item = std::string(v.substr(i, close - i));
      i = close < v.size() ? close + 1 : close;
      while (i < v.size() && v[i] != ',') ++i;  // anything after the closing quote is dropped
    } else {
      size_t comma = v.find(',', i);
      if (comma == std::string_view::npos) comma = v.size();
      item = std::string(TrimBlanks(v.substr(i, comma - i)));
      i = comma;
    }
    items.push_back(std::move(item));
    if (i >= v.size()) break;
    ++i;  // past the comma
  }
  return items;
}

void ResetSettings(LocaleSettings& s) {
  // The struct's defaults leave the month arrays empty, so they are filled here.
  s = LocaleSettings{};
  for (int i = 0; i < 12; ++i) {
    s.month_names[i] = kMonthNames[i];
    s.month_abbrevs[i] = std::string(kMonthNames[i], 3);
  }
}

int ProfileInt(const char* key, int dflt) {
  std::string v = platform::GetProfileString(platform::kUserProfileName, "intl", key, "");
  // Only the first character counts: "12" gives 1, while "" or "x" gives dflt.
  if (v.empty() || v[0] < '0' || v[0] > '9') return dflt;
  return v[0] - '0';
}

void ReadProfile(LocaleSettings& s) {
  using platform::GetProfileString;
  const char* prof = platform::kUserProfileName;
  s.time_24h = ProfileInt("iTime", 0) ? 1 : 0;
  s.time_lead_zero = ProfileInt("iTLzero", 1) ? 1 : 0;
  s.time_separator = GetProfileString(prof, "intl", "sTime", ":");
  if (s.time_separator.size() > 1) s.time_separator.resize(1);
  s.s1159 = GetProfileString(prof, "intl", "s1159", "AM").substr(0, 2);
  s.s2359 = GetProfileString(prof, "intl", "s2359", "PM").substr(0, 2);
  // The defaults passed are the values ResetSettings just set; an empty short date is restored
  // below, an empty long date is kept.
  s.short_date = GetProfileString(prof, "intl", "sShortDate", s.short_date);
  s.long_date = GetProfileString(prof, "intl", "sLongDate", s.long_date);
  if (s.short_date.empty()) s.short_date = "MM/dd/yy";
}

std::string EnvironmentFilePath() {
  if (g_env_overridden) return g_env_override;
  std::string exe = platform::ExecutablePath();
  // No executable path means no environment file, and BuildLocked skips the file step.
  if (exe.empty()) return {};
  size_t slash = exe.find_last_of('/');
  size_t dot = exe.find_last_of('.');
  // Drops the extension only when the last dot follows the last '/': "/opt/run.exe" gives
  // "/opt/run.ENV", while "/a.b/run" gives "/a.b/run.ENV".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) exe.resize(dot);
  return exe + ".ENV";
}

void ApplyColSeq(std::string_view value) {
  // Empty text restores the identity order; WINDOWS uses the user's collation order when the
  // platform reports one, else charset's Windows order; any other text is the sequence itself.
  value = Unquote(value);
  if (value.empty()) {
    charset::SetIdentityOrder();
  } else if (Upper(value) == "WINDOWS") {
    std::string order = platform::UserCollationOrder();
    if (order.empty())
      charset::SetWindowsOrder();
    else
      charset::SetCollatingSequence(order);
  } else {
    charset::SetCollatingSequence(value);
  }
}

bool ApplyNames(std::array<std::string, 12>& names, std::string_view value) {
  std::vector<std::string> items = SplitList(value);
  // None or more than twelve items is rejected with names untouched; an empty item keeps the name
  // already there, so "Jan,,Mar" changes only the first and third.
  if (items.empty() || items.size() > 12) return false;
  for (size_t i = 0; i < items.size(); ++i)
    if (!items[i].empty()) names[i] = items[i];
  return true;
}

// Applies one decoded setting. Caller holds g_mutex.
bool ApplyDecoded(LocaleSettings& s, const std::string& key_in, std::string value) {
  std::string key = Upper(key_in);
  // Handled before the OEM conversion below, so MIRCHARSET itself is never converted and only
  // lines after it in a file are read as OEM text.
  if (key == "MIRCHARSET") {
    s.oem = Upper(TrimBlanks(Unquote(value))) == "OEM";
    return true;
  }
  // The conversion leaves ASCII unchanged, so keywords such as WINDOWS still match.
  if (s.oem) value = OemToAnsi(value);
  if (key == "MIRCOLSEQ") {
    ApplyColSeq(value);
    return true;
  }
  if (key == "MIRCASE") {
    std::string_view v = Unquote(TrimBlanks(value));
    if (v.empty()) {
      charset::SetAsciiCase();
      return true;
    }
    if (Upper(v) == "WINDOWS") {
      charset::SetWindowsCase();
      return true;
    }
    std::vector<std::string> items = SplitList(value);
    return items.size() == 2 && charset::SetCasePairs(items[0], items[1]);
  }
  if (key == "MIRMONTH") return ApplyNames(s.month_names, value);
  if (key == "MIRMON") return ApplyNames(s.month_abbrevs, value);
  if (key == "MIRAMPM") {
    if (Upper(TrimBlanks(Unquote(value))) == "WINDOWS") {
      s.am_text = s.s1159;
      s.pm_text = s.s2359;
      return true;
    }
    std::vector<std::string> items = SplitList(value);
    // Both texts must be non-empty; otherwise am_text and pm_text keep their values.
    if (items.size() != 2 || items[0].empty() || items[1].empty()) return false;
    s.am_text = items[0];
    s.pm_text = items[1];
    return true;
  }
  if (key == "MIRDIGRAPH") return charset::SetDigraphs(SplitList(value));
  if (key == "MIRBUTTON") {
    std::vector<std::string> items = SplitList(value);
    // Captions past the eighth are dropped; a shorter list replaces the whole list, and
    // ButtonCaption fills missing or empty entries with defaults.
    if (items.size() > 8) items.resize(8);
    s.buttons = items;
    return true;
  }
  if (key == "MIRLFN") {
    s.long_file_names = Upper(TrimBlanks(Unquote(value))) == "ON";
    return true;
  }
  // MIRMSG followed by digits only: MIRMSG302 sets the override for code 302, and the bound
  // checked before each digit keeps code far inside int.
  if (key.size() > 6 && key.compare(0, 6, "MIRMSG") == 0) {
    int code = 0;
    for (size_t i = 6; i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9' || code > 100000) return false;
      code = code * 10 + (key[i] - '0');
    }
    SetMessageOverride(code, Unquote(value));
    return true;
  }
  // An unknown key changes nothing and is not counted by ApplyText.
  return false;
}

void Touch() {
  g_generation.fetch_add(1, std::memory_order_relaxed);
}

// Applies the text of an environment file. Caller holds g_mutex.
int ApplyText(LocaleSettings& s, std::string_view text) {
  int applied = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= text.size() || text[i] == kCtrlZ) break;
    size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != kCtrlZ) ++end;
    std::string_view line = text.substr(i, end - i);
    i = end;
    // The value starts after the first '=', so it may contain more '=' characters.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key;
    // Blanks anywhere in the key are dropped: "MIR CASE" reads as MIRCASE.
    for (char c : line.substr(0, eq))
      if (!IsBlank(c)) key += c;
    if (key.empty() || key.size() > kMaxKey) continue;
    if (ApplyDecoded(s, key, DecodeValue(line.substr(eq + 1)))) ++applied;
  }
  return applied;
}

// Reads and applies an environment file. Caller holds g_mutex. With
// `missing_ok`, a file that does not exist is no error.
bool ApplyFile(LocaleSettings& s, const std::string& path, bool missing_ok) {
  std::string text;
  int os_error = 0;
  if (!platform::ReadWholeFile(path, &text, &os_error, 1u << 20)) {
    // Code 2 is what this function treats as a missing file; a failure without an OS error is
    // posted as 2 as well.
    if (missing_ok && os_error == 2) return true;
    SetErrorWithOsError(0, os_error ? os_error : 2);
    SetErrorFile(path);
    return false;
  }
  // The count is not checked: a readable file is recorded in environment_file even when none of
  // its lines applied.
  ApplyText(s, text);
  s.environment_file = path;
  return true;
}

// Builds the locale. A rebuild (`reset_tables`) first puts the character
// tables and message overrides back to their defaults; the first build finds
// them at their defaults already and leaves them alone.
bool BuildLocked(bool reset_tables) {
  // The profile is read before the file so a file's MIRAMPM=WINDOWS sees s1159 and s2359, and
  // identity order is set first so a MIRCOLSEQ line can replace it.
  ResetSettings(g_settings);
  if (reset_tables) {
    charset::ResetDefaults();
    ClearMessageOverrides();
  }
  charset::SetIdentityOrder();
  ReadProfile(g_settings);
  std::string path = EnvironmentFilePath();
  bool ok = path.empty() || ApplyFile(g_settings, path, /*missing_ok=*/true);
  // Marked built even when the file failed, so a bad file is not read again on every call.
  g_built.store(true, std::memory_order_release);
  Touch();
  return ok;
}

void EnsureBuilt() {
  // The acquire pairs with the release store in BuildLocked, so settings written there are visible
  // without the lock.
  if (g_built.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // Checked again under the lock, since another thread may have built the locale while this one
  // waited.
  if (!g_built.load(std::memory_order_relaxed)) BuildLocked(/*reset_tables=*/false);
}

}  // namespace

const LocaleSettings& Locale() {
  EnsureBuilt();
  return g_settings;
}

uint64_t LocaleGeneration() {
  EnsureBuilt();
  return g_generation.load(std::memory_order_relaxed);
}

bool InitLocale() {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // Unlike the lazy build, this resets charset tables and message overrides first, so settings
  // from earlier files do not survive.
  return BuildLocked(/*reset_tables=*/true);
}

void SetEnvironmentFileForTesting(std::string_view path) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  g_env_override = std::string(path);
  g_env_overridden = !path.empty();
  // g_settings keeps its old values until the next EnsureBuilt rebuilds them.
  g_built.store(false, std::memory_order_release);
}

bool ApplyLocaleFile(std::string_view file_name) {
  EnsureBuilt();
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (Upper(TrimBlanks(file_name)) == "WINDOWS") {
    // The keyword form is three ordinary settings followed by one Touch.
    ApplyDecoded(g_settings, "MIRCOLSEQ", "WINDOWS");
    ApplyDecoded(g_settings, "MIRCASE", "WINDOWS");
    ApplyDecoded(g_settings, "MIRAMPM", "WINDOWS");
    Touch();
    return true;
  }
  // A failed read returns before any text is applied, so g_settings is unchanged.
  bool ok = ApplyFile(g_settings, std::string(file_name), /*missing_ok=*/false);
  if (ok) Touch();
  return ok;
}

bool ApplyLocaleSetting(std::string_view key, std::string_view value) {
  EnsureBuilt();
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  std::string k;
  for (char c : key)
    if (!IsBlank(c)) k += c;
  if (k.empty() || k.size() > kMaxKey) return false;
  bool ok = ApplyDecoded(g_settings, k, DecodeValue(value));
  if (ok) Touch();
  return ok;
}

int ApplyEnvironmentText(std::string_view text) {
  EnsureBuilt();
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  int n = ApplyText(g_settings, text);
  // Touches even when no line applied.
  Touch();
  return n;
}

std::string ButtonCaption(int index) {
  // An index out of range gives an empty caption, not a default.
  if (index < 0 || index >= 8) return {};
  const LocaleSettings& s = Locale();
  if (static_cast<size_t>(index) < s.buttons.size() && !s.buttons[index].empty()) return s.buttons[index];
  return kButtonDefaults[index];
}

std::string OemToAnsi(std::string_view text) {
  std::string out(text);
  OemToAnsiInPlace(out.data(), out.size());
  return out;
}

std::string AnsiToOem(std::string_view text) {
  std::string out(text);
  AnsiToOemInPlace(out.data(), out.size());
  return out;
}

void OemToAnsiInPlace(char* text, size_t size) {
  // Each byte indexes the table as unsigned char, so a high byte held in a signed char cannot give
  // a negative index.
  for (size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>(kOemToAnsi.map[static_cast<unsigned char>(text[i])]);
}

void AnsiToOemInPlace(char* text, size_t size) {
  for (size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>(kAnsiToOem.map[static_cast<unsigned char>(text[i])]);
}

const uint8_t* OemToAnsiTable() {
  return kOemToAnsi.map;
}

const uint8_t* AnsiToOemTable() {
  return kAnsiToOem.map;
}

}  // namespace sums
