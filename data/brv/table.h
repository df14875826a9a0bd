// Tables inside a native data file: records, key entries, memo pieces and the
// table's own description and information entries (entry kinds in format.h).
//
// A Table refers to a Store it does not own and to the table's decoded
// declaration (the description entry written when the table was created), so
// any table can be read and checked without a compiled-in declaration.
//
// Record-changing operations (Add, Append, Replace, Remove, Empty, BuildKeys)
// must run inside an update of the store (Store::BeginUpdate); they change
// entries only and leave committing to the caller. On failure they return
// the runtime's error number; entries already changed by a failed operation
// are taken out again where the operation says so (the duplicate check of
// Add), otherwise the caller rolls the update back.
//
// Key values. A key entry's value is the concatenation of its components,
// each encoded so that a plain byte comparison gives the field's order:
// STRING as it stands (through the locale's case table for NOCASE), CSTRING
// up to its NUL and PSTRING's counted text, both padded with zero bytes to a
// fixed width; integers most significant byte first with the sign bit
// flipped; REAL/SREAL with the usual sign-magnitude flip; DATE as year,
// month, day; TIME as hours, minutes, seconds, hundredths; DECIMAL and
// PDECIMAL as a sign byte and nine's-complemented digits when negative. A
// descending component has every byte inverted.
//
// OEM text. A table with OEM text on (SetOemText) keeps the text of its
// records in code page 437 and hands it to the program in the program's
// character set (runtime/locale.h: AnsiToOem, OemToAnsi). Converted in place,
// as stored and back as read: STRING fields over their whole size, CSTRING
// fields up to their NUL, PSTRING fields over their counted text, and the
// text of MEMOs that are neither BINARY nor BLOBs. Every field the field list
// shows counts, fields inside a GROUP included; bytes of a GROUP that no
// listed field covers, overlay fields (they follow the field they lie over)
// and everything inside a dimensioned GROUP are left as they are.
// Key entries and the empty-key test are built from the image the program
// will read back (the stored image converted back), never from the stored
// bytes: keys keep the program's sort order and NOCASE folding, and a
// character 437 lacks (stored as its best-fit stand-in) gives the key of the
// stand-in the program later reads, so a record and its key entries always
// agree. ReadStored gives the bytes as stored, for comparisons that must see
// every stored change (WATCH).
//
// Thread-safety: as the Store it uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/brv/store.h"
#include "data/declaration.h"

namespace sums::data::brv {

// Text of the record's MEMO and BLOB contents, one string per declared memo.
using MemoImages = std::vector<std::string>;

class Table {
 public:
  // Looks `name` up among the file's tables (exactly, then ignoring case).
  // *found false when there is none. Runs its own read bracket.
  static Status Find(Store& store, const std::string& name, std::uint32_t* number, std::string* stored_name,
                     bool* found);
  // Lists the tables of the file: name and number.
  static Status List(Store& store, std::vector<std::pair<std::string, std::uint32_t>>* tables);
  // Creates the table `name` with the encoded declaration `description`
  // (EncodeDescription). Needs an update. Fails with 5 when the name exists.
  static Status Create(Store& store, const std::string& name, const std::vector<std::uint8_t>& description,
                       std::uint32_t* number);

  // Attaches to table `number`, reading its description. 36 when the
  // description is missing, corrupt when it does not decode.
  Status Attach(Store* store, std::uint32_t number);
  const TableDescription& description() const { return desc_; }
  // The description's bytes as stored (EncodeDescription's layout).
  const std::string& description_bytes() const { return desc_bytes_; }
  const std::vector<FieldDesc>& fields() const { return fields_; }
  std::uint32_t number() const { return number_; }
  std::uint32_t record_length() const { return desc_.record_length; }
  std::size_t key_count() const { return desc_.keys.size(); }
  std::size_t memo_count() const { return desc_.memos.size(); }

  // ---- OEM text ----
  // Attach turns OEM text on when the stored declaration has the OEM
  // attribute; a driver sets it from the program's declaration afterwards.
  void SetOemText(bool on) { oem_ = on; }
  bool oem_text() const { return oem_; }
  // Convert a record image (record_length bytes) or the memos between the
  // program's form and the stored form, in place. Nothing when OEM text is off.
  void ImageToStored(std::string& image) const { ConvertImage(image, true); }
  void ImageToProgram(std::string& image) const { ConvertImage(image, false); }
  void MemosToStored(MemoImages& memos) const { ConvertMemos(memos, true); }
  void MemosToProgram(MemoImages& memos) const { ConvertMemos(memos, false); }

  // ---- entry keys ----
  std::string Prefix(std::uint8_t kind) const;
  std::string RecordKey(std::uint32_t record) const;
  // The key value of key `k` for a record image (no record number).
  std::string KeyValue(std::size_t k, const std::uint8_t* image) const;
  // True when key `k` is OPT and all its components are empty in `image`.
  bool KeyEmpty(std::size_t k, const std::uint8_t* image) const;
  bool KeyDup(std::size_t k) const { return (desc_.keys[k].attributes & kKeyDup) != 0; }
  // The entry of key `k` for the record (key part as the format says).
  Entry KeyEntry(std::size_t k, const std::uint8_t* image, std::uint32_t record) const;
  // The record number a key entry refers to.
  static std::uint32_t KeyEntryRecord(const Entry& e);

  // ---- information ----
  Status Info(std::uint32_t* records, std::uint32_t* last);

  // ---- reading ----
  // Reads record `record` (image and, unless `memos` is null, its memos).
  // *found false when it does not exist.
  Status Read(std::uint32_t record, std::string* image, MemoImages* memos, bool* found);
  Status ReadMemos(std::uint32_t record, MemoImages* memos);
  // The record's memos exactly as stored (OEM text unconverted).
  Status ReadStoredMemos(std::uint32_t record, MemoImages* memos) { return ReadMemoPieces(record, memos); }
  // Read with the record's bytes (and memos) exactly as stored: OEM text unconverted.
  Status ReadStored(std::uint32_t record, std::string* image, MemoImages* memos, bool* found);
  // Another record than `record` holds key `k`'s value `value`?
  Status ValueTaken(std::size_t k, const std::string& value, std::uint32_t record, bool* taken);

  // ---- changing (inside an update) ----
  // Adds a record under the next record number (*record). With keys, 40 when
  // a key without DUP already holds a value; nothing is left changed then.
  Status Add(const std::string& image, const MemoImages* memos, bool with_keys, std::uint32_t* record);
  // Replaces record `record`: key entries whose values changed, the record
  // entry and (memos non-null) the memos. 33 when it does not exist, 40 on a
  // duplicate (nothing changed then).
  Status Replace(std::uint32_t record, const std::string& image, const MemoImages* memos);
  // Removes record `record` with its key entries and memo pieces; 33 when missing.
  Status Remove(std::uint32_t record);
  // Removes every entry of the table but its description and name, then
  // writes the information entries again.
  Status Empty();
  // Drops every key entry and builds them again from the records. 40 when a
  // key without DUP meets a duplicate (the update should be rolled back).
  Status BuildKeys();

  // Checks records against keys and information: appends problems.
  Status Check(std::vector<std::string>* problems, std::uint32_t* records);

 private:
  Status WriteMemos(std::uint32_t record, const MemoImages& memos);
  Status RemoveMemos(std::uint32_t record);
  // Writes the table's information entry and, with `with_keys`, one for each
  // key (those never change after creation or EMPTY).
  Status WriteInfo(std::uint32_t records, std::uint32_t last, bool with_keys = true);
  Status RemoveRange(const std::string& prefix, std::uint32_t* removed);
  void EncodeComponent(std::string& out, const FieldDesc& f, const std::uint8_t* image, bool nocase) const;

  // A text field of the record: `count` elements of `size` bytes from `offset`.
  struct TextSpan {
    std::uint32_t offset, size, count;
    std::uint8_t type;
  };
  void FindTextSpans();
  void ConvertImage(std::string& image, bool to_stored) const;
  void ConvertMemos(MemoImages& memos, bool to_stored) const;
  Status ReadMemoPieces(std::uint32_t record, MemoImages* memos);
  // The stored form of a program image and the image the program reads back.
  void StoredForms(const std::string& image, std::string* stored, std::string* seen) const;
  // The record image keys are built from, for a stored record image: the
  // stored bytes themselves, or (OEM text) the program's form in *scratch.
  const std::uint8_t* KeyImage(std::string_view stored, std::string* scratch) const;

  Store* store_ = nullptr;
  bool oem_ = false;
  std::vector<TextSpan> text_spans_;
  std::uint32_t number_ = 0;
  TableDescription desc_;
  std::string desc_bytes_;
  std::vector<FieldDesc> fields_;
  // The information entry as last written or read inside an update, valid
  // while the store's generation is unchanged.
  std::uint64_t info_generation_ = ~std::uint64_t(0);
  std::uint32_t info_records_ = 0, info_last_ = 0;
};

}  // namespace sums::data::brv
