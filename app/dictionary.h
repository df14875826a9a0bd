// The program's data dictionary: start and shutdown of its file and relation
// managers. This file only declares the two calls start-up makes; the
// dictionary itself (files, keys, relations, managers) is still to come and
// will replace this file and app/dictionary.cpp.
#pragma once

namespace sums::app {

// Sets up the dictionary's managers (files are not opened yet).
void StartDictionary();
// Shuts them down; safe to call twice.
void ShutdownDictionary();

}  // namespace sums::app
