// sumstool brv: the data-file tools, dispatched to registered subcommands.
#include <cstdio>

#include "tools/sumstool/brv_command.h"

namespace sums::tool {

namespace {

std::vector<BrvSubcommand>& Registry() {
  static std::vector<BrvSubcommand> subcommands;
  return subcommands;
}

void ListSubcommands(FILE* out) {
  std::fprintf(out, "usage: sumstool brv SUBCOMMAND [ARGS...]\n\nsubcommands:\n");
  for (const auto& s : BrvSubcommands()) std::fprintf(out, "  %-8s %s\n", s.name, s.summary);
  std::fprintf(out, "\n'sumstool brv SUBCOMMAND --help' describes one subcommand.\n");
}

const char kUsage[] =
    "usage: sumstool brv SUBCOMMAND [ARGS...]\n"
    "Tools for native data files (.BRV). 'sumstool brv help' lists the subcommands;\n"
    "'sumstool brv SUBCOMMAND --help' describes one.\n";

int Run(const Args& args) {
  if (args.empty()) {
    ListSubcommands(stderr);
    return 2;
  }
  if (args[0] == "help") {
    ListSubcommands(stdout);
    return 0;
  }
  for (const auto& s : BrvSubcommands()) {
    if (args[0] != s.name) continue;
    Args rest(args.begin() + 1, args.end());
    // As for commands, "--help" counts only as the first argument, so a file
    // or value named "--help" further on is never mistaken for it.
    if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
      std::fputs(s.usage, stdout);
      return 0;
    }
    return s.run(rest);
  }
  std::fprintf(stderr, "sumstool brv: unknown subcommand '%s'\n\n", args[0].c_str());
  ListSubcommands(stderr);
  return 2;
}

const CommandRegistration kRegistration({"brv", "native data files: dump, import, export and checks", kUsage,
                                         Run});

}  // namespace

BrvSubcommandRegistration::BrvSubcommandRegistration(const BrvSubcommand& subcommand) {
  Registry().push_back(subcommand);
}

const std::vector<BrvSubcommand>& BrvSubcommands() {
  return Registry();
}

int BrvUsageError(const BrvSubcommand& subcommand, const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "sumstool brv %s: %s\n", subcommand.name, why.c_str());
  std::fputs(subcommand.usage, stderr);
  return 2;
}

}  // namespace sums::tool
