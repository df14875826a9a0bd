// Runs the built sumstool and captures what it prints, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace sums::test {

struct ToolResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs build/tools/sumstool with `args` (no shell involved); `input` is fed to
// its standard input.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& input = {});

}  // namespace sums::test
