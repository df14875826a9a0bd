// The runtime's error state, its numbered messages, and the ways the program
// ends on an error: the fatal-error path and HALT.
//
// Error state. Every failing runtime or driver operation posts its error here
// and the next successful one clears it; the program reads ERRORCODE and the
// error text after a statement. The state is kept per thread: each program
// thread sees only the errors of its own statements, and the UI thread or a
// worker can never overwrite what a program thread is about to read. The
// parts and their limits:
//   ERRORCODE        int, 0 after success
//   error text       at most 80 characters (ERROR(); trailing blanks clipped)
//   OS error         the system number saved with the error (platform/os_error.h)
//   file name        at most 260 characters
//   driver text      at most 80 characters, used by the file drivers
//
// Messages. Message(code) looks in the overrides (filled from the
// environment file), then in the compiled-in table of numbers 2..802, and
// otherwise gives "Unknown Error Posted : N". Overrides are process-wide.
//
// Ending the program. FatalError() shows the "Runtime error" box (or calls
// the program's fatal handler) and ends with exit code 2; CFatalError() does
// the same for the low-level faults (heap corruption, double free, pure
// virtual call) after writing a trace of the call chain. Halt() ends with a
// chosen code. All three run the exit routines once (platform/process.h).
//
// Thread-safety: the error state functions touch only the caller's thread.
// Overrides and handlers are guarded and may be set from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sums {

// --- error state ---------------------------------------------------------

// ERRORCODE = code and error text = Message(code). Code 0 stands for the last
// operating-system error (the thread's errno): the code becomes that system
// number plus 300 and the system number is kept as the OS error. The file
// name and driver text are left as they are.
void SetError(int code);

// As SetError(code), with `os_error` (a system number, see
// platform/os_error.h) kept as the OS error; code 0 becomes os_error + 300.
void SetErrorWithOsError(int code, int os_error);

// Records the name of the file involved (clipped to 260 characters).
void SetErrorFile(std::string_view file);

// Records the file driver's own text (clipped to 80 characters).
void SetDriverErrorText(std::string_view text);

// Appends `text` after the last non-blank character of the error text,
// keeping at most 79 characters in all.
void AppendErrorText(std::string_view text);

// ERRORCODE = 0, OS error = 0, all texts blank.
void ClearError();

int ErrorCode();                // ERRORCODE
std::string ErrorText();        // ERROR(), trailing blanks clipped
std::string ErrorFile();        // trailing blanks clipped
std::string DriverErrorText();  // trailing blanks clipped
int OsErrorCode();

// --- messages ------------------------------------------------------------

// The override for `code`, else the table text, else "Unknown Error Posted : N".
// Code 0 is looked up as 81.
std::string Message(int code);

// The compiled-in table text for `code`, or an empty view when there is none.
std::string_view TableMessage(int code);

// Replaces the text of `code` (clipped to 80 characters); used for the
// message overrides of the environment file.
void SetMessageOverride(int code, std::string_view text);
void ClearMessageOverrides();

// "0" for code 0; otherwise "TEXT (N (0XH))" where TEXT is `text` or, when
// that is empty, the system's message for the system number N (the table
// text of N + 300); "N (0XH)" when there is no text at all. Example:
// FormatSystemError(5, "") == "Access Denied (5 (05H))".
std::string FormatSystemError(int code, std::string_view text = {});

// --- ending the program --------------------------------------------------

// Called with the code and the message instead of the "Runtime error" box. A
// handler that returns lets the fatal path end the program with exit code 2;
// one that wants to take over must not return.
using FatalHandler = void (*)(int code, const std::string& message);
// Called by Halt() instead of the "Halt" box; after it returns the program
// ends with the halt's exit code.
using HaltHandler = void (*)(int exit_code, const std::string& text);

// Install a handler (nullptr removes it) and return the previous one.
FatalHandler SetFatalHandler(FatalHandler handler);
HaltHandler SetHaltHandler(HaltHandler handler);

// The fatal runtime error path. With a non-zero code the error is set first
// and the message is the error text, followed by " : " and `detail` when a
// detail is given; with code 0 it is the detail alone; at most 255
// characters. Then the fatal handler is called or the box "Runtime error"
// shows the message and "\nDo you want to GPF?" (Yes/No, stop icon, No by
// default); Yes breaks into an attached debugger and otherwise goes on as
// No. The program then ends with exit code 2 after its exit routines.
// A fatal error raised while the program is already ending ends it at once.
[[noreturn]] void FatalError(int code, std::string_view detail = {});

// The low-level fatal error: formats the text of `code` from the C-level
// table (see CFatalErrorText) with the extra printf-style arguments, writes
// "Error: TEXT\r\n", up to ten return addresses and a line of dashes to the
// trace output (platform/debug.h), then runs FatalError(0, TEXT).
[[noreturn]] void CFatalError(int code, ...);

// The unformatted text of a C-level fatal error code ("Unknown Error" for
// codes not in the table).
std::string_view CFatalErrorText(int code);

// Codes of the C-level table used by the runtime itself.
enum CFatalCode : int {
  kCFatalCorruptBlock = 0,
  kCFatalOutOfFreeSpace = 1,
  kCFatalTagsInconsistent = 3,
  kCFatalIllegalBlockSize = 4,
  kCFatalFreedTwice = 11,
  kCFatalPureVirtual = 80,
};

// HALT: calls the halt handler, or shows `text` in a box titled "Halt" when a
// text is given, then ends the program with `exit_code` after its exit
// routines.
[[noreturn]] void Halt(int exit_code, std::string_view text = {});

// True once the fatal path or Halt() has begun ending the program.
bool IsHalting();

}  // namespace sums
