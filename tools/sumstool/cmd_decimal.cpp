// sumstool decimal: exact decimal arithmetic and DECIMAL/PDECIMAL field bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/decimal.h"
#include "tools/sumstool/command.h"

namespace sums::tool {
namespace {

int RunDecimal(const Args& args);

const Command kDecimal = {
    "decimal",
    "exact decimal arithmetic and DECIMAL/PDECIMAL field bytes",
    "usage: sumstool decimal add|sub|mul|div A B\n"
    "       sumstool decimal parse TEXT\n"
    "       sumstool decimal store TEXT BYTES PLACES [--packed]\n"
    "\n"
    "Numbers have up to 32 integer and 32 fraction digits. add, sub, mul and div\n"
    "print the exact result; division stops after the 32nd fraction digit and a\n"
    "zero divisor gives 0. parse prints the value of TEXT read as a decimal\n"
    "(reading stops at the first character that does not fit: '12,5' is 12.5,\n"
    "'+7' is 0, '3.5E2' is 350). store prints the bytes of a DECIMAL field (or\n"
    "with --packed a PDECIMAL field) of BYTES bytes (1-32) and PLACES decimal\n"
    "places (0 to 2*BYTES-1) after storing TEXT, rounded half away from zero,\n"
    "as upper-case hex pairs.\n"
    "\n"
    "A result with more than 32 integer digits, or a value too large for the\n"
    "field, prints the largest value with a message on stderr and exit status 1.\n"
    "\n"
    "examples:\n"
    "  sumstool decimal div 1 3              0.33333333333333333333333333333333\n"
    "  sumstool decimal store -1.23 3 2      F0 01 23\n"
    "  sumstool decimal store -123 3 0 --packed    00 12 3D\n",
    &RunDecimal,
};
const CommandRegistration kRegistration(kDecimal);

// A whole number in [low, high] written only with digits.
bool ParseCount(const std::string& text, int low, int high, int* out) {
  if (text.empty() || text.size() > 4) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

int RunDecimal(const Args& args) {
  // "--help" anywhere asks for help; values never start with two dashes.
  for (const auto& a : args)
    if (a == "--help") {
      std::fputs(kDecimal.usage, stdout);
      return 0;
    }
  // After the help check, args[0] must name the operation.
  if (args.empty()) return UsageError(kDecimal, "missing operation");
  const std::string& op = args[0];
  if (op == "add" || op == "sub" || op == "mul" || op == "div") {
    if (args.size() != 3) return UsageError(kDecimal, op + " takes two numbers");
    // The operands are read leniently, as parse describes, so '+7' enters as 0.
    Decimal a = Decimal::FromText(args[1]), b = Decimal::FromText(args[2]);
    bool overflow = false;
    // The earlier test limits op to the four names, so the last branch is div.
    Decimal r = op == "add"   ? Add(a, b, &overflow)
                : op == "sub" ? Subtract(a, b, &overflow)
                : op == "mul" ? Multiply(a, b, &overflow)
                              : Divide(a, b, &overflow);
    // The result is printed even on overflow, so the stated largest value appears on stdout before
    // the message and status 1.
    std::printf("%s\n", r.ToString().c_str());
    if (overflow) {
      std::fprintf(stderr, "sumstool decimal: Arithmetic Overflow (more than 32 integer digits)\n");
      return 1;
    }
    return 0;
  }
  if (op == "parse") {
    if (args.size() != 2) return UsageError(kDecimal, "parse takes one text");
    bool overflow = false;
    Decimal d = Decimal::FromText(args[1], &overflow);
    std::printf("%s\n", d.ToString().c_str());
    if (overflow) {
      std::fprintf(stderr, "sumstool decimal: more than 32 integer digits\n");
      return 1;
    }
    return 0;
  }
  if (op == "store") {
    bool packed = false;
    // --packed may appear anywhere after "store"; the remaining arguments must be exactly TEXT,
    // BYTES and PLACES in that order.
    Args rest;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--packed")
        packed = true;
      else
        rest.push_back(args[i]);
    }
    if (rest.size() != 3) return UsageError(kDecimal, "store takes TEXT BYTES PLACES");
    int bytes = 0, places = 0;
    if (!ParseCount(rest[1], 1, 32, &bytes)) return UsageError(kDecimal, "BYTES must be 1 to 32");
    // The PLACES limit follows BYTES. For example, BYTES 3 allows PLACES 0 to 5, so "store 1 3 6"
    // is a usage error.
    if (!ParseCount(rest[2], 0, 2 * bytes - 1, &places))
      return UsageError(kDecimal, "PLACES must be 0 to " + std::to_string(2 * bytes - 1));
    bool overflow = false;
    Decimal value = Decimal::FromText(rest[0], &overflow);
    // The buffer is sized for 32 bytes, the largest BYTES ParseCount accepts; only the first BYTES
    // entries are printed.
    uint8_t field[32];
    bool fits =
        packed ? StorePDecimal(value, field, bytes, places) : StoreDecimal(value, field, bytes, places);
    // The first pair has no leading space and the rest are each preceded by one, e.g. "F0 01 23".
    for (int i = 0; i < bytes; ++i) std::printf(i ? " %02X" : "%02X", field[i]);
    std::printf("\n");
    // Either a field too small or text with more than 32 integer digits gives status 1, but only
    // after the bytes are printed.
    if (!fits || overflow) {
      std::fprintf(stderr,
                   "sumstool decimal: the value does not fit the field; it holds its largest value\n");
      return 1;
    }
    return 0;
  }
  return UsageError(kDecimal, "unknown operation '" + op + "'");
}

}  // namespace
}  // namespace sums::tool
