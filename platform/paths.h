// Where the program's files live.
//
// Profile (INI) files named without a directory live in the configuration
// directory: $SUMSDEMO_HOME when set, else $XDG_CONFIG_HOME/sumsdemo, else
// ~/.config/sumsdemo. The user's profile (sections "intl" and the drivers'
// settings) is the file "win.ini" there. The environment is read on every
// call, so a test may point SUMSDEMO_HOME at a scratch directory.
//
// All functions are thread-safe as long as nobody changes the process
// environment at the same time.
#pragma once

#include <string>
#include <string_view>

namespace sums::platform {

// File name of the user's profile inside the configuration directory.
inline constexpr const char* kUserProfileName = "win.ini";

// The configuration directory, without a trailing slash. Never empty: with
// neither HOME nor the XDG variable set it falls back to "./.config/sumsdemo".
std::string ConfigDir();

// Full path of the running executable (/proc/self/exe), or "" when the
// system cannot tell.
std::string ExecutablePath();

// A profile file name as a path: a name containing "/" is used as given,
// a bare name is placed in ConfigDir().
std::string ProfilePath(std::string_view file);

// Path of the user's profile, ConfigDir() + "/win.ini".
std::string UserProfilePath();

// The folder of the program's pictures and sample data, without a trailing
// slash: $SUMSDEMO_ASSETS when set; else, for an installed program,
// <prefix>/share/sumsdemo/assets beside <prefix>/bin; else the source tree's
// assets folder the program was built from. "" when none of them exists.
std::string AssetDir();

// AssetDir() + "/" + name, or "" when there is no asset folder.
std::string AssetPath(std::string_view name);

// Creates `dir` and any missing parents (mode 0755). True when it exists
// as a directory afterwards.
bool MakeDirectories(const std::string& dir);

}  // namespace sums::platform
