/*
 * Runs every file operation through one frame, DriverEntry, under a process-wide recursive mutex.
 * It points the file at the calling thread's record buffer and makes the per-file DriverState from
 * the declaration on first use. It checks the operation against the state word using a table of
 * one rule per operation code, then hands the operation to the file's Driver, or defers a build to
 * the window loop. Afterwards it updates the state word from the same rule, posts the outcome to
 * the runtime's error state and, when tracing, appends a trace line. For THREAD files the
 * kStateThreadKey bits live in a per-thread word rather than in the shared state word. Driver
 * registration, thread numbering, option-text parsing and trace settings are kept here too.
 */
#include "data/driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "data/runtime_bridge.h"
#include "data/trace_dump.h"

namespace sums::data {

namespace {

// Indexed by operation code; codes with no name of their own show as "(n)" and several codes share
// "Internal".
const char* const kOpNames[kOpCount] = {
    "(0)",
    "ADD",
    "BOF",
    "BUILDfile",
    "APPEND",
    "BUILDdyn",
    "BUILDkey",
    "CLOSE",
    "COMMIT",
    "COPY",
    "CREATE",
    "DELETE",
    "DUPLICATE",
    "EMPTY",
    "EOF",
    "GETfilekey",
    "GETfileptr",
    "GETkeyptr",
    "HOLDfile",
    "HOLDfilesec",
    "LOCKfile",
    "LOCKfilesec",
    "LOGOUT",
    "NAME",
    "NEXT",
    "OPEN",
    "PACK",
    "POINTERfile",
    "POINTERkey",
    "FLUSH",
    "PUT",
    "PREVIOUS",
    "RECORDSfile",
    "RECORDSkey",
    "BUILDdynfilter",
    "(35)",
    "RELEASE",
    "REMOVE",
    "RENAME",
    "(39)",
    "ROLLBACK",
    "SETfile",
    "SETfilekey",
    "SETfileptr",
    "SETkey",
    "SETkeykey",
    "SETkeyptr",
    "SETkeykeyptr",
    "SHARE",
    "SKIP",
    "UNLOCK",
    "ADDfilelen",
    "BYTES",
    "GETfileptrlen",
    "PUTfileptr",
    "PUTfileptrlen",
    "STREAM",
    "DUPLICATEkey",
    "WATCH",
    "APPENDlen",
    "SEND",
    "POSITIONfile",
    "POSITIONkey",
    "RESETfile",
    "RESETkey",
    "NOMEMO",
    "REGETfile",
    "REGETkey",
    "NULL",
    "SETNULL",
    "SETNONULL",
    "SET_PROPERTY",
    "GET_PROPERTY",
    "QUERY_KEY",
    "QUERY_VIEW",
    "BLOB_YIELD",
    "BLOB_TAKE",
    "BLOB_SIZE",
    "BLOB_GET_PROP",
    "BLOB_SET_PROP",
    "BUFFER",
    "SETview",
    "CLEAR",
    "RESETviewfile",
    "BUILDevent",
    "SETPROPERTYkey",
    "GETPROPERTYkey",
    "Internal",
    "DO_PROPERTY",
    "DOPROPERTYkey",
    "DOPROPERTYblob",
    "Internal",
    "INVIEW",
    "ENDVIEW",
    "Internal",
    "COUNTRECORDS",
};

// The row arguments are, in order: op class, bits the state must have, bits it must not have, bits
// set on success, bits cleared on success, and bits cleared on failure. Rows never filled stay all
// zero, so such an operation requires nothing and changes nothing.
struct RuleTable {
  OpRule rows[kOpCount] = {};
  RuleTable() {
    auto row = [&](int op, uint32_t c, uint32_t req, uint32_t forb, uint32_t set, uint32_t clr,
                   uint32_t fail) { rows[op] = OpRule{c, req, forb, set, clr, fail}; };
    row(1, 0x1, 0x41, 0, 0x2, 0x1400, 0);       // ADD
    row(2, 0, 0x21, 0, 0, 0, 0);                // BOF
    row(3, 0x1, 0xC0, 0x4, 0, 0, 0x2022);       // BUILDfile
    row(4, 0x1, 0x41, 0, 0, 0, 0);              // APPEND
    row(5, 0x1, 0x1, 0x4, 0x100, 0, 0);         // BUILDdyn
    row(6, 0x1, 0xC0, 0x4, 0, 0, 0);            // BUILDkey
    row(7, 0x3, 0x1, 0x4, 0, 0x101, 0);         // CLOSE
    row(8, 0x1, 0x5, 0, 0, 0x4, 0);             // COMMIT
    row(9, 0x3, 0, 0x1, 0, 0, 0);               // COPY
    row(10, 0x3, 0, 0x1, 0, 0, 0);              // CREATE
    row(11, 0x1, 0x43, 0, 0, 0x2, 0);           // DELETE
    row(12, 0x1, 0x41, 0, 0, 0, 0);             // DUPLICATE
    row(13, 0x1, 0xC1, 0x4, 0, 0, 0);           // EMPTY
    row(14, 0, 0x21, 0, 0, 0, 0);               // EOF
    row(15, 0x1, 0x101, 0, 0x2, 0xA00, 0x2);    // GETfilekey
    row(16, 0x1, 0x1, 0, 0x2, 0xA00, 0x2);      // GETfileptr
    row(17, 0x1, 0x101, 0, 0x2, 0xA00, 0x2);    // GETkeyptr
    row(18, 0x1, 0x1, 0, 0x800, 0, 0);          // HOLDfile
    row(19, 0x1, 0x1, 0, 0x800, 0, 0);          // HOLDfilesec
    row(20, 0x1, 0x1, 0x10, 0x90, 0, 0);        // LOCKfile
    row(21, 0x1, 0x1, 0x10, 0x90, 0, 0);        // LOCKfilesec
    row(22, 0x1, 0x1, 0x4, 0x4, 0, 0);          // LOGOUT
    row(24, 0x5, 0x21, 0, 0x2, 0xA00, 0x2022);  // NEXT
    row(25, 0x1, 0, 0x1, 0x1, 0, 0);            // OPEN
    row(26, 0x1, 0xC0, 0x4, 0, 0x22, 0x2022);   // PACK
    row(27, 0, 0x3, 0, 0, 0, 0);                // POINTERfile
    row(28, 0, 0x103, 0, 0, 0, 0);              // POINTERkey
    row(29, 0x1, 0x1, 0, 0, 0x8, 0);            // FLUSH
    row(30, 0x1, 0x43, 0, 0, 0x1400, 0);        // PUT
    row(31, 0x5, 0x21, 0, 0x2, 0xA00, 0x2022);  // PREVIOUS
    row(32, 0, 0x1, 0, 0, 0, 0);                // RECORDSfile
    row(33, 0, 0x101, 0, 0, 0, 0);              // RECORDSkey
    row(34, 0x1, 0x1, 0x4, 0x100, 0, 0);        // BUILDdynfilter
    row(36, 0x1, 0x1, 0, 0, 0x1000, 0);         // RELEASE
    row(37, 0x3, 0, 0x1, 0, 0, 0);              // REMOVE
    row(38, 0x3, 0, 0x1, 0, 0, 0);              // RENAME
    row(40, 0x1, 0x5, 0, 0, 0x4, 0);            // ROLLBACK
    // The forms that take a key (42 and 44..47) also require bit 0x100, which SETfile (41) and
    // SETfileptr (43) do not.
    for (int op = 41; op <= 47; ++op)           // SETfile .. SETkeykeyptr
      row(op, 0x5, (op == 41 || op == 43) ? 0x1 : 0x101, 0, 0x2020, 0, 0x2020);
    row(48, 0x1, 0, 0x1, 0x1, 0, 0);                                    // SHARE
    row(49, 0x5, 0x21, 0, 0, 0x2, 0x2022);                              // SKIP
    row(50, 0x1, 0x11, 0x4, 0, 0x10, 0);                                // UNLOCK
    row(51, 0x1, 0x1, 0, 0, 0x1400, 0);                                 // ADDfilelen
    row(52, 0x1, 0x1, 0, 0, 0, 0);                                      // BYTES
    row(53, 0x1, 0x1, 0, 0x2, 0xA00, 0x2);                              // GETfileptrlen
    row(54, 0x1, 0x41, 0, 0, 0x1400, 0x2);                              // PUTfileptr
    row(55, 0x1, 0x41, 0, 0, 0x1400, 0x2);                              // PUTfileptrlen
    row(56, 0x1, 0x1, 0x8, 0x8, 0, 0);                                  // STREAM
    row(57, 0x1, 0x101, 0, 0, 0, 0);                                    // DUPLICATEkey
    row(58, 0x1, 0x1, 0, 0x200, 0, 0);                                  // WATCH
    row(59, 0x1, 0x41, 0, 0, 0x1400, 0);                                // APPENDlen
    row(60, 0x1, 0, 0, 0x10000, 0, 0);                                  // SEND
    row(61, 0x1, 0x3, 0, 0, 0, 0);                                      // POSITIONfile
    row(62, 0x1, 0x103, 0, 0, 0, 0);                                    // POSITIONkey
    row(63, 0x5, 0x1, 0, 0x2020, 0, 0x2020);                            // RESETfile
    row(64, 0x5, 0x101, 0, 0x2020, 0, 0x2020);                          // RESETkey
    row(65, 0, 0x1, 0, 0, 0, 0);                                        // NOMEMO
    row(66, 0x1, 0x1, 0, 0x2, 0xA00, 0);                                // REGETfile
    row(67, 0x1, 0x101, 0, 0x2, 0xA00, 0);                              // REGETkey
    for (int op = 68; op <= 70; ++op) row(op, 0x1, 0x1, 0, 0, 0, 0);    // NULL, SETNULL, SETNONULL
    row(71, 0x1, 0, 0, 0x10000, 0, 0);                                  // SET_PROPERTY
    row(73, 0, 0x101, 0, 0, 0, 0);                                      // QUERY_KEY
    row(75, 0x1, 0x1, 0, 0, 0, 0);                                      // BLOB_YIELD
    row(76, 0x1, 0x1, 0, 0, 0, 0);                                      // BLOB_TAKE
    row(77, 0, 0x3, 0, 0, 0, 0);                                        // BLOB_SIZE
    row(78, 0x1, 0x1, 0, 0x10000, 0, 0);                                // BLOB_GET_PROP
    row(79, 0x1, 0x1, 0, 0, 0, 0);                                      // BLOB_SET_PROP
    row(80, 0x1, 0x1, 0, 0, 0, 0);                                      // BUFFER
    row(81, 0x5, 0x1, 0, 0x20, 0, 0x20);                                // SETview
    row(82, 0, 0x1, 0, 0, 0, 0);                                        // CLEAR
    row(83, 0x5, 0x1, 0, 0x2020, 0, 0x2020);                            // RESETviewfile
    row(84, 0x1, 0xC0, 0x4, 0, 0, 0x2022);                              // BUILDevent
    for (int op : {85, 88, 89, 90}) row(op, 0x1, 0, 0, 0x10000, 0, 0);  // property operations
    row(92, 0x1, 0x1, 0x100, 0x100, 0, 0);                              // INVIEW
    row(93, 0x1, 0x1, 0, 0, 0x100, 0);                                  // ENDVIEW
    row(94, 0x1, 0, 0x1, 0, 0, 0);                                      // Internal
    row(95, 0, 0x1, 0, 0, 0, 0);                                        // COUNTRECORDS
  }
};

// A function-local static, so the table is built once, even when the first calls race.
const RuleTable& Rules() {
  static const RuleTable table;
  return table;
}

// One operation at a time in the process; see the header.
std::recursive_mutex& FrameMutex() {
  // Recursive, so a driver that calls back into DriverEntry on the same thread while executing
  // does not deadlock.
  static std::recursive_mutex m;
  return m;
}

// Atomic, so the hooks can be installed from any thread without taking the frame mutex.
std::atomic<BuildMessagePoster> g_poster{nullptr};
std::atomic<ThreadNumberSource> g_thread_source{nullptr};


bool IsOneOf(int op, std::initializer_list<int> ops) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

// Operations after which the trace dumps the record buffer.
bool DumpsRecordAfter(int op) {
  return IsOneOf(op, {kOpADD, kOpADDfilelen, kOpAPPEND, kOpAPPENDlen, kOpDELETE, kOpGETfilekey, kOpGETfileptr,
                      kOpGETfileptrlen, kOpGETkeyptr, kOpNEXT, kOpPREVIOUS, kOpPUT, kOpPUTfileptr,
                      kOpPUTfileptrlen, kOpREGETfile, kOpREGETkey});
}

// The operations that may be deferred to the window loop when the file asks for a deferred build.
bool IsBuildOp(int op) {
  return IsOneOf(op, {kOpBUILDfile, kOpBUILDkey, kOpBUILDdyn, kOpBUILDdynfilter, kOpPACK});
}

// Posts the outcome of an operation to the error state: -1 and 0 clear it.
void PostFileError(int error, const FileDecl& file) {
  // A negative code (a skipped operation) clears the error state just as 0 does. The name posted
  // is the NAME text when it is set, otherwise the label, and an OS error code is attached only to
  // error 90.
  if (error <= 0) {
    bridge::ClearError();
    return;
  }
  const DriverState* state = file.state.get();
  const std::string& name = state && !state->name.empty() ? state->name : file.label;
  bridge::PostError(error, name, error == 90 && state ? state->os_error : 0);
}

// Builds the common part of the per-file state from the declaration.
int CreateState(FileDecl& file) {
  // Returns 75 when the field list does not decode or its header length differs from
  // record_length, and 38 for a null key. In either case file.state is left as it was.
  auto state = std::make_unique<DriverState>();
  uint32_t reclen = 0;
  if (!DecodeFieldList(file.field_list.data(), file.field_list.size(), &state->fields, &reclen) ||
      reclen != file.record_length)
    return 75;  // Invalid Field Type Descriptor
  for (KeyDecl* key : file.keys) {
    if (!key) return 38;
    // A key declared without its file is tied to this one.
    if (!key->file) key->file = &file;
    key->state = state.get();
    for (int32_t c : key->components) {
      int64_t n = c < 0 ? -int64_t(c) : c;
      if (n < 1 || n > int64_t(state->fields.size())) return 75;
    }
    state->keys.push_back(key);
  }
  for (MemoDecl& memo : file.memos) state->memos.push_back(&memo);
  state->attributes = file.attributes;
  // When NAME is not declared, the label serves as the file's name.
  state->name = file.name.declared ? file.name.Current() : file.label;
  state->owner = file.owner.Current();
  state->options = file.options.Current();
  // Trace settings are read once per state, so a profile change takes effect only after the state
  // is discarded and made again.
  state->trace = ReadTraceSettings(state->attributes, state->options);
  // The state is installed before the driver's own CreateState so that the driver can reach it
  // through the file. On failure the key back-pointers are cleared and the state is dropped, so
  // the next operation starts afresh.
  file.state = std::move(state);
  int error = file.driver->CreateState(file, *file.state);
  if (error != 0) {
    for (KeyDecl* key : file.keys)
      if (key) key->state = nullptr;
    file.state.reset();
  }
  return error;
}

// Reads the declaration texts again; a text that is a variable may have changed.
void RefreshTexts(FileDecl& file, DriverState& state) {
  // A constant NAME keeps the value read in CreateState; a variable NAME, or the label standing in
  // for an undeclared one, is read again.
  if (file.name.variable || !file.name.declared)
    state.name = file.name.declared ? file.name.Current() : file.label;
  if (file.owner.variable) state.owner = file.owner.Current();
  if (file.options.variable) state.options = file.options.Current();
}

// The key's position in declaration order, counted from 1; 0 for a null key or a key of another
// file.
int KeyNumber(const FileDecl& file, const KeyDecl* key) {
  for (size_t i = 0; i < file.keys.size(); ++i)
    if (file.keys[i] == key) return int(i) + 1;
  return 0;
}

}  // namespace

const char* OpName(int op) {
  return op < 0 || op >= kOpCount ? "" : kOpNames[op];
}

// The codes whose args.key names a key; the trace shows a key only for these.
bool OpTakesKey(int op) {
  return IsOneOf(op, {5, 6, 15, 17, 28, 33, 34, 42, 44, 45, 46, 47, 57, 62, 64, 67, 85, 86, 89});
}

// Any of the two low mode bits set means write access (mode 0x1 alone gives only kStateWrite).
// Deny-all or deny-write adds kStateExclusive.
uint32_t ModeStateBits(uint32_t mode) {
  uint32_t bits = 0;
  if (mode & 0x3) bits |= kStateWrite;
  if (mode & (kDenyAll | kDenyWrite)) bits |= kStateExclusive;
  return bits;
}

const OpRule& RuleFor(int op) {
  static const OpRule kNone{};
  if (op < 1 || op >= kOpCount) return kNone;
  return Rules().rows[op];
}

// The kStateThreadKey bit is checked against the per-thread word instead of the shared word, and
// only when thread_word is given; for a file without THREAD it is never checked. Missing bits are
// reported in a fixed precedence: not open 37, no thread key 46, then for a closed file the
// remaining missing bits are ignored, then 33, 63 and 5. A -1 result means the operation is
// skipped without an error being posted.
int CheckOperation(uint32_t state, const uint32_t* thread_word, int op, const KeyDecl* key,
                   const FileDecl* file, std::string_view position) {
  if (op < 1 || op > 95) return 80;
  if (key && file && key->file != file) return 38;
  const OpRule& rule = RuleFor(op);
  uint32_t missing = rule.required & ~state & ~uint32_t(kStateThreadKey);
  if (missing == 0 && thread_word) missing = rule.required & kStateThreadKey & ~*thread_word;
  int result;
  if (missing == 0) {
    // While a deferred build runs, only the listed operations get through; any other one gets 92.
    if ((state & kStateBuilding) &&
        !IsOneOf(op, {kOpBUILDevent, kOpGET_PROPERTY, kOpGETPROPERTYkey, kOpCLOSE, kOpNAME}))
      return 92;
    // A forbidden bit that is present gives 52 for an open file and 56 while logged out; any other
    // forbidden bit skips the operation quietly with -1.
    uint32_t hit = rule.forbidden & state;
    if (hit == 0)
      result = 0;
    else if (hit & kStateOpen)
      result = 52;
    else if (hit & kStateLogout)
      result = 56;
    else
      result = -1;
  } else if (missing & kStateOpen) {
    result = 37;
  } else if (missing & kStateThreadKey) {
    result = 46;
  } else if (!(state & kStateOpen)) {
    result = 0;
  } else if (missing & (kStateCurrent | kStateSequence)) {
    result = 33;
  } else if (missing & kStateExclusive) {
    result = 63;
  } else if (missing & kStateWrite) {
    result = 5;
  } else {
    result = -1;
  }
  // RESET and REGET need a position text with a non-blank character; an empty or all-blank text
  // gives 35.
  if (result == 0 && IsOneOf(op, {kOpRESETfile, kOpRESETkey, kOpREGETfile, kOpREGETkey})) {
    if (position.find_first_not_of(' ') == std::string_view::npos) result = 35;
  }
  return result;
}

// On success, an operation whose rule clears the watch-wanted bit (a read) turns a pending WATCH
// into a watched record, and without a pending WATCH it drops the watched mark; HOLD works the
// same way. The rule's set and clear bits then apply, with the thread-key bits going to the
// per-thread word only. The op class is returned.
uint32_t UpdateState(uint32_t* state, uint32_t* thread_word, int op, int error) {
  const OpRule& rule = RuleFor(op);
  if (error == 0) {
    // A read after WATCH or HOLD marks the record watched or held.
    if ((rule.cleared & kStateWatchWanted) && (*state & kStateWatchWanted))
      *state |= kStateWatched;
    else if ((rule.cleared & kStateWatchWanted) && (*state & kStateWatched))
      *state &= ~uint32_t(kStateWatched);
    if ((rule.cleared & kStateHoldWanted) && (*state & kStateHoldWanted))
      *state |= kStateHeld;
    else if ((rule.cleared & kStateHoldWanted) && (*state & kStateHeld))
      *state &= ~uint32_t(kStateHeld);
    *state |= rule.set & ~uint32_t(kStateThreadKey);
    *state &= ~(rule.cleared & ~uint32_t(kStateThreadKey));
    if (thread_word) {
      *thread_word |= rule.set & kStateThreadKey;
      *thread_word &= ~(rule.cleared & kStateThreadKey);
    }
    return rule.op_class;
  }
  // On failure, 0x2 is reported for error 37, or for an operation of class 0x2 unless the error is
  // 52. Any pending or active WATCH is dropped whatever the rule says.
  uint32_t reported = (error == 37 || ((rule.op_class & 0x2) && error != 52)) ? 0x2 : 0;
  *state &= ~rule.cleared_on_failure;
  *state &= ~uint32_t(kStateWatchWanted | kStateWatched);
  return reported;
}

// nullptr for a file without THREAD. Words are found by thread number; if the number now belongs
// to a thread with a different identity, the word restarts at 0, so the new thread does not
// inherit the ended thread's key bits.
uint32_t* DriverState::ThreadWord() {
  if (!(attributes & kFileThread)) return nullptr;
  int thread = CurrentThreadNumber();
  uint64_t identity = ThreadIdentity();
  for (auto& entry : thread_words_) {
    if (entry.thread != thread) continue;
    if (entry.identity != identity) entry = ThreadWordEntry{thread, identity, 0};
    return &entry.word;
  }
  thread_words_.push_back(ThreadWordEntry{thread, identity, 0});
  return &thread_words_.back().word;
}

// A per-thread value taken from a process-wide counter starting at 1, so within the process no two
// threads share one.
uint64_t ThreadIdentity() {
  static std::atomic<uint64_t> next{1};
  thread_local uint64_t identity = next.fetch_add(1);
  return identity;
}

void SetBuildMessagePoster(BuildMessagePoster poster) {
  g_poster.store(poster);
}

void SetThreadNumberSource(ThreadNumberSource source) {
  g_thread_source.store(source);
}

// An installed source takes precedence; otherwise each thread draws its own number, from 1 upward,
// on its first call.
int CurrentThreadNumber() {
  if (ThreadNumberSource source = g_thread_source.load()) return source();
  static std::atomic<int> next{1};
  thread_local int number = next.fetch_add(1);
  return number;
}

// The driver keeps no error of its own: the runtime's error state is the
// one place errors are posted and read.
int LastFileError() {
  return bridge::ErrorCode();
}
std::string LastFileErrorFile() {
  return bridge::ErrorFile();
}

// Like PostFileError, but it takes the name directly and never attaches an OS error code.
void PostOperationError(int error, const std::string& name) {
  if (error <= 0) {
    bridge::ClearError();
    return;
  }
  bridge::PostError(error, name, 0);
}

// Splits the text at '/' or ',' outside double quotes, dropping the quote characters; each piece
// is trimmed of spaces and compared without case. For `/x, allowdetails` the pieces are "", "x"
// and " allowdetails", and the last one matches ALLOWDETAILS. In `"a,allowdetails"` the quoted
// comma does not split, so nothing matches.
bool OptionsHaveWord(const std::string& options, std::string_view word) {
  std::string current;
  bool quoted = false;
  auto matches = [&](const std::string& w) {
    size_t b = w.find_first_not_of(' '), e = w.find_last_not_of(' ');
    if (b == std::string::npos) return false;
    std::string_view t(w.data() + b, e - b + 1);
    if (t.size() != word.size()) return false;
    for (size_t i = 0; i < t.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(t[i])) != std::toupper(static_cast<unsigned char>(word[i])))
        return false;
    return true;
  };
  for (char c : options) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '/' || c == ',')) {
      if (matches(current)) return true;
      current.clear();
    } else {
      current += c;
    }
  }
  return matches(current);
}

// Tracing is off unless the profile switch is non-zero. The log name is cut to 260 characters and
// falls back to the default when empty. For an encrypted file the details switch is read only when
// the options hold ALLOWDETAILS; otherwise details stay off.
TraceSettings ReadTraceSettings(uint32_t attributes, const std::string& options) {
  TraceSettings settings;
  settings.on = bridge::ProfileInt("MWBREVANE", "Profile", 0) != 0;
  if (!settings.on) return settings;
  std::string file = bridge::ProfileString("MWBREVANE", "TraceFile", "BREVANE.LOG");
  if (file.size() > 260) file.resize(260);
  if (file.empty()) file = "BREVANE.LOG";
  settings.file = file;
  if (!(attributes & kFileEncrypt) || OptionsHaveWord(options, "ALLOWDETAILS"))
    settings.details = bridge::ProfileInt("MWBREVANE", "Details", 0) != 0;
  return settings;
}

namespace {
std::mutex g_drivers_mutex;
std::vector<Driver*>& Drivers() {
  static std::vector<Driver*> drivers;
  return drivers;
}
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
}  // namespace

// A null driver is ignored. A driver with the same name as one already registered, case ignored,
// takes that entry's place, so the later registration wins.
void RegisterDriver(Driver* driver) {
  if (!driver) return;
  std::lock_guard<std::mutex> lock(g_drivers_mutex);
  auto& drivers = Drivers();
  for (Driver*& d : drivers) {
    if (SameName(d->Descriptor().name, driver->Descriptor().name)) {
      d = driver;
      return;
    }
  }
  drivers.push_back(driver);
}

Driver* FindDriver(std::string_view name) {
  std::lock_guard<std::mutex> lock(g_drivers_mutex);
  for (Driver* d : Drivers())
    if (SameName(d->Descriptor().name, name)) return d;
  return nullptr;
}

// Key back-pointers are cleared before the state goes, so no key is left pointing at a freed
// state.
void DiscardState(FileDecl& file) {
  for (KeyDecl* key : file.keys)
    if (key) key->state = nullptr;
  file.state.reset();
}

// QUERY_VIEW returns 0 at once, without taking the lock or touching the error state.
int32_t DriverEntry(int op, FileDecl& file, OpArgs& args) {
  if (op == kOpQUERY_VIEW) return 0;
  std::lock_guard<std::recursive_mutex> lock(FrameMutex());
  // A THREAD file's operation works on the calling thread's record buffer.
  struct ThreadRecordScope {
    FileDecl& file;
    explicit ThreadRecordScope(FileDecl& f) : file(f) { file.BeginThreadOperation(); }
    ~ThreadRecordScope() { file.EndThreadOperation(); }
  } record_scope(file);

  // Operations on a file by name start from the current declaration.
  bool rebuilds = IsOneOf(op, {60, 78, 90, 85, 89, 71, 88, 9, 38, 23, 37, 10, 3, 6, 25, 48, 7});
  auto idle = [&] { return file.state && !(file.state->word & (kStateOpen | kStateSettings)); };
  if (rebuilds && op != kOpCLOSE && idle()) DiscardState(file);

  // BOF and EOF answer 1 on any non-zero outcome, the quiet -1 included.
  auto finish = [&](int error, int32_t value) -> int32_t {
    PostFileError(error, file);
    if ((op == kOpBOF || op == kOpEOF) && error != 0) return 1;
    return value;
  };

  // No external handler is installed in this system.
  if (file.flags & 0x1) return finish(80, 0);
  // A file with no driver gets 80, just as one served by an external handler does.
  if (!file.driver) return finish(80, 0);
  if (!file.state) {
    int error = CreateState(file);
    if (error != 0) return finish(error, 0);
  }
  DriverState& state = *file.state;

  // Timed only while tracing (the trace line shows the time taken).
  bool timed = state.trace.on;
  auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  const OpRule& rule = RuleFor(op);
  // Operations that do not require an open file read the variable texts again first.
  if (!(rule.required & kStateOpen)) RefreshTexts(file, state);
  uint32_t* thread_word = state.ThreadWord();
  int error = CheckOperation(state.word, thread_word, op, args.key, &file, args.text);
  // OPEN or SHARE with an empty or all-blank name gives 45; CREATE on a file without the CREATE
  // attribute gives 54.
  if (error == 0 && (op == kOpOPEN || op == kOpSHARE) &&
      state.name.find_first_not_of(' ') == std::string::npos)
    error = 45;
  if (error == 0 && op == kOpCREATE && !(state.attributes & kFileCreate)) error = 54;

  int32_t value = 0;
  if (error == 0) {
    BuildMessagePoster poster = g_poster.load();
    // Deferral needs a build operation, the defer bit and an installed poster. Clearing the defer
    // bit makes one request defer only one build. If the poster refuses the message, the build
    // runs now instead.
    if (IsBuildOp(op) && (state.word & kStateDeferBuild) && poster) {
      // Run the build later, from the window loop, so the window can show progress.
      state.deferred_op = op;
      state.deferred_key = args.key;
      state.deferred_filter = args.text;
      state.word &= ~uint32_t(kStateDeferBuild);
      if (!poster(&file, kBuildMessage)) {
        state.deferred_op = 0;
        error = file.driver->Execute(op, file, state, args, &value);
      }
    } else if (op == kOpBUILDevent) {
      // BUILDevent with nothing deferred is skipped quietly with -1.
      if (state.deferred_op == 0) {
        error = -1;
      } else {
        OpArgs build;
        build.key = state.deferred_key;
        build.text = state.deferred_filter;
        int build_op = state.deferred_op;
        state.deferred_op = 0;
        // The building bit is flipped for the duration of the build, so nested operations other
        // than the ones CheckOperation allows get 92; it is cleared afterwards.
        state.word ^= kStateBuilding;
        error = file.driver->Execute(build_op, file, state, build, &value);
        state.word &= ~uint32_t(kStateBuilding);
        if (poster) {
          // The build's own error is posted before the end event.
          PostFileError(error, file);
          poster(&file, kBuildEndedEvent);
        }
      }
    } else {
      error = file.driver->Execute(op, file, state, args, &value);
    }
  }
  // A successful OPEN or SHARE rebuilds the word from the mode, keeping only the defer and
  // settings bits; UpdateState then adds the rule's own bits.
  if (error == 0 && (op == kOpOPEN || op == kOpSHARE)) {
    state.mode = args.mode;
    state.word = (state.word & (kStateDeferBuild | kStateSettings)) | ModeStateBits(args.mode);
  }
  if (error == 0 && op == kOpCLOSE) state.word &= kStateDeferBuild | kStateSettings;
  UpdateState(&state.word, thread_word, op, error);
  // A quiet -1 is stored as 0.
  state.last_error = error > 0 ? error : 0;

  if (state.trace.on) {
    // Milliseconds divided by 10, e.g. 1234 ms gives 123 hundredths.
    long hundredths =
        timed ? long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           started)
                         .count() /
                     10)
              : 0;
    std::string text;
    // The declaration is dumped once per FileDecl, ahead of its first traced line.
    if (!file.declaration_traced) {
      file.declaration_traced = true;
      text += DeclarationDumpText(file, state, file.driver->Descriptor().name);
    }
    text += TraceLineText(op, file.label, OpTakesKey(op) ? args.key : nullptr, KeyNumber(file, args.key),
                          CurrentThreadNumber(), error, state.os_error_text, hundredths);
    // file.record is still the calling thread's buffer here, because record_scope is not yet
    // destroyed.
    if (state.trace.details && error == 0 && file.record) {
      if (DumpsRecordAfter(op))
        text += RecordDumpText(state, file.record);
      else if ((op == kOpSETkeykey || op == kOpSETkeykeyptr) && args.key)
        text += KeyDumpText(state, *args.key, file.record);
    }
    AppendToLog(state.trace.file, text);
  }

  // After a successful close the state is dropped, so the next operation rebuilds it from the
  // declaration; a failed close that leaves the file open keeps the state.
  if (op == kOpCLOSE && idle()) DiscardState(file);
  return finish(error, value);
}

}  // namespace sums::data
