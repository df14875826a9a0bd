// sumstool calc: drives a calculator engine from the command line or stdin.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/calculator_engine.h"
#include "platform/terminal.h"
#include "tools/sumstool/command.h"

namespace sums::tool {
namespace {

int RunCalc(const Args& args);

// The usage text is printed verbatim by --help. RunCalc is declared above so that this table can
// hold its address before the function is defined.
const Command kCalc = {
    "calc",
    "the calculator: feed keys, print the display",
    "usage: sumstool calc [--trace] [KEY...]\n"
    "\n"
    "Feeds the keys to a fresh calculator and prints the display (trailing\n"
    "blanks removed), followed by a tab and M when the memory indicator shows.\n"
    "With --trace it prints that line after every key, prefixed by the key and\n"
    "a tab. With no keys it reads keys from standard input (blank or newline\n"
    "separated) and prints the display after each line, until a line holding\n"
    "only quit (or exit) or the end of the input.\n"
    "\n"
    "Keys (word captions): M +M CM C Pct Sqr x^2 1/x / * - + = 0..9 .\n"
    "  M recall memory, +M add to memory, CM clear memory, C clear,\n"
    "  Pct percent, Sqr square root, x^2 square, 1/x reciprocal;\n"
    "  digits may also be spelled zero..nine, and the point dot.\n"
    "A lone - is the minus key. \"=\" with nothing pending keeps the display.\n"
    "\n"
    "examples:\n"
    "  sumstool calc 1 / 3 =          0.3333333333333\n"
    "  sumstool calc 2 + 3 '*' 4 =    20\n",
    &RunCalc,
};
// This object is constructed during static initialization with kCalc, which is defined above it in
// the same file and so is already initialized.
const CommandRegistration kRegistration(kCalc);

// Builds the printed display line from the engine's display text, appending a tab and M only when
// memory_flag() is exactly "M". For example, display "5" with memory set gives "5\tM".
std::string DisplayLine(const app::CalculatorEngine& engine) {
  std::string line(engine.display());
  if (engine.memory_flag() == "M") line += "\tM";
  return line;
}

// Feeds one key word; false when it is not a key.
bool Feed(app::CalculatorEngine& engine, std::string_view word, bool trace) {
  std::string_view code;
  // KeyCodeForWord is what decides a word is a key: captions, spelled digits and "dot" all map to
  // a code here. PressKey receives both the code and the word as typed.
  if (!app::KeyCodeForWord(word, &code)) return false;
  engine.PressKey(code, word);
  // A trace line is the key as typed, a tab, then the same line DisplayLine builds.
  if (trace)
    std::printf("%.*s\t%s\n", static_cast<int>(word.size()), word.data(), DisplayLine(engine).c_str());
  return true;
}

// Splits a line on runs of space, tab and carriage return, so CRLF input loses its trailing \r.
// For example, "12  + 3\r" gives {"12", "+", "3"}. A blank line gives an empty vector.
std::vector<std::string> SplitBlanks(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

int Interactive(bool trace) {
  // The banner and prompts appear only when both stdin and stdout are terminals, so piped output
  // holds nothing but display lines.
  const bool terminal = platform::StandardInputIsTerminal() && platform::StandardOutputIsTerminal();
  app::CalculatorEngine engine;
  bool bad_key = false;
  if (terminal) {
    std::printf(
        "sumsdemo calculator. Type keys separated by blanks, e.g. 12 + 3.5 =\n"
        "Keys: M +M CM C Pct Sqr x^2 1/x / * - + = 0-9 .   End with quit or Ctrl-D.\n"
        "%s\n> ",
        DisplayLine(engine).c_str());
    // Flushing makes the prompt visible before getline blocks for input.
    std::fflush(stdout);
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> words = SplitBlanks(line);
    // "quit" (or "exit") on a line of its own ends the calculator, typed or piped.
    if (words.size() == 1 && (words[0] == "quit" || words[0] == "exit")) break;
    for (const auto& w : words) {
      // An unknown key is reported and skipped; the rest of the line is still fed, and bad_key
      // turns the final exit status into 2.
      if (!Feed(engine, w, trace)) {
        std::fprintf(stderr, "sumstool calc: unknown key '%s' (ignored)\n", w.c_str());
        bad_key = true;
      }
    }
    // Under trace each key has already printed its line, so only a blank line prints the display
    // there; without trace every line, blank or not, prints it once.
    if (!trace || words.empty()) std::printf("%s\n", DisplayLine(engine).c_str());
    if (terminal) std::printf("> ");
    std::fflush(stdout);
  }
  // This ends the last "> " prompt with a newline when input runs out.
  if (terminal) std::printf("\n");
  return bad_key ? 2 : 0;
}

int RunCalc(const Args& args) {
  bool trace = false;
  std::size_t first = 0;
  // --trace counts only as the first argument; anywhere else it is checked as a key and rejected.
  if (!args.empty() && args[0] == "--trace") {
    trace = true;
    first = 1;
  }
  // Help is looked for before any key is checked, so "1 --help" prints the usage instead of a key
  // error.
  for (std::size_t i = first; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kCalc.usage, stdout);
      return 0;
    }
  }
  if (first == args.size()) return Interactive(trace);
  // Every key is validated before any is fed, so one bad key gives a usage error and no display
  // output at all.
  for (std::size_t i = first; i < args.size(); ++i) {
    std::string_view code;
    if (!app::KeyCodeForWord(args[i], &code)) return UsageError(kCalc, "unknown key '" + args[i] + "'");
  }
  app::CalculatorEngine engine;
  // Feed cannot fail here, since the loop above already accepted every word.
  for (std::size_t i = first; i < args.size(); ++i) Feed(engine, args[i], trace);
  // With trace, the last traced line already shows the final display.
  if (!trace) std::printf("%s\n", DisplayLine(engine).c_str());
  return 0;
}

}  // namespace
}  // namespace sums::tool
