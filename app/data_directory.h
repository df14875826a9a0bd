// The program's data directory: where its data files, the transaction
// control file and trace logs live. Chosen from, in order: the --data-dir
// option, $SUMSDEMO_DATA, $XDG_DATA_HOME/sumsdemo, ~/.local/share/sumsdemo.
// It is created when missing and becomes the working directory, so names
// without a directory land there.
#pragma once

#include <string>

namespace sums::app {

// The directory to use (not yet created); `option` is the --data-dir value
// ("" when not given). Empty when nothing names one (no HOME either).
std::string ChooseDataDirectory(const std::string& option);

// Creates `dir` (with its parents) when missing, checks that a file can be
// created in it and makes it the working directory. Failure: false and a
// sentence for the user in *error ("cannot create the data directory
// /x/y: Permission denied").
bool PrepareDataDirectory(const std::string& dir, std::string* error);

}  // namespace sums::app
