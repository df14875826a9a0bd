// The file manager: how the program opens, reads, writes and numbers the
// records of one data file, with every failure turned into a message of the
// error manager (classes/error_manager.h).
//
// Windows and browses never issue file statements of their own for insert,
// change and delete: they ask a FileManager (and its RelationManager,
// classes/relation_manager.h, for the rules between files) and act on the
// level it returns:
//   GoOn (0)     done
//   Retry (1)    failed, the caller may offer a retry
//   Fatal (3)    the file cannot be used (a fatal message was shown)
//   Notify (5)   failed, and the message (if any) has been shown
// Report forms (InsertRecord, UpdateFile, NextRecord, ...) show the message
// through ERRORS; Try forms only store the error number in LASTERROR and
// return the level, so the caller can report it later (ReportLastError).
//
// Opening. OpenUse/TryOpenUse count one more use of the file per thread
// entry; the first use really opens it (OpenFile), unless LAZYOPEN defers
// the real OPEN to the first operation that needs it (EnsureOpen). OpenFile
// makes at most two OPEN attempts: "access denied" retries once read-only
// (after the "Access Denied" notice), an invalid key file is rebuilt and
// retried, a missing file is created when CREATE is set. CloseFile counts a
// use down and closes the file at zero.
//
// Automatic numbering. A file whose primary key is numbered automatically
// (a key added with the auto-increment flag) reserves its next number by
// adding a record at once (PrimeAutoIncrement); the window later writes the
// finished record over it (InsertRecord) or deletes it again when cancelled
// (CancelReservedNumber). When another program takes the same number first,
// the reservation simply tries the next one.
//
// Ownership: the manager refers to the file declaration, its record buffer
// and the error manager; it owns its key list, per-thread entries and buffer
// snapshots. Initialize must run before any other operation; Shutdown (safe
// twice) releases what Initialize made but does not close the file.
//
// Thread-safety: like all program code, a manager is used by one thread at a
// time (the runtime lock). Its per-thread state (INFO) keeps each thread's use
// count, open flag and last error apart for a THREAD file; other files share
// one entry (ID 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "classes/error_manager.h"
#include "data/declaration.h"
#include "data/driver.h"

namespace sums::classes {

class RelationManager;

// One key of the file as the manager knows it (an entry of KEYS).
struct FileKey {
  struct Field {
    int FIELD = 0;          // field number in the record, from 1
    std::string FIELDNAME;  // its label
    bool ASCEND = true;
  };
  data::KeyDecl* KEY = nullptr;
  std::string DESCRIPTION;  // shown as %Message of a duplicate-key error (80 characters)
  std::vector<Field> FIELDS;
  bool AUTOINC = false;
  bool DUPS = false;
  bool NOCASE = false;
};

// The per-thread state of the file (an entry of INFO).
struct FileInfo {
  int32_t ID = 0;           // thread number, or 0 for a file shared by all threads
  bool USED = false;        // really opened
  uint16_t OPENED = 0;      // use count
  bool ATEOF = false;       // a read ran off the end
  bool AUTOINCDONE = false; // a record has been added to reserve a number
  uint8_t LASTERROR = 0;    // the error number to report
  std::string reserved_position;  // where the reserved record is (valid with AUTOINCDONE)
};

// A copy of the record buffer (an entry of BUFFERS).
struct BufferSnapshot {
  int32_t ID = 0;
  std::vector<uint8_t> BUFFER;
};

// How EnsureOpen reports a failed open. OpenRelated asks with kOpenNow.
enum class EnsureMode : uint8_t {
  kQuiet = 0,    // store the error only
  kReport = 1,   // show the message
  kOpenNow = 2,  // as kReport; asked by OpenRelated at the top of a walk
  kPrime = 3,    // as kReport; asked before priming another record
};

class FileManager {
 public:
  FileManager() = default;
  virtual ~FileManager() = default;
  FileManager(const FileManager&) = delete;
  FileManager& operator=(const FileManager&) = delete;

  // Binds the manager to `file` (its declaration, with the record buffer it
  // declares) and to `errors`. FILENAMEVALUE starts as the file's label.
  // Settings (CREATE, LOCKRECOVER, ...) are set afterwards by the caller.
  void Initialize(data::FileDecl* file, ErrorManager* errors);
  // Releases keys, per-thread entries and snapshots; safe to call twice.
  // Does not close the file: the windows close what they opened.
  virtual void Shutdown();

  // Adds a key of FILE to KEYS. A key with `auto_increment` makes the file
  // number its records automatically (HASAUTOINC) through that key's first
  // field; a primary key sets PRIMARYKEY. Keys not of FILE are ignored.
  void AddKey(data::KeyDecl* key, std::string_view description, bool auto_increment);

  // ---- virtual operations, in slot order ----
  virtual void PrepareRecordReference();                                  // 0
  [[nodiscard]] virtual Level CancelReservedNumber(RelationManager* relations);  // 1
  virtual Level CloseFile();                                              // 2
  [[nodiscard]] virtual bool BufferUnchanged(int32_t snapshot_id);       // 3
  [[nodiscard]] virtual Level FetchOrClear(data::KeyDecl* key);         // 4
  [[nodiscard]] virtual Level InsertRecord();                            // 5
  [[nodiscard]] virtual Level NextRecord();                              // 6
  [[nodiscard]] virtual Level OpenUse();                                 // 7
  [[nodiscard]] virtual Level PreviousRecord();                          // 8
  [[nodiscard]] virtual Level PrimeAutoIncrement();                      // 9
  virtual void PrimeFields();                                            // 10: hook, empty here
  [[nodiscard]] virtual Level PrimeRecord(bool keep);                    // 11
  virtual Level RaiseFileError(int error);                              // 12
  virtual Level ReportLastError();                                       // 13
  virtual Level RaiseFileMessage(int error, std::string_view text);     // 14
  [[nodiscard]] virtual Level TryFetch(data::KeyDecl* key);             // 15
  [[nodiscard]] virtual Level TryInsert();                               // 16
  [[nodiscard]] virtual Level TryNext();                                 // 17
  [[nodiscard]] virtual Level TryOpenUse();                              // 18
  [[nodiscard]] virtual Level TryPrevious();                             // 19
  [[nodiscard]] virtual Level TryPrimeAutoIncrement();                   // 20
  [[nodiscard]] virtual Level TryUpdate();                               // 21
  [[nodiscard]] virtual Level UpdateFile();                              // 22
  // 0 when field `field` (from 1) of the record is valid. The base checks
  // nothing; for an alias the real file's manager checks a copy of this
  // buffer.
  [[nodiscard]] virtual uint8_t ValidateField(int field);                // 23
  // ValidateField for each field from first to last; the first non-zero
  // answer ends the loop and its field number goes to `*failed`.
  [[nodiscard]] virtual uint8_t ValidateFields(int first, int last, int* failed);  // 24
  [[nodiscard]] virtual uint8_t ValidateRecord(int* failed);            // 25

  // ---- non-virtual operations ----
  // Makes the file usable now: a lazily opened file in use is really opened
  // (the record buffer survives the open); a lazily opened file not in use
  // raises "File Usage Error". Other files: nothing to do, GoOn.
  [[nodiscard]] Level EnsureOpen(EnsureMode mode);
  // The two-attempt open described at the top. With `report` the failure is
  // shown and its level returned; without, Notify is returned.
  [[nodiscard]] Level OpenFile(bool report);
  // Stores a copy of the record buffer; returns its id (last id + 1, the
  // first is 1).
  int32_t SnapshotBuffer();
  // With `restore`, copies snapshot `id` back into the record buffer; then
  // releases the snapshot. An unknown id does nothing.
  void RestoreSnapshot(int32_t id, bool restore);
  // The current record's position (through the primary key when there is
  // one); empty when there is no current record.
  [[nodiscard]] std::string RecordPosition();
  // Re-reads the record at `position` (as RecordPosition gave it): GoOn
  // found, Notify not found, Fatal file not usable.
  [[nodiscard]] Level ReReadAt(const std::string& position);
  // Update as forms use it: like TryUpdate, but a record changed by another
  // station is error 7 (its changes are displayed) instead of 6.
  [[nodiscard]] Level UpdateFromForm();

  // ---- helpers for the class layer ----
  // The calling thread's INFO entry (made on first use).
  FileInfo& Info();
  // The record buffer of the calling thread and its length.
  uint8_t* Record();
  uint32_t RecordLength() const { return FILE ? FILE->record_length : 0; }
  // The decoded fields of the record (field numbers are index + 1).
  const std::vector<data::FieldDesc>& Fields() const { return fields_; }
  // Field number (from 1) of the field labelled `label`, case ignored; 0 none.
  int FieldNumber(std::string_view label) const;
  // Clears the record buffer as CLEAR does: STRING fields blank, the rest
  // zero bytes.
  void ClearRecord();
  // Clears one field (from 1) in `record`.
  void ClearField(uint8_t* record, int field) const;
  // Runs a driver operation on FILE and returns the error it posted (0 none).
  int Run(int op, data::OpArgs& args);
  int Run(int op);
  int RunWithKey(int op, data::KeyDecl* key);
  // True while FILE has a LOGOUT in progress.
  bool InTransaction() const;
  // The file name shown as %File (FILENAME's text when set, else FILENAMEVALUE).
  std::string CurrentFileName();

  // ---- fields, in order ----
  FileManager* ALIASEDFILE = nullptr;
  uint8_t* BUFFER = nullptr;  // set by PrepareRecordReference
  std::vector<BufferSnapshot> BUFFERS;
  uint8_t CREATE = 0;
  ErrorManager* ERRORS = nullptr;
  data::FileDecl* FILE = nullptr;
  const std::string* FILENAME = nullptr;
  std::string FILENAMEVALUE;
  uint8_t HASAUTOINC = 0;
  std::vector<FileInfo> INFO;
  std::vector<FileKey> KEYS;
  uint8_t LAZYOPEN = 0;
  int16_t LOCKRECOVER = 0;
  data::OpenMode OPENMODE{data::OpenAccess::kReadWrite, data::OpenSharing::kDenyNone};
  uint8_t PRIMARYKEY = 0;
  std::vector<uint8_t> SAVED;
  uint8_t SKIPHELDRECORDS = 0;

 private:
  enum class UpdateKind { kReport, kTry, kForm };
  Level Insert(bool report);
  Level Read(int op, bool report);
  Level Update(UpdateKind kind);
  Level OpenUseFor(bool report);
  // Numbers the record and adds it; `*driver_error` gets 40 when the record
  // duplicates another key than the numbered one (the insert reports that as
  // a duplicate), else 0. Unless `inserting`, the added record is kept as
  // this thread's reservation (AUTOINCDONE).
  Level Reserve(bool report, int* driver_error, bool inserting);
  // The 0-based index in KEYS of the key the record duplicates, or -1.
  int DuplicatedKey();
  // True when every field of `key` is blank or zero (an optional key then
  // holds no entry for the record).
  bool KeyEmpty(const FileKey& key);
  Level Fail(int error, bool report);
  const FileKey* AutoIncrementKey() const;
  int auto_increment_key_ = -1;  // index in KEYS
  bool skip_held_sent_ = false;  // the driver was last told to skip held records
  std::vector<data::FieldDesc> fields_;
};

// Keeps the runtime's error state across a cleanup operation (a ROLLBACK
// before a message), so the message still shows the error that caused it.
class SavedErrorState {
 public:
  SavedErrorState();
  void Restore() const;

 private:
  int code_;
  int os_error_;
  std::string text_;
  std::string file_;
  std::string driver_text_;
};

}  // namespace sums::classes
