// String functions and text comparison.
//
// Two layers over the same rules:
//  - plain functions on byte texts (std::string_view in, a view or a new
//    std::string out) for any caller: queues, pictures, the class layer;
//  - string-stack forms (namespace sums::strings, suffix "Top") that take
//    their operands from the top of a StringStack and leave the result there,
//    for the expression evaluator. They narrow the top entry in place where
//    the result is part of the operand (CLIP, SUB) and push new text where
//    characters are added (padding, repetition, case mapping, joining).
//
// Texts are single-byte (Windows-1252). A length argument of -1 means the
// text's own length; any other negative length counts as 0. Start positions
// are 1-based. Case mapping and comparison use the tables of
// runtime/charset.h.
//
// Comparison: bytes are compared from the start; a text that ends is taken
// to continue with blanks, so trailing blanks never matter. At the first
// difference the result is the difference of the two bytes' weights in the
// collating table. When digraphs are defined, both sides are expanded from
// that point (a digraph character stands for its two characters) and the
// comparison goes on over the expanded characters.
//
// Failures: none of these functions fails. Functions that build new text
// allocate with std::string; the stack forms push through the string stack,
// which pushes the empty string when memory runs out.
//
// Thread-safety: the plain functions are pure apart from reading the
// character tables; a StringStack belongs to the thread holding the runtime
// lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sums {
class StringStack;
}

namespace sums::strings {

// ---- Plain functions ------------------------------------------------------

// CLIP: the text without trailing blanks (a view into `text`).
std::string_view Clip(std::string_view text);

// SUB(text, start, length): start < 0 counts from the end, 0 is the first
// character, start > 0 is 1-based (beyond the end gives empty); the result is
// at most `length` characters (below zero: the rest of the text). A view into
// `text`. SUB('abcdef', 2, 3) = 'bcd', SUB('abcdef', -2, 2) = 'ef'.
std::string_view Sub(std::string_view text, int32_t start, int32_t length = -1);

// LEFT: leading blanks skipped, then cut or blank-padded to `length`.
std::string Left(std::string_view text, int32_t length = -1);

// RIGHT: trailing blanks removed, then right-aligned in `length` (blank
// padding on the left, or the rightmost `length` characters kept).
std::string Right(std::string_view text, int32_t length = -1);

// CENTER: leading and trailing blanks removed, then centred in `length`; an
// odd surplus puts the extra blank on the left, an odd excess cuts the extra
// character from the left. CENTER('ab', 5) = '  ab '.
std::string Center(std::string_view text, int32_t length = -1);

// ALL: the text repeated to `length` characters, the last copy cut short;
// an empty text or length 0 gives the empty text.
std::string All(std::string_view text, int32_t length = -1);

// INSTRING(search, text, step, start): 0 when `search` is empty, `start` is 0
// or negative, or `search` is longer than `text`. A step of 0 is the search
// length. Offsets start-1, start-1+step, ... are examined while the search
// still fits; at the first match the result is offset / step + 1 (for step 1
// the 1-based position; for a larger step the number of the step-sized slot
// in which the match begins). A negative step scans backwards from start-1
// by |step| and numbers slots by |step|. Bytes are compared exactly.
int32_t InString(std::string_view search, std::string_view text, int32_t step = 1, int32_t start = 1);

// The same search by the plain offset scan only, without the fast paths
// InString takes (a byte scan for one-character searches and a skip table for
// long searches in long texts). Exposed so that the two can be checked
// against each other.
int32_t InStringPlainScan(std::string_view search, std::string_view text, int32_t step, int32_t start);

// UPPER / LOWER through the locale's case table.
std::string Upper(std::string_view text);
std::string Lower(std::string_view text);
void UpperInPlace(char* text, size_t length);
void LowerInPlace(char* text, size_t length);

// NUMERIC: true when the clipped text is a number: optional leading white
// space, an optional sign, digits with an optional fraction (at least one
// digit in all) and an optional exponent ("e" or "E", optional sign,
// digits), and nothing after it. Only decimal notation counts: hexadecimal,
// "inf" and "nan" are not numbers.
bool Numeric(std::string_view text);

// Truth of a text used as a condition: true when it is not all blanks.
bool IsTrue(std::string_view text);

// Concatenation (&) of two byte texts.
std::string Concat(std::string_view left, std::string_view right);

// Comparison as described above: negative, 0 or positive.
int Compare(std::string_view left, std::string_view right);
inline bool Equal(std::string_view left, std::string_view right) {
  return Compare(left, right) == 0;
}

// ---- String-stack forms ----------------------------------------------------
// Operands are pushed left to right, so the last argument of a two-text
// function is on top. On a stack with too few entries the missing operands
// are empty texts (the stack's own rule).

void ClipTop(StringStack& stack);
// LEN: pops the text and gives its length in its current form.
int32_t LenTop(StringStack& stack);
void SubTop(StringStack& stack, int32_t start, int32_t length = -1);
void LeftTop(StringStack& stack, int32_t length = -1);
void RightTop(StringStack& stack, int32_t length = -1);
void CenterTop(StringStack& stack, int32_t length = -1);
void AllTop(StringStack& stack, int32_t length = -1);
void UpperTop(StringStack& stack);
void LowerTop(StringStack& stack);
// INSTRING: pops the text (top) and the search text (below it).
int32_t InStringTop(StringStack& stack, int32_t step = 1, int32_t start = 1);
// NUMERIC and truth: pop the text. A wide string entry without a string
// (an absent wide string) is false.
bool NumericTop(StringStack& stack);
bool IsTrueTop(StringStack& stack);
// &: pops right (top) and left, pushes the joined text. When either operand
// is a wide string or a variant, both are joined as a wide string (an owned
// wide entry); otherwise as byte text.
void ConcatTop(StringStack& stack);
// Compare: pops right (top) and left; gives Compare(left, right).
int CompareTop(StringStack& stack);

}  // namespace sums::strings
