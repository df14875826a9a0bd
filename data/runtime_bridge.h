// The few runtime and platform services the data layer calls: the error
// state, the message table and the user's profile. Kept in one place so the
// driver frame and the trace read the same sources.
//
// Thread-safety: as the services behind them (the error state is per thread).
#pragma once

#include <string>
#include <string_view>

namespace sums::data::bridge {

// Sets the runtime's error state to `code` for the file `file_name`; for 90
// `os_error` is the operating-system error behind it.
void PostError(int code, const std::string& file_name, int os_error);
// Clears the runtime's error state.
void ClearError();
// The calling thread's error code and the file it concerned.
int ErrorCode();
std::string ErrorFile();
// The message text of an error number.
std::string Message(int code);
// Entries of the user's profile ("win.ini"): text, and an integer read from
// the leading digits of the text (default when missing or not a number).
std::string ProfileString(std::string_view section, std::string_view key, std::string_view default_value);
int ProfileInt(std::string_view section, std::string_view key, int default_value);

}  // namespace sums::data::bridge
