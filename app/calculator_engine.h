// The calculator engine: the arithmetic behind every calculator window.
//
// The engine receives one key code at a time and keeps, as fixed-length
// blank-padded text fields, the number shown (`Display`), the text of the last
// computed value (`Result`), the pending operation (`Expression`: the left
// operand, a blank and an operator character, later a blank and the right
// operand), the display value saved when a right operand began (`Previous`),
// the memory register (`Memory`), the memory indicator (`MemoryFlag`, "M"
// after memory-add) and the previous key (`LastKey`). Every computation
// converts text to a decimal accumulator (or a REAL for percent and square
// root), computes, and converts back; operators apply strictly left to right.
// Operator characters inside `Expression` are "*", "/", "+" and "_" (minus);
// "-" only ever marks a negative operand.
//
// Keys (code bytes; the window shows captions, the engine only sees codes):
//   "M" recall, "+M" memory add, CC 4D memory clear, CC clear, "%" percent,
//   D6 square root, B4 2A B4 square, 31 2F B4 reciprocal, A4 divide, "*",
//   "-", "+", "=", "0".."9" and ".". Any other code changes nothing.
//
// No key fails: every failure (square root of a negative or of something that
// leaves zero, reciprocal or division by zero, an overflowing square or
// reciprocal) shows "E". Results beyond the display (above 15 nines or below
// minus 14 nines) leave the display as it was; entries are cut at 15
// characters.
//
// "=" with no operation pending (also the right-hand side of an operator
// typed just after "="): the evaluation finds no operator, and the engine
// takes the shown value itself as the result. The display keeps what it
// shows, the entry ends, and the next digit starts a new number. (Without
// this the display would show whatever an earlier computation left behind.)
//
// Thread-safety: an engine belongs to one calculator window and is used on
// that window's thread only. It reads and clears that thread's runtime error
// state around the computations that check it (square, reciprocal, root).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sums::app {

// Key codes given to PressKey. The codes at 0x80 and above are characters of
// the Symbol font the buttons are drawn in.
inline constexpr std::string_view kKeyMemoryRecall = "M";
inline constexpr std::string_view kKeyMemoryAdd = "+M";
inline constexpr std::string_view kKeyMemoryClear =
    "\xCC"
    "M";
inline constexpr std::string_view kKeyClear = "\xCC";
inline constexpr std::string_view kKeyPercent = "%";
inline constexpr std::string_view kKeySquareRoot = "\xD6";
inline constexpr std::string_view kKeySquare = "\xB4*\xB4";
inline constexpr std::string_view kKeyReciprocal = "1/\xB4";
inline constexpr std::string_view kKeyDivide = "\xA4";
inline constexpr std::string_view kKeyMultiply = "*";
inline constexpr std::string_view kKeySubtract = "-";
inline constexpr std::string_view kKeyAdd = "+";
inline constexpr std::string_view kKeyEquals = "=";

// A key named by its word caption: "M", "+M", "CM", "C", "Pct", "Sqr",
// "x^2", "1/x", "/", "*", "-", "+", "=", "0".."9" or "zero".."nine", "." or
// "dot". Returns false, leaving `*code` alone, for any other word.
bool KeyCodeForWord(std::string_view word, std::string_view* code);

// A fixed-length text field: always N characters, blank padded.
template <std::size_t N>
class FixedText {
 public:
  FixedText() { Assign({}); }
  explicit FixedText(std::string_view text) { Assign(text); }
  // Stores `text`, cut to N characters or padded with blanks.
  void Assign(std::string_view text) {
    std::size_t n = text.size() < N ? text.size() : N;
    for (std::size_t i = 0; i < n; ++i) chars_[i] = text[i];
    for (std::size_t i = n; i < N; ++i) chars_[i] = ' ';
  }
  // The text without trailing blanks.
  std::string_view Clip() const {
    std::size_t n = N;
    while (n > 0 && chars_[n - 1] == ' ') --n;
    return {chars_, n};
  }
  bool IsBlank() const { return Clip().empty(); }
  // Equality with trailing blanks ignored.
  bool Is(std::string_view text) const {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return Clip() == text;
  }
  std::string_view Full() const { return {chars_, N}; }
  static constexpr std::size_t size() { return N; }

 private:
  char chars_[N];
};

class CalculatorEngine {
 public:
  CalculatorEngine();

  // Processes one key. `caption` is the key's caption; the multiplication
  // and addition keys put it into the expression, and when it is empty the
  // code stands for it. Afterwards `LastKey` holds the code.
  void PressKey(std::string_view code, std::string_view caption = {});

  // Before the first key: a non-blank `text` replaces the initial "0".
  void SetStartValue(std::string_view text);

  // The value to hand back on confirmation, and the indicator beside it.
  std::string_view display() const { return display_.Clip(); }
  std::string_view memory_flag() const { return memory_flag_.Clip(); }

  // The other fields, without trailing blanks, for tests and traces.
  std::string_view result() const { return result_.Clip(); }
  std::string_view expression() const { return expression_.Clip(); }
  std::string_view previous() const { return previous_.Clip(); }
  std::string_view memory() const { return memory_.Clip(); }
  std::string_view last_key() const { return last_key_.Clip(); }
  int operator_position() const { return operator_position_; }

 private:
  void OperatorStep(std::string_view op);
  void EntryStep(std::string_view key);
  // Returns the operator character found ('*', '/', '+', '_') or 0.
  char EvaluationStep();
  void DisplayStep();
  void ZeroFixUpStep(char op);
  void PercentStep();
  void SquareRootStep();
  bool LastKeyIsOperator() const;

  FixedText<15> display_;
  FixedText<50> result_;
  FixedText<100> expression_;
  FixedText<15> previous_;
  FixedText<15> memory_;
  FixedText<1> memory_flag_;
  FixedText<5> last_key_;
  int operator_position_ = 0;
};

// Helpers the engine computes with; exposed for its tests.
//
// Text to REAL: the text without trailing blanks, at most its first 39
// characters, read by the C library's text-to-double rules; no number is 0.
double CalculatorTextToReal(std::string_view text);
// The numeric test: true when the clipped text reads completely as a number.
bool CalculatorIsNumeric(std::string_view text);
// REAL to text with at most 14 significant digits, written out in full
// (no exponent) for magnitudes below 1e15, so that the text reads back
// correctly as a decimal and never contains an operator character; larger
// magnitudes use a mantissa with a point and an exponent without a plus
// sign, rounded to fit 15 characters ("1.5E20", "1.0E20"), since the percent
// key shows its result unchanged and the display holds 15 characters.
std::string CalculatorRealToText(double value);

}  // namespace sums::app
