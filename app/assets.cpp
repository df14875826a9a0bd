/*
 * Finds an asset by trying candidate folders in order and returning the first path that opens for
 * reading: the environment folder when set and non-empty, four folders relative to the
 * executable's directory, then a build-time folder if one is defined. When none holds the file,
 * the result is empty.
 */
#include "app/assets.h"

#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/paths.h"

namespace sums::app {

namespace {

bool Exists(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return file.good();
}

std::vector<std::string> Folders() {
  std::vector<std::string> folders;
  if (const char* env = std::getenv(kAssetsEnvironment); env && *env) folders.push_back(env);
  std::string exe = platform::ExecutablePath();
  // An executable path without a slash adds none of the relative folders.
  const std::size_t slash = exe.rfind('/');
  if (slash != std::string::npos) {
    const std::string dir = exe.substr(0, slash);
    folders.push_back(dir + "/../share/sumsdemo/assets");
    folders.push_back(dir + "/assets");
    folders.push_back(dir + "/../../assets");  // build/app/sumsdemo in a source tree
    folders.push_back(dir + "/../assets");
  }
#ifdef SUMS_ASSET_DIR
  folders.push_back(SUMS_ASSET_DIR);
#endif
  return folders;
}

}  // namespace

std::string AssetPath(const std::string& name) {
  for (const auto& folder : Folders()) {
    const std::string path = folder + "/" + name;
    if (Exists(path)) return path;
  }
  return {};
}

}  // namespace sums::app
