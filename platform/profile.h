// Profile (INI) files: named strings in sections of a small text file.
//
// Format: lines "[section]" open a section; lines "key=value" inside a
// section are entries; lines starting with ";" and anything else are kept
// untouched. Section and key names are compared without regard to ASCII
// case; blanks around names and values are ignored, and one pair of double
// quotes around a value is removed on reading. The first matching section
// and the first matching key win.
//
// Files: a name without "/" lives in the configuration directory (see
// paths.h); the user's profile is kUserProfileName ("win.ini") there.
//
// Writing reads the current file, changes one entry and replaces the file
// atomically (temporary file in the same directory, then rename) while
// holding an exclusive lock on "<file>.lock", so concurrent writers in this
// or other processes never lose each other's entries and readers always see
// either the old or the new file. Everything else in the file (comments,
// other entries, order, CRLF line ends) is preserved.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sums::platform {

// The value of `key` in `section` of `file`, or `default_value` when the
// file, section or key does not exist or the file cannot be read.
std::string GetProfileString(std::string_view file, std::string_view section, std::string_view key,
                             std::string_view default_value);

// Sets `key` in `section` of `file` to `value`, creating the file (and the
// configuration directory), the section or the key as needed. Returns false
// and leaves the file unchanged when the names or value are unusable (empty
// section or key, a line break anywhere, "]" in the section, "=" in the key)
// or the file cannot be written.
bool WriteProfileString(std::string_view file, std::string_view section, std::string_view key,
                        std::string_view value);

// Removes `key` from `section` of `file`. True when the key is gone
// afterwards (including when it never existed); false when the file cannot
// be rewritten.
bool DeleteProfileKey(std::string_view file, std::string_view section, std::string_view key);

}  // namespace sums::platform
