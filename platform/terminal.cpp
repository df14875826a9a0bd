/*
 * Asks isatty about each standard descriptor; any result but 1, errors included, means no
 * terminal.
 */
#include "platform/terminal.h"

#include <unistd.h>

namespace sums::platform {

bool StandardInputIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}
bool StandardOutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}
bool StandardErrorIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

}  // namespace sums::platform
