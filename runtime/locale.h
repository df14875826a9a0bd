// The locale: month names, morning/afternoon texts, the user's date and time
// formats, and the settings of the environment file (character set,
// collation, case, digraphs, button captions, long file names, message
// overrides).
//
// Start-up (or the first use of any date, time, picture or locale function)
// reads section "intl" of the user's profile (win.ini: "iTime", "iTLzero",
// "sTime", "s1159", "s2359", "sShortDate", "sLongDate"), resets the collating
// table to the identity order, then applies the environment file: the
// executable's path with its extension replaced by ".ENV" (see
// SetEnvironmentFileForTesting). A missing environment file is normal.
//
// Environment file: lines "KEY=value". CR and LF between lines are skipped,
// Ctrl-Z ends the file, the key (blanks dropped, at most 31 characters) is
// compared without regard to case, "<" followed by decimal digits in a value
// stands for the character of that code, trailing blanks and tabs are
// removed, and list values are comma separated with optional double or single
// quotes around an item. A malformed line is skipped. Keys: MIRCHARSET,
// MIRCOLSEQ, MIRCASE, MIRMONTH, MIRMON, MIRAMPM, MIRDIGRAPH, MIRBUTTON,
// MIRLFN and MIRMSGn (see ApplyLocaleSetting).
//
// Ownership and threads: the locale is process-wide. It is built once and
// changed only by the locale operations below, which are meant to run at
// start-up or under the runtime lock while no other thread formats text.
// Every change increments LocaleGeneration(), so caches built from the
// locale (compiled pictures) know when to rebuild.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sums {

struct LocaleSettings {
  std::array<std::string, 12> month_names;     // "January".."December"
  std::array<std::string, 12> month_abbrevs;   // "Jan".."Dec"
  std::string am_text = "AM", pm_text = "PM";  // MIRAMPM
  // Section "intl" of the user's profile.
  int time_24h = 0;                                    // "iTime": 1 for the 24-hour clock
  int time_lead_zero = 1;                              // "iTLzero": 1 shows the hour's leading zero
  std::string time_separator = ":";                    // "sTime"
  std::string s1159 = "AM", s2359 = "PM";              // at most two characters each
  std::string short_date = "MM/dd/yy";                 // "sShortDate"
  std::string long_date = "ddd', 'MMMM' 'dd', 'yyyy";  // "sLongDate"
  // Environment file.
  bool oem = false;                  // MIRCHARSET=OEM: values are code page 437
  bool long_file_names = false;      // MIRLFN=on
  std::vector<std::string> buttons;  // MIRBUTTON, in message-box button order
  std::string environment_file;      // the file last applied, "" for none
};

// The current locale, built on first use.
const LocaleSettings& Locale();

// Incremented by every change of the locale (starts at 1 once built).
uint64_t LocaleGeneration();

// Rebuilds the locale from scratch: defaults, the user's profile, then the
// environment file. Returns false when an environment file exists but cannot
// be read (a runtime error is posted, see ApplyLocaleFile); the rest of the
// locale is still built.
bool InitLocale();

// Makes InitLocale() read `path` instead of the file beside the executable
// ("" restores the default) and forgets the current locale, so the next use
// rebuilds it.
void SetEnvironmentFileForTesting(std::string_view path);

// The locale operation with one argument: "WINDOWS" (any case) applies
// "WINDOWS" to MIRCOLSEQ, MIRCASE and MIRAMPM; anything else is a file name
// read as an environment file. An unreadable file posts the system's error
// (e.g. 302 "File Not Found") with the file name and returns false, changing
// nothing.
bool ApplyLocaleFile(std::string_view file_name);

// The locale operation with a key and a value: applies one setting as if it
// were the line KEY=value (escapes, OEM conversion and quoting included).
// Returns false, changing nothing, for an unknown key or a value the key
// cannot use.
bool ApplyLocaleSetting(std::string_view key, std::string_view value);

// Applies the text of an environment file held in memory. Returns the number
// of lines applied; malformed lines and unknown keys are skipped.
int ApplyEnvironmentText(std::string_view text);

// Caption of message-box button `index` (0 OK, 1 Yes, 2 No, 3 Abort,
// 4 Retry, 5 Ignore, 6 Cancel, 7 Help): the MIRBUTTON text when one was given,
// else the standard caption ("OK", "&Yes", ...).
std::string ButtonCaption(int index);

// Conversion between the runtime's character set (Windows-1252, "ANSI") and
// the OEM character set (code page 437). Bytes below 0x80 are the same in
// both and pass unchanged in both directions.
//
// OEM to ANSI: a character 437 has and 1252 lacks (box drawing, most Greek
// letters, mathematical signs) becomes "?".
// ANSI to OEM: a character 1252 has and 437 lacks gets a best-fit stand-in
// that 437 does have: accented capitals and letters 437 lacks their base
// letter (À -> A, õ -> o, Š -> S, Ø -> O, ý -> y), typographic quotes and
// dashes their plain forms (‘ ’ ´ -> ', “ ” „ ¨ -> ", – — ­ ¯ -> -),
// • -> the middle dot, ‚ ¸ -> ",", … -> ".", † ‡ -> "+", ˆ -> "^", ˜ -> "~",
// ‰ -> "%", ‹ › -> "<" ">", ™ -> "T", © -> "C", ® -> "R", × -> "x",
// ¦ -> "|", ³ ¹ -> "3" "1", € -> "E", Œ œ -> "O" "o", Ð ð -> "D" "d";
// the rest (¤ § ¶ ¾ Þ þ and the codes 1252 leaves undefined) become "?".
// Every stand-in maps back to itself, so ANSI -> OEM -> ANSI -> OEM gives
// the same bytes as a single ANSI -> OEM: text read back from an OEM store
// and stored again does not drift.
//
// Both directions are 256-byte tables; the in-place forms convert `size`
// bytes at `text` and are what data drivers use on record images.
std::string OemToAnsi(std::string_view text);
std::string AnsiToOem(std::string_view text);
void OemToAnsiInPlace(char* text, size_t size);
void AnsiToOemInPlace(char* text, size_t size);
// The tables themselves: entry b is the converted byte b.
const uint8_t* OemToAnsiTable();
const uint8_t* AnsiToOemTable();

}  // namespace sums
