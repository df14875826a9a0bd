/*
 * Binds one data file's declaration to an error manager and turns every driver operation on that
 * file (open, read, add, put, delete) into a Level, storing a message number per thread in INFO
 * and raising it through ERRORS in the report forms. Initialize must run first and AddKey after
 * it, since keys need the decoded field list. OpenUse or TryOpenUse must come before the reads and
 * writes, which go through EnsureOpen. Automatic numbering adds a record early to hold the number,
 * keeps the primed record in SAVED while it works, and remembers the reserved position until
 * InsertRecord writes over it or CancelReservedNumber deletes it.
 */
#include "classes/file_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "classes/relation_manager.h"
#include "runtime/error.h"
#include "runtime/types.h"
#include "runtime/value.h"

namespace sums::classes {

namespace {

// Runtime error numbers the managers act on.
constexpr int kErrNotFound = 2;
constexpr int kErrAccessDenied = 5;
constexpr int kErrNoRecord = 33;
constexpr int kErrRecordNotFound = 35;
constexpr int kErrDuplicateKey = 40;
constexpr int kErrHeld = 43;
constexpr int kErrKeyInvalid = 46;
constexpr int kErrAlreadyOpen = 52;
constexpr int kErrChangedByOther = 89;

// A reservation gives up after this many numbers taken by other programs in
// a row: far more than programs racing for one file ever take, yet it keeps
// a file whose numbered key cannot be written from looping for ever.
constexpr int kAutoIncrementAttempts = 1000;

// Compares labels byte by byte after toupper, casting to unsigned char so bytes above 127 are
// valid toupper arguments. For example "Cus:Id" and "CUS:ID" match, while labels of different
// lengths fail at once.
bool SameLabel(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Keeps at most `length` characters: a 300-character label cut to 256 keeps its first 256, and a
// shorter text is returned whole.
std::string Cut(std::string_view text, size_t length) {
  return std::string(text.substr(0, std::min(text.size(), length)));
}

}  // namespace

// ---------------------------------------------------------------- set-up

void FileManager::Initialize(data::FileDecl* file, ErrorManager* errors) {
  FILE = file;
  ERRORS = errors;
  // Without a file the name is empty; otherwise it is the label cut to 256 characters, until
  // CurrentFileName finds FILENAME set.
  FILENAMEVALUE = file ? Cut(file->label, 256) : std::string();
  fields_.clear();
  if (file && !file->field_list.empty()) {
    uint32_t length = 0;
    // A field list that fails to decode leaves no fields at all, so the field-number bounds checks
    // elsewhere skip every field instead of reading a partial list.
    if (!data::DecodeFieldList(file->field_list.data(), file->field_list.size(), &fields_, &length))
      fields_.clear();
  }
  // Settings start from their defaults: a manager made again for the same
  // file (the program's managers are global) forgets what the last use set.
  ALIASEDFILE = nullptr;
  CREATE = 0;
  FILENAME = nullptr;
  LAZYOPEN = 0;
  LOCKRECOVER = 0;
  OPENMODE = data::OpenMode{data::OpenAccess::kReadWrite, data::OpenSharing::kDenyNone};
  SKIPHELDRECORDS = 0;
  KEYS.clear();
  INFO.clear();
  BUFFERS.clear();
  SAVED.clear();
  HASAUTOINC = 0;
  PRIMARYKEY = 0;
  auto_increment_key_ = -1;
  BUFFER = nullptr;
}

void FileManager::Shutdown() {
  KEYS.clear();
  KEYS.shrink_to_fit();
  INFO.clear();
  BUFFERS.clear();
  SAVED.clear();
  auto_increment_key_ = -1;
  HASAUTOINC = 0;
  PRIMARYKEY = 0;
}

void FileManager::AddKey(data::KeyDecl* key, std::string_view description, bool auto_increment) {
  // Only a key listed in FILE->keys is taken; a null key, a missing file or a foreign key returns
  // without a change.
  if (!key || !FILE || std::find(FILE->keys.begin(), FILE->keys.end(), key) == FILE->keys.end()) return;
  FileKey k;
  k.KEY = key;
  k.DESCRIPTION = Cut(description, 80);
  for (int32_t component : key->components) {
    FileKey::Field f;
    // A negative component marks a descending field: -3 becomes field 3 with ASCEND false, and 3
    // becomes field 3 ascending.
    f.FIELD = component < 0 ? -component : component;
    f.ASCEND = component >= 0;
    // FIELDNAME stays empty for a field number outside the decoded list.
    if (f.FIELD >= 1 && size_t(f.FIELD) <= fields_.size()) f.FIELDNAME = fields_[f.FIELD - 1].label;
    k.FIELDS.push_back(std::move(f));
  }
  k.AUTOINC = auto_increment;
  k.DUPS = (key->attributes & data::kKeyDup) != 0;
  k.NOCASE = (key->attributes & data::kKeyNocase) != 0;
  KEYS.push_back(std::move(k));
  // PRIMARYKEY is the 1-based place in KEYS of the first primary key added, with 0 meaning none: a
  // primary key added third gives 3, and later primary keys leave it as it is.
  if ((key->attributes & data::kKeyPrimary) && PRIMARYKEY == 0) PRIMARYKEY = static_cast<uint8_t>(KEYS.size());
  // Only the first auto-increment key that has at least one field is used, since Reserve numbers
  // through FIELDS.front().
  if (auto_increment && auto_increment_key_ < 0 && !KEYS.back().FIELDS.empty()) {
    auto_increment_key_ = static_cast<int>(KEYS.size()) - 1;
    HASAUTOINC = 1;
  }
}

const FileKey* FileManager::AutoIncrementKey() const {
  // Null when no numbered key was added, so Reserve treats the file as not numbered.
  return auto_increment_key_ >= 0 && size_t(auto_increment_key_) < KEYS.size() ? &KEYS[auto_increment_key_]
                                                                               : nullptr;
}

// ---------------------------------------------------------------- helpers

FileInfo& FileManager::Info() {
  // A THREAD file keeps one entry per thread number; every other file shares the entry with ID 0.
  // A thread's entry is made on first use with all counts zero.
  int32_t id = 0;
  if (FILE && (FILE->attributes & data::kFileThread)) id = data::CurrentThreadNumber();
  for (FileInfo& info : INFO)
    if (info.ID == id) return info;
  INFO.push_back(FileInfo{});
  INFO.back().ID = id;
  return INFO.back();
}

uint8_t* FileManager::Record() {
  // For a THREAD file this is the buffer of the calling thread, so each thread primes and reads
  // its own copy.
  return FILE ? FILE->ThreadRecord() : nullptr;
}

int FileManager::FieldNumber(std::string_view label) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (SameLabel(fields_[i].label, label)) return static_cast<int>(i) + 1;
  return 0;
}

void FileManager::ClearField(uint8_t* record, int field) const {
  // Field numbers outside 1..fields_.size() and fields that would run past the record length leave
  // the buffer untouched.
  if (!record || field < 1 || size_t(field) > fields_.size()) return;
  const data::FieldDesc& f = fields_[field - 1];
  if (f.type == data::kTypeGroup) return;  // its fields are cleared one by one
  if (uint64_t(f.offset) + f.size > RecordLength()) return;
  // STRING fields are filled with spaces; every other type is filled with zero bytes.
  std::memset(record + f.offset, f.type == data::kTypeString ? ' ' : 0, f.size);
}

void FileManager::ClearRecord() {
  uint8_t* record = Record();
  if (!record) return;
  // The whole buffer is zeroed first, so groups and bytes outside any field are zero; only then
  // are STRING fields blanked.
  std::memset(record, 0, RecordLength());
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].type == data::kTypeString) ClearField(record, static_cast<int>(i) + 1);
}

int FileManager::Run(int op, data::OpArgs& args) {
  // With no file bound the driver is not called, and a fixed nonzero error is returned.
  if (!FILE) return 37;
  data::DriverEntry(op, *FILE, args);
  // The result is whatever error the driver posted for this operation, read back through
  // LastFileError, with 0 meaning success.
  return data::LastFileError();
}

int FileManager::Run(int op) {
  data::OpArgs args;
  return Run(op, args);
}

int FileManager::RunWithKey(int op, data::KeyDecl* key) {
  data::OpArgs args;
  args.key = key;
  return Run(op, args);
}

bool FileManager::InTransaction() const {
  // True only when the file has a state block whose word carries the LOGOUT bit.
  return FILE && FILE->state && (FILE->state->word & data::kStateLogout) != 0;
}

std::string FileManager::CurrentFileName() {
  // When FILENAME is set its current text is copied on every call, so a name changed at run time
  // shows in the next message.
  if (FILENAME) FILENAMEVALUE = Cut(*FILENAME, 256);
  return FILENAMEVALUE;
}

// Always stores the message number. With `report` the level comes from ERRORS, which may be GoOn
// if the user chooses to go on; without it the result is Notify.
Level FileManager::Fail(int error, bool report) {
  Info().LASTERROR = static_cast<uint8_t>(error);
  if (report) return RaiseFileError(error);
  return Level::Notify;
}

// ---------------------------------------------------------------- reporting

Level FileManager::RaiseFileError(int error) {
  Info().LASTERROR = static_cast<uint8_t>(error);
  // Without an error manager the number is still stored and Notify is returned, so ReportLastError
  // can show it later.
  if (!ERRORS) return Level::Notify;
  ERRORS->SetFileName(CurrentFileName());
  return ERRORS->Raise(error);
}

Level FileManager::ReportLastError() {
  return RaiseFileError(Info().LASTERROR);
}

Level FileManager::RaiseFileMessage(int error, std::string_view text) {
  Info().LASTERROR = static_cast<uint8_t>(error);
  if (!ERRORS) return Level::Notify;
  ERRORS->SetFileName(CurrentFileName());
  return ERRORS->RaiseWithMessage(error, text);
}

// ---------------------------------------------------------------- opening

void FileManager::PrepareRecordReference() {
  BUFFER = Record();
}

Level FileManager::OpenFile(bool report) {
  FileInfo& info = Info();
  // Refreshes FILENAMEVALUE before any failure, so each message raised below carries the current
  // name.
  CurrentFileName();
  int attempts = 0;
  for (;;) {
    // Each rebuild, create or read-only fallback loops back for a new OPEN, and the third pass
    // gives up. For example, access denied leads to a read-only OPEN, and if that is denied too
    // the loop fails with OpenFailed.
    if (attempts == 2) return Fail(msg::OpenFailed, report);
    ++attempts;
    data::OpArgs open;
    open.mode = OPENMODE.Bits();
    int err = Run(data::kOpOPEN, open);
    // An access denial first gets one more OPEN within the same attempt, after the driver is told
    // the lock-recovery delay.
    if (err == kErrAccessDenied) {
      // A program that died holding the file may have left its lock
      // behind: let the driver take it over after LOCKRECOVER seconds.
      data::OpArgs recover;
      recover.text = "Recover=" + std::to_string(LOCKRECOVER);
      (void)Run(data::kOpSEND, recover);
      data::OpArgs again;
      again.mode = OPENMODE.Bits();
      err = Run(data::kOpOPEN, again);
    }
    // A file that is already open counts as opened. The entry's end-of-file flag and reservation
    // flag are reset because the file's sequence starts over.
    if (err == 0 || err == kErrAlreadyOpen) {
      info.USED = true;
      info.ATEOF = false;
      info.AUTOINCDONE = false;
      return Level::GoOn;
    }
    if (err == kErrAccessDenied) {
      // Already read-only: there is no weaker mode left to try.
      if (OPENMODE.ReadOnly()) return Fail(msg::OpenFailed, report);
      OPENMODE = OPENMODE.AsReadOnly();
      (void)RaiseFileError(msg::AccessDenied);
      continue;
    }
    if (err == kErrKeyInvalid) {
      info.LASTERROR = msg::RebuildKey;
      // The quiet form never rebuilds; it only stores RebuildKey for the caller.
      if (!report) return Level::Notify;
      (void)RaiseFileError(msg::RebuildKey);
      // BUILD needs the file to itself, open for writing.
      data::OpArgs exclusive;
      exclusive.mode = data::OpenMode{data::OpenAccess::kReadWrite, data::OpenSharing::kDenyAll}.Bits();
      int built = Run(data::kOpOPEN, exclusive);
      if (built == 0) {
        built = Run(data::kOpBUILDfile);
        // Taken after BUILD, so the CLOSE below cannot overwrite the error that BUILD posted.
        SavedErrorState error;
        (void)Run(data::kOpCLOSE);
        error.Restore();
      }
      // After a successful rebuild the loop reopens in OPENMODE, using the next attempt.
      if (built == 0) continue;
      return RaiseFileError(msg::RebuildFailed);
    }
    if (err == kErrNotFound) {
      if (!CREATE) return Fail(msg::OpenFailed, report);
      // A created file is opened on the next pass; a failed CREATE reports CreateError instead of
      // OpenFailed.
      if (Run(data::kOpCREATE) == 0) continue;
      return Fail(msg::CreateError, report);
    }
    return Fail(msg::OpenFailed, report);
  }
}

Level FileManager::OpenUseFor(bool report) {
  FileInfo& info = Info();
  PrepareRecordReference();
  // With LAZYOPEN the real OPEN waits for EnsureOpen; a use is still counted so that EnsureOpen
  // accepts the file.
  if (!LAZYOPEN && !info.USED) {
    Level level = OpenFile(report);
    if (level != Level::GoOn) return level;
  }
  // The use count is raised only after a successful open and stops at 65535 rather than wrapping
  // to 0.
  if (info.OPENED < std::numeric_limits<uint16_t>::max()) ++info.OPENED;
  return Level::GoOn;
}

Level FileManager::OpenUse() {
  return OpenUseFor(true);
}

Level FileManager::TryOpenUse() {
  return OpenUseFor(false);
}

Level FileManager::EnsureOpen(EnsureMode mode) {
  FileInfo& info = Info();
  // Files that are not lazy, or lazy files already opened, pass straight through.
  if (!LAZYOPEN || info.USED) return Level::GoOn;
  // A lazy file that no OpenUse has counted may not be opened here.
  if (info.OPENED == 0) return RaiseFileError(msg::UseClosedFile);
  int32_t id = SnapshotBuffer();
  Level level = OpenFile(mode != EnsureMode::kQuiet);
  // The snapshot is copied back whatever the open returned, so a failed or successful OPEN leaves
  // the caller's record as it was.
  RestoreSnapshot(id, true);
  return level;
}

Level FileManager::CloseFile() {
  FileInfo& info = Info();
  // Calls at a count of 0 do not wrap, and the real CLOSE happens only when the last use goes and
  // the file was really opened.
  if (info.OPENED > 0) --info.OPENED;
  if (info.OPENED == 0 && info.USED) {
    (void)Run(data::kOpCLOSE);
    info.USED = false;
  }
  return Level::GoOn;
}

// ---------------------------------------------------------------- snapshots

int32_t FileManager::SnapshotBuffer() {
  BufferSnapshot s;
  // Ids follow the newest snapshot still held: with snapshots 1 and 2 held, the next is 3; once
  // all are released, numbering starts again at 1.
  s.ID = BUFFERS.empty() ? 1 : BUFFERS.back().ID + 1;
  const uint8_t* record = Record();
  // With no record buffer the snapshot is empty, and restoring it copies nothing.
  if (record) s.BUFFER.assign(record, record + RecordLength());
  BUFFERS.push_back(std::move(s));
  return BUFFERS.back().ID;
}

void FileManager::RestoreSnapshot(int32_t id, bool restore) {
  for (auto it = BUFFERS.begin(); it != BUFFERS.end(); ++it) {
    if (it->ID != id) continue;
    uint8_t* record = Record();
    // Copies at most the record length, so a snapshot longer than the record cannot overrun it.
    if (restore && record) std::memcpy(record, it->BUFFER.data(), std::min<size_t>(it->BUFFER.size(), RecordLength()));
    BUFFERS.erase(it);
    return;
  }
}

bool FileManager::BufferUnchanged(int32_t snapshot_id) {
  const uint8_t* record = Record();
  for (const BufferSnapshot& s : BUFFERS)
    if (s.ID == snapshot_id)
      return record && s.BUFFER.size() == RecordLength() && std::memcmp(record, s.BUFFER.data(), s.BUFFER.size()) == 0;
  return false;
}

// ---------------------------------------------------------------- positions

std::string FileManager::RecordPosition() {
  data::OpArgs args;
  int op = data::kOpPOSITIONfile;
  // The primary key's position is preferred when PRIMARYKEY names a key in KEYS; otherwise the
  // file's own position is used.
  if (PRIMARYKEY && PRIMARYKEY <= KEYS.size()) {
    op = data::kOpPOSITIONkey;
    args.key = KEYS[PRIMARYKEY - 1].KEY;
  }
  // Any driver error, such as there being no current record, gives an empty position.
  if (Run(op, args) != 0) return {};
  return args.out;
}

Level FileManager::ReReadAt(const std::string& position) {
  // A failed lazy open is shown and turned into Fatal, whatever level the message returned.
  if (EnsureOpen(EnsureMode::kReport) != Level::GoOn) return Level::Fatal;
  data::OpArgs args;
  args.text = position;
  // Must choose the same key as RecordPosition did, since a position is read back in the form it
  // was taken.
  int op = data::kOpREGETfile;
  if (PRIMARYKEY && PRIMARYKEY <= KEYS.size()) {
    op = data::kOpREGETkey;
    args.key = KEYS[PRIMARYKEY - 1].KEY;
  }
  return Run(op, args) == 0 ? Level::GoOn : Level::Notify;
}

// ---------------------------------------------------------------- reading

Level FileManager::TryFetch(data::KeyDecl* key) {
  if (EnsureOpen(EnsureMode::kQuiet) != Level::GoOn) return Level::Fatal;
  // Quiet throughout: a failed GET stores no message number and returns Notify.
  return RunWithKey(data::kOpGETfilekey, key) == 0 ? Level::GoOn : Level::Notify;
}

Level FileManager::FetchOrClear(data::KeyDecl* key) {
  Level level = TryFetch(key);
  // Any failure, Fatal included, leaves a cleared buffer, so the caller never sees a half-read
  // record.
  if (level != Level::GoOn) ClearRecord();
  return level;
}

Level FileManager::Read(int op, bool report) {
  if (EnsureOpen(report ? EnsureMode::kReport : EnsureMode::kQuiet) != Level::GoOn) return Level::Fatal;
  FileInfo& info = Info();
  // Cleared before every read so that ATEOF reflects only this read.
  info.ATEOF = false;
  if (SKIPHELDRECORDS || skip_held_sent_) {
    // A failed read ends the file's sequence, so a station cannot step past
    // a held record itself: the driver does it while told to. Told before
    // each read (the file may have been closed and opened since), and told
    // to stop at the first read after SKIPHELDRECORDS is cleared.
    data::OpArgs send;
    send.text = SKIPHELDRECORDS ? "SKIPHELD=ON" : "SKIPHELD=OFF";
    (void)Run(data::kOpSEND, send);
    skip_held_sent_ = SKIPHELDRECORDS;
  }
  int err = Run(op);
  if (err == 0) return Level::GoOn;
  // Running off the end is not an error: no message is raised and LASTERROR is left untouched.
  if (err == kErrNoRecord) {
    info.ATEOF = true;
    return Level::Notify;
  }
  if (err == kErrHeld) return Fail(msg::RecordHeld, report);
  return Fail(msg::RetrievalError, report);
}

Level FileManager::NextRecord() {
  return Read(data::kOpNEXT, true);
}
Level FileManager::TryNext() {
  return Read(data::kOpNEXT, false);
}
Level FileManager::PreviousRecord() {
  return Read(data::kOpPREVIOUS, true);
}
Level FileManager::TryPrevious() {
  return Read(data::kOpPREVIOUS, false);
}

// ---------------------------------------------------------------- validation

uint8_t FileManager::ValidateField(int field) {
  // The base manager accepts every field; only an alias of another manager forwards the check.
  if (!ALIASEDFILE || ALIASEDFILE == this) return 0;
  // The real file checks a copy of this buffer; its own buffer is kept.
  uint8_t* real = ALIASEDFILE->Record();
  const uint8_t* mine = Record();
  if (!real || !mine) return 0;
  // Copies only the length both buffers share, so records of different lengths cannot overrun
  // either buffer.
  size_t length = std::min(RecordLength(), ALIASEDFILE->RecordLength());
  std::vector<uint8_t> kept(real, real + ALIASEDFILE->RecordLength());
  std::memcpy(real, mine, length);
  uint8_t answer = ALIASEDFILE->ValidateField(field);
  // The real file's own record is put back whatever the answer was.
  std::memcpy(real, kept.data(), kept.size());
  return answer;
}

uint8_t FileManager::ValidateFields(int first, int last, int* failed) {
  // A range with first greater than last checks nothing and returns 0.
  for (int field = first; field <= last; ++field) {
    uint8_t answer = ValidateField(field);
    if (answer != 0) {
      if (failed) *failed = field;
      return answer;
    }
  }
  return 0;
}

uint8_t FileManager::ValidateRecord(int* failed) {
  if (ALIASEDFILE && ALIASEDFILE != this) {
    uint8_t* real = ALIASEDFILE->Record();
    const uint8_t* mine = Record();
    if (!real || !mine) return 0;
    std::vector<uint8_t> kept(real, real + ALIASEDFILE->RecordLength());
    std::memcpy(real, mine, std::min(RecordLength(), ALIASEDFILE->RecordLength()));
    uint8_t answer = ALIASEDFILE->ValidateRecord(failed);
    std::memcpy(real, kept.data(), kept.size());
    return answer;
  }
  // Checks fields 1 through N in order; a file whose field list failed to decode has none and
  // passes.
  return ValidateFields(1, static_cast<int>(fields_.size()), failed);
}

// ---------------------------------------------------------------- automatic numbering

int FileManager::DuplicatedKey() {
  // Each key without duplicates is looked up with the record's values; the
  // first one found is the key the record would repeat. The record buffer is
  // kept. A reserved record holds its own number, so the numbered key does
  // not count while one is reserved.
  uint8_t* record = Record();
  // Returns -1 when there is no buffer or no file, so callers show an empty description.
  if (!record || !FILE) return -1;
  std::vector<uint8_t> kept(record, record + RecordLength());
  int found = -1;
  for (size_t i = 0; i < KEYS.size() && found < 0; ++i) {
    const FileKey& key = KEYS[i];
    if (key.DUPS || !key.KEY) continue;
    // While a number is reserved, the reserved record itself would match the numbered key, so that
    // key is skipped.
    if (static_cast<int>(i) == auto_increment_key_ && Info().AUTOINCDONE) continue;
    // An optional key whose fields are all blank holds no entry for the record, so it cannot be
    // duplicated.
    if ((key.KEY->attributes & data::kKeyOpt) && KeyEmpty(key)) continue;
    if (RunWithKey(data::kOpGETfilekey, key.KEY) == 0) found = static_cast<int>(i);
    // A successful GET replaces the buffer with the record it found, so the record's values are
    // copied back before the next key is tried.
    std::memcpy(record, kept.data(), kept.size());
  }
  return found;
}

bool FileManager::KeyEmpty(const FileKey& key) {
  const uint8_t* record = Record();
  for (const FileKey::Field& field : key.FIELDS) {
    if (field.FIELD < 1 || size_t(field.FIELD) > fields_.size()) continue;
    const data::FieldDesc& f = fields_[field.FIELD - 1];
    if (uint64_t(f.offset) + f.size > RecordLength()) continue;
    for (uint32_t b = 0; b < f.size; ++b) {
      uint8_t c = record[f.offset + b];
      // A byte counts as empty when it is zero, or a space in a STRING field.
      if (c != 0 && !(c == ' ' && f.type == data::kTypeString)) return false;
    }
  }
  return true;
}

Level FileManager::Reserve(bool report, int* driver_error, bool inserting) {
  *driver_error = 0;
  const FileKey* key = AutoIncrementKey();
  if (!key) return Level::GoOn;
  // The number goes into the numbered key's first field; further fields of that key are left as
  // the caller primed them.
  int field = key->FIELDS.front().FIELD;
  if (field < 1 || size_t(field) > fields_.size()) return Fail(msg::RetryAutoIncrement, false);
  const data::FieldDesc& f = fields_[field - 1];
  TypeCode type = static_cast<TypeCode>(f.type);
  uint8_t* record = Record();
  if (!record || uint64_t(f.offset) + f.size > RecordLength()) return Fail(msg::RetryAutoIncrement, false);
  // The numbered field is read from the highest record into the work area;
  // the record the caller primed is kept in SAVED meanwhile.
  SAVED.assign(record, record + RecordLength());
  for (;;) {
    int err = 0;
    // Each pass reads the current highest number again, so a number taken by another program
    // between passes is seen on the next pass.
    for (int attempt = 0; attempt < kAutoIncrementAttempts; ++attempt) {
      int64_t highest = 0;
      err = RunWithKey(data::kOpSETkey, key->KEY);
      if (err == 0) {
        // After SET, an ascending key's highest value is reached with PREVIOUS and a descending
        // key's with NEXT.
        err = Run(key->FIELDS.front().ASCEND ? data::kOpPREVIOUS : data::kOpNEXT);
        if (err == 0) {
          Value v;
          if (ReadField(type, f.size, f.decimals, record + f.offset, &v) == FieldResult::kOk) highest = v.AsInteger();
        } else if (err == kErrNoRecord) {
          err = 0;
        }
      }
      // The read replaced the buffer with the highest record, so the primed record is restored
      // before the number is written into it.
      std::memcpy(record, SAVED.data(), SAVED.size());
      if (err != 0) break;
      if (highest == std::numeric_limits<int64_t>::max() ||
          WriteField(type, f.size, f.decimals, record + f.offset, Value::Integer(highest + 1)) != FieldResult::kOk) {
        // The numbered field cannot hold another number: every value it can
        // take is in use as far as numbering goes.
        err = kErrDuplicateKey;
        sums::SetError(err);
        break;
      }
      // Adding the numbered record is what claims the number; a duplicate here usually means
      // another program added the same number first.
      err = Run(data::kOpADD);
      if (err == 0) {
        // An insert is complete with this ADD; a reservation is remembered
        // until the window inserts over it or gives it back.
        if (!inserting) {
          FileInfo& info = Info();
          info.AUTOINCDONE = true;
          info.reserved_position = RecordPosition();
        }
        return Level::GoOn;
      }
      if (err != kErrDuplicateKey) break;
      int duplicated = DuplicatedKey();
      if (duplicated >= 0 && duplicated != auto_increment_key_) {
        // Not a number another program took: the record itself repeats a
        // value of a key without duplicates. Retrying cannot help.
        *driver_error = kErrDuplicateKey;
        std::memcpy(record, SAVED.data(), SAVED.size());
        Info().LASTERROR = msg::DuplicateKey;
        return Level::Notify;
      }
      // The number was taken by someone else, so the primed record is restored and the next pass
      // reads the new highest.
      std::memcpy(record, SAVED.data(), SAVED.size());
    }
    // Reached when the attempts run out or a driver error ends the loop. In the report form, a
    // GoOn answer from the user starts the attempts again.
    Info().LASTERROR = msg::RetryAutoIncrement;
    if (!report) return Level::Retry;
    if (RaiseFileError(msg::RetryAutoIncrement) != Level::GoOn) return Level::Retry;
  }
}

Level FileManager::PrimeAutoIncrement() {
  if (!HASAUTOINC) return Level::GoOn;
  if (EnsureOpen(EnsureMode::kReport) != Level::GoOn) return Level::Fatal;
  int duplicate = 0;
  Level level = Reserve(true, &duplicate, false);
  if (duplicate) {
    int key = DuplicatedKey();
    // Uses the description of the key found to be repeated, or an empty text when the lookup finds
    // none.
    return RaiseFileMessage(msg::DuplicateKey, key >= 0 ? KEYS[key].DESCRIPTION : std::string());
  }
  return level;
}

Level FileManager::TryPrimeAutoIncrement() {
  if (!HASAUTOINC) return Level::GoOn;
  if (EnsureOpen(EnsureMode::kQuiet) != Level::GoOn) return Level::Fatal;
  int duplicate = 0;
  // The quiet form gets the same duplicate flag but returns Reserve's level alone, with LASTERROR
  // set to DuplicateKey.
  return Reserve(false, &duplicate, false);
}

void FileManager::PrimeFields() {}

Level FileManager::PrimeRecord(bool keep) {
  // With `keep` the caller's values stay, and only the hook and the numbering act on them.
  if (!keep) ClearRecord();
  PrimeFields();
  if (HASAUTOINC) return PrimeAutoIncrement();
  return Level::GoOn;
}

Level FileManager::CancelReservedNumber(RelationManager* relations) {
  FileInfo& info = Info();
  // Nothing was reserved by this thread, so there is nothing to give back.
  if (!info.AUTOINCDONE) return Level::GoOn;
  Level level = Level::GoOn;
  if (ReReadAt(info.reserved_position) == Level::GoOn) {
    // With a relation manager, deletion goes through it so that the rules between files apply;
    // otherwise a plain DELETE is run.
    if (relations)
      level = relations->DeleteRecord(false);
    else if (Run(data::kOpDELETE) != 0)
      level = Fail(msg::DeleteError, true);
  }
  // The reservation is forgotten even when the record could not be re-read or deleted.
  Info().AUTOINCDONE = false;
  Info().reserved_position.clear();
  return level;
}

// ---------------------------------------------------------------- writing

Level FileManager::Insert(bool report) {
  if (EnsureOpen(report ? EnsureMode::kReport : EnsureMode::kQuiet) != Level::GoOn) return Level::Fatal;
  int failed = 0;
  // A failed validation returns Notify without a message; the validator is left to report it.
  if (ValidateRecord(&failed) != 0) return Level::Notify;
  int err = 0;
  if (HASAUTOINC) {
    FileInfo& info = Info();
    if (info.AUTOINCDONE) {
      // Write the finished record over the one that holds the number. The
      // reserved record is made current again without losing the buffer.
      std::vector<uint8_t> record(Record(), Record() + RecordLength());
      data::OpArgs reget;
      reget.text = info.reserved_position;
      int op = data::kOpREGETfile;
      if (PRIMARYKEY && PRIMARYKEY <= KEYS.size()) {
        op = data::kOpREGETkey;
        reget.key = KEYS[PRIMARYKEY - 1].KEY;
      }
      err = Run(op, reget);
      std::memcpy(Record(), record.data(), record.size());
      if (err == 0) err = Run(data::kOpPUT);
    } else {
      // With no reservation, Reserve adds the finished record directly. A failure with no driver
      // error (Retry or Notify) ends here as Notify, while a duplicate on another key falls
      // through to the duplicate report.
      Level level = Reserve(report, &err, true);
      if (level != Level::GoOn && err == 0) return Level::Notify;
    }
  } else {
    err = Run(data::kOpADD);
  }
  if (err == 0) {
    FileInfo& info = Info();
    // Whichever way the record was added, a successful insert ends any reservation.
    info.AUTOINCDONE = false;
    info.reserved_position.clear();
    return Level::GoOn;
  }
  if (err == kErrDuplicateKey) {
    Info().LASTERROR = msg::DuplicateKey;
    if (!report) return Level::Notify;
    // The duplicated key is looked up only for the message, with the record's own values.
    int key = DuplicatedKey();
    return RaiseFileMessage(msg::DuplicateKey, key >= 0 ? KEYS[key].DESCRIPTION : std::string());
  }
  return Fail(msg::InsertError, report);
}

Level FileManager::InsertRecord() {
  return Insert(true);
}

Level FileManager::TryInsert() {
  return Insert(false);
}

Level FileManager::Update(UpdateKind kind) {
  bool report = kind == UpdateKind::kReport;
  if (EnsureOpen(report ? EnsureMode::kReport : EnsureMode::kQuiet) != Level::GoOn) return Level::Fatal;
  int failed = 0;
  // Unlike Insert, a failed validation here returns Retry.
  if (ValidateRecord(&failed) != 0) return Level::Retry;
  // Taken before PUT so the record can be read again if another station changed it.
  std::string position = RecordPosition();
  int err = Run(data::kOpPUT);
  if (err == 0) return Level::GoOn;
  if (err == kErrChangedByOther) {
    // The form variant raises RecordChangedRedisplay, the report variant RecordChanged, and the
    // Try variant only stores the number.
    int error = kind == UpdateKind::kForm ? msg::RecordChangedRedisplay : msg::RecordChanged;
    Info().LASTERROR = static_cast<uint8_t>(error);
    if (kind != UpdateKind::kTry) (void)RaiseFileError(error);
    // Show the other station's version: watch the record again and read it.
    (void)Run(data::kOpWATCH);
    (void)ReReadAt(position);
    return Level::Notify;
  }
  return Fail(msg::PutError, report);
}

Level FileManager::TryUpdate() {
  return Update(UpdateKind::kTry);
}

Level FileManager::UpdateFile() {
  return Update(UpdateKind::kReport);
}

Level FileManager::UpdateFromForm() {
  return Update(UpdateKind::kForm);
}

// ---------------------------------------------------------------- error state

SavedErrorState::SavedErrorState()
    : code_(sums::ErrorCode()),
      os_error_(sums::OsErrorCode()),
      text_(sums::ErrorText()),
      file_(sums::ErrorFile()),
      driver_text_(sums::DriverErrorText()) {}

void SavedErrorState::Restore() const {
  // A saved code of 0 means there was no error, so the error state is cleared rather than set to
  // 0.
  if (code_ == 0) {
    sums::ClearError();
    return;
  }
  // Puts back the code together with its OS error, then the file name and driver text that belong
  // to it.
  sums::SetErrorWithOsError(code_, os_error_);
  sums::SetErrorFile(file_);
  sums::SetDriverErrorText(driver_text_);
}

}  // namespace sums::classes
