// The calculator engine. See calculator_engine.h.
#include "app/calculator_engine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/decimal.h"
#include "runtime/error.h"
#include "runtime/value.h"

namespace sums::app {

namespace {

constexpr int kArithmeticOverflow = 404;

std::string_view ClipText(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

Decimal Dec(std::string_view text) {
  return Decimal::FromText(text);
}

// Text of a decimal computation; an overflow posts "Arithmetic Overflow" so
// that the keys that check the error state show "E".
std::string DecText(const Decimal& value, bool overflow) {
  if (overflow) SetError(kArithmeticOverflow);
  return value.ToString();
}

// Position (from 1) of the operator in `text`, searching for "*", then "/",
// then "+", then "_"; 0 when there is none. `*op` gets the character.
int FindOperator(std::string_view text, char* op) {
  // A '-' is never searched for, so a negative operand's sign is not taken for the operator; in
  // "12 _ 3" the '_' sits at index 3 and 4 is returned.
  for (char c : {'*', '/', '+', '_'}) {
    std::size_t at = text.find(c);
    if (at != std::string_view::npos) {
      *op = c;
      return static_cast<int>(at) + 1;
    }
  }
  *op = 0;
  return 0;
}

// Characters 1 to position-1 and position+1 to the end.
std::string_view LeftOf(std::string_view text, int position) {
  // With "12 _ 3" and position 4 the left part is "12 " and the right part " 3".
  return text.substr(0, position - 1);
}
std::string_view RightOf(std::string_view text, int position) {
  // An operator in the last place, as in "12 _", leaves an empty right part.
  return static_cast<std::size_t>(position) < text.size() ? text.substr(position) : std::string_view{};
}

struct KeyWord {
  const char* word;
  std::string_view code;
};

const KeyWord kKeyWords[] = {
    {"M", kKeyMemoryRecall},
    {"+M", kKeyMemoryAdd},
    {"CM", kKeyMemoryClear},
    {"C", kKeyClear},
    {"Pct", kKeyPercent},
    {"Sqr", kKeySquareRoot},
    {"x^2", kKeySquare},
    {"1/x", kKeyReciprocal},
    {"/", kKeyDivide},
    {"*", kKeyMultiply},
    {"-", kKeySubtract},
    {"+", kKeyAdd},
    {"=", kKeyEquals},
    {"0", "0"},
    {"1", "1"},
    {"2", "2"},
    {"3", "3"},
    {"4", "4"},
    {"5", "5"},
    {"6", "6"},
    {"7", "7"},
    {"8", "8"},
    {"9", "9"},
    {".", "."},
    {"zero", "0"},
    {"one", "1"},
    {"two", "2"},
    {"three", "3"},
    {"four", "4"},
    {"five", "5"},
    {"six", "6"},
    {"seven", "7"},
    {"eight", "8"},
    {"nine", "9"},
    {"dot", "."},
};

}  // namespace

bool KeyCodeForWord(std::string_view word, std::string_view* code) {
  for (const auto& k : kKeyWords) {
    if (word == k.word) {
      *code = k.code;
      return true;
    }
  }
  return false;
}

double CalculatorTextToReal(std::string_view text) {
  text = ClipText(text);
  return TextToReal(text.data(), static_cast<int32_t>(text.size()));
}

bool CalculatorIsNumeric(std::string_view text) {
  // Leading white space, an optional sign, digits with an optional fraction
  // (at least one digit), an optional exponent; nothing may follow.
  text = ClipText(text);
  std::size_t i = 0, n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // A lone sign or point, such as the "-" shown while a negative entry begins, has no digit and is
  // not numeric.
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < n && text[j] >= '0' && text[j] <= '9') ++j, ++exp_digits;
    if (exp_digits) i = j;
  }
  return i == n;
}

std::string CalculatorRealToText(double value) {
  if (std::isnan(value)) return "(NaN)";
  if (std::isinf(value)) return value > 0 ? "(+Infinity)" : "(-Infinity)";
  if (value == 0) return "0";
  // 14 significant digits, correctly rounded by the C library.
  char sci[40];
  std::snprintf(sci, sizeof sci, "%.13e", value);
  // sci: [-]d.ddddddddddddde[+-]XX
  const char* p = sci;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[14];
  int count = 0;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits[count++] = *p;
  int exponent = std::atoi(p + 1);
  while (count > 1 && digits[count - 1] == '0') --count;
  std::string out;
  if (negative) out += '-';
  if (exponent >= 15) {
    // Exponent form, made to fit the 15-character display whole (cutting it
    // there would drop the exponent and show a far smaller number), and
    // always with a point so that it also reads back as a decimal.
    int precision = 13;
    char text[40];
    // "%.*e" writes "e+NN", which becomes "ENN": the result is 1 shorter.
    int n = std::snprintf(text, sizeof text, "%.*e", precision, value);
    // Each pass drops as many mantissa digits as n exceeds 16: 1.5e20 first prints as
    // "1.5000000000000e+20" (19 characters), precision becomes 10, and "1.5000000000e+20" (16)
    // fits.
    while (n > 16 && precision > 1) {
      precision = n - 16 < precision ? precision - (n - 16) : 1;
      n = std::snprintf(text, sizeof text, "%.*e", precision, value);
    }
    std::string_view t(text);
    std::size_t e = t.find('e');
    std::string_view mantissa = t.substr(0, e);
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.remove_suffix(1);
    // After the zeros go, 1e20 leaves "1.", so one character is put back to give "1.0"; 1.5e20
    // leaves "1.5" as it is.
    if (mantissa.back() == '.') mantissa = t.substr(0, mantissa.size() + 1);  // keep one digit: "1.0"
    // atoi drops the plus sign and leading zeros, so "+20" becomes "20"; a negative sign stays in
    // the mantissa.
    std::string exponent_digits = std::to_string(std::atoi(text + e + 1));
    return std::string(mantissa) + 'E' + exponent_digits;
  }
  // 0.025 gives digits "25" and exponent -2: "0.", one zero, then "25" make "0.025".
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, count);
    return out;
  }
  // exponent + 1 integer digits.
  for (int i = 0; i <= exponent; ++i) out += i < count ? digits[i] : '0';
  if (count > exponent + 1) {
    out += '.';
    out.append(digits + exponent + 1, count - exponent - 1);
  }
  return out;
}

CalculatorEngine::CalculatorEngine() {
  display_.Assign("0");
}

// Text made only of blanks keeps "0"; longer text is cut to the display's 15 characters.
void CalculatorEngine::SetStartValue(std::string_view text) {
  if (!ClipText(text).empty()) display_.Assign(text);
}

bool CalculatorEngine::LastKeyIsOperator() const {
  return last_key_.Is(kKeyAdd) || last_key_.Is(kKeySubtract) || last_key_.Is(kKeyDivide) ||
         last_key_.Is(kKeyMultiply);
}

// The clipped code picks one branch, and every code then ends up in last_key_, where the minus key
// and EntryStep read it as the previous key.
void CalculatorEngine::PressKey(std::string_view code, std::string_view caption) {
  std::string_view key = ClipText(code);
  if (key == kKeyMemoryRecall) {
    display_.Assign(memory_.IsBlank() ? std::string_view("0") : memory_.Clip());
  } else if (key == kKeyMemoryAdd) {
    memory_.Assign(Add(Dec(display_.Full()), Dec(memory_.Full())).ToString());
    if (!memory_.IsBlank()) memory_flag_.Assign("M");
  } else if (key == kKeyMemoryClear) {
    memory_.Assign({});
    memory_flag_.Assign({});
  } else if (key == kKeyClear) {
    // Clear resets only the display and the begun-operand marker; the expression and memory stay.
    display_.Assign("0");
    previous_.Assign({});
  } else if (key == kKeyPercent) {
    PercentStep();
  } else if (key == kKeySquareRoot) {
    SquareRootStep();
  } else if (key == kKeySquare) {
    ClearError();
    Decimal d = Dec(display_.Full());
    bool overflow = false;
    Decimal square = Multiply(d, d, &overflow);
    result_.Assign(DecText(square, overflow));
    if (ErrorCode() != 0) display_.Assign("E");
    DisplayStep();
  } else if (key == kKeyReciprocal) {
    Decimal d = Dec(display_.Full());
    if (d.IsZero()) {
      display_.Assign("E");
    } else {
      ClearError();
      bool overflow = false;
      Decimal r = Divide(Decimal::FromLong(1), d, &overflow);
      result_.Assign(DecText(r, overflow));
      if (ErrorCode() != 0)
        display_.Assign("E");
      else
        DisplayStep();
    }
  } else if (key == kKeyDivide) {
    // The divide key's code is a Symbol byte that FindOperator does not search for, so '/' goes
    // into the expression instead.
    OperatorStep(" /");
  } else if (key == kKeyMultiply || key == kKeyAdd) {
    // The caption, not the code, becomes the operator text, so it must be a character FindOperator
    // searches for.
    std::string_view shown = ClipText(caption.empty() ? code : caption);
    std::string op = " ";
    op += shown;
    OperatorStep(op);
  } else if (key == kKeySubtract) {
    // A minus on a fresh "0" or straight after an operator starts a negative number; otherwise it
    // subtracts, recorded as '_' so that '-' stays free to mark signs.
    if (display_.Is("0") || LastKeyIsOperator()) {
      // A negative entry begins. When it is the right operand of a pending
      // operation, it counts as begun, so that an operator typed after it
      // still applies the pending operation first.
      if (LastKeyIsOperator() && !expression_.IsBlank() && previous_.IsBlank())
        previous_.Assign(display_.Full());
      display_.Assign("-");
    } else {
      OperatorStep(" _");
    }
  } else if (key == kKeyEquals) {
    // "=" completes the expression with the shown value, so "12 +" and "3" give "12 + 3"; with
    // nothing pending it becomes " 3", where no operator is found.
    std::string e(expression_.Clip());
    e += ' ';
    e += display_.Clip();
    expression_.Assign(e);
    char op = EvaluationStep();
    DisplayStep();
    ZeroFixUpStep(op);
    expression_.Assign({});
    previous_.Assign({});
  } else if ((key >= "0" && key <= "9") || key == ".") {
    EntryStep(key);
  }
  last_key_.Assign(key);
}

void CalculatorEngine::OperatorStep(std::string_view op) {
  // A non-blank previous_ means a right operand has begun, so the pending operation is evaluated
  // first: "2", "+", "3", "*" computes 5 and leaves "5 *".
  if (!previous_.IsBlank()) {
    std::string e(expression_.Clip());
    e += ' ';
    e += display_.Clip();
    expression_.Assign(e);
    char found = EvaluationStep();
    DisplayStep();
    ZeroFixUpStep(found);
    expression_.Assign({});
    previous_.Assign(display_.Full());
  }
  std::string e(display_.Clip());
  e += op;
  expression_.Assign(e);
}

void CalculatorEngine::EntryStep(std::string_view key) {
  // The first digit after an operator, "=" or a memory key saves the display into previous_ and
  // starts an empty entry; after a lone "-" the negative entry keeps its sign.
  if (!display_.Is("-") && (LastKeyIsOperator() || last_key_.Is(kKeyEquals) || last_key_.Is(kKeyMemoryAdd) ||
                            last_key_.Is(kKeyMemoryClear) || last_key_.Is(kKeyMemoryRecall))) {
    previous_.Assign(display_.Full());
    display_.Assign({});
  }
  // A shown "0" or "E" is replaced by a digit, but a point is appended to it, so "." after "0"
  // gives "0.".
  if ((display_.Is("0") || display_.Is("E")) && key != ".") display_.Assign({});
  std::string d(display_.Clip());
  d += key;
  display_.Assign(d);
}

char CalculatorEngine::EvaluationStep() {
  std::string_view e = expression_.Full();
  char op = 0;
  int p = FindOperator(e, &op);
  if (p == 0) {
    // Nothing pending: the shown value is the result.
    result_.Assign(display_.Clip());
    return 0;
  }
  // For "12 _ 3" the parts read as 12 and 3, and '_' falls to the default case, giving 9.
  Decimal left = Dec(LeftOf(e, p));
  Decimal right = Dec(RightOf(e, p));
  bool overflow = false;
  Decimal r;
  switch (op) {
    case '*':
      r = Multiply(left, right, &overflow);
      break;
    case '/':
      r = Divide(left, right, &overflow);
      break;
    case '+':
      r = Add(left, right, &overflow);
      break;
    default:
      r = Subtract(left, right, &overflow);
      break;
  }
  result_.Assign(DecText(r, overflow));
  return op;
}

void CalculatorEngine::DisplayStep() {
  if (display_.Is("(+Infinity)")) {
    display_.Assign("E");
    return;
  }
  double v = CalculatorTextToReal(result_.Full());
  // A zero result, or one above 15 nines or below minus 14 nines, leaves the display as it was;
  // ZeroFixUpStep sets zero later.
  if (v == 0 || v > 999999999999999.0 || v < -99999999999999.0) return;
  if (v >= 1e-14 || v < -1e-14)
    display_.Assign(result_.Clip());  // cut to the display's 15 characters
  else
    display_.Assign("0");
}

// Runs after DisplayStep while the expression still holds both operands, and shows the zeros
// DisplayStep leaves out: for "0 * 5" the shown "5" stays, and 0 times 5 being zero shows "0".
// Sums and differences are judged by the result.
void CalculatorEngine::ZeroFixUpStep(char op) {
  std::string_view e = expression_.Full();
  std::size_t star = e.find('*');
  if (star != std::string_view::npos) {
    operator_position_ = static_cast<int>(star) + 1;
    if ((Dec(LeftOf(e, operator_position_)) * Dec(display_.Full())).IsZero()) display_.Assign("0");
  }
  std::size_t slash = e.find('/');
  if (slash != std::string_view::npos) {
    operator_position_ = static_cast<int>(slash) + 1;
    // Division by zero is told by the divisor in the expression; a quotient
    // too small for the display also shows as zero but is no error.
    if (Dec(RightOf(e, operator_position_)).IsZero())
      display_.Assign("E");
    else if ((Dec(LeftOf(e, operator_position_)) / Dec(display_.Full())).IsZero())
      display_.Assign("0");
  }
  if ((op == '+' || op == '_') && Dec(result_.Full()).IsZero()) display_.Assign("0");
}

void CalculatorEngine::PercentStep() {
  result_.Assign("0");
  auto percent_base = [&]() {
    double v = CalculatorTextToReal(display_.Full());
    if (v >= -1e-12 && v < 1e-12) v = 0;
    return v;
  };
  // With an operation pending, the percent is taken of the left operand: "200 +" and a shown "10"
  // give 10 / 100 * 200 = 20; without a numeric left part it is the shown value / 100.
  if (!expression_.IsBlank() && !display_.IsBlank()) {
    std::string_view e = expression_.Clip();
    char op = 0;
    int p = FindOperator(e, &op);
    // A non-numeric display such as "-" or "E" keeps the result at "0", which is then shown.
    if (CalculatorIsNumeric(display_.Full())) {
      double v = percent_base();
      std::string_view left = p > 0 ? LeftOf(e, p) : std::string_view{};
      if (CalculatorIsNumeric(left))
        result_.Assign(CalculatorRealToText(v / 100 * Dec(left).ToReal()));
      else
        result_.Assign(CalculatorRealToText(v / 100));
    }
  } else if (!display_.IsBlank() && CalculatorIsNumeric(display_.Full())) {
    result_.Assign(CalculatorRealToText(percent_base() / 100));
  }
  display_.Assign(result_.Clip());
}

void CalculatorEngine::SquareRootStep() {
  ClearError();
  double v = CalculatorTextToReal(display_.Full());
  // A negative REAL is not rooted; the result becomes "0" and the display "E".
  bool domain_error = v < 0;
  result_.Assign(CalculatorRealToText(domain_error ? 0.0 : std::sqrt(v)));
  if (domain_error || ErrorCode() != 0 || Dec(display_.Full()).IsNegative())
    display_.Assign("E");
  else
    DisplayStep();
  // Any root that leaves the display zero also shows "E": √0 gives result "0", DisplayStep leaves
  // the "0" shown, and this turns it to "E".
  if (Dec(display_.Full()).IsZero()) display_.Assign("E");
}

}  // namespace sums::app
