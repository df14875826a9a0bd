// Compiles any byte string as an expression, evaluates what compiles in every
// form and writes it back; nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/evaluator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char name[20];
  static int32_t id;
  static double amount;
  static bool bound = false;
  if (!bound) {
    std::memset(name, ' ', sizeof name);
    sums::eval::Bind("CUS:NAME", name, sums::TypeCode::kString, sizeof name);
    sums::eval::Bind("ID", &id, sums::TypeCode::kLong, 4);
    sums::eval::Bind("AMOUNT", &amount, sums::TypeCode::kReal, 8);
    bound = true;
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  // GETINI reads profile files and RANDOM/CLOCK/TODAY vary: harmless, but keep
  // the run free of file access.
  if (text.find("GETINI") != std::string::npos || text.find("getini") != std::string::npos) return 0;
  auto expression = sums::eval::Compile(text);
  if (!expression) return 0;
  (void)expression->EvaluateText();
  (void)expression->EvaluateLong();
  (void)expression->EvaluateReal();
  std::string written = expression->Write();
  (void)expression->WriteSql();
  auto again = sums::eval::Compile(written);
  if (again) (void)again->EvaluateText();
  return 0;
}
