/*
 * Compiles expression text into a tree of nodes, then evaluates that tree, writes it back as
 * expression text, or writes it as an SQL condition. Text passes through a scanner into a
 * recursive-descent parser, which looks up each name in a program-wide binding table of built-ins,
 * reserved words, bound variables and bound procedures. Compile returns an Expression that owns
 * the tree's root. Evaluation walks the tree recursively and passes values whose text views point
 * into node buffers, so a result lasts until its node is evaluated again. Bind and BindProcedure
 * add names to the current table, PushScope and PopScope save and restore whole tables, and trees
 * share their entries so that rebinding cannot break them.
 */
#include "runtime/evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "platform/clock.h"
#include "platform/profile.h"
#include "runtime/charset.h"
#include "runtime/dates.h"
#include "runtime/error.h"
#include "runtime/heap.h"
#include "runtime/picture.h"
#include "runtime/string_stack.h"
#include "runtime/strings.h"
#include "runtime/value.h"

namespace sums::eval {

namespace {

// Error codes given to SetError or FatalError: 800 for text that does not parse, 801 for a name
// that is not bound (the name is appended to the error text), 802 for PopScope with no saved
// scope, and 406 for a built-in that has no evaluation case.
constexpr int kErrorInvalidExpression = 800;
constexpr int kErrorNoBind = 801;
constexpr int kErrorMismatchedScope = 802;
constexpr int kErrorNoReturnValue = 406;
// Bound procedures have no Builtin row, so the parser lets them take 0 to this many arguments; it
// is also the most that CHOOSE and INLIST take.
constexpr int kMaxArguments = 25;
// Nesting deeper than this is refused as an invalid expression, so that a
// hostile text cannot exhaust the stack of the recursive parser.
constexpr int kMaxDepth = 200;
// Trees deeper than this (long chains such as 1+1+1+...) are refused too:
// evaluation, writing and freeing walk the tree recursively.
constexpr int kMaxTreeDepth = 2000;
// Texts made by ALL, CENTER, LEFT and RIGHT are limited to this length, so
// that a typed length cannot ask for gigabytes.
constexpr int32_t kMaxTextLength = 1 << 20;

// Operator codes of the scanner (and of the tree).
enum Op : uint8_t {
  // kOpNone marks a token or node that has no operator. For any operator that is not AND, OR or
  // XOR, the parser never looks at the order of the codes except in the relational range below.
  kOpNone = 0,
  kOpPower = 2,
  kOpMultiply = 3,
  kOpDivide = 4,
  kOpModulo = 5,
  kOpNegate = 6,
  kOpAdd = 7,
  kOpSubtract = 8,
  kOpConcat = 9,
  // IsRelational treats the codes from kOpEqual to kOpGreaterEqual as one contiguous range, so a
  // new comparison must go inside it and no other operator may.
  kOpEqual = 10,
  kOpNotEqual = 11,
  kOpLess = 12,
  kOpGreater = 13,
  kOpLessEqual = 14,
  kOpGreaterEqual = 15,
  kOpNot = 16,
  kOpAnd = 17,
  kOpOr = 18,
  kOpXor = 19,
  kOpComma = 20,
  kOpColon = 21,
};

// Built-in function numbers.
enum Fn : uint8_t {
  // Numbered from zero in alphabetical order. EvalCall switches on these numbers, and each Builtin
  // row carries its own number, so the row order in kBuiltins does not have to match.
  kAbs, kAcos, kAge, kAll, kAsin, kAtan, kBand, kBor, kBshift, kBxor, kCenter, kChoose, kChr, kClip,
  kClock, kCos, kDate, kDay, kDeformat, kFormat, kGetini, kInlist, kInrange, kInstring, kInt, kLeft,
  kLen, kLog10, kLoge, kLower, kMatch, kMemory, kMonth, kNull, kNumeric, kRandom, kRight, kRound, kSin,
  kSqrt, kSub, kTan, kToday, kUpper, kVal, kYear,
};

// One row of the built-in table. The parser checks a call's argument count against min_args and
// max_args, and the call node takes type as its result type.
struct Builtin {
  const char* name;
  Fn number;
  int min_args;
  int max_args;
  ResultType type;
};

// Short aliases so that the table below fits three functions to a row.
constexpr ResultType R = ResultType::kReal;
constexpr ResultType L = ResultType::kLong;
constexpr ResultType S = ResultType::kString;

// The built-in functions: name, number, fewest and most arguments, result.
constexpr Builtin kBuiltins[] = {
    {"ABS", kAbs, 1, 1, R},          {"ACOS", kAcos, 1, 1, R},       {"AGE", kAge, 1, 2, S},
    {"ALL", kAll, 1, 2, S},          {"ASIN", kAsin, 1, 1, R},       {"ATAN", kAtan, 1, 1, R},
    {"BAND", kBand, 2, 2, L},        {"BOR", kBor, 2, 2, L},         {"BSHIFT", kBshift, 2, 2, L},
    {"BXOR", kBxor, 2, 2, L},        {"CENTER", kCenter, 1, 2, S},   {"CHOOSE", kChoose, 2, 25, S},
    {"CHR", kChr, 1, 1, S},          {"CLIP", kClip, 1, 1, S},       {"CLOCK", kClock, 0, 0, L},
    {"COS", kCos, 1, 1, R},          {"DATE", kDate, 3, 3, L},       {"DAY", kDay, 1, 1, L},
    {"DEFORMAT", kDeformat, 2, 2, S}, {"FORMAT", kFormat, 2, 2, S},  {"GETINI", kGetini, 2, 4, S},
    {"INLIST", kInlist, 2, 25, L},   {"INRANGE", kInrange, 3, 3, L}, {"INSTRING", kInstring, 2, 4, L},
    {"INT", kInt, 1, 1, L},          {"LEFT", kLeft, 1, 2, S},       {"LEN", kLen, 1, 1, L},
    {"LOG10", kLog10, 1, 1, R},      {"LOGE", kLoge, 1, 1, R},       {"LOWER", kLower, 1, 1, S},
    {"MATCH", kMatch, 2, 3, L},      {"MEMORY", kMemory, 0, 1, L},   {"MONTH", kMonth, 1, 1, L},
    {"NULL", kNull, 1, 1, L},        {"NUMERIC", kNumeric, 1, 1, L}, {"RANDOM", kRandom, 1, 2, L},
    {"RIGHT", kRight, 1, 2, S},      {"ROUND", kRound, 1, 2, R},     {"SIN", kSin, 1, 1, R},
    {"SQRT", kSqrt, 1, 1, R},        {"SUB", kSub, 2, 3, S},         {"TAN", kTan, 1, 1, R},
    {"TODAY", kToday, 0, 0, L},      {"UPPER", kUpper, 1, 1, S},     {"VAL", kVal, 1, 1, L},
    {"YEAR", kYear, 1, 1, L},
};
// The count must equal the number of Fn values. Adding a function means a new enumerator, a row in
// the table, a new count here and a case in EvalCall.
static_assert(sizeof(kBuiltins) / sizeof(kBuiltins[0]) == 46);

// ---- Binding table ---------------------------------------------------------

enum class EntryKind : uint8_t { kBuiltin, kReserved, kVariable, kProcedure };

// One bound name. Which fields count depends on kind: builtin for built-ins, reserved for
// AND/OR/XOR/NOT, address, field_type, size and places for variables, and procedure for bound
// procedures. type is the result type of any node that refers to the entry.
struct Entry {
  std::string name;  // as bound (for writing back)
  EntryKind kind = EntryKind::kVariable;
  ResultType type = ResultType::kString;
  const Builtin* builtin = nullptr;
  Op reserved = kOpNone;
  // Not owned. ReadVariable copies from these bytes at every evaluation, so they must stay alive
  // and in place while a tree reading them may still be evaluated.
  const void* address = nullptr;
  TypeCode field_type = TypeCode::kString;
  uint32_t size = 0;
  int places = 0;
  std::shared_ptr<Procedure> procedure;
};

// Only ASCII a-z are folded to upper case, so 'name' and 'NAME' are the same key. When one string
// is a prefix of the other, the shorter sorts first: 'AB' comes before 'abc'.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 'a' && x <= 'z') x -= 32;
      if (y >= 'a' && y <= 'z') y -= 32;
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// Entries are shared with compiled trees, so that rebinding or popping a
// scope never leaves a tree pointing at a freed entry.
using Table = std::map<std::string, std::shared_ptr<Entry>, CaseInsensitiveLess>;

// A table saved by PushScope, together with the flag passed to that call.
struct Scope {
  std::unique_ptr<Table> table;
  bool flag;
};

// current is the table that names resolve against, and scopes holds the tables saved by PushScope,
// innermost last. current may be null, and CurrentTable treats that as a table not yet built.
struct BindingState {
  std::unique_ptr<Table> current;
  std::vector<Scope> scopes;
};

// One binding state for the whole program, created on the first call.
BindingState& Bindings() {
  static BindingState state;
  return state;
}

// Builds the table lazily. A new table starts with the 46 built-ins and the four reserved words,
// so after ResetBindings or PushScope only those names resolve until something is bound again.
Table& CurrentTable() {
  auto& state = Bindings();
  if (!state.current) {
    state.current = std::make_unique<Table>();
    // Each entry points at its row in the static kBuiltins array, so the pointer stays valid for
    // the life of the program.
    for (const auto& b : kBuiltins) {
      auto entry = std::make_shared<Entry>();
      entry->name = b.name;
      entry->kind = EntryKind::kBuiltin;
      entry->type = b.type;
      entry->builtin = &b;
      (*state.current)[b.name] = entry;
    }
    // The reserved words are entered so that AddBinding refuses them as names; the parser turns
    // them into operators before any lookup happens.
    const std::pair<const char*, Op> reserved[] = {{"AND", kOpAnd}, {"OR", kOpOr}, {"XOR", kOpXor}, {"NOT", kOpNot}};
    for (const auto& [name, op] : reserved) {
      auto entry = std::make_shared<Entry>();
      entry->name = name;
      entry->kind = EntryKind::kReserved;
      entry->reserved = op;
      (*state.current)[name] = entry;
    }
  }
  return *state.current;
}

// A name token starts with a letter, '_' or '?', continues with letters, digits, '_' or ':', and
// may end in one type mark.
bool IsNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '?'; }
bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == ':'; }
bool IsNameEnd(unsigned char c) { return c == '#' || c == '$' || c == '\''; }

// The name a BIND text stands for: letters, digits, "_" and ":" up to the
// first other character, plus one trailing "#", "$" or quote.
std::string BindName(std::string_view text) {
  // Example: 'Cus:Name$ rest' gives 'Cus:Name$'. Text that starts with a character outside
  // IsNameChar gives an empty name, and a lone mark such as '$' also gives an empty name because i
  // must be above zero first.
  size_t i = 0;
  while (i < text.size() && IsNameChar(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && i > 0 && IsNameEnd(static_cast<unsigned char>(text[i]))) ++i;
  return std::string(text.substr(0, i));
}

// Adds or replaces a binding in the current table. A name held by a built-in or reserved word is
// refused; an existing variable or procedure of the same name is replaced, and trees compiled
// earlier keep the old entry through their shared pointer.
bool AddBinding(std::string_view text, std::shared_ptr<Entry> entry) {
  std::string name = BindName(text);
  if (name.empty()) return false;
  Table& table = CurrentTable();
  auto it = table.find(name);
  if (it != table.end() && (it->second->kind == EntryKind::kBuiltin || it->second->kind == EntryKind::kReserved))
    return false;
  // The trimmed name is what Writer prints back for this binding.
  entry->name = name;
  table[name] = std::move(entry);
  return true;
}

// Maps a field's storage type to the result type of the nodes that read it. Integer types that fit
// an int32 read as long; ULong and the real and decimal types read as real, so values above
// 2147483647 keep their size; every other type reads as text.
ResultType TypeOfField(TypeCode type) {
  switch (type) {
    case TypeCode::kByte:
    case TypeCode::kShort:
    case TypeCode::kUShort:
    case TypeCode::kLong:
    case TypeCode::kDate:
    case TypeCode::kTime:
      return ResultType::kLong;
    case TypeCode::kULong:
    case TypeCode::kSReal:
    case TypeCode::kReal:
    case TypeCode::kBFloat4:
    case TypeCode::kBFloat8:
    case TypeCode::kDecimal:
    case TypeCode::kPDecimal:
      return ResultType::kReal;
    default:
      return ResultType::kString;
  }
}

// ---- Scanner ---------------------------------------------------------------

enum class TokenKind : uint8_t {
  // kError stands for text the scanner cannot take, such as a stray character, '12.', an
  // unterminated string or an unclosed pattern picture. The parser has no rule that accepts it, so
  // parsing fails there.
  kOperator,
  kOpen,
  kClose,
  kOpenBracket,
  kCloseBracket,
  kLong,
  kReal,
  kString,
  kName,
  kPicture,
  kEnd,
  kError,
};

// Only the fields for the token's kind are set: op for operators, long_value or real_value for
// numbers, and text for strings, pictures, names and the digits of numbers.
struct Token {
  TokenKind kind = TokenKind::kEnd;
  Op op = kOpNone;
  int32_t long_value = 0;
  double real_value = 0;
  std::string text;  // string constant, picture text or name
  size_t start = 0;  // offset of the token's first character in the text
};

// Reads tokens from left to right from a view it does not own, so the text must outlive the
// scanner; pos_ only ever moves forward.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Blanks and tabs are skipped first so that start records the token's own first character, which
  // the parser reports as the error offset.
  Token Next() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    size_t start = pos_;
    Token token = Scan();
    token.start = start;
    return token;
  }

 private:
  // At the end of the text the default Token, of kind kEnd, is returned, and it keeps coming back
  // on every later call.
  Token Scan() {
    Token token;
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    if (pos_ >= text_.size()) return token;
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (IsNameStart(c)) return ScanName();
    // A dot starts a number only when a digit follows it, so '.5' is a number while a lone '.'
    // falls through to the error case.
    if (std::isdigit(c) || (c == '.' && pos_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_ + 1]))))
      return ScanNumber();
    if (c == '\'') return ScanString();
    if (c == '@') return ScanPicture();
    ++pos_;
    token.kind = TokenKind::kOperator;
    // Consumes the next character only if it matches; this is how the two-character operators are
    // read.
    auto next_is = [&](char x) {
      if (pos_ < text_.size() && text_[pos_] == x) {
        ++pos_;
        return true;
      }
      return false;
    };
    switch (c) {
      case '(': token.kind = TokenKind::kOpen; break;
      case ')': token.kind = TokenKind::kClose; break;
      case '[': token.kind = TokenKind::kOpenBracket; break;
      case ']': token.kind = TokenKind::kCloseBracket; break;
      case '^': token.op = kOpPower; break;
      case '*': token.op = kOpMultiply; break;
      case '/': token.op = kOpDivide; break;
      case '%': token.op = kOpModulo; break;
      case '+': token.op = kOpAdd; break;
      case '-': token.op = kOpSubtract; break;
      case '&': token.op = kOpConcat; break;
      case ',': token.op = kOpComma; break;
      case ':': token.op = kOpColon; break;
      // '=<' and '=>' are accepted as well as '<=' and '>=' and give the same comparisons.
      case '=':
        if (next_is('<')) token.op = kOpLessEqual;
        else if (next_is('>')) token.op = kOpGreaterEqual;
        else token.op = kOpEqual;
        break;
      case '<':
        if (next_is('>')) token.op = kOpNotEqual;
        else if (next_is('=')) token.op = kOpLessEqual;
        else token.op = kOpLess;
        break;
      case '>':
        if (next_is('=')) token.op = kOpGreaterEqual;
        else token.op = kOpGreater;
        break;
      // '~' on its own is NOT. '~=' is not-equal, '~>' (not greater) is less-or-equal, and '~<'
      // (not less) is greater-or-equal.
      case '~':
        if (next_is('=')) token.op = kOpNotEqual;
        else if (next_is('>')) token.op = kOpLessEqual;
        else if (next_is('<')) token.op = kOpGreaterEqual;
        else token.op = kOpNot;
        break;
      default:
        token.kind = TokenKind::kError;
    }
    return token;
  }

 private:
  // IsNameStart has already checked the first character. One '#' or '$' may end the name; a quote
  // is not taken here, so a quote after a name starts a string token.
  Token ScanName() {
    Token token;
    token.kind = TokenKind::kName;
    size_t start = pos_++;
    while (pos_ < text_.size() && IsNameChar(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '#' || text_[pos_] == '$')) ++pos_;
    token.text.assign(text_.substr(start, pos_ - start));
    return token;
  }

  // An exponent is taken only after a fractional part: '1.5e3' is one real, while '1e3' scans as
  // the long 1 followed by the name 'e3'.
  Token ScanNumber() {
    Token token;
    size_t start = pos_;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    bool real = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
        token.kind = TokenKind::kError;
        return token;
      }
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      real = true;
      if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        size_t mark = pos_++;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
          while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        } else {
          pos_ = mark;  // not an exponent: the "e" is left for the next token
        }
      }
    }
    // TextToReal parses the whole literal. The digits are also kept as text so that Writer prints
    // the number exactly as it was typed.
    std::string_view digits = text_.substr(start, pos_ - start);
    double value = TextToReal(digits.data(), static_cast<int32_t>(digits.size()));
    // An integer literal up to 2147483647 becomes a long. A larger one, such as 3000000000, stays
    // a real and does not wrap.
    if (!real && value <= 2147483647.0) {
      token.kind = TokenKind::kLong;
      token.long_value = static_cast<int32_t>(value);
    } else {
      token.kind = TokenKind::kReal;
      token.real_value = value;
    }
    token.text.assign(digits);
    return token;
  }

  // Inside a string a doubled quote stands for one quote, so 'it''s' gives it's. Reaching the end
  // of the text with no closing quote gives kError.
  Token ScanString() {
    Token token;
    ++pos_;
    while (true) {
      if (pos_ >= text_.size()) {
        token.kind = TokenKind::kError;
        return token;
      }
      char c = text_[pos_++];
      if (c == '\'') {
        if (pos_ < text_.size() && text_[pos_] == '\'') {
          token.text.push_back('\'');
          ++pos_;
          continue;
        }
        break;
      }
      token.text.push_back(c);
    }
    token.kind = TokenKind::kString;
    return token;
  }

  // A picture literal runs to a blank, "," or ")" outside parentheses; a
  // pattern or key-in picture runs to its closing letter; in a numeric
  // picture text between "~" characters is taken whole.
  Token ScanPicture() {
    // The token text keeps the leading '@' and everything scanned after it, since the picture is
    // parsed later from that text.
    Token token;
    token.kind = TokenKind::kPicture;
    size_t start = pos_++;
    char kind = pos_ < text_.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_]))) : 0;
    // For '@P' or '@K' the scan runs to the next letter of the same kind, ignoring case; one 'B'
    // or 'b' right after that letter is also taken. With no closing letter the token is kError.
    if (kind == 'p' || kind == 'k') {
      ++pos_;
      while (pos_ < text_.size() && std::tolower(static_cast<unsigned char>(text_[pos_])) != kind) ++pos_;
      if (pos_ >= text_.size()) {
        token.kind = TokenKind::kError;
        return token;
      }
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == 'B' || text_[pos_] == 'b')) ++pos_;
    } else {
      // depth counts open parentheses, so a blank, ',' or ')' inside a pair belongs to the
      // picture. A ')' at depth 0 ends the picture and is left for the caller, as in FORMAT(x,
      // @n9.2).
      int depth = 0;
      bool in_tilde = false;
      while (pos_ < text_.size()) {
        char c = text_[pos_];
        // Only numeric pictures, which start '@n' or '@N', treat '~' as a toggle; between two
        // tildes, blanks, commas and parentheses are all kept.
        if (kind == 'n' && c == '~') {
          in_tilde = !in_tilde;
        } else if (!in_tilde) {
          if (c == '(') ++depth;
          else if (c == ')') {
            if (depth == 0) break;
            --depth;
          } else if (depth == 0 && (c == ' ' || c == ',' || c == '\t')) {
            break;
          }
        }
        ++pos_;
      }
    }
    token.text.assign(text_.substr(start, pos_ - start));
    return token;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

// ---- Tree ------------------------------------------------------------------

enum class NodeKind : uint8_t { kConstant, kVariable, kUnary, kBinary, kCall, kProcedure };

// A value during evaluation. Text views point into a node's scratch buffer,
// a constant, or a bound variable's bytes; they stay valid until the node
// that produced them is evaluated again.
struct Val {
  // type says which field is in use: l for long and truth (0 or 1), r for real, and s for string
  // and picture text.
  ResultType type = ResultType::kLong;
  int32_t l = 0;
  double r = 0;
  std::string_view s;
};

// One tree node. kind decides which fields are read: constants use long_value, real_value or text
// according to type; variables, calls and procedures use entry; unary, binary, call and procedure
// nodes own their operands in args.
struct Node {
  NodeKind kind = NodeKind::kConstant;
  ResultType type = ResultType::kLong;
  Op op = kOpNone;
  int32_t long_value = 0;
  double real_value = 0;
  std::string text;  // constant text, picture text, or the source text of a number
  std::shared_ptr<Entry> entry;
  std::vector<std::unique_ptr<Node>> args;
  int depth = 1;         // height of the subtree
  std::string scratch;   // this node's text result
  std::string scratch2;  // a second buffer for operands converted to text
};

namespace {

// Declared ahead because the Eval functions below call back into it for their operands.
void EvalNode(Node& node, Val& out);

// Text is parsed with TextToReal, and truth values give 0 or 1.
double ToReal(const Val& v) {
  switch (v.type) {
    case ResultType::kTruth:
    case ResultType::kLong:
      return v.l;
    case ResultType::kReal:
      return v.r;
    default:
      return TextToReal(v.s.data(), static_cast<int32_t>(v.s.size()));
  }
}

// Reals go through RealToLong and text goes through TextToLong.
int32_t ToLong(const Val& v) {
  switch (v.type) {
    case ResultType::kTruth:
    case ResultType::kLong:
      return v.l;
    case ResultType::kReal:
      return RealToLong(v.r);
    default:
      return TextToLong(v.s.data(), static_cast<int32_t>(v.s.size()));
  }
}

// A number is true when it is non-zero; text is judged by strings::IsTrue.
bool ToTruth(const Val& v) {
  switch (v.type) {
    case ResultType::kTruth:
    case ResultType::kLong:
      return v.l != 0;
    case ResultType::kReal:
      return v.r != 0;
    default:
      return strings::IsTrue(v.s);
  }
}

// The value as text; numbers are written into `buffer`.
std::string_view ToText(const Val& v, std::string& buffer) {
  // Longs and truths are written as digits, and reals as plain text, into the caller's buffer, so
  // the view returned dies with that buffer. Text returns its own view and leaves the buffer
  // alone.
  char digits[kPlainRealTextSize];
  switch (v.type) {
    case ResultType::kTruth:
    case ResultType::kLong:
      buffer.assign(digits, LongToText(v.l, digits));
      return buffer;
    case ResultType::kReal:
      buffer.assign(digits, RealToText(v.r, digits));
      return buffer;
    default:
      return v.s;
  }
}

void SetLong(Val& out, int32_t value) {
  out.type = ResultType::kLong;
  out.l = value;
}
void SetTruth(Val& out, bool value) {
  out.type = ResultType::kTruth;
  out.l = value ? 1 : 0;
}
void SetReal(Val& out, double value) {
  out.type = ResultType::kReal;
  out.r = value;
}
// The text is moved into the node's scratch, so the view stays valid until that node is evaluated
// again.
void SetText(Val& out, Node& node, std::string&& text) {
  node.scratch = std::move(text);
  out.type = ResultType::kString;
  out.s = node.scratch;
}
// The view is stored as it is, so whatever owns the text must outlive every use of out.
void SetTextView(Val& out, std::string_view text) {
  out.type = ResultType::kString;
  out.s = text;
}

// Every type except string counts as numeric, including truth and picture.
bool IsNumeric(ResultType t) { return t != ResultType::kString; }

// Two reals are equal when their difference is zero or lies more than 50
// binary orders of magnitude below either operand (zero counts as 1.0).
bool RealsEqual(double a, double b) {
  // Example: with a = 1 and b = 1 + 2^-52, frexp gives ed = -51 and ea = 1; since -51 < 1 - 50,
  // the two are equal. With b = 1.001, ed is about -9, which is not below -49, so they are not
  // equal.
  double d = a - b;
  if (d == 0) return true;
  if (std::isnan(d)) return false;
  int ed, ea, eb;
  std::frexp(d, &ed);
  std::frexp(a == 0 ? 1.0 : a, &ea);
  std::frexp(b == 0 ? 1.0 : b, &eb);
  if (std::isinf(d)) return false;
  return ed < ea - 50 || ed < eb - 50;
}

// Returns -1, 0 or 1. Two integer values (long or truth) compare exactly. If either side is
// numeric, both go through ToReal and RealsEqual, so the text '10' equals the real 10.0. Only two
// text values are compared with strings::Compare.
int CompareValues(const Val& a, const Val& b) {
  bool a_int = a.type == ResultType::kLong || a.type == ResultType::kTruth;
  bool b_int = b.type == ResultType::kLong || b.type == ResultType::kTruth;
  if (a_int && b_int) return a.l < b.l ? -1 : (a.l > b.l ? 1 : 0);
  if (IsNumeric(a.type) || IsNumeric(b.type)) {
    double x = ToReal(a), y = ToReal(b);
    if (RealsEqual(x, y)) return 0;
    return x < y ? -1 : 1;
  }
  return strings::Compare(a.s, b.s);
}

// A zero divisor gives 0 rather than infinity or NaN; modulo in EvalBinary does the same.
double Divide(double a, double b) { return b == 0 ? 0 : a / b; }

// Reads the bound bytes again at every evaluation, so a tree always sees the variable's current
// contents. Long, real and the text types are read directly here, and every other type goes
// through ReadField.
void ReadVariable(Node& node, Val& out) {
  const Entry& e = *node.entry;
  const auto* bytes = static_cast<const uint8_t*>(e.address);
  switch (e.field_type) {
    case TypeCode::kLong: {
      int32_t v;
      std::memcpy(&v, bytes, 4);
      SetLong(out, v);
      return;
    }
    // Fixed-length text keeps all size bytes, trailing blanks included.
    case TypeCode::kString:
    case TypeCode::kMemo:
    case TypeCode::kGroup:
      SetTextView(out, std::string_view(reinterpret_cast<const char*>(bytes), e.size));
      return;
    // A C string ends at the first zero byte or at size, whichever comes first.
    case TypeCode::kCString: {
      size_t n = 0;
      while (n < e.size && bytes[n] != 0) ++n;
      SetTextView(out, std::string_view(reinterpret_cast<const char*>(bytes), n));
      return;
    }
    case TypeCode::kReal: {
      double v;
      std::memcpy(&v, bytes, 8);
      SetReal(out, v);
      return;
    }
    default:
      break;
  }
  // An integer value becomes a long only when the entry's type is long, so a ULong field, which is
  // typed real, keeps values beyond the int32 range.
  Value value;
  if (ReadField(e.field_type, e.size, e.places, bytes, &value) == FieldResult::kUnsupported) {
    // A field type that ReadField cannot read evaluates to empty text.
    SetTextView(out, {});
    return;
  }
  switch (value.kind()) {
    case Value::Kind::kInteger:
      if (node.type == ResultType::kLong) SetLong(out, static_cast<int32_t>(value.integer()));
      else SetReal(out, static_cast<double>(value.integer()));
      return;
    case Value::Kind::kReal:
      SetReal(out, value.real());
      return;
    case Value::Kind::kDecimal:
      SetReal(out, value.AsReal());
      return;
    case Value::Kind::kText:
      SetText(out, node, std::string(value.text()));
      return;
  }
}

// NOT yields a truth. Negation always yields a real, even when its operand is a long.
void EvalUnary(Node& node, Val& out) {
  Val v;
  EvalNode(*node.args[0], v);
  if (node.op == kOpNot) SetTruth(out, !ToTruth(v));
  else SetReal(out, -ToReal(v));
}

// AND and OR evaluate the right operand only when the left one does not already decide the result,
// so a procedure call on the right side may never run.
void EvalBinary(Node& node, Val& out) {
  Val a, b;
  switch (node.op) {
    case kOpAnd:
      EvalNode(*node.args[0], a);
      if (!ToTruth(a)) return SetTruth(out, false);
      EvalNode(*node.args[1], b);
      return SetTruth(out, ToTruth(b));
    case kOpOr:
      EvalNode(*node.args[0], a);
      if (ToTruth(a)) return SetTruth(out, true);
      EvalNode(*node.args[1], b);
      return SetTruth(out, ToTruth(b));
    default:
      break;
  }
  // Every other operator evaluates both sides, left first.
  EvalNode(*node.args[0], a);
  EvalNode(*node.args[1], b);
  switch (node.op) {
    case kOpXor: return SetTruth(out, ToTruth(a) != ToTruth(b));
    // Arithmetic is done in double and always yields a real: 1 + 2 gives the real 3.
    case kOpAdd: return SetReal(out, ToReal(a) + ToReal(b));
    case kOpSubtract: return SetReal(out, ToReal(a) - ToReal(b));
    case kOpMultiply: return SetReal(out, ToReal(a) * ToReal(b));
    case kOpDivide: return SetReal(out, Divide(ToReal(a), ToReal(b)));
    case kOpModulo: {
      double y = ToReal(b);
      return SetReal(out, y == 0 ? 0 : std::fmod(ToReal(a), y));
    }
    case kOpPower: return SetReal(out, std::pow(ToReal(a), ToReal(b)));
    // The left text is copied into a new string before the right side is converted, because both
    // sides may be numbers written into separate buffers. The joined text then replaces this
    // node's scratch.
    case kOpConcat: {
      std::string left(ToText(a, node.scratch2));
      std::string right_buffer;
      std::string_view right = ToText(b, right_buffer);
      left.append(right);
      return SetText(out, node, std::move(left));
    }
    case kOpEqual: return SetTruth(out, CompareValues(a, b) == 0);
    case kOpNotEqual: return SetTruth(out, CompareValues(a, b) != 0);
    case kOpLess: return SetTruth(out, CompareValues(a, b) < 0);
    case kOpGreater: return SetTruth(out, CompareValues(a, b) > 0);
    case kOpLessEqual: return SetTruth(out, CompareValues(a, b) <= 0);
    case kOpGreaterEqual: return SetTruth(out, CompareValues(a, b) >= 0);
    // An operator with no case here gives the long 0.
    default: return SetLong(out, 0);
  }
}

// Wildcard match with "*" and "?", linear in practice (greedy with one
// backtrack point), so no pattern can make it explode.
bool WildcardMatch(std::string_view text, std::string_view pattern, bool ignore_case) {
  // When ignore_case is set, both characters go through charset::ToUpper before they are compared.
  auto eq = [&](char x, char y) {
    if (!ignore_case) return x == y;
    return charset::ToUpper(static_cast<unsigned char>(x)) == charset::ToUpper(static_cast<unsigned char>(y));
  };
  // star holds the position of the last '*' seen, and mark the text position it was tried from; on
  // a mismatch the star swallows one more character. Example: text 'abcd' with pattern 'a*d' tries
  // the 'd' against b and c, matches it at d, and ends with p at the end of the pattern.
  size_t t = 0, p = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && eq(pattern[p], text[t])))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Seeded once, on first use, from the tick count; every RANDOM call shares this engine.
std::mt19937& RandomEngine() {
  static std::mt19937 engine(static_cast<uint32_t>(platform::TickCount()) ^ 0x5eed1234u);
  return engine;
}

// Value of argument i, or nullptr-equivalent when absent.
struct Args {
  // Evaluates every argument in order as soon as it is built, so each argument runs even when, as
  // in CHOOSE, only one of them is used. has(i) tells whether argument i was given.
  Node& node;
  std::vector<Val> v;
  explicit Args(Node& n) : node(n), v(n.args.size()) {
    for (size_t i = 0; i < n.args.size(); ++i) EvalNode(*n.args[i], v[i]);
  }
  size_t count() const { return v.size(); }
  bool has(size_t i) const { return i < v.size(); }
};

// A length argument as the text functions take it: -1 is the text's own
// length and other negative values keep their meaning for the function (the
// rest of the text for SUB, nothing for the padding functions); only the upper
// end is bounded, so that a huge length cannot ask for a huge text.
int32_t Length(int32_t n) { return std::min(n, kMaxTextLength); }

// The picture argument is turned into text, and the Picture is looked up through CachedPicture.
const Picture& PictureOf(const Val& v, std::string& buffer) { return CachedPicture(ToText(v, buffer)); }

void EvalCall(Node& node, Val& out) {
  // Only call nodes for built-ins reach this point, and entry->builtin is set for every one of
  // them.
  const Builtin& b = *node.entry->builtin;
  // Fast paths that avoid copying argument values.
  if (b.number == kSub) {
    Val text, start, length;
    EvalNode(*node.args[0], text);
    EvalNode(*node.args[1], start);
    int32_t len = 1;
    if (node.args.size() > 2) {
      EvalNode(*node.args[2], length);
      len = ToLong(length);
    }
    std::string_view s = text.type == ResultType::kString ? text.s : ToText(text, node.scratch2);
    std::string_view sub = strings::Sub(s, ToLong(start), len);
    if (text.type == ResultType::kString) return SetTextView(out, sub);
    return SetText(out, node, std::string(sub));
  }
  Args a(node);
  std::string buffer, buffer2;
  // Argument 0 converts into buffer and every other argument into buffer2, so the text of argument
  // 0 and one other argument can be held at once; converting a second non-zero argument overwrites
  // buffer2.
  auto text = [&](size_t i) -> std::string_view { return ToText(a.v[i], i == 0 ? buffer : buffer2); };
  auto num = [&](size_t i) { return ToReal(a.v[i]); };
  auto lng = [&](size_t i) { return ToLong(a.v[i]); };
  // Passing std::fabs and the others as long double (*)(long double) selects their long double
  // overloads, so these functions compute in long double before narrowing to double.
  auto ext = [&](long double (*f)(long double)) { SetReal(out, static_cast<double>(f(num(0)))); };
  switch (b.number) {
    case kAbs: return ext(std::fabs);
    case kAcos: return ext(std::acos);
    case kAsin: return ext(std::asin);
    case kAtan: return ext(std::atan);
    case kCos: return ext(std::cos);
    case kSin: return ext(std::sin);
    case kTan: return ext(std::tan);
    case kSqrt: return ext(std::sqrt);
    case kLoge: return ext(std::log);
    case kLog10: return ext(std::log10);
    // Rounds to the nearest multiple of step, which defaults to 1. ROUND(7.26, 0.1) gives x =
    // 72.6, which rounds to 73, times 0.1 gives 7.3. A step of 0 returns the value unchanged.
    case kRound: {
      long double step = a.has(1) ? static_cast<long double>(num(1)) : 1.0L;
      if (step == 0) return SetReal(out, num(0));
      long double x = static_cast<long double>(num(0)) / step;
      return SetReal(out, static_cast<double>(std::round(x) * step));
    }
    // Truncates toward zero: INT(-2.7) gives -2.
    case kInt: return SetLong(out, RealToLong(std::trunc(num(0))));
    case kAge: {
      int64_t birth = lng(0);
      return SetText(out, node, a.has(1) ? Age(birth, lng(1)) : Age(birth));
    }
    // With no length argument, 255 is passed; a length that is given is capped by Length.
    case kAll: return SetText(out, node, strings::All(text(0), a.has(1) ? Length(lng(1)) : 255));
    case kBand: return SetLong(out, lng(0) & lng(1));
    case kBor: return SetLong(out, lng(0) | lng(1));
    case kBxor: return SetLong(out, lng(0) ^ lng(1));
    case kBshift: {
      int32_t value = lng(0), n = lng(1);
      // BSHIFT(1, 3) is 8 and BSHIFT(-8, -1) is -4. A left shift goes through uint32_t so that
      // bits moved out are simply lost. Shifts of 32 or more give 0, except a right shift of a
      // negative value, which gives -1.
      if (n >= 32 || n <= -32) return SetLong(out, n > 0 || value >= 0 ? 0 : -1);
      if (n >= 0) return SetLong(out, static_cast<int32_t>(static_cast<uint32_t>(value) << n));
      return SetLong(out, value >> -n);
    }
    case kCenter: return SetText(out, node, strings::Center(text(0), a.has(1) ? Length(lng(1)) : -1));
    // A selector of 1 to k-1 picks that argument; any other selector picks the last one.
    // CHOOSE(2,'a','b','c') gives 'b', while CHOOSE(0,...) and CHOOSE(5,...) both give 'c'.
    case kChoose: {
      int32_t n = lng(0);
      size_t k = a.count() - 1;
      size_t index = (n > 0 && static_cast<size_t>(n) < k) ? static_cast<size_t>(n) : k;
      return SetText(out, node, std::string(ToText(a.v[index], buffer)));
    }
    case kChr: {
      // Only the low 8 bits count, so CHR(321) is the same as CHR(65).
      char c = static_cast<char>(static_cast<uint8_t>(lng(0) & 0xFF));
      return SetText(out, node, std::string(1, c));
    }
    case kClip: return SetText(out, node, std::string(strings::Clip(text(0))));
    case kClock: return SetLong(out, Clock());
    case kToday: return SetLong(out, Today());
    case kDate: {
      // -1 when no valid date results, as the date function gives it; 0 is the
      // rule for a packed DATE field, not for DATE().
      return SetLong(out, DateFromParts(lng(0), lng(1), lng(2)));
    }
    // An invalid date number gives 0 for DAY, MONTH and YEAR alike.
    case kDay: return SetLong(out, IsValidDate(lng(0)) ? DayOf(lng(0)) : 0);
    case kMonth: return SetLong(out, IsValidDate(lng(0)) ? MonthOf(lng(0)) : 0);
    case kYear: return SetLong(out, IsValidDate(lng(0)) ? YearOf(lng(0)) : 0);
    case kFormat: {
      const Picture& picture = PictureOf(a.v[1], buffer2);
      const Val& v = a.v[0];
      // The Format overload is chosen by the value's type; truth values are formatted as the
      // integers 0 and 1.
      switch (v.type) {
        case ResultType::kTruth:
        case ResultType::kLong: return SetText(out, node, Format(picture, static_cast<int64_t>(v.l)));
        case ResultType::kReal: return SetText(out, node, Format(picture, v.r));
        default: return SetText(out, node, Format(picture, v.s));
      }
    }
    case kDeformat: {
      std::string value(text(0));
      return SetText(out, node, Deformat(PictureOf(a.v[1], buffer2), value));
    }
    case kGetini: {
      std::string section(text(0));
      std::string entry(text(1));
      // The fallback defaults to empty text and the file to 'win.ini'.
      std::string fallback = a.has(2) ? std::string(ToText(a.v[2], buffer)) : std::string();
      std::string file = a.has(3) ? std::string(ToText(a.v[3], buffer2)) : std::string("win.ini");
      return SetText(out, node, platform::GetProfileString(file, section, entry, fallback));
    }
    case kInlist: {
      // Gives the 1-based position of the first later argument equal to the first one under
      // CompareValues, or 0: INLIST('b','a','b') gives 2.
      for (size_t i = 1; i < a.count(); ++i)
        if (CompareValues(a.v[0], a.v[i]) == 0) return SetLong(out, static_cast<int32_t>(i));
      return SetLong(out, 0);
    }
    case kInrange:
      // Both ends are included: INRANGE(5, 1, 5) gives 1.
      return SetLong(out, CompareValues(a.v[0], a.v[1]) >= 0 && CompareValues(a.v[0], a.v[2]) <= 0);
    case kInstring: {
      std::string search(text(0));
      std::string_view in = text(1);
      // The third and fourth arguments default to 1 when left out.
      return SetLong(out, strings::InString(search, in, a.has(2) ? lng(2) : 1, a.has(3) ? lng(3) : 1));
    }
    case kLeft: return SetText(out, node, strings::Left(text(0), a.has(1) ? Length(lng(1)) : -1));
    case kRight: return SetText(out, node, strings::Right(text(0), a.has(1) ? Length(lng(1)) : -1));
    // Counts the bytes of the text form, so LEN(12345) gives 5.
    case kLen: return SetLong(out, static_cast<int32_t>(text(0).size()));
    case kUpper: return SetText(out, node, strings::Upper(text(0)));
    case kLower: return SetText(out, node, strings::Lower(text(0)));
    case kMatch: {
      std::string value(text(0));
      std::string_view pattern = text(1);
      int32_t mode = a.has(2) ? lng(2) : 0;
      // Mode 0 is a case-sensitive wildcard match, 1 a wildcard match ignoring case, 2 an exact
      // compare, and 3 a compare of the upper-cased texts. Any other mode gives 0.
      switch (mode) {
        case 0: return SetLong(out, WildcardMatch(value, pattern, false));
        case 1: return SetLong(out, WildcardMatch(value, pattern, true));
        case 2: return SetLong(out, strings::Compare(value, pattern) == 0);
        case 3: return SetLong(out, strings::Compare(strings::Upper(value), strings::Upper(pattern)) == 0);
        default: return SetLong(out, 0);
      }
    }
    case kMemory: {
      HeapStatistics stats = GetHeapStatistics();
      // MEMORY(1) counts arenas at 128 KiB each plus large and retained large bytes; any other
      // call counts allocated bytes plus large bytes. The total goes through RealToLong.
      double bytes = (a.has(0) && lng(0) == 1)
                         ? static_cast<double>(stats.arenas) * 128 * 1024 + static_cast<double>(stats.large_bytes) +
                               static_cast<double>(stats.retained_large_bytes)
                         : static_cast<double>(stats.allocated_bytes + stats.large_bytes);
      return SetLong(out, RealToLong(bytes));
    }
    case kNull: return SetLong(out, 0);
    case kNumeric: return SetLong(out, strings::Numeric(text(0)) ? 1 : 0);
    case kRandom: {
      // With one argument the range is 1 to n; with two it is low to high, both included, and
      // swapped when they are given in reverse. RANDOM(10, 3) draws from 3 to 10.
      int32_t low = a.has(1) ? lng(0) : 1;
      int32_t high = a.has(1) ? lng(1) : lng(0);
      if (low > high) std::swap(low, high);
      std::uniform_int_distribution<int64_t> pick(low, high);
      return SetLong(out, static_cast<int32_t>(pick(RandomEngine())));
    }
    case kVal: {
      std::string_view s = text(0);
      // Gives the code of the first byte, or 0 for empty text: VAL('A') gives 65.
      return SetLong(out, s.empty() ? 0 : static_cast<unsigned char>(s[0]));
    }
    default:
      // Reached only by a built-in number that has no case above.
      FatalError(kErrorNoReturnValue);
  }
}

void EvalProcedure(Node& node, Val& out) {
  StringStack& stack = TheStringStack();
  // Arguments are pushed first to last, within the stack's depth.
  std::vector<std::string> texts;
  // Every argument is evaluated and copied into an owned string before any is pushed, so a
  // procedure called inside an argument uses the stack and restores it without mixing with these
  // pushes.
  texts.reserve(node.args.size());
  for (auto& arg : node.args) {
    Val v;
    EvalNode(*arg, v);
    std::string buffer;
    texts.emplace_back(ToText(v, buffer));
  }
  int before = stack.Count();
  for (const auto& t : texts) stack.PushCopy(t.data(), static_cast<int32_t>(t.size()));
  // Counting with Count() rather than texts.size() gives the procedure the number of entries
  // really pushed.
  int pushed = stack.Count() - before;
  (*node.entry->procedure)(stack, pushed);
  std::string result;
  // The result is whatever is on top afterwards. Every entry above the starting count is then
  // discarded, so the stack is left as it was found; if nothing is above it, the result is empty
  // text.
  if (stack.Count() > before) {
    int32_t length = 0;
    const char* p = stack.TopText(&length);
    result.assign(p, length);
    while (stack.Count() > before) stack.Discard();
  }
  SetText(out, node, std::move(result));
}

// Constants hand out views of node.text, which stay valid for as long as the tree lives.
void EvalNode(Node& node, Val& out) {
  switch (node.kind) {
    case NodeKind::kConstant:
      out.type = node.type;
      if (node.type == ResultType::kLong || node.type == ResultType::kTruth) out.l = node.long_value;
      else if (node.type == ResultType::kReal) out.r = node.real_value;
      else out.s = node.text;
      return;
    case NodeKind::kVariable: return ReadVariable(node, out);
    case NodeKind::kUnary: return EvalUnary(node, out);
    case NodeKind::kBinary: return EvalBinary(node, out);
    case NodeKind::kCall: return EvalCall(node, out);
    case NodeKind::kProcedure: return EvalProcedure(node, out);
  }
}

// ---- Parser ----------------------------------------------------------------

class Parser {
 public:
  // Reads the first token straight away, so token_ always holds the current token that has not yet
  // been consumed.
  explicit Parser(std::string_view text) : scanner_(text) { Advance(); }

  // Text left over after a whole expression, as in '1 2', fails at the leftover token.
  std::unique_ptr<Node> ParseAll() {
    auto node = Expression();
    if (!node || failed_) return nullptr;
    if (token_.kind != TokenKind::kEnd) return Fail();
    return node;
  }

  bool unbound() const { return unbound_; }
  // Where the text stopped making sense: the token at which parsing failed.
  size_t error_offset() const { return failed_ ? fail_offset_ : token_.start; }
  const std::string& unbound_name() const { return unbound_name_; }

 private:
  // Reserved words are recognized in any case, so 'and' and 'And' both become AND.
  void Advance() {
    token_ = scanner_.Next();
    // Reserved words scan as names; turn them into their operators here.
    if (token_.kind == TokenKind::kName) {
      std::string upper = token_.text;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper == "AND") SetOperator(kOpAnd);
      else if (upper == "OR") SetOperator(kOpOr);
      else if (upper == "XOR") SetOperator(kOpXor);
      else if (upper == "NOT") SetOperator(kOpNot);
    }
  }
  void SetOperator(Op op) {
    token_.kind = TokenKind::kOperator;
    token_.op = op;
  }
  bool IsOp(Op op) const { return token_.kind == TokenKind::kOperator && token_.op == op; }

  // Only the first failure records its offset, so the Fail calls made while unwinding keep
  // pointing at the token where parsing went wrong. In '1 + )' the ')' at offset 4 is reported.
  std::unique_ptr<Node> Fail() {
    if (!failed_) fail_offset_ = token_.start;
    failed_ = true;
    return nullptr;
  }
  // Refuses a node whose subtree is deeper than kMaxTreeDepth and turns it into a parse failure.
  std::unique_ptr<Node> Checked(std::unique_ptr<Node> node) {
    if (node && node->depth > kMaxTreeDepth) return Fail();
    return node;
  }

  // '&' gives text, arithmetic gives real, and comparisons and AND/OR/XOR give truth. depth is one
  // more than the deeper operand.
  static std::unique_ptr<Node> MakeBinary(Op op, std::unique_ptr<Node> left, std::unique_ptr<Node> right) {
    auto node = std::make_unique<Node>();
    node->kind = NodeKind::kBinary;
    node->op = op;
    switch (op) {
      case kOpConcat: node->type = ResultType::kString; break;
      case kOpAdd:
      case kOpSubtract:
      case kOpMultiply:
      case kOpDivide:
      case kOpModulo:
      case kOpPower: node->type = ResultType::kReal; break;
      default: node->type = ResultType::kTruth;
    }
    node->depth = std::max(left->depth, right->depth) + 1;
    node->args.push_back(std::move(left));
    node->args.push_back(std::move(right));
    return node;
  }

  static std::unique_ptr<Node> MakeUnary(Op op, std::unique_ptr<Node> operand) {
    auto node = std::make_unique<Node>();
    node->kind = NodeKind::kUnary;
    node->op = op;
    node->type = op == kOpNot ? ResultType::kTruth : ResultType::kReal;
    node->depth = operand->depth + 1;
    node->args.push_back(std::move(operand));
    return node;
  }

  // expression : and-term { (OR | XOR) and-term }
  std::unique_ptr<Node> Expression() {
    // depth_ counts nested Expression calls, which are made for each pair of parentheses and for
    // each function argument.
    if (++depth_ > kMaxDepth) return Fail();
    auto left = AndTerm();
    // Every level loops, so operators of equal rank group to the left: a OR b XOR c is (a OR b)
    // XOR c.
    while (left && (IsOp(kOpOr) || IsOp(kOpXor))) {
      Op op = token_.op;
      Advance();
      auto right = AndTerm();
      if (!right) return Fail();
      left = Checked(MakeBinary(op, std::move(left), std::move(right)));
    }
    --depth_;
    return left;
  }

  std::unique_ptr<Node> AndTerm() {
    auto left = NotTerm();
    while (left && IsOp(kOpAnd)) {
      Advance();
      auto right = NotTerm();
      if (!right) return Fail();
      left = Checked(MakeBinary(kOpAnd, std::move(left), std::move(right)));
    }
    return left;
  }

  // Repeated NOTs cancel in pairs, so NOT NOT a gives a plain a. NOT applies to a whole
  // comparison: NOT a = b is NOT (a = b).
  std::unique_ptr<Node> NotTerm() {
    bool negate = false;
    while (IsOp(kOpNot)) {
      negate = !negate;
      Advance();
    }
    auto node = Comparison();
    if (node && negate) node = Checked(MakeUnary(kOpNot, std::move(node)));
    return node;
  }

  static bool IsRelational(Op op) { return op >= kOpEqual && op <= kOpGreaterEqual; }

  // Comparisons chain to the left: a < b < c compares the truth of a < b with c.
  std::unique_ptr<Node> Comparison() {
    auto left = Concatenation();
    while (left && token_.kind == TokenKind::kOperator && IsRelational(token_.op)) {
      Op op = token_.op;
      Advance();
      auto right = Concatenation();
      if (!right) return Fail();
      left = Checked(MakeBinary(op, std::move(left), std::move(right)));
    }
    return left;
  }

  std::unique_ptr<Node> Concatenation() {
    auto left = Sum();
    while (left && IsOp(kOpConcat)) {
      Advance();
      auto right = Sum();
      if (!right) return Fail();
      left = Checked(MakeBinary(kOpConcat, std::move(left), std::move(right)));
    }
    return left;
  }

  std::unique_ptr<Node> Sum() {
    auto left = Product();
    while (left && (IsOp(kOpAdd) || IsOp(kOpSubtract))) {
      Op op = token_.op;
      Advance();
      auto right = Product();
      if (!right) return Fail();
      left = Checked(MakeBinary(op, std::move(left), std::move(right)));
    }
    return left;
  }

  std::unique_ptr<Node> Product() {
    auto left = Power();
    while (left && (IsOp(kOpMultiply) || IsOp(kOpDivide) || IsOp(kOpModulo))) {
      Op op = token_.op;
      Advance();
      auto right = Power();
      if (!right) return Fail();
      left = Checked(MakeBinary(op, std::move(left), std::move(right)));
    }
    return left;
  }

  // '^' groups to the left like the other operators: 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2, which is 64.
  std::unique_ptr<Node> Power() {
    auto left = Signed();
    while (left && IsOp(kOpPower)) {
      Advance();
      auto right = Signed();
      if (!right) return Fail();
      left = Checked(MakeBinary(kOpPower, std::move(left), std::move(right)));
    }
    return left;
  }

  // Signs bind tighter than '^', so -2 ^ 2 is (-2) ^ 2, which is 4. Each '-' flips the sign and
  // each '+' is dropped, so - - 3 gives 3 with no node added.
  std::unique_ptr<Node> Signed() {
    bool negate = false;
    while (IsOp(kOpAdd) || IsOp(kOpSubtract)) {
      if (token_.op == kOpSubtract) negate = !negate;
      Advance();
    }
    auto node = Primary();
    if (node && negate) node = Checked(MakeUnary(kOpNegate, std::move(node)));
    return node;
  }

  std::unique_ptr<Node> Primary() {
    auto node = std::make_unique<Node>();
    switch (token_.kind) {
      case TokenKind::kLong:
        node->type = ResultType::kLong;
        node->long_value = token_.long_value;
        node->text = token_.text;
        Advance();
        return node;
      case TokenKind::kReal:
        node->type = ResultType::kReal;
        node->real_value = token_.real_value;
        node->text = token_.text;
        Advance();
        return node;
      case TokenKind::kString:
        node->type = ResultType::kString;
        node->text = token_.text;
        Advance();
        return node;
      case TokenKind::kPicture:
        node->type = ResultType::kPicture;
        node->text = token_.text;
        Advance();
        return node;
      case TokenKind::kOpen: {
        Advance();
        auto inner = Expression();
        // A parenthesized expression returns its inner node and adds no node of its own; Writer
        // puts parentheses back only where precedence needs them.
        if (!inner || token_.kind != TokenKind::kClose) return Fail();
        Advance();
        return inner;
      }
      case TokenKind::kName:
        return Name();
      default:
        return Fail();
    }
  }

  // The name is looked up, ignoring case, in the current table at compile time. The node keeps a
  // shared pointer to the entry it found, so later rebinding does not change what this tree reads.
  std::unique_ptr<Node> Name() {
    std::string name = token_.text;
    Table& table = CurrentTable();
    auto it = table.find(name);
    if (it == table.end()) {
      // A name ending in a quote only counts with it when bound that way.
      unbound_ = true;
      unbound_name_ = name;
      return Fail();
    }
    auto node = std::make_unique<Node>();
    node->entry = it->second;
    node->type = it->second->type;
    Advance();
    switch (node->entry->kind) {
      case EntryKind::kVariable:
        node->kind = NodeKind::kVariable;
        return node;
      case EntryKind::kBuiltin:
      case EntryKind::kProcedure: {
        node->kind = node->entry->kind == EntryKind::kBuiltin ? NodeKind::kCall : NodeKind::kProcedure;
        // Procedures have no Builtin row, so these defaults apply to them.
        int min_args = 0, max_args = kMaxArguments;
        if (node->entry->builtin) {
          min_args = node->entry->builtin->min_args;
          max_args = node->entry->builtin->max_args;
        }
        if (token_.kind == TokenKind::kOpen) {
          Advance();
          if (token_.kind == TokenKind::kClose) {
            Advance();
          } else {
            while (true) {
              auto arg = Expression();
              if (!arg) return Fail();
              // A call is one level deeper than its deepest argument; the result is checked
              // against kMaxTreeDepth below.
              node->depth = std::max(node->depth, arg->depth + 1);
              node->args.push_back(std::move(arg));
              if (IsOp(kOpComma)) {
                Advance();
                continue;
              }
              if (token_.kind != TokenKind::kClose) return Fail();
              Advance();
              break;
            }
          }
        } else {
          // A function is called only with "(" arguments ")": a bare TODAY or
          // CLOCK is as invalid as a bare ABS.
          return Fail();
        }
        if (node->depth > kMaxTreeDepth) return Fail();
        int count = static_cast<int>(node->args.size());
        if (count < min_args || count > max_args) return Fail();
        return node;
      }
      default:
        return Fail();
    }
  }

  Scanner scanner_;
  Token token_;
  bool failed_ = false;
  size_t fail_offset_ = 0;
  bool unbound_ = false;
  std::string unbound_name_;
  int depth_ = 0;
};

// ---- Writing ---------------------------------------------------------------

int Precedence(const Node& node) {
  // Matches the parser's levels, lowest first: OR/XOR 1, AND 2, NOT 3, comparisons 4, '&' 5, '+ -'
  // 6, '* / %' 7, '^' 8, negation 9, and leaves and calls 10.
  if (node.kind == NodeKind::kUnary) return node.op == kOpNot ? 3 : 9;
  if (node.kind != NodeKind::kBinary) return 10;
  switch (node.op) {
    case kOpOr:
    case kOpXor: return 1;
    case kOpAnd: return 2;
    case kOpConcat: return 5;
    case kOpAdd:
    case kOpSubtract: return 6;
    case kOpMultiply:
    case kOpDivide:
    case kOpModulo: return 7;
    case kOpPower: return 8;
    default: return 4;  // comparisons
  }
}

// Not-equal is always written '<>', whichever spelling was scanned.
const char* OperatorText(Op op) {
  switch (op) {
    case kOpAdd: return " + ";
    case kOpSubtract: return " - ";
    case kOpMultiply: return " * ";
    case kOpDivide: return " / ";
    case kOpModulo: return " % ";
    case kOpPower: return " ^ ";
    case kOpConcat: return " & ";
    case kOpEqual: return " = ";
    case kOpNotEqual: return " <> ";
    case kOpLess: return " < ";
    case kOpGreater: return " > ";
    case kOpLessEqual: return " <= ";
    case kOpGreaterEqual: return " >= ";
    case kOpAnd: return " AND ";
    case kOpOr: return " OR ";
    case kOpXor: return " XOR ";
    default: return " ? ";
  }
}

// Doubles every quote inside and wraps the result in quotes: it's becomes 'it''s'.
std::string QuoteString(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "''";
    else out += c;
  }
  out += "'";
  return out;
}

// Writes a tree back as expression text or, when sql_ is set, as an SQL condition. Write returns
// false for any node that has no SQL form.
class Writer {
 public:
  explicit Writer(bool sql) : sql_(sql) {}

  bool Write(const Node& node, std::string& out) {
    switch (node.kind) {
      case NodeKind::kConstant:
        // Numbers print the text they were scanned from, so 1.50 stays 1.50; pictures print their
        // text without quotes.
        if (node.type == ResultType::kString) out += QuoteString(node.text);
        else out += node.text;
        return true;
      case NodeKind::kVariable:
        out += node.entry->name;
        return true;
      case NodeKind::kCall:
      case NodeKind::kProcedure:
        out += node.entry->name;
        out += "(";
        for (size_t i = 0; i < node.args.size(); ++i) {
          if (i) out += ", ";
          if (!Write(*node.args[i], out)) return false;
        }
        out += ")";
        return true;
      case NodeKind::kUnary: {
        if (node.op == kOpNot) out += sql_ ? "NOT " : "~";
        else out += "-";
        return Operand(*node.args[0], Precedence(node), false, out);
      }
      case NodeKind::kBinary: {
        if (sql_) {
          // XOR, '^', '%' and '&' have no SQL form here, so the whole SQL write fails.
          if (node.op == kOpXor || node.op == kOpPower || node.op == kOpModulo || node.op == kOpConcat)
            return false;
          if (WriteSqlPattern(node, out)) return true;
        }
        int p = Precedence(node);
        if (!Operand(*node.args[0], p, false, out)) return false;
        out += OperatorText(node.op);
        return Operand(*node.args[1], p, true, out);
      }
    }
    return false;
  }

 private:
  // Parentheses are added when the child binds more loosely, or equally on the right side, because
  // operators group to the left: a - (b - c) keeps its parentheses, while (a - b) - c is written a
  // - b - c.
  bool Operand(const Node& child, int parent_precedence, bool right, std::string& out) {
    int p = Precedence(child);
    bool parens = p < parent_precedence || (right && p == parent_precedence);
    if (parens) out += "(";
    if (!Write(child, out)) return false;
    if (parens) out += ")";
    return true;
  }

  static bool IsBuiltin(const Node& node, Fn fn) {
    return node.kind == NodeKind::kCall && node.entry->builtin && node.entry->builtin->number == fn;
  }
  static bool IsStringConstant(const Node& node) {
    return node.kind == NodeKind::kConstant && node.type == ResultType::kString;
  }
  static bool IsLongConstant(const Node& node, int32_t* value) {
    if (node.kind != NodeKind::kConstant || node.type != ResultType::kLong) return false;
    *value = node.long_value;
    return true;
  }

  // SQL forms of three common tests:
  //   SUB(field, 1, n) = 'constant of n characters'  ->  field LIKE 'constant%'
  //   INSTRING('constant', field, ...) [<> 0 | > 0]   ->  field LIKE '%constant%'
  //   NULL(field) = 1 / 0                              ->  field IS [NOT] NULL
  bool WriteSqlPattern(const Node& node, std::string& out) {
    // Each pattern is matched on the exact tree shape. Example: SUB(Name, 1, 3) = 'Smi' becomes
    // Name LIKE 'Smi%', while any shape that does not match falls back to the ordinary writing.
    const Node& left = *node.args[0];
    const Node& right = *node.args[1];
    int32_t n = 0;
    if (node.op == kOpEqual && IsBuiltin(left, kSub) && IsStringConstant(right)) {
      int32_t start = 0;
      const Node& field = *left.args[0];
      if (field.kind == NodeKind::kVariable && IsLongConstant(*left.args[1], &start) && start == 1) {
        int32_t length = 1;
        // Without a length argument SUB takes one character, so the constant must be one character
        // long.
        if (left.args.size() < 3 || IsLongConstant(*left.args[2], &length)) {
          if (length == static_cast<int32_t>(right.text.size())) {
            out += field.entry->name + " LIKE " + QuoteString(std::string(right.text) + "%");
            return true;
          }
        }
      }
    }
    // The third and fourth INSTRING arguments are not looked at when the LIKE form is written.
    if ((node.op == kOpNotEqual || node.op == kOpGreater) && IsBuiltin(left, kInstring) &&
        IsLongConstant(right, &n) && n == 0 && IsStringConstant(*left.args[0]) &&
        left.args[1]->kind == NodeKind::kVariable) {
      out += left.args[1]->entry->name + " LIKE " + QuoteString("%" + left.args[0]->text + "%");
      return true;
    }
    if ((node.op == kOpEqual || node.op == kOpNotEqual) && IsBuiltin(left, kNull) &&
        left.args[0]->kind == NodeKind::kVariable && IsLongConstant(right, &n) && (n == 0 || n == 1)) {
      // '= 1' and '<> 0' give IS NULL, while '= 0' and '<> 1' give IS NOT NULL; this text ends
      // with a blank.
      bool is_null = (n == 1) == (node.op == kOpEqual);
      out += left.args[0]->entry->name + " IS " + (is_null ? "" : "NOT ") + "NULL ";
      return true;
    }
    return false;
  }

  bool sql_;
};

}  // namespace

// ---- Public interface ------------------------------------------------------

Expression::Expression(Node* root) : root_(root) {}
// The Expression owns the root that Compile released to it, and deleting the root frees the whole
// tree.
Expression::~Expression() { delete root_; }

ResultType Expression::type() const { return root_->type; }

// Each Evaluate call walks the tree afresh and reads the bound variables' current bytes.
int32_t Expression::EvaluateLong() {
  Val v;
  EvalNode(*root_, v);
  return ToLong(v);
}

double Expression::EvaluateReal() {
  Val v;
  EvalNode(*root_, v);
  return ToReal(v);
}

bool Expression::EvaluateTruth() {
  Val v;
  EvalNode(*root_, v);
  return ToTruth(v);
}

std::string Expression::EvaluateText() {
  Val v;
  EvalNode(*root_, v);
  std::string buffer;
  // The text is copied because the view points into node buffers that the next evaluation
  // overwrites.
  return std::string(ToText(v, buffer));
}

std::string Expression::Write() const {
  std::string out;
  Writer(false).Write(*root_, out);
  return out;
}

std::string Expression::WriteSql() const {
  std::string out;
  // An empty string means the expression has no SQL form; Write does not check for failure.
  if (!Writer(true).Write(*root_, out)) return {};
  return out;
}

namespace {
// Each thread sees the offset left by its own last Compile.
thread_local size_t t_error_offset = 0;
}  // namespace

size_t CompileErrorOffset() {
  return t_error_offset;
}

// On failure, sets error 801 with the unbound name appended, or error 800, and returns null; on
// success it clears the error.
std::unique_ptr<Expression> Compile(std::string_view text) {
  Parser parser(text);
  std::unique_ptr<Node> root = parser.ParseAll();
  // The offset is 0 on success and never points past the end of the text.
  t_error_offset = root ? 0 : std::min(parser.error_offset(), text.size());
  if (!root) {
    if (parser.unbound()) {
      SetError(kErrorNoBind);
      AppendErrorText(" (" + parser.unbound_name() + ")");
    } else {
      SetError(kErrorInvalidExpression);
    }
    return nullptr;
  }
  ClearError();
  return std::unique_ptr<Expression>(new Expression(root.release()));
}

// One entry is always pushed: the text result, or empty text when the expression does not compile.
bool Evaluate(std::string_view text, StringStack& stack) {
  std::string value;
  if (!EvaluateToText(text, &value)) {
    stack.PushCopy("", 0);
    return false;
  }
  stack.PushCopy(value.data(), static_cast<int32_t>(value.size()));
  return true;
}

// Compiles and evaluates once. On failure *out is emptied and the error from Compile remains set.
bool EvaluateToText(std::string_view text, std::string* out) {
  auto expression = Compile(text);
  if (!expression) {
    out->clear();
    return false;
  }
  *out = expression->EvaluateText();
  return true;
}

// A null address is refused. The result type comes from the field type, and the name is trimmed
// and checked by AddBinding.
bool Bind(std::string_view name, const void* address, TypeCode type, uint32_t size, int places) {
  if (!address) return false;
  auto entry = std::make_shared<Entry>();
  entry->kind = EntryKind::kVariable;
  entry->address = address;
  entry->field_type = type;
  entry->size = size;
  entry->places = places;
  entry->type = TypeOfField(type);
  return AddBinding(name, std::move(entry));
}

// An empty procedure is refused. The callable is held through a shared pointer, so any tree that
// took this entry keeps it alive after rebinding.
bool BindProcedure(std::string_view name, Procedure procedure) {
  if (!procedure) return false;
  auto entry = std::make_shared<Entry>();
  entry->kind = EntryKind::kProcedure;
  entry->type = ResultType::kString;
  entry->procedure = std::make_shared<Procedure>(std::move(procedure));
  return AddBinding(name, std::move(entry));
}

// Drops the current table; the next lookup builds a new one holding only the built-ins and
// reserved words. Trees compiled earlier keep their entries.
void ResetBindings() { Bindings().current.reset(); }

// Saves the current table with flag and starts an empty one, so names bound before are not seen
// until PopScope restores them.
void PushScope(bool flag) {
  auto& state = Bindings();
  state.scopes.push_back(Scope{std::move(state.current), flag});
  state.current.reset();
}

// Restores the innermost saved table and discards the current one; the restored table may be null,
// which CurrentTable rebuilds.
void PopScope() {
  auto& state = Bindings();
  if (state.scopes.empty()) FatalError(kErrorMismatchedScope, "Mismatched POPSCOPE");
  state.current = std::move(state.scopes.back().table);
  state.scopes.pop_back();
}

// Counts the tables saved by PushScope that have not yet been popped.
int ScopeDepth() { return static_cast<int>(Bindings().scopes.size()); }

}  // namespace sums::eval
