// File, key, memo and field declarations handed to a file driver.
//
// A program declares every data file it uses once, as a `FileDecl`: the driver
// that serves it, its label, its keys (`KeyDecl`), its memos (`MemoDecl`), the
// record length and the field list. The field list is a byte stream that
// describes the record's fields in order; its exact layout is fixed because
// the native driver stores it in every table it creates:
//
//   offset  size  meaning
//   0       2     type code 22 (GROUP: the record as a whole)
//   2       4     record length in bytes
//   6       4     number of field entries
//   10      4     total length of the list, these 14 header bytes included
//   14      ...   one entry per field
//
// A field entry is the type code (1 byte) and a form byte, then:
//   form 2 (short form): for STRING, CSTRING and PSTRING a length byte; other
//          types have their natural size (LONG 4, REAL 8, ...). Then the
//          field's upper-case label, NUL terminated.
//   form 3 (long form, for sizes over 255, DECIMAL/PDECIMAL, GROUP and fields
//          with a picture, dimensions, an overlay or an external name):
//          size (4), decimal places (1), extras (1: 0x1 picture, 0x2 external
//          name, 0x4 dimensions, 0x8 overlay), then the label (NUL
//          terminated), then as flagged: picture (NUL terminated), external
//          name (NUL terminated), dimension count (1) and dimensions (4 each),
//          overlaid field number (2, counted from 1).
// All integers are little-endian. The encoder uses the short form whenever it
// can, so that a record of LONG and STRING fields up to 255 bytes encodes
// exactly as the program's own files do (`Customer`: 81 bytes).
//
// Fields of a GROUP follow their group in the list and lie inside the group's
// bytes; a field with an overlay lies over the field it names and does not
// advance the record offset.
//
// Ownership: a FileDecl owns its per-file driver state (`state`) and the
// per-thread record buffers of a THREAD file (below); keys, memo buffers and
// the declared record buffer belong to whoever declared the file (see
// `DeclaredFile` in data/dictionary.h for an owning bundle).
// Thread-safety: declarations are plain data; the driver frame serialises
// access to the state it keeps (see data/driver.h). The per-thread buffer
// table is guarded by a mutex of its own, so any thread may ask for its buffer.
//
// THREAD files. A file declared with the THREAD attribute (kFileThread) has
// one record buffer per thread. The thread that first asks for the file's
// buffer keeps the declared buffer (`record`); every other thread gets a
// buffer of its own, `record_length` bytes, made the first time it asks and
// starting as an empty record: STRING fields blank, everything else (CSTRING,
// PSTRING, numbers, dates) zero bytes, as CLEAR leaves a record. Every driver
// operation a thread runs works on that thread's buffer: the driver frame
// points `record` at it for the duration of the operation (see
// BeginThreadOperation), so keys are built from it, reads fill it and
// ADD/PUT store it. Program code reaches its buffer through ThreadRecord().
// Threads are told apart by their thread number (CurrentThreadNumber in
// data/driver.h). Numbers are reused when threads end: a new thread that gets
// the number of an ended thread is recognised as new (each system thread
// carries an identity of its own, ThreadIdentity) and its buffer starts as an
// empty record again, whether it is the declared buffer or one of its own; it
// never sees what the ended thread left in it. Buffers of ended threads are
// kept (and reused) until the declaration goes away. MEMO and BLOB buffers are
// not per thread: they stay shared by all threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sums::data {

class Driver;
struct DriverState;
struct FileDecl;

// Type codes used in field lists and dumps (the runtime's value type codes).
enum FieldType : uint8_t {
  kTypeEnd = 0,
  kTypeByte = 1,
  kTypeShort = 2,
  kTypeUshort = 3,
  kTypeDate = 4,
  kTypeTime = 5,
  kTypeLong = 6,
  kTypeUlong = 7,
  kTypeSreal = 8,
  kTypeReal = 9,
  kTypeDecimal = 10,
  kTypePdecimal = 11,
  kTypeBfloat4 = 13,
  kTypeBfloat8 = 14,
  kTypeString = 18,
  kTypeCstring = 19,
  kTypePstring = 20,
  kTypeMemo = 21,
  kTypeGroup = 22,
  kTypeBlob = 27,
};

// The name under which a type code is shown ("LONG", "STRING", "(17)"); a
// code outside 0..30 shows as "UNKNOWN".
const char* TypeName(int type);

// File attributes (declaration attributes kept in the per-file driver state).
enum FileAttribute : uint32_t {
  kFileEncrypt = 0x1,
  kFileCreate = 0x2,
  kFileReclaim = 0x4,
  kFileThread = 0x8,
  kFileOem = 0x10,
};

// Key attributes.
enum KeyAttribute : uint32_t {
  kKeyDup = 0x1,
  kKeyOpt = 0x2,
  kKeyNocase = 0x4,
  kKeyPrimary = 0x10,
  kKeyIndex = 0x4000,  // declared as INDEX rather than KEY
};

// Memo flags.
enum MemoFlag : uint32_t {
  kMemoBinary = 0x2,
  kMemoBlob = 0x4,
};

// One field of a record, as decoded from the field list.
struct FieldDesc {
  uint8_t type = 0;
  uint32_t size = 0;           // bytes in the record
  uint32_t offset = 0;         // byte offset in the record buffer
  uint8_t decimals = 0;        // DECIMAL/PDECIMAL decimal places
  int depth = 0;               // 0 for a record field, 1 inside a GROUP, ...
  int over = 0;                // field number (from 1) this field overlays, 0 none
  std::string label;           // upper-case label, e.g. "CUS:NAME"
  std::string picture;         // picture it was declared with, empty for none
  std::string name;            // external name, empty for none
  std::vector<uint32_t> dims;  // dimensions, empty when not dimensioned
};

// Encodes fields into a field list of the layout above. `record_length` is
// written into the header. Returns an empty vector when a field cannot be
// encoded (label with a NUL, more than 255 dimensions).
std::vector<uint8_t> EncodeFieldList(const std::vector<FieldDesc>& fields, uint32_t record_length);

// Decodes a field list. On success fills `fields` (offsets computed) and
// `record_length` and returns true; on any inconsistency (short or overlong
// stream, unknown form byte, counts that do not add up, a field that reaches
// past the record) returns false and leaves `fields` empty.
bool DecodeFieldList(const uint8_t* bytes, size_t size, std::vector<FieldDesc>* fields,
                     uint32_t* record_length);

// A declaration text that may be a constant or a variable of the program
// (NAME, OWNER and the driver option text). A variable is read again before
// every operation that may run on a closed file.
struct DeclText {
  std::string value;                      // the constant, or the last value read
  const std::string* variable = nullptr;  // when set, the text is this variable
  bool declared = false;                  // the attribute appears in the declaration

  static DeclText Constant(std::string text) { return DeclText{std::move(text), nullptr, true}; }
  static DeclText Variable(const std::string* var) { return DeclText{{}, var, true}; }
  // The text as it stands now.
  std::string Current() const { return variable ? *variable : value; }
};

struct KeyDecl {
  DriverState* state = nullptr;  // filled at run time: the key file's driver state
  uint32_t runtime_word = 0;
  std::string label;  // e.g. "CUS:ByName"
  uint32_t reserved = 0;
  uint32_t attributes = 0;          // KeyAttribute bits
  std::vector<int32_t> components;  // field numbers from 1; negative sorts descending
  FileDecl* file = nullptr;         // the file the key belongs to
  std::string name;                 // external name, empty for none
};

struct MemoDecl {
  std::string label;
  uint32_t size = 0;                       // declared size (MEMO); 0 for a BLOB
  uint32_t flags = 0;                      // MemoFlag bits
  std::string name;                        // external name, empty for none
  std::vector<uint8_t>* buffer = nullptr;  // the memo's contents in the program
};

struct ThreadRecordTable;

struct FileDecl {
  FileDecl();
  ~FileDecl();
  FileDecl(const FileDecl&) = delete;
  FileDecl& operator=(const FileDecl&) = delete;

  Driver* driver = nullptr;  // the entry of the driver that serves the file
  std::string label;         // e.g. "CUSTOMER"
  uint32_t reserved[4] = {0, 0, 0, 0};
  uint8_t attribute_byte = 0x14;
  std::vector<KeyDecl*> keys;  // in declaration order
  uint32_t record_length = 0;
  std::vector<uint8_t> field_list;     // the byte stream described above
  uint8_t* record = nullptr;           // the declared record buffer, record_length bytes (THREAD: see above)
  std::unique_ptr<DriverState> state;  // per-file driver state, made on first use
  uint8_t flags = 0;                   // bit 0: served by an external handler

  // Declaration attributes and texts.
  uint32_t attributes = 0;  // FileAttribute bits
  DeclText name;            // NAME; when not declared the label is the name
  DeclText owner;           // OWNER (password of an encrypted file)
  DeclText options;         // the driver option text
  std::vector<MemoDecl> memos;

  // Whether the trace has written this file's declaration already.
  bool declaration_traced = false;

  // The record buffer of the calling thread: `record` for a file without the
  // THREAD attribute; for a THREAD file the calling thread's own buffer
  // (made on first use, see above). nullptr when `record` is null and the
  // record length is 0. Never fails otherwise.
  uint8_t* ThreadRecord();

  // Used by the driver frame around each operation on a THREAD file: Begin
  // points `record` at the calling thread's buffer, End restores the declared
  // buffer. Calls nest (a driver may call the frame again for the same file
  // on the same thread); only the outermost pair swaps. Other threads asking
  // ThreadRecord() meanwhile still get their own buffers.
  void BeginThreadOperation();
  void EndThreadOperation();

 private:
  std::unique_ptr<ThreadRecordTable> thread_records_;
};

// A self-contained description of a table's declaration, as a native table
// stores it when it is created, so that tools can open a table without a
// compiled-in declaration. Layout: "FD1\0", then label, NAME-less file
// attributes (4), record length (4), field list (length 4 + bytes), key count
// (2) and per key label, attributes (4), component count (1) + components (4
// each), external name; memo count (2) and per memo label, size (4), flags
// (4), external name. Texts are a 2-byte length and the bytes.
std::vector<uint8_t> EncodeDescription(const FileDecl& file);

struct TableDescription {
  std::string label;
  uint32_t attributes = 0;
  uint32_t record_length = 0;
  std::vector<uint8_t> field_list;
  struct Key {
    std::string label;
    uint32_t attributes = 0;
    std::vector<int32_t> components;
    std::string name;
  };
  std::vector<Key> keys;
  std::vector<MemoDecl> memos;  // buffers left empty
};

// Decodes EncodeDescription's bytes. Returns false on any inconsistency.
bool DecodeDescription(const uint8_t* bytes, size_t size, TableDescription* out);

}  // namespace sums::data
