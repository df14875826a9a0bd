// The file driver interface.
//
// Every file statement of a program (OPEN, SET, NEXT, ADD, LOGOUT, ...) reaches
// the driver of its file through `DriverEntry(op, file, args)`: an operation
// code (the `Op` table), the file's declaration (data/declaration.h) and an
// argument block (`OpArgs`). `DriverEntry` is the common frame every driver
// shares:
//   1. QUERY_VIEW (74) answers 0 at once.
//   2. For operations that act on a file by name, a per-file state that is
//      neither open nor carrying changed settings is discarded so that it is
//      rebuilt from the current declaration (CLOSE discards after closing).
//   3. A file marked as served by an external handler (flag bit 0) gets 80:
//      this system installs no external handler.
//   4. On first use the per-file state is created: field, key and memo
//      descriptors are decoded from the declaration, the trace settings are
//      read from the user's profile, and the driver's `CreateState` runs.
//   5. The declaration texts are refreshed, the operation check runs
//      (`CheckOperation`), the operation is dispatched to the driver
//      (`Driver::Execute`), the state word is updated (`UpdateState`).
//   6. With tracing on, the trace line (and with details, a record dump) is
//      appended to the trace file.
//   7. The error is posted to the error state (`PostFileError`); -1 posts
//      nothing and clears it. BOF and EOF answer true after any failure.
//
// A driver implements `Driver` (one dispatch routine for all operation
// codes). Contract of `Driver::Execute`:
//   - it is called only after the operation check passed, with the file's
//     state existing and its texts refreshed; the frame has already handled
//     QUERY_VIEW, the external-handler branch, the deferred builds (see
//     below) and the operation check, and afterwards applies the state table;
//     the driver does NOT change the bits that the state table sets or clears
//     for the operation (it may change 0x8000 and keep the others it owns,
//     e.g. OPEN's 0x40 and 0x80 via `ModeStateBits`);
//   - it returns 0 on success, an error code (the runtime's numbering: 33, 40,
//     90, ...) on failure, or -1 for "nothing done, nothing to post";
//   - it leaves the 32-bit result in `*value` (RECORDS, POINTER, BYTES, the
//     BOF/EOF answer; 0 otherwise) and text results in `args.out` (SEND,
//     POSITION, properties);
//   - for 90 it sets `state.os_error` / `state.os_error_text`;
//   - for BUILDevent it is called with the recorded build operation (3, 5, 6,
//     26 or 34) while the state has 0x4000.
//
// Deferred builds: when the state word has kStateDeferBuild (0x8000), BUILDfile,
// BUILDkey, BUILDdyn, BUILDdynfilter and PACK are recorded, the request bit is
// cleared and message 0x2420 is posted to the calling thread's window through
// the hook set with `SetBuildMessagePoster`. When the window loop delivers the
// message it calls `DriverEntry(kOpBUILDevent, file, {})`, which runs the
// recorded build with 0x4000 set, posts the build's error and then the event
// 0x1642 through the same hook. Without a poster installed (no window system)
// the build runs at once.
//
// Thread-safety: only one thread runs program code at a time (the runtime
// lock); the frame also holds one process-wide recursive mutex around each
// operation as a safety net for tools and tests that call from several
// threads. A driver may call DriverEntry again from inside Execute.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/declaration.h"

namespace sums::data {

// Operation codes. The trace shows each under `OpName(code)`.
enum Op : int32_t {
  kOpADD = 1,
  kOpBOF = 2,
  kOpBUILDfile = 3,
  kOpAPPEND = 4,
  kOpBUILDdyn = 5,
  kOpBUILDkey = 6,
  kOpCLOSE = 7,
  kOpCOMMIT = 8,
  kOpCOPY = 9,
  kOpCREATE = 10,
  kOpDELETE = 11,
  kOpDUPLICATE = 12,
  kOpEMPTY = 13,
  kOpEOF = 14,
  kOpGETfilekey = 15,
  kOpGETfileptr = 16,
  kOpGETkeyptr = 17,
  kOpHOLDfile = 18,
  kOpHOLDfilesec = 19,
  kOpLOCKfile = 20,
  kOpLOCKfilesec = 21,
  kOpLOGOUT = 22,
  kOpNAME = 23,
  kOpNEXT = 24,
  kOpOPEN = 25,
  kOpPACK = 26,
  kOpPOINTERfile = 27,
  kOpPOINTERkey = 28,
  kOpFLUSH = 29,
  kOpPUT = 30,
  kOpPREVIOUS = 31,
  kOpRECORDSfile = 32,
  kOpRECORDSkey = 33,
  kOpBUILDdynfilter = 34,
  kOpRELEASE = 36,
  kOpREMOVE = 37,
  kOpRENAME = 38,
  kOpROLLBACK = 40,
  kOpSETfile = 41,
  kOpSETfilekey = 42,
  kOpSETfileptr = 43,
  kOpSETkey = 44,
  kOpSETkeykey = 45,
  kOpSETkeyptr = 46,
  kOpSETkeykeyptr = 47,
  kOpSHARE = 48,
  kOpSKIP = 49,
  kOpUNLOCK = 50,
  kOpADDfilelen = 51,
  kOpBYTES = 52,
  kOpGETfileptrlen = 53,
  kOpPUTfileptr = 54,
  kOpPUTfileptrlen = 55,
  kOpSTREAM = 56,
  kOpDUPLICATEkey = 57,
  kOpWATCH = 58,
  kOpAPPENDlen = 59,
  kOpSEND = 60,
  kOpPOSITIONfile = 61,
  kOpPOSITIONkey = 62,
  kOpRESETfile = 63,
  kOpRESETkey = 64,
  kOpNOMEMO = 65,
  kOpREGETfile = 66,
  kOpREGETkey = 67,
  kOpNULL = 68,
  kOpSETNULL = 69,
  kOpSETNONULL = 70,
  kOpSET_PROPERTY = 71,
  kOpGET_PROPERTY = 72,
  kOpQUERY_KEY = 73,
  kOpQUERY_VIEW = 74,
  kOpBLOB_YIELD = 75,
  kOpBLOB_TAKE = 76,
  kOpBLOB_SIZE = 77,
  kOpBLOB_GET_PROP = 78,
  kOpBLOB_SET_PROP = 79,
  kOpBUFFER = 80,
  kOpSETview = 81,
  kOpCLEAR = 82,
  kOpRESETviewfile = 83,
  kOpBUILDevent = 84,
  kOpSETPROPERTYkey = 85,
  kOpGETPROPERTYkey = 86,
  kOpInternal87 = 87,
  kOpDO_PROPERTY = 88,
  kOpDOPROPERTYkey = 89,
  kOpDOPROPERTYblob = 90,
  kOpEntryRoutine = 91,  // asks the driver for its own entry routine
  kOpINVIEW = 92,
  kOpENDVIEW = 93,
  kOpInternal94 = 94,
  kOpCOUNTRECORDS = 95,
};

inline constexpr int kOpCount = 96;  // codes 0..95

// The trace name of an operation code: "ADD", "(0)", "Internal"; "" outside 0..95.
const char* OpName(int op);

// True for the operations whose first argument is a key.
bool OpTakesKey(int op);

// Access mode of OPEN and SHARE: low two bits the access, bits 4-6 the sharing.
enum AccessMode : uint32_t {
  kAccessRead = 0x0,
  kAccessWrite = 0x1,
  kAccessReadWrite = 0x2,
  kShareCompat = 0x00,
  kDenyAll = 0x10,
  kDenyWrite = 0x20,
  kDenyRead = 0x30,
  kDenyNone = 0x40,
};

// The same two parts of an OPEN or SHARE mode, typed, for code that keeps a
// mode and reasons about it (the class layer's file managers). `Bits()` gives
// the value OpArgs::mode carries; `FromBits` reads one back (an access value
// of 3 is kept as it is and counts as read-only, as OPEN treats it).
enum class OpenAccess : uint8_t { kRead = 0x0, kWrite = 0x1, kReadWrite = 0x2 };
enum class OpenSharing : uint8_t {
  kCompat = 0x00,
  kDenyAll = 0x10,
  kDenyWrite = 0x20,
  kDenyRead = 0x30,
  kDenyNone = 0x40,
};

struct OpenMode {
  OpenAccess access = OpenAccess::kReadWrite;
  OpenSharing sharing = OpenSharing::kDenyNone;

  constexpr uint32_t Bits() const { return static_cast<uint32_t>(access) | static_cast<uint32_t>(sharing); }
  static constexpr OpenMode FromBits(uint32_t bits) {
    return OpenMode{static_cast<OpenAccess>(bits & 0x3), static_cast<OpenSharing>(bits & 0x70)};
  }
  // Neither write access nor read-write access is asked for.
  constexpr bool ReadOnly() const { return access != OpenAccess::kWrite && access != OpenAccess::kReadWrite; }
  // The same sharing with read access only.
  constexpr OpenMode AsReadOnly() const { return OpenMode{OpenAccess::kRead, sharing}; }
  friend constexpr bool operator==(OpenMode, OpenMode) = default;
};

// The state bits an OPEN or SHARE with `mode` gives the file: 0x40 when it
// allows writing, 0x80 when it is exclusive (deny all or deny write).
uint32_t ModeStateBits(uint32_t mode);

// The file state word.
enum StateBit : uint32_t {
  kStateOpen = 0x1,
  kStateCurrent = 0x2,  // a current record exists
  kStateLogout = 0x4,   // a transaction is active
  kStateStream = 0x8,
  kStateLocked = 0x10,    // locked by LOCK
  kStateSequence = 0x20,  // a processing sequence has been set
  kStateWrite = 0x40,     // opened with write access
  kStateExclusive = 0x80,
  kStateThreadKey = 0x100,  // per-thread word: dynamic index or view active
  kStateWatchWanted = 0x200,
  kStateWatched = 0x400,
  kStateHoldWanted = 0x800,
  kStateHeld = 0x1000,
  kStateSetReset = 0x2000,    // sequence set by SET/RESET, not abandoned
  kStateBuilding = 0x4000,    // a deferred BUILD or PACK runs
  kStateDeferBuild = 0x8000,  // the file asked for progress events (deferred builds)
  kStateSettings = 0x10000,   // driver settings changed by SEND or a property
};

// One row of the operation state table.
struct OpRule {
  uint32_t op_class;  // 0x1 uses an open file, 0x2 works on the file by name, 0x4 moves the sequence
  uint32_t required;
  uint32_t forbidden;
  uint32_t set;
  uint32_t cleared;
  uint32_t cleared_on_failure;
};

// The state table row of `op`; all zero for codes without a row or outside 1..95.
const OpRule& RuleFor(int op);

// The operation check made before an operation. `thread_word` is the calling
// thread's word for a THREAD file, nullptr otherwise. `key` is the key the
// statement names (nullptr for none); `file` is the file it is made on.
// `position` is the position text of RESET and REGET by position.
// Returns 0 to go on, an error code, or -1 (do nothing, post nothing).
int CheckOperation(uint32_t state, const uint32_t* thread_word, int op, const KeyDecl* key,
                   const FileDecl* file, std::string_view position);

// The state update made after an operation. `error` is its outcome (0 success,
// an error code, or -1 which counts as a failure that posts nothing). Returns
// the class bits reported to the caller.
uint32_t UpdateState(uint32_t* state, uint32_t* thread_word, int op, int error);

// Argument block of an operation.
struct OpArgs {
  KeyDecl* key = nullptr;  // the key the statement names (key operations)
  uint32_t mode = 0;       // OPEN/SHARE access mode (AccessMode bits, OpenMode::Bits())
  int32_t number = 0;      // record pointer, SKIP count, seconds, flag value
  uint32_t length = 0;     // explicit length of the `len` forms
  std::string text;        // position, SEND command, filter, target name, property
  std::string out;         // text answer: SEND, POSITION, properties
};

// Data a driver keeps per file beside the common state (handles, caches).
class DriverFileData {
 public:
  virtual ~DriverFileData() = default;
};

// Trace switches read from the user's profile.
struct TraceSettings {
  bool on = false;
  bool details = false;
  std::string file = "BREVANE.LOG";
};

// The per-file driver state, made on first use and owned by the FileDecl.
struct DriverState {
  std::string name;         // NAME text as last refreshed (the label when none)
  std::string owner;        // OWNER text
  std::string options;      // driver option text
  uint32_t attributes = 0;  // FileAttribute bits
  std::vector<FieldDesc> fields;
  std::vector<KeyDecl*> keys;
  std::vector<MemoDecl*> memos;
  uint32_t mode = 0;  // access mode of the last OPEN or SHARE
  uint32_t word = 0;  // the file state word
  int last_error = 0;
  int os_error = 0;  // operating-system error behind a 90
  std::string os_error_text;
  TraceSettings trace;
  uint16_t driver_flags = 0;  // 0x100 FULLBUILD
  // A recorded deferred build: operation, key and filter.
  int deferred_op = 0;
  KeyDecl* deferred_key = nullptr;
  std::string deferred_filter;
  std::unique_ptr<DriverFileData> driver_data;  // the driver's own per-file data

  // The calling thread's word for a THREAD file (made on first use), else
  // nullptr. A new thread that reuses an ended thread's number starts from a
  // zero word, as it starts from an empty record (see data/declaration.h).
  uint32_t* ThreadWord();

 private:
  struct ThreadWordEntry {
    int thread;
    uint64_t identity;
    uint32_t word;
  };
  std::vector<ThreadWordEntry> thread_words_;
};

// A driver's descriptor.
struct DriverDescriptor {
  std::string name;     // registration name (DRIVER attribute text), at most 20 characters
  std::string library;  // library names the driver ships under (12 characters each)
  std::string library_alone;
  std::string description;  // one line, at most 30 characters
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual const DriverDescriptor& Descriptor() const = 0;
  // Called once when the file's state is created (after the common part).
  // Returns 0, or the error that ends the operation.
  virtual int CreateState(FileDecl& file, DriverState& state) {
    (void)file;
    (void)state;
    return 0;
  }
  // Runs one operation; see the contract at the top of this header.
  virtual int Execute(int op, FileDecl& file, DriverState& state, OpArgs& args, int32_t* value) = 0;
  // Reads the stored declaration of the table `name` (a self-describing
  // table, see EncodeDescription) without a compiled-in declaration. Returns
  // 0 and fills `bytes`, or an error code (80 when the driver has none).
  virtual int ReadDescription(const std::string& name, const std::string& owner,
                              std::vector<uint8_t>* bytes) {
    (void)name;
    (void)owner;
    (void)bytes;
    return 80;
  }
};

// The common driver entry: runs `op` on `file` through its driver. Returns the
// operation's 32-bit result; errors are posted (see LastFileError).
int32_t DriverEntry(int op, FileDecl& file, OpArgs& args);
inline int32_t DriverEntry(int op, FileDecl& file) {
  OpArgs args;
  return DriverEntry(op, file, args);
}

// The error the last operation of the calling thread posted (0 none), and the
// file it concerned: read from the runtime's error state, where the driver
// posts (it keeps no error of its own), so a later runtime operation that
// sets or clears the state changes what these return.
int LastFileError();
std::string LastFileErrorFile();
// Posts an outcome as the driver frame does, for engines entered like a
// driver (the view engine): 0 and -1 clear the error state, any other code
// is posted for the file named `name` and read back by LastFileError.
void PostOperationError(int error, const std::string& name);

// Hooks the window system and the runtime fill in. Each may be null.
// Posts a window message (0x2420: run a deferred build) or a runtime event
// (0x1642: a deferred build ended) for `file` to the calling thread's window.
// Returns false when there is no window to post to.
using BuildMessagePoster = bool (*)(FileDecl* file, uint32_t message);
void SetBuildMessagePoster(BuildMessagePoster poster);
inline constexpr uint32_t kBuildMessage = 0x2420;
inline constexpr uint32_t kBuildEndedEvent = 0x1642;

// The number of the calling thread as the runtime counts them (from 1). The
// default numbers threads in the order they first ask.
using ThreadNumberSource = int (*)();
void SetThreadNumberSource(ThreadNumberSource source);
int CurrentThreadNumber();

// An identity of the calling system thread that no other thread of the
// process ever has, also after the thread ended (unlike thread numbers, which
// the runtime reuses). Per-thread data keyed by thread number uses it to see
// that a number now belongs to a new thread.
uint64_t ThreadIdentity();

// Reads the trace settings from the user's profile section "MWBREVANE" for a
// file with `attributes` and driver option text `options`.
TraceSettings ReadTraceSettings(uint32_t attributes, const std::string& options);

// True when the driver option text holds `word` (words separated by "/" or
// ",", double quotes grouping, case ignored).
bool OptionsHaveWord(const std::string& options, std::string_view word);

// Drivers known by their registration name, for tools that open data files
// by name (sumstool). A compiled program never looks drivers up: its file
// declarations name their driver directly. The native driver registers
// itself under "BREVANE". Registering a second driver under a name replaces
// the first. FindDriver ignores case and answers nullptr for unknown names.
void RegisterDriver(Driver* driver);
Driver* FindDriver(std::string_view name);

// Discards the per-file state (for tools and tests that redeclare a file).
void DiscardState(FileDecl& file);

}  // namespace sums::data
