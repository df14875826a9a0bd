/*
 * Picks the data directory from an explicit option or from environment variables, then readies it.
 * Readying means creating the directory, checking that a file can be written in it, and making it
 * the working directory. Each failure stops at the first failing step, with a sentence in *error.
 */
#include "app/data_directory.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace sums::app {

namespace fs = std::filesystem;

namespace {

// An unset variable reads as empty, so callers treat set-but-empty the same as unset.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::string ChooseDataDirectory(const std::string& option) {
  if (!option.empty()) return option;
  // Each source is skipped when empty; e.g. SUMSDEMO_DATA unset, XDG_DATA_HOME unset and
  // HOME=/home/u give "/home/u/.local/share/sumsdemo".
  if (std::string data = Environment("SUMSDEMO_DATA"); !data.empty()) return data;
  if (std::string xdg = Environment("XDG_DATA_HOME"); !xdg.empty()) return xdg + "/sumsdemo";
  if (std::string home = Environment("HOME"); !home.empty()) return home + "/.local/share/sumsdemo";
  return {};
}

bool PrepareDataDirectory(const std::string& dir, std::string* error) {
  if (dir.empty()) {
    *error = "no data directory: give --data-dir DIR or set SUMSDEMO_DATA or HOME";
    return false;
  }
  std::error_code ec;
  const fs::path path(dir);
  if (fs::exists(path, ec) && !fs::is_directory(path, ec)) {
    *error = "the data directory " + dir + " is not a directory";
    return false;
  }
  fs::create_directories(path, ec);
  if (ec || !fs::is_directory(path)) {
    *error = "cannot create the data directory " + dir + ": " + (ec ? ec.message() : "not a directory");
    return false;
  }
  // A file must be creatable there: the data files and logs are written
  // later, by which time windows are open.
  const fs::path probe = path / (".sumsdemo-write-check-" +
                                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  {
    // A failed write also removes any partial probe file before reporting.
    std::ofstream out(probe, std::ios::binary);
    out << "x";
    out.flush();
    if (!out) {
      fs::remove(probe, ec);
      *error = "cannot write in the data directory " + dir;
      return false;
    }
  }
  fs::remove(probe, ec);
  // This changes the working directory for the whole process, so every later relative path
  // resolves here.
  fs::current_path(path, ec);
  if (ec) {
    *error = "cannot enter the data directory " + dir + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace sums::app
