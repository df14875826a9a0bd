// The program's own data files: `Customer` and `Goods`, their keys and their
// record layouts.
//
// `DeclaredFile` bundles a FileDecl with the keys, record buffer and memo
// buffers it refers to, so a declaration can be made at run time (the
// program's own files, or a table described by its stored declaration) and
// owned in one object. Each call of NewCustomerFile/NewGoodsFile makes an
// independent declaration with its own record buffer and driver state, so
// two declarations of one data file behave like two programs sharing it.
//
// Thread-safety: a DeclaredFile is used by one thread at a time, except that
// a THREAD file's record() may be asked for from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/declaration.h"

namespace sums::data {

class DeclaredFile {
 public:
  DeclaredFile() = default;
  DeclaredFile(const DeclaredFile&) = delete;
  DeclaredFile& operator=(const DeclaredFile&) = delete;

  FileDecl& file() { return file_; }
  const FileDecl& file() const { return file_; }
  // The key with this label (case ignored), or nullptr.
  KeyDecl* Key(const std::string& label);
  KeyDecl& key(size_t i) { return *keys_[i]; }
  size_t key_count() const { return keys_.size(); }
  // The record buffer of the calling thread (see FileDecl::ThreadRecord):
  // the declared buffer, or for a THREAD file the thread's own.
  uint8_t* record() { return file_.ThreadRecord(); }
  // The decoded fields of the record (offsets, sizes, labels).
  const std::vector<FieldDesc>& fields() const { return fields_; }
  // The field with this label (case ignored), or nullptr.
  const FieldDesc* Field(const std::string& label) const;

  // Builds a declaration from its parts. Returns nullptr when the fields do
  // not encode or a key component names no field.
  static std::unique_ptr<DeclaredFile> Make(Driver* driver, const std::string& label,
                                            const std::vector<FieldDesc>& fields, uint32_t record_length,
                                            const std::vector<TableDescription::Key>& keys,
                                            uint32_t attributes);
  // Builds a declaration from a table's stored description (see
  // DecodeDescription). Returns nullptr when it is inconsistent.
  static std::unique_ptr<DeclaredFile> FromDescription(Driver* driver, const TableDescription& description);

 private:
  FileDecl file_;
  std::vector<std::unique_ptr<KeyDecl>> keys_;
  std::vector<uint8_t> record_;
  std::vector<FieldDesc> fields_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> memo_buffers_;
};

// The customer file: label "CUSTOMER", prefix CUS, 68-byte records, keys
// CUS:ByName, CUS:ByStartDateName, CUS:ByPhone, CUS:BySuburb, CUS:ByID.
std::unique_ptr<DeclaredFile> NewCustomerFile(Driver* driver);
// The goods file: label "GOODS", prefix GOD, 24-byte records, key GOD:ByID.
std::unique_ptr<DeclaredFile> NewGoodsFile(Driver* driver);

// Record layouts of the two files (byte images, little-endian LONGs, blank
// padded STRINGs).
#pragma pack(push, 1)
struct CustomerRecord {
  int32_t cusid;      // CUS:CUSID
  char name[20];      // CUS:NAME
  char suburb[20];    // CUS:SUBURB
  char phone[20];     // CUS:PHONE
  int32_t startdate;  // CUS:STARTDATE (standard date)
};
struct GoodsRecord {
  int32_t cusid;   // GOD:CUSID
  char goods[20];  // GOD:GOODS
};
#pragma pack(pop)
static_assert(sizeof(CustomerRecord) == 68 && sizeof(GoodsRecord) == 24);

}  // namespace sums::data
