/*
 * Keeps a per-thread error record that SetError and SetErrorWithOsError fill with a code, an OS
 * number and the text from Message. Message looks in a process-wide override map, guarded by a
 * mutex, before the sorted compiled-in table. The readers return the stored texts with trailing
 * blanks removed. FatalError and Halt share one atomic halting flag: only the first caller runs a
 * handler or shows a box, and any later caller leaves the process at once. CFatalError formats a
 * low-level text, writes the call chain to the trace output and then passes control to FatalError
 * with code 0.
 */
#include "runtime/error.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/debug.h"
#include "platform/message_box.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace sums {

namespace {

constexpr std::size_t kErrorTextLength = 80;
// One less than the stored text limit: an error text already 79 or 80 characters long takes
// nothing from AppendErrorText.
constexpr std::size_t kAppendLimit = 79;
constexpr std::size_t kFileNameLength = 260;
constexpr std::size_t kDriverTextLength = 80;
constexpr std::size_t kFatalMessageLength = 255;
constexpr int kFatalExitCode = 2;
// Message looks up code 0 under this number. For a code with no entry, the fallback text is this
// number's table entry followed by " : N".
constexpr int kUnknownErrorPosted = 81;

struct MessageEntry {
  int code;
  const char* text;
};

// The program's message table, sorted by number.
constexpr MessageEntry kMessages[] = {
    {2, "File Not Found"},
    {3, "Path Not Found"},
    {4, "Too Many Open Files"},
    {5, "Access Denied"},
    {7, "Memory Corrupted"},
    {8, "Insufficient Memory"},
    {30, "Entry Not Found"},
    {32, "File Is Already Locked"},
    {33, "Record Not Available"},
    {35, "Record Not Found"},
    {36, "Invalid Data File"},
    {37, "File Not Open"},
    {38, "Invalid Key File"},
    {40, "Creates Duplicate Key"},
    {43, "Record Is Already Held"},
    {45, "Invalid Filename"},
    {46, "Key File Must Be Rebuilt"},
    {48, "Unable To Log Transaction"},
    {52, "File Already Open"},
    {53, "Invalid Mirello File"},
    {54, "No Create Attribute"},
    {55, "File Must Be Shared"},
    {56, "LOGOUT Already Active"},
    {57, "Invalid Memo File"},
    {64, "Sharing Violation"},
    {65, "Unable To ROLLBACK Transaction"},
    {73, "Memo File Missing"},
    {75, "Invalid Field Type Descriptor"},
    {76, "Invalid Index String"},
    {77, "Unable To Access Index"},
    {78, "Invalid Number Of Parameters"},
    {80, "Unsupported File Driver Function"},
    {81, "Unknown Error Posted"},
    {88, "Invalid Key Length"},
    {89, "Record Changed By Another Station"},
    {90, "File System Error"},
    {91, "LOGOUT Not Active"},
    {92, "BUILD In Progress"},
    {93, "BUILD Cancelled"},
    {96, "Remote Object Not Found"},
    {301, "Invalid Function"},
    {302, "File Not Found"},
    {304, "Too Many Open Files"},
    {305, "Access Denied"},
    {306, "Invalid Handle"},
    {307, "Memory Corrupted"},
    {308, "Insufficient Memory"},
    {309, "Invalid Memory Block"},
    {310, "Invalid Environment"},
    {311, "Invalid Format"},
    {312, "Invalid Access"},
    {313, "Invalid Data"},
    {315, "Invalid Drive"},
    {316, "Invalid Operation For Current Directory"},
    {317, "Not Same Device"},
    {318, "No More Files"},
    {320, "Invalid Unit"},
    {321, "Device Not Ready"},
    {322, "Invalid Command"},
    {323, "Media Checksum Failed"},
    {324, "Invalid Length"},
    {325, "Seek Location Inaccessible"},
    {326, "Not DOS Disk"},
    {327, "Sector Not Found"},
    {328, "Out Of Paper"},
    {329, "Write Fault"},
    {330, "Read Fault"},
    {331, "General Failure"},
    {332, "Sharing Violation"},
    {333, "Lock Violation"},
    {334, "Wrong Disk"},
    {336, "Sharing Buffer Exceeded"},
    {337, "Code Page Mismatched"},
    {338, "Handle EOF"},
    {339, "Handle Disk Full"},
    {350, "Not Supported"},
    {352, "Duplicate Name Encountered"},
    {353, "Invalid Network Path"},
    {354, "Network Busy"},
    {355, "Device Does Not Exist"},
    {356, "Too Many Commands"},
    {357, "Adapter/Hardware Failure"},
    {358, "Invalid Network Response"},
    {359, "Unexpected Network Error"},
    {360, "Invalid REM Adapter"},
    {361, "Print Queue Full"},
    {362, "No Spool Space"},
    {363, "Print Cancelled"},
    {364, "Network Name Deleted"},
    {365, "Network Access Denied"},
    {366, "Invalid Device Type"},
    {368, "Too Many Names"},
    {369, "Too Many Sessions"},
    {370, "Sharing Paused"},
    {371, "Request Not Accepted"},
    {372, "Network Redirection Paused"},
    {380, "File Already Exists"},
    {381, "Duplicate FCB"},
    {382, "Cannot Make"},
    {384, "Out Of Structures"},
    {385, "Already Assigned"},
    {386, "Invalid Password"},
    {387, "Invalid Parameter"},
    {388, "Network Write Fault"},
    {390, "System Component Not Loaded"},
    {391, "Unknown Error"},
    {401, "Stack overflow"},
    {402, "Null pointer de-reference"},
    {403, "Termination caused by signal.  (User break or Floating point)"},
    {404, "Arithmetic Overflow"},
    {405, "Variable out of range"},
    {406, "No return value from function"},
    {407, "No matching Case Label"},
    {408, "Long Integer Divide By Zero"},
    {409, "Index out of range"},
    {410, "Pure Virtual Function Called"},
    {501, "Internal error 01"},
    {502, "Internal error 02"},
    {503, "Internal error 03"},
    {504, "Internal error 04"},
    {505, "Internal error 05"},
    {506, "Internal error 06"},
    {507, "Internal error 07"},
    {508, "Internal error 08"},
    {509, "Internal error 09"},
    {510, "Internal error 10"},
    {512, "Internal error 12"},
    {513, "Internal error 13"},
    {514, "Internal error 14"},
    {515, "Internal error 15"},
    {520, "Mismatch with VUZAZ.DLL detected"},
    {521, "VBX control is too complex"},
    {522, "Event posted to a report control"},
    {523, "Metafile record too large in report"},
    {524, "Unexpected error opening printer device"},
    {525, "Report is already open"},
    {526, "Unable to open APPLICATION (APPLICATION already active)"},
    {528, "Unable to open APPLICATION"},
    {529, "Unable to open WINDOW"},
    {530, "Unable to open MDI window (No APPLICATION active)"},
    {531, "Unable to open MDI window (system is MODAL)"},
    {532, "Unable to open MDI window on APPLICATION's thread"},
    {533, "Unable to open MDI WINDOW"},
    {534, "Too many keystrokes PRESSed"},
    {535, "Window is already open"},
    {536, "Window is not open"},
    {537, "ACCEPT loop requires a window"},
    {538, "PRINT must only be called for reports"},
    {539, "ENDPAGE must only be called for reports"},
    {540, "Unable to process ACCEPT (system is MODAL)"},
    {541, "Unable to create control (system is MODAL)"},
    {542, "Unable to complete operation (system is MODAL)"},
    {544, "Too Many VBX Hooks"},
    {601, "Invalid DDE channel"},
    {602, "DDE channel is not open"},
    {603, "DDEexecute - invalid command"},
    {604, "DDEpoke - invalid command"},
    {605, "DDE transaction timed out"},
    {800, "Invalid expression for EVALUATE"},
    {801, "No BIND on variable"},
    {802, "Mismatched PUSHSCOPE/POPSCOPE"},
};

// One record per thread. Each text is clipped to its limit when stored, and any trailing blanks
// stay until a reader removes them.
struct ErrorState {
  int code = 0;
  int os_error = 0;
  std::string text;
  std::string file;
  std::string driver_text;
};

// A function-local thread_local is built on the thread's first call, so every thread starts with
// code 0 and empty texts.
ErrorState& State() {
  thread_local ErrorState state;
  return state;
}

// Cuts by byte count. For example, Clip("abcdef", 4) gives "abcd", and a text within the limit is
// copied unchanged.
std::string Clip(std::string_view text, std::size_t limit) {
  if (text.size() > limit) text = text.substr(0, limit);
  return std::string(text);
}

// Only spaces count as blanks. An empty or all-blank text has no non-blank character (npos), so
// the result is empty; "ab  " gives "ab".
std::string ClipTrailingBlanks(const std::string& text) {
  std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Guards every read and write of the override map, because overrides may be set from any thread
// while others call Message.
std::mutex g_overrides_mutex;
std::map<int, std::string>& Overrides() {
  static auto* overrides = new std::map<int, std::string>();  // never destroyed: used on the exit path
  return *overrides;
}

// Loaded once per use, so a handler swapped in on another thread affects only later calls.
std::atomic<FatalHandler> g_fatal_handler{nullptr};
std::atomic<HaltHandler> g_halt_handler{nullptr};
// Set by the first FatalError or Halt and never reset; the exchange in each path decides which
// caller does the ending work.
std::atomic<bool> g_halting{false};

}  // namespace

// --- error state ---------------------------------------------------------

void SetErrorWithOsError(int code, int os_error) {
  ErrorState& state = State();
  // Maps a system number into the 300 range of the table. For example, os_error 5 gives code 305,
  // whose table text is "Access Denied". The file name and driver text are not touched.
  if (code == 0) code = os_error + 300;
  state.code = code;
  state.os_error = os_error;
  // Clipped to 80 characters, even when an override or the unknown-code fallback is longer.
  state.text = Clip(Message(code), kErrorTextLength);
}

void SetError(int code) {
  if (code == 0) {
    // Code 0 takes the thread's last operating-system error at the moment of the call, so this
    // must run before anything else can change it.
    SetErrorWithOsError(0, platform::LastOsError());
  } else {
    SetErrorWithOsError(code, 0);
  }
}

void SetErrorFile(std::string_view file) {
  State().file = Clip(file, kFileNameLength);
}

void SetDriverErrorText(std::string_view text) {
  State().driver_text = Clip(text, kDriverTextLength);
}

void AppendErrorText(std::string_view text) {
  std::string& current = State().text;
  // The stored text is first rewritten without its trailing blanks, so the appended text follows
  // the last non-blank character. A text of "Record Not Found" (16 characters) followed by a
  // 100-character append keeps 63 of them, 79 in all.
  current = ClipTrailingBlanks(current);
  if (current.size() >= kAppendLimit) return;
  current.append(text.substr(0, std::min(text.size(), kAppendLimit - current.size())));
}

// Resets every part of the record, including the file name and driver text that SetError leaves
// alone.
void ClearError() {
  ErrorState& state = State();
  state.code = 0;
  state.os_error = 0;
  state.text.clear();
  state.file.clear();
  state.driver_text.clear();
}

int ErrorCode() {
  return State().code;
}
std::string ErrorText() {
  return ClipTrailingBlanks(State().text);
}
std::string ErrorFile() {
  return ClipTrailingBlanks(State().file);
}
std::string DriverErrorText() {
  return ClipTrailingBlanks(State().driver_text);
}
int OsErrorCode() {
  return State().os_error;
}

// --- messages ------------------------------------------------------------

std::string_view TableMessage(int code) {
  // The binary search depends on kMessages being sorted ascending by code; an entry out of order
  // could be missed. Code 6 lands on the entry for 7, does not match, and gives an empty view.
  const MessageEntry* end = kMessages + sizeof kMessages / sizeof kMessages[0];
  const MessageEntry* it =
      std::lower_bound(kMessages, end, code, [](const MessageEntry& e, int c) { return e.code < c; });
  if (it == end || it->code != code) return {};
  return it->text;
}

std::string Message(int code) {
  // Because code 0 is looked up as 81, an override of 81 also applies to code 0.
  if (code == 0) code = kUnknownErrorPosted;
  {
    // The lock is held only for the lookup. The override is returned as a copy, so the text stays
    // valid after the lock is released.
    std::lock_guard<std::mutex> lock(g_overrides_mutex);
    auto it = Overrides().find(code);
    if (it != Overrides().end()) return it->second;
  }
  std::string_view text = TableMessage(code);
  if (!text.empty()) return std::string(text);
  // Uses the table text, not Message, so an override of 81 does not change this prefix. Code 999
  // gives "Unknown Error Posted : 999".
  return std::string(TableMessage(kUnknownErrorPosted)) + " : " + std::to_string(code);
}

void SetMessageOverride(int code, std::string_view text) {
  std::lock_guard<std::mutex> lock(g_overrides_mutex);
  // A second override for the same code replaces the first.
  Overrides()[code] = Clip(text, kErrorTextLength);
}

void ClearMessageOverrides() {
  std::lock_guard<std::mutex> lock(g_overrides_mutex);
  Overrides().clear();
}

std::string FormatSystemError(int code, std::string_view text) {
  if (code == 0) return "0";
  std::string message(text);
  // The 300 offset is applied only for codes 1..999 with no given text. Zero is handled above, and
  // negative or larger codes get only their numbers.
  if (message.empty() && code > 0 && code < 1000) message = std::string(TableMessage(code + 300));
  char numbers[64];
  // The cast makes negative codes print in two's-complement hex; the literal 0 and H frame the hex
  // value. Code 255 gives "255 (0FFH)".
  std::snprintf(numbers, sizeof numbers, "%d (0%XH)", code, static_cast<unsigned>(code));
  if (message.empty()) return numbers;
  return message + " (" + numbers + ")";
}

// --- ending the program --------------------------------------------------

FatalHandler SetFatalHandler(FatalHandler handler) {
  // The exchange returns the previous handler atomically, so a caller can put it back later.
  return g_fatal_handler.exchange(handler);
}
HaltHandler SetHaltHandler(HaltHandler handler) {
  return g_halt_handler.exchange(handler);
}

bool IsHalting() {
  return g_halting.load(std::memory_order_acquire);
}

void FatalError(int code, std::string_view detail) {
  // A fault while the program is already ending (in an exit routine, or a
  // second thread failing at the same time) must not show another box or
  // run the exit routines again.
  if (g_halting.exchange(true, std::memory_order_acq_rel)) platform::ExitProcess(kFatalExitCode);

  // With a non-zero code the thread's error state is set as a side effect, and the message is its
  // clipped ERROR() text. With code 0 the error state is left untouched.
  std::string message;
  if (code != 0) {
    SetError(code);
    message = ErrorText();
    if (!detail.empty()) message += " : ";
  }
  message.append(detail);
  // Truncates by bytes to 255.
  if (message.size() > kFatalMessageLength) message.resize(kFatalMessageLength);

  // If the handler returns, control falls through to the same exit with code 2 as after the box.
  if (FatalHandler handler = g_fatal_handler.load()) {
    handler(code, message);
  } else {
    unsigned answer = platform::ShowMessageBox("Runtime error", message + "\nDo you want to GPF?",
                                               platform::kButtonYes | platform::kButtonNo,
                                               platform::MessageIcon::kStop, platform::kButtonNo);
    // Yes asks to hand the process to a debugger; without one attached the
    // program ends exactly as after No.
    if (answer == platform::kButtonYes) platform::BreakIntoDebugger();
  }
  platform::ExitProcess(kFatalExitCode);
}

// Only codes 10 and 81 hold printf conversions: two longs for 10, a C string for 81.
std::string_view CFatalErrorText(int code) {
  switch (code) {
    case 0:
      return "Corrupt block/Unknown block type freed.  This is probably caused by freeing a static variable "
             "or "
             "a bad pointer.";
    case 1:
      return "Out of free space";
    case 2:
      return "Data was written past the end of the block being freed.";
    case 3:
      return "Block tags are inconsistant";
    case 4:
      return "Illegal block size";
    case 5:
      return "e_free_block_tag_corrupt:";
    case 6:
      return "Tags mismatch";
    case 7:
      return "size inconsitancy";
    case 8:
      return "bad block pointer";
    case 9:
      return "mangled free list";
    case 10:
      return "memory leak %ld bytes (%ld allocs)";
    case 11:
      return "memory block free'd twice";
    case 20:
      return "Test character is not EOF or unsigned char";
    case 40:
      return "O_EXCL and O_TRUNC are exclusive options";
    case 41:
      return "O_EXCL should only be given with O_CREAT";
    case 50:
      return "read from stream when last op was write";
    case 51:
      return "write to stream when last op was read";
    case 52:
      return "read from write-only file";
    case 53:
      return "write to read-only file";
    case 54:
      return "unget() from stream when last op was write";
    case 55:
      return "fflush() when last op was read";
    case 57:
      return "operation on NULL stream";
    case 58:
      return "stream has been closed already";
    case 59:
      return "opened with handle not as stream";
    case 60:
      return "setvbuf() after operation on stream";
    case 62:
      return "Illegal combination of stream & direct io.";
    case 64:
      return "Unable to delete temporary file";
    case 70:
      return "bad combination of format flags";
    case 80:
      return "Pure virtual function called";
    case 81:
      return "Unimplemented function %s";
    default:
      return "Unknown Error";
  }
}

void CFatalError(int code, ...) {
  // vsnprintf and snprintf truncate to this buffer, so an over-long formatted text is cut at 511
  // characters.
  char text[512];
  std::string format(CFatalErrorText(code));
  va_list args;
  va_start(args, code);
  // Only the two table entries with conversions consume arguments; every
  // other text is printed as it stands, so a stray '%' can never read one.
  if (code == 10 || code == 81) {
    std::vsnprintf(text, sizeof text, format.c_str(), args);
  } else {
    std::snprintf(text, sizeof text, "%s", format.c_str());
  }
  va_end(args);

  std::string trace = std::string("Error: ") + text + "\r\n";
  std::uintptr_t chain[10];
  // Only the count that CallChain reports is printed, at most ten addresses. Each address is
  // printed in hex, padded to at least eight digits.
  int depth = platform::CallChain(chain, 10);
  for (int i = 0; i < depth; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "   %.8lx\r\n", static_cast<unsigned long>(chain[i]));
    trace += line;
  }
  trace += "----------------------------------\r\n";
  platform::DebugOutput(trace);
  // Code 0 makes the formatted text the whole message and leaves the thread's error state as it
  // was.
  FatalError(0, text);
}

void Halt(int exit_code, std::string_view text) {
  // A second Halt, or a Halt after a fatal error has begun, exits at once with its own exit code
  // and shows nothing.
  if (g_halting.exchange(true, std::memory_order_acq_rel)) platform::ExitProcess(exit_code);
  std::string message(text);
  if (HaltHandler handler = g_halt_handler.load()) {
    handler(exit_code, message);
  } else if (!message.empty()) {
    platform::ShowMessageBox("Halt", message, platform::kButtonOk, platform::MessageIcon::kInformation);
  }
  platform::ExitProcess(exit_code);
}

}  // namespace sums

// A call through an abstract virtual slot (an object used while being built
// or torn down) lands here instead of the C++ library's abort: the program
// ends through the runtime's fatal path with "Pure virtual function called".
extern "C" void __cxa_pure_virtual() { sums::CFatalError(sums::kCFatalPureVirtual); }
