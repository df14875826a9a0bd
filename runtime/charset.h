// Character tables of the runtime's single-byte text (Windows-1252): the case
// table with its letter classes, the collating table and the digraph table.
//
// Every text comparison, sort and key comparison weighs bytes through the
// collating table; UPPER, LOWER and case-insensitive tests map bytes through
// the case table. The tables start with working defaults (see each setter), so
// nothing needs an environment file; the environment-file loader replaces them
// through the setters below.
//
// Ownership and threads: the tables are process-wide. Readers take no lock and
// may run on any thread; the setters are meant for start-up and for the
// locale operation, which run while the runtime lock is held and no other
// thread reads text. A setter that rejects its input leaves every table as it
// was.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp1252.h"

namespace sums::charset {

// ---- Windows-1252 and UTF-8 --------------------------------------------------
// The one code-page table and the one UTF-8 encoder and decoder of the system
// (defined in platform/cp1252.h so that the platform layer shares them):
// Cp1252ToCodePoint, CodePointToCp1252, AppendUtf8, Cp1252ToUtf8, DecodeUtf8.
// Every byte 0..255 has a code point and comes back from it unchanged; the
// five bytes the code page leaves unassigned stand for the C1 controls of the
// same number.
using platform::AppendUtf8;
using platform::CodePointToCp1252;
using platform::Cp1252ToCodePoint;
using platform::Cp1252ToUtf8;
using platform::DecodeUtf8;

// Letter classes kept per character (a character may be neither).
enum CharClass : uint8_t {
  kUpper = 1,  // upper-case letter
  kLower = 2,  // lower-case letter
  kDigit = 4,  // decimal digit
};

// ---- Readers (cheap, inline) -------------------------------------------------

namespace detail {
struct Tables {
  std::array<uint8_t, 256> weight;  // sort weight of each byte (a permutation)
  std::array<uint8_t, 256> upper;   // upper-case partner, or the byte itself
  std::array<uint8_t, 256> lower;   // lower-case partner, or the byte itself
  std::array<uint8_t, 256> cls;     // CharClass bits
  bool identity_order;              // weight[c] == c for every c
  // Digraphs: a byte that sorts as two bytes. expand[c] is 0 when c has none,
  // else 1 + index into pairs.
  std::array<uint8_t, 256> expand;
  std::array<std::array<uint8_t, 2>, 16> pairs;
  int digraph_count;
};
extern Tables g_tables;
}  // namespace detail

inline uint8_t Weight(uint8_t c) {
  return detail::g_tables.weight[c];
}
inline uint8_t ToUpper(uint8_t c) {
  return detail::g_tables.upper[c];
}
inline uint8_t ToLower(uint8_t c) {
  return detail::g_tables.lower[c];
}
inline bool IsUpper(uint8_t c) {
  return detail::g_tables.cls[c] & kUpper;
}
inline bool IsLower(uint8_t c) {
  return detail::g_tables.cls[c] & kLower;
}
inline bool IsAlpha(uint8_t c) {
  return detail::g_tables.cls[c] & (kUpper | kLower);
}
inline bool IsDigit(uint8_t c) {
  return detail::g_tables.cls[c] & kDigit;
}
// True when the collating table is plain byte order (comparisons may then use
// byte comparison directly).
inline bool IdentityOrder() {
  return detail::g_tables.identity_order;
}
inline bool HasDigraphs() {
  return detail::g_tables.digraph_count > 0;
}
// The two bytes `c` sorts as, when it is a digraph character.
inline bool Digraph(uint8_t c, uint8_t* first, uint8_t* second) {
  uint8_t e = detail::g_tables.expand[c];
  if (!e) return false;
  *first = detail::g_tables.pairs[e - 1][0];
  *second = detail::g_tables.pairs[e - 1][1];
  return true;
}

// ---- Collating table -----------------------------------------------------------

// Plain byte order (the default, and the result of an empty MIRCOLSEQ value).
void SetIdentityOrder();

// MIRCOLSEQ with a string: the characters listed sort in the order given, as
// one run placed where the lowest listed character stood in byte order; every
// character not listed keeps its byte order around that run. A character
// listed twice counts at its first place. The table stays a permutation, so
// two different characters never weigh the same. An empty string gives the
// identity order.
void SetCollatingSequence(std::string_view order);

// MIRCOLSEQ=WINDOWS: a dictionary order for the characters 2 to 254 —
// controls, then punctuation and symbols, digits, then letters with each
// lower-case letter just before its upper-case partner and accented forms
// after their base letter. Bytes 0, 1 and 255 keep their places.
void SetWindowsOrder();

// The order SetWindowsOrder() applies, as the listed string (for tests and
// for showing the table).
std::string WindowsOrderString();

// ---- Case table -----------------------------------------------------------------

// MIRCASE empty: A–Z and a–z are the only letters, digits are marked as digits.
void SetAsciiCase();

// MIRCASE=WINDOWS, and the default: the letters and case pairs of Windows-1252
// (A–Z, the accented letters from 0xC0, Š/š, Œ/œ, Ž/ž, Ÿ/ÿ; ß, µ, ª and º are
// lower-case letters without an upper-case partner).
void SetWindowsCase();

// MIRCASE with two strings: starts from SetAsciiCase() and pairs upper[i] with
// lower[i]. Only characters from 128 up are taken; pairs with a lower byte are
// skipped. Returns false (and changes nothing) when the two strings differ in
// length.
bool SetCasePairs(std::string_view upper, std::string_view lower);

// ---- Digraphs ---------------------------------------------------------------------

// MIRDIGRAPH: each item is three characters, the character and the two it
// sorts as (for example "\xDF" "ss" makes ß sort as "ss"). At most 16 items;
// an empty list removes every digraph. Returns false (and changes nothing)
// when there are more than 16 items or an item is not three characters long.
bool SetDigraphs(const std::vector<std::string>& items);

// Restores every table to its default: identity order, Windows-1252 case
// table, no digraphs.
void ResetDefaults();

}  // namespace sums::charset
