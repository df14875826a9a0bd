/*
 * Implements the error manager: a message table read from a compact byte form, placeholder filling
 * from stored names and a captured runtime error state, and dispatch of the selected entry to a
 * virtual report operation by severity. Raise captures the error state first, then takes copies of
 * the entry and its filled text under the lock. It then links an ActiveReport into a thread-local
 * chain, so the report operations can read CurrentEntry and CurrentText without arguments and show
 * boxes without holding the lock. The built-in table is encoded at compile time into the same
 * bytes LoadErrorTable parses, so built-in and later tables take one path.
 */
#include "classes/error_manager.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <thread>

#include "runtime/error.h"
#include "ui/thread.h"

namespace sums::classes {

namespace {

// ---- the built-in table, encoded at compile time in its stored form ----

struct TableRow {
  std::uint16_t id;
  std::uint8_t severity;
  std::string_view title;
  std::string_view text;
};

// Rows are encoded in this order. Every id here appears once, so FindError never has to choose
// between two built-in rows; a later loaded table can still shadow any of them.
constexpr TableRow kBuiltIn[] = {
    {27, 5, "Invalid Key", "%File key file is invalid. Key must be rebuilt."},
    {26, 3, "Key was not built", "Error: (%ErrorText) repairing key for %File."},
    {10, 3, "File Creation Error", "Error: (%ErrorText) creating %File."},
    {24, 5, "Procedure not defined", "The Procedure %Message has not been defined."},
    {17, 5, "Range Error", "The value of %Field must be lower than %Message."},
    {18, 5, "Range Error", "The value of %Field must be higher than %Message."},
    {16, 5, "Range Error", "The value of %Field must be between %Message."},
    {14, 5, "Field contents error", "The value of %Field must be found in the %Message file."},
    {31, 5, "Referential Integrity Update Error",
     "This record is referenced from the file %File. Linking field(s) have been restricted from change and "
     "have been reset to original values."},
    {30, 5, "Referential Integrity Delete Error",
     "This record is referenced from the file %File. This record cannot be deleted while these references "
     "exist."},
    {4, 5, "Record Insert Error",
     "An error was experienced during the creation of a record. Error: %ErrorText."},
    {6, 5, "Record Was Not Updated", "This record was changed by another station."},
    {7, 5, "Record Was Not Updated",
     "This record was changed by another station. Those changes will now be displayed. Use the Ditto Button "
     "or Ctrl+' to recall your changes."},
    {34, 1, "Record Update Error",
     "An error was experienced changing this record. Do you want to try to save again?"},
    {33, 1, "Record Delete Error",
     "An error was experienced deleting this record. Do you want to try to delete it again?"},
    {20, 5, "Invalid Request", "This form cannot be used to insert a record"},
    {38, 5, "Invalid Request", "This form cannot be used to update a record"},
    {12, 5, "Invalid Request", "This form cannot be used to delete a record"},
    {8, 1, "Changes will be lost!", "Are you sure you want to cancel?"},
    {13, 5, "Duplicate Key Error", "Adding this record creates a duplicate entry for the key: %Message"},
    {32, 1, "Auto Increment Error",
     "Attempts to automatically number this record have failed.  Error: %ErrorText. Try Again?"},
    {19, 5, "File Load Error", "%File File Load Error.  Error: %ErrorText."},
    {36, 1, "Beginning of File Error",
     "The beginning of the file was encountered. Do you want to start again from the end of the file?"},
    {37, 1, "End of File Error",
     "The end of the file was encountered. Do you want to start again from the beginning?"},
    {23, 3, "File Access Error", "File (%File) could not be opened.  Error: %ErrorText."},
    {25, 5, "Record was not updated",
     "An error (%ErrorText) was experienced when making changes to the %File file."},
    {11, 5, "Record was not deleted",
     "An error (%ErrorText) was experienced when deleting a record from the %File file."},
    {9, 1, "Confirm Delete", "Are you sure you want to delete the highlighted record?"},
    {35, 1, "Save Record", "Do you want to save the changes to this record?"},
    {21, 5, "Transaction cancelled", "Error: (%ErrorText) attempting to frame the transaction on %File."},
    {1, 5, "Record Retrieval Error",
     "Error: (%ErrorText) attempting to access a record from the %File file.  Returning to previous window."},
    {40, 5, "View Open Error",
     "Error: (%ErrorText) attempting to open the current VIEW. Filter and Range Limits ignored."},
    {3, 1, "Record Added", "This record has been added to the file. Do you want to add another record?"},
    {28, 5, "Record not read",
     "A record held by another station was encountered reading from the %File file."},
    {5, 5, "Add New Record?", "Record match not found, do you wish to add a new one?"},
    {15, 5, "Value Error", "The value of %Field must be in the list : %Message."},
    {22, 5, "No Records", "There are no records available to process."},
    {2, 5, "Access Denied", "Could not get write access to %File so trying read-only."},
    {39, 2, "File Usage Error", "Attempt to use file (%File) before it was opened"},
    {41, 5, "Unsupported QBE Column",
     "The saved QBE column, %Field is not supported. It will be dropped from the query."},
};

// Two count bytes, then per row two id bytes, one severity byte, a length byte plus the title and
// a length byte plus the text. A row with a 5-byte title and a 10-byte text adds 2+1+1+5+1+10 = 20
// bytes.
constexpr std::size_t StoredSize() {
  std::size_t size = 2;
  for (const auto& row : kBuiltIn) size += 2 + 1 + 1 + row.title.size() + 1 + row.text.size();
  return size;
}

// Each title and text must fit its one-byte length prefix. Otherwise EncodeBuiltIn's narrowing
// cast would write a wrong length and LoadErrorTable would misread every later row.
constexpr bool RowsFit() {
  for (const auto& row : kBuiltIn) {
    if (row.title.size() > 255 || row.text.size() > 255) return false;
  }
  return true;
}
static_assert(RowsFit(), "a built-in title or text does not fit its one-byte length");
// Keeps the count in step with the forty entries the header describes.
static_assert(std::size(kBuiltIn) == 40);

// Writes the count, then each row as its id low byte first, its severity and its length-prefixed
// title and text, which is exactly what LoadErrorTable reads back. Id 27, for example, becomes
// bytes 27, 0.
constexpr std::array<std::uint8_t, StoredSize()> EncodeBuiltIn() {
  std::array<std::uint8_t, StoredSize()> out{};
  std::size_t at = 0;
  auto put16 = [&](std::uint16_t v) {
    out[at++] = static_cast<std::uint8_t>(v & 0xFF);
    out[at++] = static_cast<std::uint8_t>(v >> 8);
  };
  auto put_text = [&](std::string_view text) {
    out[at++] = static_cast<std::uint8_t>(text.size());
    for (char c : text) out[at++] = static_cast<std::uint8_t>(c);
  };
  put16(static_cast<std::uint16_t>(std::size(kBuiltIn)));
  for (const auto& row : kBuiltIn) {
    put16(row.id);
    out[at++] = row.severity;
    put_text(row.title);
    put_text(row.text);
  }
  return out;
}

// Built during compilation, so the bytes exist for the whole program and BuiltInErrorTable can
// return a span into them.
constexpr auto kStoredTable = EncodeBuiltIn();

// Keeps at most `length` characters; substr clamps, so a shorter text is copied whole.
std::string Cut(std::string_view text, std::size_t length) {
  return std::string(text.substr(0, length));
}

// ---- the raise in progress on this thread ----

struct ActiveReport {
  // Only reports of this manager are visible to it in CurrentEntry and CurrentText, so raises on
  // different managers nested on one thread stay apart.
  const ErrorManager* manager = nullptr;
  ErrorEntry entry;
  std::string text;
  // The raise that was current when this one began; ActiveScope restores it when this one ends.
  ActiveReport* outer = nullptr;
};
// Head of this thread's chain of raises in progress. A raise started while another's box is up
// goes in front of it.
thread_local ActiveReport* t_active = nullptr;

// Set while the manager's own fatal report is halting, so the halt handler
// does not show the title in a second box.
std::atomic<bool> g_fatal_report_halting{false};

// Returned by CurrentEntry when no raise of this manager is in progress. A function-local static
// keeps the returned reference valid.
const ErrorEntry& EmptyEntry() {
  static const ErrorEntry entry;
  return entry;
}

// ---- placeholders ----

bool IsNameChar(char c) {
  // Letters, digits and underscore extend a placeholder name. The unsigned char cast keeps
  // std::isalnum defined for bytes above 127.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Byte-wise comparison after tolower, so "%FILE" and "%file" both equal "%File".
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The placeholders, in the order their replacement is defined. Whole-name
// matching makes them disjoint (at any "%" at most one of them matches), so
// one left-to-right pass that never looks into a replacement gives the same
// text as replacing them one after the other in this order.
constexpr std::string_view kPlaceholders[] = {"%File",          "%ErrorCode", "%ErrorText", "%Error",
                                              "%FileErrorCode", "%FileError", "%Message",   "%Field",
                                              "%Procedure",     "%Previous"};
// Must stay in the same order as kPlaceholders, because MatchPlaceholder returns an array position
// and Substitute switches on it.
enum PlaceholderIndex {
  kFile,
  kErrorCode,
  kErrorText,
  kError,
  kFileErrorCode,
  kFileError,
  kMessage,
  kField,
  kProcedure,
  kPrevious,
};

// The name includes its leading "%". A lone "%" or an unknown name such as "%Files" returns -1.
int MatchPlaceholder(std::string_view name) {
  for (int i = 0; i < static_cast<int>(std::size(kPlaceholders)); ++i) {
    if (EqualNoCase(name, kPlaceholders[i])) return i;
  }
  return -1;
}

}  // namespace

std::span<const std::uint8_t> BuiltInErrorTable() {
  return {kStoredTable.data(), kStoredTable.size()};
}

// Run-time twin of EncodeBuiltIn. At most 65,535 entries are written so the count fits two bytes,
// and titles and messages are cut to 255 bytes so each length fits one; for example, a 300-byte
// message is stored as its first 255 bytes.
std::vector<std::uint8_t> EncodeErrorTable(const std::vector<ErrorEntry>& entries) {
  std::vector<std::uint8_t> out;
  const std::size_t count = std::min<std::size_t>(entries.size(), 0xFFFF);
  out.push_back(static_cast<std::uint8_t>(count & 0xFF));
  out.push_back(static_cast<std::uint8_t>(count >> 8));
  for (std::size_t i = 0; i < count; ++i) {
    const ErrorEntry& e = entries[i];
    out.push_back(static_cast<std::uint8_t>(e.id & 0xFF));
    out.push_back(static_cast<std::uint8_t>(e.id >> 8));
    out.push_back(static_cast<std::uint8_t>(e.fatality));
    for (const std::string* text : {&e.title, &e.message}) {
      const std::size_t n = std::min<std::size_t>(text->size(), 255);
      out.push_back(static_cast<std::uint8_t>(n));
      out.insert(out.end(), text->begin(), text->begin() + static_cast<std::ptrdiff_t>(n));
    }
  }
  return out;
}

// Window-system threads report numbers above zero. Any other thread is given -1, -2 and so on, so
// it never shares a number with a window thread or with another such thread.
int ErrorManagerThreadNumber() {
  const int number = ui::ThreadNumber();
  if (number > 0) return number;
  // A thread outside the window system (a test's or a tool's): a number of
  // its own below zero, stable for the thread's life.
  static std::atomic<int> next{-1};
  // A thread_local is initialised on the thread's first call only, so each thread takes exactly
  // one number from the shared counter.
  thread_local int own = next.fetch_sub(1);
  return own;
}

// ---- life ----

void ErrorManager::Initialize() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    errors_.clear();
    procnames_.clear();
    field_name_.clear();
    file_name_.clear();
    message_text_.clear();
    captured_ = {};
    // The state is reset under the lock, then the built-in table is loaded through the virtual
    // LoadErrorTable, which takes the lock itself. A derived manager's override therefore also
    // sees the built-in load.
    initialized_ = true;
  }
  (void)LoadErrorTable(BuiltInErrorTable());
}

// After the table is emptied FindError finds nothing, so a later Raise takes the "Unknown message"
// path. shrink_to_fit also gives the storage back.
void ErrorManager::Shutdown() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  errors_.clear();
  errors_.shrink_to_fit();
  procnames_.clear();
  procnames_.shrink_to_fit();
  initialized_ = false;
}

bool ErrorManager::Initialized() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return initialized_;
}

bool ErrorManager::LoadErrorTable(std::span<const std::uint8_t> table) {
  std::vector<ErrorEntry> loaded;
  // Fewer than two bytes leaves no count: nothing loads and the result is false.
  bool whole = table.size() >= 2;
  if (whole) {
    // Count is little-endian: bytes 3, 0 give 3 entries.
    const std::size_t count = table[0] | (table[1] << 8);
    std::size_t at = 2;
    auto text = [&](std::string* out) {
      // Needs the length byte and then all n bytes inside the span. For example, at offset 10 with
      // n = 5 in a 14-byte table it fails, since 11 + 5 > 14.
      if (at >= table.size()) return false;
      const std::size_t n = table[at++];
      if (at + n > table.size()) return false;
      out->assign(reinterpret_cast<const char*>(table.data() + at), n);
      at += n;
      return true;
    };
    for (std::size_t i = 0; i < count; ++i) {
      ErrorEntry e;
      // The id and severity header must fit before the texts are read.
      if (at + 3 > table.size()) {
        whole = false;
        break;
      }
      e.id = static_cast<std::uint16_t>(table[at] | (table[at + 1] << 8));
      // The byte is taken as stored; a value outside the enum later reaches Dispatch and goes to
      // ReportOther.
      e.fatality = static_cast<Severity>(table[at + 2]);
      at += 3;
      if (!text(&e.title) || !text(&e.message)) {
        whole = false;
        break;
      }
      loaded.push_back(std::move(e));
    }
  }
  // Parsing runs without the lock. Entries are appended under it in one step, so no reader sees a
  // half-parsed entry.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Appending behind earlier entries is what lets a later load win, because FindError searches
  // from the end.
  for (auto& e : loaded) errors_.push_back(std::move(e));
  // False only when the count promises more than the bytes hold. Extra bytes after the last
  // counted entry are ignored.
  return whole;
}

// ---- names ----

void ErrorManager::SetFileName(std::string_view name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  file_name_ = Cut(name, kNameLength);
}

void ErrorManager::SetFieldName(std::string_view name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  field_name_ = Cut(name, kNameLength);
}

std::string ErrorManager::FileName() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return file_name_;
}
std::string ErrorManager::FieldName() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return field_name_;
}
std::string ErrorManager::MessageText() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return message_text_;
}
CapturedError ErrorManager::Captured() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return captured_;
}
std::size_t ErrorManager::EntryCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return errors_.size();
}
ErrorEntry ErrorManager::Entry(std::size_t index) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return index < errors_.size() ? errors_[index] : ErrorEntry{};
}

// ---- procedure names ----

void ErrorManager::TrackProcedure(std::string_view name, bool leaving) {
  // The thread number is taken before locking, so the lock is held only for the vector change.
  const int thread = ErrorManagerThreadNumber();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!leaving) {
    procnames_.push_back({thread, std::string(name)});
    return;
  }
  // Leaving removes the calling thread's newest entry whatever its name. A leave with no entry for
  // this thread does nothing.
  for (auto it = procnames_.rbegin(); it != procnames_.rend(); ++it) {
    if (it->thread == thread) {
      // std::next(it).base() is the forward iterator for the element `it` points at.
      procnames_.erase(std::next(it).base());
      return;
    }
  }
}

// Newest first, so nested procedures on one thread show the innermost name.
std::string ErrorManager::ProcedureFor(int thread) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto it = procnames_.rbegin(); it != procnames_.rend(); ++it) {
    if (it->thread == thread) return it->name;
  }
  return {};
}

std::string ErrorManager::CurrentProcedureName() const {
  return ProcedureFor(ErrorManagerThreadNumber());
}

// ---- capture, find, substitute ----

void ErrorManager::CaptureRuntimeError() {
  // Built without the lock and stored under it in one assignment, so readers see either the old
  // capture or the new one whole.
  CapturedError c;
  c.error_code = ErrorCode();
  c.error_text = Cut(ErrorText(), kNameLength);
  // The driver's own code is the operating-system error behind a file
  // system error; its text is what the driver posted, else the system's
  // message for that code.
  const int os = OsErrorCode();
  // OS code 0 leaves the file error code empty.
  c.file_error_code = os != 0 ? std::to_string(os) : std::string();
  c.file_error_text = DriverErrorText();
  // Used only when the driver posted no text. OS code 5, for example, looks up runtime message
  // 305.
  if (c.file_error_text.empty() && os != 0) c.file_error_text = sums::Message(os + 300);
  c.file_error_text = Cut(c.file_error_text, kNameLength);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  captured_ = std::move(c);
}

// Searches downward from up_to - 1, so the most recently loaded entry for an id wins. With ids [3,
// 7, 3], FindError(3) is 2 and FindError(3, 2) is 0; an up_to of 0 finds nothing.
int ErrorManager::FindError(int id, int up_to) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int from = up_to < 0 || up_to > static_cast<int>(errors_.size()) ? static_cast<int>(errors_.size()) : up_to;
  for (int i = from - 1; i >= 0; --i) {
    if (errors_[i].id == id) return i;
  }
  return -1;
}

// One pass: literal runs are copied, and each "%" with its following name characters is replaced
// or copied as written. Replacements are appended and never rescanned. In "%FileError." the name
// is "%FileError" and the "." is copied as a literal.
std::string ErrorManager::Substitute(int index, int thread) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (index < 0 || index >= static_cast<int>(errors_.size())) return {};
  const ErrorEntry& entry = errors_[index];
  const std::string& text = entry.message;
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t at = 0;
  // The loop stops once the output reaches kMessageBuffer. A single replacement can overshoot,
  // which the final resize trims.
  while (at < text.size() && out.size() < kMessageBuffer) {
    const std::size_t percent = text.find('%', at);
    if (percent == std::string::npos) {
      out.append(text, at, std::string::npos);
      break;
    }
    out.append(text, at, percent - at);
    std::size_t end = percent + 1;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    const std::string_view name(text.data() + percent, end - percent);
    switch (MatchPlaceholder(name)) {
      case kFile:
        out += file_name_;
        break;
      case kErrorCode:
        out += std::to_string(captured_.error_code);
        break;
      case kErrorText:
        // A code equal to kDriverErrorCode shows the driver's text and code, so a file system
        // failure names the operating-system cause rather than the runtime's generic one.
        if (captured_.error_code == kDriverErrorCode) {
          out += captured_.file_error_text;
          out += " (";
          out += captured_.file_error_code;
        } else {
          out += captured_.error_text;
          out += " (";
          out += std::to_string(captured_.error_code);
        }
        out += ')';
        break;
      case kError:
        out += captured_.error_text;
        break;
      case kFileErrorCode:
        out += captured_.file_error_code;
        break;
      case kFileError:
        out += captured_.file_error_text;
        break;
      case kMessage:
        out += message_text_;
        break;
      case kField:
        out += field_name_;
        break;
      case kProcedure:
        // ProcedureFor locks the same recursive mutex again on this thread, which is allowed.
        out += ProcedureFor(thread);
        break;
      case kPrevious: {
        // The earlier-loaded entry's text, as it is (not substituted).
        const int earlier = FindError(entry.id, index);
        if (earlier >= 0) out += errors_[earlier].message;
        break;
      }
      default:
        out.append(name);  // not a placeholder ("%%", "%Files", "%x")
        break;
    }
    at = end;
  }
  // For example, a 1,990-character prefix followed by a 255-character file name is cut back to
  // 2,000.
  if (out.size() > kMessageBuffer) out.resize(kMessageBuffer);
  return out;
}

std::string ErrorManager::SubstitutePlaceholders(int index) const {
  return Substitute(index, ErrorManagerThreadNumber());
}

// ---- raising ----

const ErrorEntry& ErrorManager::CurrentEntry() const {
  // Walks from the newest raise outward and returns the first report of this manager.
  for (ActiveReport* r = t_active; r; r = r->outer) {
    if (r->manager == this) return r->entry;
  }
  return EmptyEntry();
}

const std::string& ErrorManager::CurrentText() const {
  static const std::string empty;
  for (ActiveReport* r = t_active; r; r = r->outer) {
    if (r->manager == this) return r->text;
  }
  return empty;
}

namespace {

// Makes `report` the current raise of this thread for as long as it lives.
class ActiveScope {
 public:
  // The report goes in front of the current head, and the destructor restores its outer report.
  // Scopes must end in reverse order of creation, which holds because each lives on the stack of
  // its raising method.
  explicit ActiveScope(ActiveReport* report) : report_(report) {
    report_->outer = t_active;
    t_active = report_;
  }
  ~ActiveScope() { t_active = report_->outer; }
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;

 private:
  ActiveReport* report_;
};

}  // namespace

// The capture runs before lookup and substitution, so the text reflects the error state at the
// moment of the raise even if showing the box changes it. The entry and text are copies, and the
// report operations run with no lock held.
Level ErrorManager::Raise(int id) {
  CaptureRuntimeError();
  ActiveReport report;
  report.manager = this;
  const int index = FindError(id);
  if (index >= 0) {
    report.entry = Entry(static_cast<std::size_t>(index));
    report.text = SubstitutePlaceholders(index);
  } else {
    report.entry.id = static_cast<std::uint16_t>(id);
    report.entry.fatality = Severity::Notify;
    report.entry.title = "Unknown Message";
    report.entry.message = "Unknown message " + std::to_string(id);
    report.text = report.entry.message;
  }
  ActiveScope scope(&report);
  return Dispatch(report.entry.fatality);
}

// Each enum value has a case. A stored severity byte outside them leaves the switch and goes to
// ReportOther.
Level ErrorManager::Dispatch(Severity severity) {
  switch (severity) {
    case Severity::Silent:
      return ReportSilently();
    case Severity::Question:
    case Severity::Cancel:
      return AskQuestion();
    case Severity::ProgramError:
      return ReportProgramError();
    case Severity::Fatal:
      return ReportFatal();
    case Severity::Notify:
      return ReportNotice();
  }
  return ReportOther();
}

// The message text stays set after this raise, so later raises that use %Message see it until it
// is replaced.
Level ErrorManager::RaiseWithMessage(int id, std::string_view text) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    message_text_ = Cut(text, kNameLength);
  }
  return Raise(id);
}

// Builds its report like Raise but without capturing. An unknown id keeps the default Silent
// severity, which does not matter here because severity is not consulted.
unsigned ErrorManager::AskWithButtons(int id, unsigned buttons, unsigned default_button) {
  ActiveReport report;
  report.manager = this;
  const int index = FindError(id);
  if (index >= 0) {
    report.entry = Entry(static_cast<std::size_t>(index));
    report.text = SubstitutePlaceholders(index);
  } else {
    report.entry.id = static_cast<std::uint16_t>(id);
    report.entry.title = "Unknown Message";
    report.entry.message = "Unknown message " + std::to_string(id);
    report.text = report.entry.message;
  }
  ActiveScope scope(&report);
  return ShowBox(report.text, buttons, platform::MessageIcon::kQuestion, default_button);
}

// The title comes from CurrentEntry, so outside any raise the box has an empty title.
unsigned ErrorManager::ShowBox(const std::string& text, unsigned buttons, platform::MessageIcon icon,
                               unsigned default_button) {
  return platform::ShowMessageBox(CurrentEntry().title, text, buttons, icon, default_button);
}

// ---- report operations ----

Level ErrorManager::ReportSilently() {
  return Level::GoOn;
}

Level ErrorManager::ReportFatal() {
  (void)ShowBox(CurrentText() + std::string(kFatalTail), platform::kButtonOk,
                platform::MessageIcon::kExclamation, platform::kButtonOk);
  // Set before the halt so ErrorManagerHaltHandler shows nothing for it.
  g_fatal_report_halting.store(true);
  // The box has been shown: the halt's own "Halt" box must not repeat the
  // title, also in a program that never installed the manager's handler.
  if (HaltHandler previous = SetHaltHandler(ErrorManagerHaltHandler); previous) SetHaltHandler(previous);
  Halt(0, CurrentEntry().title);
  return Level::Fatal;  // only reached if the halt returns (it does not)
}

Level ErrorManager::ReportNotice() {
  (void)ShowBox(CurrentText(), platform::kButtonOk, platform::MessageIcon::kExclamation, platform::kButtonOk);
  return Level::Notify;
}

// Each step in this chain is virtual, so a derived manager can give other severities or program
// errors their own report without touching ReportFatal.
Level ErrorManager::ReportOther() {
  return ReportProgramError();
}

Level ErrorManager::ReportProgramError() {
  return ReportFatal();
}

// Yes gives GoOn; any other answer gives Cancelled.
Level ErrorManager::AskQuestion() {
  const unsigned answer = ShowBox(CurrentText(), platform::kButtonYes | platform::kButtonNo,
                                  platform::MessageIcon::kQuestion, platform::kButtonYes);
  return answer == platform::kButtonYes ? Level::GoOn : Level::Cancelled;
}

// ---- the global manager and the runtime handlers ----

ErrorManager& GlobalErrors() {
  // Never destroyed: exit routines and other threads may still raise while
  // the process ends.
  static ErrorManager* manager = new ErrorManager();
  // The function-local static is initialised once even if threads call concurrently, so there is
  // one manager.
  return *manager;
}

// Shows the box and returns; the code argument is not used.
void ErrorManagerFatalHandler(int /*code*/, const std::string& message) {
  (void)platform::ShowMessageBox("Runtime error", message + std::string(kFatalTail), platform::kButtonOk,
                                 platform::MessageIcon::kStop, platform::kButtonOk);
}

// An empty halt text also shows nothing.
void ErrorManagerHaltHandler(int /*exit_code*/, const std::string& text) {
  // The manager's fatal report has shown its box already; its title is the
  // halt's text and needs no second one.
  if (g_fatal_report_halting.load() || text.empty()) return;
  (void)platform::ShowMessageBox("Halt", text, platform::kButtonOk, platform::MessageIcon::kInformation);
}

}  // namespace sums::classes
