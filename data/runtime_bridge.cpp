/*
 * Forwards the data layer's error-state, message and profile calls to the runtime and platform
 * services when their headers are found at build time through __has_include. Without them, posting
 * and clearing do nothing, the error code reads 0, the error file is empty, messages come from a
 * small local table and profile lookups return the caller's default.
 */
#include "data/runtime_bridge.h"

#include <cstdlib>

#if __has_include("runtime/error.h")
#include "runtime/error.h"
#define SUMS_HAVE_ERROR_STATE 1
#endif
#if __has_include("platform/profile.h")
#include "platform/paths.h"
#include "platform/profile.h"
#define SUMS_HAVE_PROFILE 1
#endif

namespace sums::data::bridge {

void PostError(int code, const std::string& file_name, int os_error) {
#ifdef SUMS_HAVE_ERROR_STATE
  // A nonzero os_error is recorded with the code, and zero posts the code alone; the file name is
  // set after the code in both branches.
  if (os_error != 0)
    SetErrorWithOsError(code, os_error);
  else
    SetError(code);
  SetErrorFile(file_name);
#else
  (void)code;
  (void)file_name;
  (void)os_error;
#endif
}

void ClearError() {
#ifdef SUMS_HAVE_ERROR_STATE
  sums::ClearError();
#endif
}

int ErrorCode() {
#ifdef SUMS_HAVE_ERROR_STATE
  return sums::ErrorCode();
#else
  return 0;
#endif
}

std::string ErrorFile() {
#ifdef SUMS_HAVE_ERROR_STATE
  return sums::ErrorFile();
#else
  return {};
#endif
}

std::string Message(int code) {
#ifdef SUMS_HAVE_ERROR_STATE
  return sums::Message(code);
#else
  // Used only until the runtime's message table is linked in.
  switch (code) {
    case 5:
      return "Access Denied";
    case 33:
      return "Record Not Available";
    case 35:
      return "Record Not Found";
    case 37:
      return "File Not Open";
    case 38:
      return "Invalid Key File";
    case 40:
      return "Creates Duplicate Key";
    case 45:
      return "Invalid Filename";
    case 46:
      return "Key File Must Be Rebuilt";
    case 52:
      return "File Already Open";
    case 54:
      return "No Create Attribute";
    case 56:
      return "LOGOUT Already Active";
    case 80:
      return "Unsupported File Driver Function";
    case 90:
      return "File System Error";
    case 92:
      return "BUILD In Progress";
    default:
      // Codes outside the table keep their number in the text, so 7 gives "Unknown Error Posted :
      // 7".
      return "Unknown Error Posted : " + std::to_string(code);
  }
#endif
}

std::string ProfileString(std::string_view section, std::string_view key, std::string_view default_value) {
#ifdef SUMS_HAVE_PROFILE
  return sums::platform::GetProfileString(sums::platform::kUserProfileName, section, key, default_value);
#else
  (void)section;
  (void)key;
  return std::string(default_value);
#endif
}

int ProfileInt(std::string_view section, std::string_view key, int default_value) {
  // An empty default makes a missing entry fail the parse below just like a non-numeric one, so
  // both return default_value.
  std::string text = ProfileString(section, key, "");
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  // strtol accepts a sign and stops at the first non-digit, so " 12abc" gives 12.
  long value = std::strtol(p, &end, 10);
  if (end == p) return default_value;
  return int(value);
}

}  // namespace sums::data::bridge
