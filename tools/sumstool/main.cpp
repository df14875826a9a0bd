// sumstool: the command-line companion of sumsdemo.
#include <cstdio>
#include <cstring>

#include "tools/sumstool/command.h"

namespace sums::tool {

namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace

CommandRegistration::CommandRegistration(const Command& command) {
  Registry().push_back(command);
}

const std::vector<Command>& Commands() {
  return Registry();
}

int UsageError(const Command& command, const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "sumstool %s: %s\n", command.name, why.c_str());
  std::fprintf(stderr, "%s", command.usage);
  return 2;
}

bool WantsHelp(const Args& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

}  // namespace sums::tool

static void PrintUsage(FILE* out) {
  std::fprintf(out, "usage: sumstool COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& c : sums::tool::Commands()) std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
  std::fprintf(out, "\n'sumstool COMMAND --help' describes one command.\n");
}

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    PrintUsage(stdout);
    return 0;
  }
  for (const auto& c : sums::tool::Commands()) {
    if (std::strcmp(c.name, argv[1]) != 0) continue;
    sums::tool::Args args(argv + 2, argv + argc);
    // "--help" is only a request for help where it is the first argument, so
    // that a key or value can never be mistaken for an option further on.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
      std::fputs(c.usage, stdout);
      return 0;
    }
    return c.run(args);
  }
  std::fprintf(stderr, "sumstool: unknown command '%s'\n\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
