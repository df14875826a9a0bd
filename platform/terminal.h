// Whether the standard streams are attached to a terminal, so that
// command-line tools can show prompts and banners to a person and stay quiet
// when driven by a pipe or a script.
//
// Thread-safety: both functions may be called from any thread.
#pragma once

namespace sums::platform {

bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();

}  // namespace sums::platform
