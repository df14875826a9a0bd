// sumstool message: the runtime's numbered error messages.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os_error.h"
#include "runtime/error.h"
#include "tools/sumstool/command.h"

namespace sums::tool {

namespace {

// The usage text serves two callers: the registration shows it for "sumstool message --help", and
// UsageError shows it through Self(), so both print the same text.
const char kUsage[] =
    "usage: sumstool message N...            the message of each error number\n"
    "       sumstool message --all           every number of the message table\n"
    "       sumstool message --system N [TEXT]\n"
    "                                        a system error number as the program reports it\n"
    "       sumstool message --errno E       the error a POSIX errno value becomes (system number + 300)\n"
    "Numbers are decimal. Unknown numbers print \"Unknown Error Posted : N\".\n";

// Run is declared before its definition so that kRegistration, which is built during static
// initialisation, can take its address.
int Run(const Args& args);
const CommandRegistration kRegistration({"message", "show the runtime's numbered error messages", kUsage,
                                         Run});

// A Command of this file's own that Run can pass to UsageError. The registered Command is copied
// into the registry, so there is no copy here to look up. Its summary is empty because UsageError
// prints only the name and the usage.
const Command& Self() {
  static const Command self{"message", "", kUsage, Run};
  return self;
}

// A whole decimal int, or false.
bool ParseNumber(const std::string& text, int* value) {
  // At most 11 characters, which is just enough for "-2147483648". Longer text is refused before
  // strtol sees it.
  if (text.empty() || text.size() > 11) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // errno catches overflow of long, and *end rejects trailing text such as "12x". The range checks
  // keep the value inside a 32-bit int where long is wider. For example, "2147483648" has 10
  // characters, so it passes the length check, and it is refused here.
  if (errno != 0 || *end != '\0' || v < -2147483647L - 1 || v > 2147483647L) return false;
  *value = static_cast<int>(v);
  return true;
}

int Run(const Args& args) {
  if (args.empty()) return UsageError(Self(), "no error number given");
  if (args[0] == "--all") {
    if (args.size() != 1) return UsageError(Self(), "--all takes no arguments");
    // Only codes 1 through 999 are scanned. A code whose TableMessage is empty has no entry and
    // prints nothing.
    for (int code = 1; code < 1000; ++code) {
      std::string_view text = TableMessage(code);
      // The view is printed with a precision because a string_view need not end in a NUL.
      if (!text.empty()) std::printf("%d\t%.*s\n", code, static_cast<int>(text.size()), text.data());
    }
    return 0;
  }
  if (args[0] == "--system") {
    int code;
    if (args.size() < 2 || args.size() > 3 || !ParseNumber(args[1], &code))
      return UsageError(Self(), "--system needs a number and an optional text");
    std::printf("%s\n", FormatSystemError(code, args.size() == 3 ? args[2] : std::string()).c_str());
    return 0;
  }
  if (args[0] == "--errno") {
    int value;
    // Negative values are refused here, before they reach OsErrorFromErrno.
    if (args.size() != 2 || !ParseNumber(args[1], &value) || value < 0)
      return UsageError(Self(), "--errno needs one errno value");
    int system = platform::OsErrorFromErrno(value);
    // A result of 0 is printed as "0 (no error)" rather than being shifted to 300.
    if (system == 0) {
      std::printf("0\t(no error)\n");
      return 0;
    }
    // For example, if the errno value maps to system number 2, the line printed is 302 followed by
    // Message(302).
    std::printf("%d\t%s\n", system + 300, Message(system + 300).c_str());
    return 0;
  }
  // Every argument is checked before any is printed, so one bad number gives a usage error and no
  // partial output.
  for (const std::string& arg : args) {
    int code;
    if (!ParseNumber(arg, &code)) return UsageError(Self(), "not an error number: '" + arg + "'");
  }
  for (const std::string& arg : args) {
    int code;
    // This parse cannot fail, because the loop above already accepted every argument.
    ParseNumber(arg, &code);
    std::printf("%d\t%s\n", code, Message(code).c_str());
  }
  return 0;
}

}  // namespace

}  // namespace sums::tool
