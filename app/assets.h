// Where the program's own pictures live: the installed assets folder beside
// the program, or the source tree's assets/ folder in a build tree.
#pragma once

#include <string>

namespace sums::app {

// The full path of the asset `name` ("grey.bmp"), or "" when no assets
// folder holds it (the control that shows it then stays empty).
std::string AssetPath(const std::string& name);

// The folder searched first: $SUMSDEMO_ASSETS, when set.
inline constexpr const char* kAssetsEnvironment = "SUMSDEMO_ASSETS";

}  // namespace sums::app
