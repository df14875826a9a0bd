// The error manager: every message the class layer shows to the user.
//
// A caller raises an error by its number. The manager captures the runtime's
// error state (so the message shows the error that caused it, whatever
// showing the box does to the state), finds the number in its message table,
// fills the placeholders of the text, shows it the way the entry's severity
// asks and returns a level telling the caller how to go on:
//
//   severity        shown as                                  returns
//   0 silent        nothing                                   GoOn
//   1 question      Yes/No box, Yes default, question icon    GoOn (Yes) / Cancelled (No)
//   2 program error as fatal                                  Fatal
//   3 fatal         OK box, exclamation icon, the text        Fatal (only if the halt returns)
//                   followed by "  Press OK to end this application";
//                   then the program halts with exit code 0
//   4 cancel        as question                               as question
//   5 notify        OK box, exclamation icon                  Notify
//   other           as program error                          Fatal
//
// A number that is not in the table shows "Unknown message N" titled
// "Unknown Message" at notify level, so a missing entry is visible and the
// caller goes on.
//
// Message table. The built-in table (40 entries) is kept in its stored byte
// form and loaded by LoadErrorTable; later loads may add entries, and for a
// number loaded twice the later entry wins (its %Previous shows the earlier
// one's text). Stored form:
//   offset  size  meaning
//   0       2     entry count, unsigned little-endian
//   then per entry:
//   0       2     error number, unsigned little-endian
//   2       1     severity
//   3       1     title length T, then T bytes of title
//   4+T     1     text length X, then X bytes of text
//
// Placeholders, replaced case-insensitively and only as whole names (%File
// never matches the start of %FileError), in this order: %File, %ErrorCode,
// %ErrorText (for code 90 the driver's text and code, else the runtime's,
// each as "TEXT (CODE)"), %Error, %FileErrorCode, %FileError, %Message,
// %Field, %Procedure (the calling thread's current procedure), then
// %Previous (the text of an earlier-loaded entry with the same number, not
// substituted further). A replacement is never searched again, so a value
// that contains its own placeholder cannot loop. The result is cut to 2,000
// characters.
//
// Procedure names. Every window procedure calls TrackProcedure on entry and
// exit; %Procedure shows the most recent name entered by the calling thread.
//
// Message boxes go through platform::ShowMessageBox: the window layer's own
// modal box once the program's wiring is installed, the console fallback
// before, the scripted answerer in tests.
//
// Thread-safety: one manager serves every thread. The table, the procedure
// stack and the names set for %File, %Field and %Message are guarded by an
// internal lock; a raise captures the error state and builds its text before
// its box is shown, so a thread showing a box never sees another thread's
// values. The lock is never held while a box is shown.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_box.h"

namespace sums::classes {

// The result of class-layer operations and of the error manager.
enum class [[nodiscard]] Level : std::uint8_t {
  GoOn = 0,          // go on
  Retry = 1,         // question answered for a retry
  ProgramError = 2,  // program error
  Fatal = 3,         // stop: the program is ending
  Cancelled = 4,     // the user declined or cancelled
  Notify = 5,        // a message was shown; the event is handled
};

// The severity of a table entry (the FATALITY byte).
enum class Severity : std::uint8_t {
  Silent = 0,
  Question = 1,
  ProgramError = 2,
  Fatal = 3,
  Cancel = 4,
  Notify = 5,
};

// Numbers of the built-in table, for the callers that raise them.
namespace msg {
inline constexpr int RetrievalError = 1;
inline constexpr int AccessDenied = 2;
inline constexpr int AddAnother = 3;
inline constexpr int InsertError = 4;
inline constexpr int AddNewRecord = 5;
inline constexpr int RecordChanged = 6;
inline constexpr int RecordChangedRedisplay = 7;
inline constexpr int ConfirmCancel = 8;
inline constexpr int ConfirmDelete = 9;
inline constexpr int CreateError = 10;
inline constexpr int DeleteError = 11;
inline constexpr int DeleteIllegal = 12;
inline constexpr int DuplicateKey = 13;
inline constexpr int NotInFile = 14;
inline constexpr int NotInList = 15;
inline constexpr int OutOfRange = 16;
inline constexpr int OutOfRangeHigh = 17;
inline constexpr int OutOfRangeLow = 18;
inline constexpr int LoadError = 19;
inline constexpr int InsertIllegal = 20;
inline constexpr int TransactionCancelled = 21;
inline constexpr int NoRecords = 22;
inline constexpr int OpenFailed = 23;
inline constexpr int ProcedureUndefined = 24;
inline constexpr int PutError = 25;
inline constexpr int RebuildFailed = 26;
inline constexpr int RebuildKey = 27;
inline constexpr int RecordHeld = 28;
inline constexpr int RestrictDelete = 30;
inline constexpr int RestrictUpdate = 31;
inline constexpr int RetryAutoIncrement = 32;
inline constexpr int RetryDelete = 33;
inline constexpr int RetryPut = 34;
inline constexpr int SaveRecord = 35;
inline constexpr int BeginningOfFile = 36;
inline constexpr int EndOfFile = 37;
inline constexpr int UpdateIllegal = 38;
inline constexpr int UseClosedFile = 39;
inline constexpr int ViewOpenFailed = 40;
inline constexpr int QbeColumnNotSupported = 41;
}  // namespace msg

// The "Press OK to end this application" tail of a fatal message.
inline constexpr std::string_view kFatalTail = "  Press OK to end this application";
// Lengths the manager keeps.
inline constexpr std::size_t kNameLength = 255;      // %File, %Field, %Message, captured texts
inline constexpr std::size_t kMessageBuffer = 2000;  // a substituted text
// The runtime's error code for an error the file driver reports.
inline constexpr int kDriverErrorCode = 90;

// One row of the message table.
struct ErrorEntry {
  std::uint16_t id = 0;
  std::string title;
  std::string message;
  Severity fatality = Severity::Silent;
};

// The built-in table in its stored byte form.
std::span<const std::uint8_t> BuiltInErrorTable();

// Encodes entries in the stored form (texts and titles over 255 bytes are
// cut). For derived managers and tests that load tables of their own.
std::vector<std::uint8_t> EncodeErrorTable(const std::vector<ErrorEntry>& entries);

// The runtime error state as captured by a raise.
struct CapturedError {
  int error_code = 0;           // SAVEERRORCODE
  std::string error_text;       // SAVEERROR
  std::string file_error_code;  // SAVEFILEERRORCODE (text)
  std::string file_error_text;  // SAVEFILEERROR
};

class ErrorManager {
 public:
  ErrorManager() = default;
  virtual ~ErrorManager() = default;
  ErrorManager(const ErrorManager&) = delete;
  ErrorManager& operator=(const ErrorManager&) = delete;

  // Creates the table, loads the built-in one and creates the procedure
  // stack. Calling it again starts afresh.
  void Initialize();
  // Releases the table and the procedure stack; safe to call twice. Raising
  // after Shutdown shows the "Unknown message" box.
  void Shutdown();

  // ---- virtual operations, in slot order ----
  // Appends every entry of a stored table in stored order. A table that ends
  // early or whose lengths run past its end loads the entries that are
  // whole and returns false.
  virtual bool LoadErrorTable(std::span<const std::uint8_t> table);
  // The report operations act on the entry the current raise selected.
  virtual Level ReportSilently();
  virtual Level ReportFatal();
  virtual Level ReportNotice();
  virtual Level ReportOther();
  virtual Level ReportProgramError();
  virtual Level AskQuestion();

  // ---- raising ----
  // Captures the runtime error, looks `id` up and reports it by severity.
  [[nodiscard]] Level Raise(int id);
  // %Message = text (cut to 255), then Raise.
  [[nodiscard]] Level RaiseWithMessage(int id, std::string_view text);
  // Shows entry `id` with its title, the question icon and `buttons`
  // (platform::MessageButton bits) and returns the bit of the button pressed.
  // Does not capture the error state; ignores the entry's severity.
  [[nodiscard]] unsigned AskWithButtons(int id, unsigned buttons, unsigned default_button);

  void SetFileName(std::string_view name);   // %File, cut to 255
  void SetFieldName(std::string_view name);  // %Field, cut to 255

  // Entering (leaving = false) pushes (calling thread, name); leaving removes
  // the entry CurrentProcedureName finds, if any.
  void TrackProcedure(std::string_view name, bool leaving);
  // The most recent name the calling thread entered, or "".
  std::string CurrentProcedureName() const;

  // ---- steps, public for derived managers and tests ----
  // Copies the runtime error code and text and the driver's code and text.
  void CaptureRuntimeError();
  // Searches the table from position `up_to` (exclusive; -1: the end) down
  // to the first entry for `id`. The index found, or -1.
  int FindError(int id, int up_to = -1) const;
  // Entry `index`'s text with every placeholder filled from the captured
  // state and the names (see the header comment).
  std::string SubstitutePlaceholders(int index) const;

  // ---- what a report operation works on ----
  // The entry selected by the raise in progress on this thread (a synthetic
  // "Unknown message N" entry for a number not in the table).
  const ErrorEntry& CurrentEntry() const;
  // Its text with placeholders filled.
  const std::string& CurrentText() const;

  // ---- inspection ----
  bool Initialized() const;
  std::size_t EntryCount() const;
  ErrorEntry Entry(std::size_t index) const;
  CapturedError Captured() const;
  std::string FileName() const;
  std::string FieldName() const;
  std::string MessageText() const;

 protected:
  // Shows a box for the current entry: its title, `text`, buttons, icon.
  unsigned ShowBox(const std::string& text, unsigned buttons, platform::MessageIcon icon,
                   unsigned default_button);

 private:
  struct ProcedureName {
    int thread = 0;
    std::string name;
  };
  Level Dispatch(Severity severity);
  std::string Substitute(int index, int thread) const;
  std::string ProcedureFor(int thread) const;

  mutable std::recursive_mutex mutex_;
  bool initialized_ = false;
  std::vector<ErrorEntry> errors_;        // ERRORS
  std::vector<ProcedureName> procnames_;  // PROCNAMES
  std::string field_name_;                // FIELDNAME
  std::string file_name_;                 // FILENAME
  std::string message_text_;              // MESSAGETEXT
  CapturedError captured_;                // SAVEERROR, SAVEERRORCODE, SAVEFILEERROR, SAVEFILEERRORCODE
};

// The program's one error manager (storage exists before start-up; start-up
// initialises it).
ErrorManager& GlobalErrors();

// The calling thread's number as the manager records it: the window
// system's thread number, or for a thread the window system does not know a
// negative number of its own, so threads never share procedure names.
int ErrorManagerThreadNumber();

// The runtime's fatal and halt handlers that route through the manager:
// a runtime fatal error shows "Runtime error" with the message and the
// fatal tail (OK, stop icon) and the program ends with exit code 2; a halt
// started by the manager's own fatal report shows no second box, any other
// halt with a text shows it titled "Halt".
void ErrorManagerFatalHandler(int code, const std::string& message);
void ErrorManagerHaltHandler(int exit_code, const std::string& text);

}  // namespace sums::classes
