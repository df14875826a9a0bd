// The expression evaluator and variable binding.
//
// EVALUATE computes an expression given as text at run time: a filter typed
// by a user, a condition built by a query class. Variables are visible to an
// expression only by name, through Bind(); PushScope()/PopScope() give a
// procedure a private set of bindings. Compile() turns the text into a tree
// once; the tree can then be evaluated many times (bound variables are read
// through their addresses at evaluation time) and written back as text, or
// as text with SQL words for back ends that take SQL-like filters.
//
// Grammar, lowest precedence first, each binary level left-associative:
//   expression  : and-term { (OR | XOR) and-term }
//   and-term    : not-term { AND not-term }
//   not-term    : { NOT | ~ } comparison          (each prefix toggles)
//   comparison  : concat { (= <> < > <= >=) concat }
//   concat      : sum { & sum }
//   sum         : product { (+ | -) product }
//   product     : power { (* | / | %) power }
//   power       : signed { ^ signed }
//   signed      : { + | - } primary                (each - toggles)
//   primary     : constant | @picture | variable | NAME ( args ) | ( expression )
// So '2 ^ 3 ^ 2' is 64 and '-2 ^ 2' is 4.
//
// Result types: comparisons and logic are truth values; + - * / % ^ and unary
// minus are REAL; & is STRING; each built-in has its own (see kBuiltins in
// the .cpp). Any node converts to LONG, REAL or text on demand.
//
// Comparison: two LONG or truth operands compare as integers; when either is
// numeric both compare as REAL, equal when the difference is zero or its
// binary exponent lies more than 50 below either operand's (a relative
// tolerance of about 2^-50); two texts compare as text (trailing blanks
// ignored, collating table applied).
//
// Choices this evaluator makes where the language leaves them open:
//  - x / 0 and x % 0 give 0, as the decimal accumulator does.
//  - A run of digits too large for a LONG is a REAL constant.
//  - MATCH(text, pattern [, mode]): mode 0 (default) is a wildcard match in
//    which "*" stands for any run of characters and "?" for one character;
//    mode 1 is the same ignoring case; mode 2 is equality as text (trailing
//    blanks ignored, collating table applied); mode 3 is equality ignoring
//    case. Any other mode gives 0. The result is 1 or 0.
//  - INSTRING(search, text [, step [, start]]): step and start default to 1;
//    the rules are those of the runtime's INSTRING.
//  - RANDOM(low, high): a uniformly drawn LONG between the two bounds,
//    inclusive, in either order; RANDOM(n) is RANDOM(1, n).
//  - MEMORY([kind]): bytes the runtime heap has handed out and not taken
//    back (kind 0 or none), or bytes it holds from the system (kind 1).
//  - NUMERIC(text): 1 when the clipped text is a decimal number, else 0.
//  - NULL(x): 0. Variables of this runtime always hold a value; only SQL back
//    ends, which receive the SQL text, know nulls.
//  - VAL(text): the character code of the first character (0 when empty);
//    CHR(n): the one-character text of code n (n taken modulo 256).
//  - GETINI(section, entry [, default [, file]]): a profile-file entry; the
//    file defaults to the user's profile "win.ini".
//  - ROUND(x [, step]): x rounded to the nearest multiple of step (default
//    1), halves away from zero.
//  - BSHIFT(value, n): shifted left by n bits, or right (arithmetically) by
//    -n when n is negative; shifts of 32 or more give 0 (or -1 for a
//    negative value shifted right).
//  - Square brackets are not part of the grammar: "[" and "]" fail with 800.
//
// Errors (the runtime error state): a text that cannot be parsed sets 800
// "Invalid expression for EVALUATE"; an unknown name sets 801 "No BIND on
// variable (NAME)"; PopScope() with no scope ends the program through the
// fatal path with 802 "Mismatched POPSCOPE".
//
// Thread-safety: the binding table and scope stack are runtime state used by
// the thread that holds the runtime lock. A compiled Expression must not be
// evaluated by two threads at once (it keeps scratch buffers).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/types.h"

namespace sums {
class StringStack;
}

namespace sums::eval {

enum class ResultType : uint8_t { kTruth = 0, kLong = 1, kReal = 2, kPicture = 3, kString = 4 };

// A bound procedure receives its arguments as texts on the string stack,
// pushed first to last (so the last argument is on top), and must pop all
// `argument_count` of them and push exactly one text: its result.
using Procedure = std::function<void(StringStack& stack, int argument_count)>;

struct Node;

// A compiled expression. Owned by its caller; freed with all its nodes.
class Expression {
 public:
  ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  ResultType type() const;

  // The value in the wanted form. Never fails; conversions follow the
  // runtime's rules (text that is not a number reads as far as it goes).
  int32_t EvaluateLong();
  double EvaluateReal();
  bool EvaluateTruth();
  std::string EvaluateText();

  // The expression written back as text, operators spelled with blanks
  // around them (" + ", " AND ") and parentheses only where needed.
  std::string Write() const;
  // The same with SQL words: NOT as "NOT ", prefix and contains tests as
  // LIKE, NULL tests as IS [NOT] NULL. Empty when the expression holds an
  // operator without an SQL form (XOR, ^, %, &).
  std::string WriteSql() const;

 private:
  friend std::unique_ptr<Expression> Compile(std::string_view text);
  explicit Expression(Node* root);
  Node* root_;
};

// Compiles `text`; the whole text must be consumed. On failure returns null
// with the error state set (800 or 801); on success the error state is
// cleared.
std::unique_ptr<Expression> Compile(std::string_view text);
// After a failed Compile on this thread: the offset (from 0) in its text of
// the token at which the text stopped making sense (for an unbound name, the
// name itself; the text's length when it ended too early).
size_t CompileErrorOffset();

// EVALUATE: compiles and evaluates `text` and pushes the value as text on
// `stack`. On failure pushes the empty text, sets the error state and
// returns false.
bool Evaluate(std::string_view text, StringStack& stack);

// Convenience for tools and tests: the value as text, or false with the
// error state set.
bool EvaluateToText(std::string_view text, std::string* out);

// BIND a variable: `address` points at a field of `type` (`size` bytes,
// `places` decimal places for DECIMAL/PDECIMAL). The name is taken up to the
// first character that is not a letter, digit, "_" or ":", plus one trailing
// "#", "$" or quote character. A later Bind of the same name replaces the
// earlier one. Returns false when the name is empty or is a built-in name.
bool Bind(std::string_view name, const void* address, TypeCode type, uint32_t size, int places = 0);
// BIND a procedure, called with up to 25 arguments.
bool BindProcedure(std::string_view name, Procedure procedure);

// Discards the current binding table; the next use rebuilds it with only the
// built-ins.
void ResetBindings();

// PUSHSCOPE: saves the current table with `flag`; the new scope starts with
// the built-ins only.
void PushScope(bool flag = false);
// POPSCOPE: discards the current table and restores the saved one; with no
// scope pushed, ends the program with 802 "Mismatched POPSCOPE".
void PopScope();
// Depth of the scope stack (for tests and diagnostics).
int ScopeDepth();

}  // namespace sums::eval
