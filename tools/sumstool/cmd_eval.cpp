// sumstool eval [--bind NAME=VALUE]... EXPR: evaluates an expression and
// prints its value as text on one line.
#include <cstdio>
#include <deque>
#include <string>

#include "runtime/error.h"
#include "runtime/evaluator.h"
#include "runtime/strings.h"
#include "runtime/value.h"
#include "tools/sumstool/command.h"

namespace sums::tool {
namespace {

int Run(const Args& args);

const Command kCommand = {
    "eval",
    "evaluate an expression",
    "usage: sumstool eval [--bind NAME=VALUE]... EXPR\n"
    "\n"
    "Evaluates EXPR and prints its value as text on one line. A failure prints\n"
    "'error N: TEXT' on standard error and exits 1 (800 invalid expression,\n"
    "801 no BIND on a name).\n"
    "\n"
    "--bind NAME=VALUE  binds NAME to a variable holding VALUE: a LONG when\n"
    "                   VALUE is a whole number, a REAL when it is a number,\n"
    "                   otherwise a STRING of VALUE's length.\n"
    "\n"
    "Built-ins include SUB, CLIP, LEN, UPPER, INSTRING, FORMAT, DEFORMAT, DATE,\n"
    "DAY, MONTH, YEAR, AGE, TODAY, CLOCK, ROUND, SQRT, CHOOSE, INLIST, MATCH ...\n"
    "\n"
    "examples:\n"
    "  sumstool eval '1 + 2 * 3'                       7\n"
    "  sumstool eval \"FORMAT(DATE(12, 31, 1999), @d6)\"  31/12/1999\n"
    "  sumstool eval --bind N=Smith \"SUB(N, 1, 1) = 'S'\"  1\n",
    Run,
};
const CommandRegistration kRegistration(kCommand);

// Storage for bound values; a deque keeps addresses stable as it grows.
struct Bound {
  // Holds VALUE as given and also serves as the bound storage for a STRING binding. long_value and
  // real_value are the storage for LONG and REAL bindings.
  std::string text;
  int32_t long_value = 0;
  double real_value = 0;
};

int Run(const Args& args) {
  // Bind receives addresses inside these elements, so storage must outlive EvaluateToText below;
  // being local to Run, it does.
  std::deque<Bound> storage;
  std::string expression;
  bool have_expression = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // --bind is an option only before the expression. After it, "--bind" counts as a second
    // expression and is rejected below.
    if (a == "--bind" && !have_expression) {
      if (i + 1 >= args.size()) return UsageError(kCommand, "--bind needs NAME=VALUE");
      const std::string& binding = args[++i];
      size_t eq = binding.find('=');
      // A missing '=' or an empty NAME is rejected; an empty VALUE is allowed.
      if (eq == std::string::npos || eq == 0) return UsageError(kCommand, "--bind needs NAME=VALUE");
      Bound& b = storage.emplace_back();
      std::string name = binding.substr(0, eq);
      b.text = binding.substr(eq + 1);
      bool ok;
      const auto length = static_cast<int32_t>(b.text.size());
      const bool numeric = strings::Numeric(b.text);
      const double value = numeric ? TextToReal(b.text.data(), length) : 0;
      // A LONG needs numeric text with no point or exponent that lies within the int32 range. For
      // example, "42" binds a LONG, "4.5" and "1e3" bind REALs, and "3000000000" binds a REAL.
      if (numeric && b.text.find_first_of(".eE") == std::string::npos && value <= 2147483647.0 &&
          value >= -2147483648.0) {
        b.long_value = TextToLong(b.text.data(), length);
        ok = eval::Bind(name, &b.long_value, TypeCode::kLong, 4);
      } else if (numeric) {
        b.real_value = value;
        ok = eval::Bind(name, &b.real_value, TypeCode::kReal, 8);
      } else {
        // Empty VALUE becomes a single blank, so the STRING binding has length 1 rather than 0.
        if (b.text.empty()) b.text.assign(1, ' ');
        ok = eval::Bind(name, b.text.data(), TypeCode::kString, static_cast<uint32_t>(b.text.size()));
      }
      if (!ok) return UsageError(kCommand, "cannot bind '" + name + "'");
      continue;
    }
    // A second plain argument is an error; the expression must arrive as one argument.
    if (have_expression) return UsageError(kCommand, "give the expression as one argument (quote it)");
    expression = a;
    have_expression = true;
  }
  if (!have_expression) return UsageError(kCommand, "no expression given");
  std::string value;
  if (!eval::EvaluateToText(expression, &value)) {
    // ErrorCode and ErrorText describe the failure EvaluateToText just reported.
    std::fprintf(stderr, "error %d: %s\n", ErrorCode(), ErrorText().c_str());
    return 1;
  }
  // fwrite writes the full value, including any NUL bytes that %s would stop at.
  std::fwrite(value.data(), 1, value.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace
}  // namespace sums::tool
