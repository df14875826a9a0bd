// sumstool subcommand registry.
//
// Each subcommand lives in its own cmd_<name>.cpp and registers itself with a
// file-scope `CommandRegistration`. main() dispatches on the first argument.
// Exit codes: 0 success, 1 the operation failed (the message is on stderr),
// 2 wrong usage (usage is printed on stderr).
#pragma once

#include <string>
#include <vector>

namespace sums::tool {

// The arguments after the subcommand name.
using Args = std::vector<std::string>;

struct Command {
  const char* name;     // word typed after "sumstool"
  const char* summary;  // one line for "sumstool --help"
  const char* usage;    // full usage text for "sumstool NAME --help"
  int (*run)(const Args& args);
};

struct CommandRegistration {
  explicit CommandRegistration(const Command& command);
};

const std::vector<Command>& Commands();

// Prints the command's usage to stderr and returns exit status 2.
int UsageError(const Command& command, const std::string& why = {});

// True when the arguments ask for help ("--help" or "-h" anywhere).
bool WantsHelp(const Args& args);

}  // namespace sums::tool
