/*
 * Computes paths from the environment on each call. ConfigDir picks the configuration folder, and
 * ProfilePath and UserProfilePath build on it. AssetDir searches candidate asset folders in turn,
 * and MakeDirectories creates a folder chain with mkdir.
 */
#include "platform/paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace sums::platform {

namespace {
std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Stops at one character, so "/" stays the root rather than becoming empty.
void StripTrailingSlashes(std::string& s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
}
}  // namespace

std::string ConfigDir() {
  std::string dir = EnvOrEmpty("SUMSDEMO_HOME");
  if (dir.empty()) {
    std::string xdg = EnvOrEmpty("XDG_CONFIG_HOME");
    if (xdg.empty()) {
      std::string home = EnvOrEmpty("HOME");
      // With HOME=/home/u and no XDG_CONFIG_HOME this yields /home/u/.config, then
      // /home/u/.config/sumsdemo.
      xdg = (home.empty() ? std::string(".") : home) + "/.config";
    }
    StripTrailingSlashes(xdg);
    dir = xdg + "/sumsdemo";
  }
  StripTrailingSlashes(dir);
  return dir;
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink does not terminate the buffer, so the string is built from the returned count.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

namespace {
bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::string AssetDir() {
  std::string dir = EnvOrEmpty("SUMSDEMO_ASSETS");
  if (!dir.empty()) {
    StripTrailingSlashes(dir);
    // A set but wrong SUMSDEMO_ASSETS gives "" without trying the other locations.
    return IsDirectory(dir) ? dir : std::string();
  }
  std::string exe = ExecutablePath();
  if (auto slash = exe.rfind('/'); slash != std::string::npos) {
    std::string bin = exe.substr(0, slash);
    if (auto up = bin.rfind('/'); up != std::string::npos) {
      std::string installed = bin.substr(0, up) + "/share/sumsdemo/assets";
      if (IsDirectory(installed)) return installed;
    }
  }
#ifdef SUMS_SOURCE_ASSET_DIR
  if (IsDirectory(SUMS_SOURCE_ASSET_DIR)) return SUMS_SOURCE_ASSET_DIR;
#endif
  return {};
}

std::string AssetPath(std::string_view name) {
  std::string dir = AssetDir();
  if (dir.empty()) return {};
  return dir + "/" + std::string(name);
}

std::string ProfilePath(std::string_view file) {
  // Any slash, even in a relative name like "sub/x.ini", makes the name a path used as given.
  if (file.find('/') != std::string_view::npos) return std::string(file);
  return ConfigDir() + "/" + std::string(file);
}

std::string UserProfilePath() {
  return ConfigDir() + "/" + kUserProfileName;
}

bool MakeDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = dir.find_last_of('/');
  // slash > 0 keeps "/a" from recursing into an empty parent, since the root exists already.
  if (slash != std::string::npos && slash > 0) {
    if (!MakeDirectories(dir.substr(0, slash))) return false;
  }
  // EEXIST is accepted because another process may create the folder meanwhile; the second stat
  // confirms it is a directory and not a file.
  if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) {
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

}  // namespace sums::platform
