// Subcommands of "sumstool brv".
//
// Each data-file subcommand (dump, import, export, info, verify, ...) lives in
// its own cmd_brv*.cpp and registers itself with a file-scope
// `BrvSubcommandRegistration`; cmd_brv.cpp dispatches "sumstool brv NAME ..."
// to it. "sumstool brv NAME --help" prints the subcommand's usage. Exit codes
// as for every command: 0 success, 1 the operation failed, 2 wrong usage.
#pragma once

#include <vector>

#include "tools/sumstool/command.h"

namespace sums::tool {

struct BrvSubcommand {
  const char* name;              // word typed after "sumstool brv"
  const char* summary;           // one line for "sumstool brv help"
  const char* usage;             // full usage text
  int (*run)(const Args& args);  // the arguments after the subcommand name
};

struct BrvSubcommandRegistration {
  explicit BrvSubcommandRegistration(const BrvSubcommand& subcommand);
};

const std::vector<BrvSubcommand>& BrvSubcommands();

// Prints the subcommand's usage (and `why`) to stderr and returns 2.
int BrvUsageError(const BrvSubcommand& subcommand, const std::string& why = {});

}  // namespace sums::tool
