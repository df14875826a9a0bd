/*
 * Builds DeclaredFile bundles at run time. Make encodes the given fields into a field list and
 * then decodes that list again, which yields the offsets that fields() and Field() expose. It
 * checks every key component against the field count and points the FileDecl at a zero-filled
 * record buffer that the bundle owns. FromDescription decodes a stored field list, passes the
 * fields through Make, then puts the stored bytes back in place and adds one owned buffer per
 * memo. NewCustomerFile and NewGoodsFile are fixed calls of Make for the program's two files, and
 * every lookup by label ignores case.
 */
#include "data/dictionary.h"

#include <strings.h>

namespace sums::data {

namespace {
// Lengths must match first; then each byte is compared after toupper on its unsigned value, so
// "cus:name" matches "CUS:NAME".
bool SameLabel(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Offset, decimals and depth stay zero here; Make gets the offsets from the decode of the encoded
// list.
FieldDesc Field(uint8_t type, uint32_t size, const char* label) {
  FieldDesc f;
  f.type = type;
  f.size = size;
  f.label = label;
  return f;
}
}  // namespace

// Linear search in declaration order; if two keys share a label, the first one wins.
KeyDecl* DeclaredFile::Key(const std::string& label) {
  for (auto& k : keys_)
    if (SameLabel(k->label, label)) return k.get();
  return nullptr;
}

const FieldDesc* DeclaredFile::Field(const std::string& label) const {
  for (const FieldDesc& f : fields_)
    if (SameLabel(f.label, label)) return &f;
  return nullptr;
}

std::unique_ptr<DeclaredFile> DeclaredFile::Make(Driver* driver, const std::string& label,
                                                 const std::vector<FieldDesc>& fields, uint32_t record_length,
                                                 const std::vector<TableDescription::Key>& keys,
                                                 uint32_t attributes) {
  auto d = std::make_unique<DeclaredFile>();
  FileDecl& f = d->file_;
  f.driver = driver;
  f.label = label;
  f.attributes = attributes;
  f.record_length = record_length;
  f.field_list = EncodeFieldList(fields, record_length);
  uint32_t reclen = 0;
  // An empty list means EncodeFieldList refused a field; a list that does not decode also gives
  // nullptr, and everything made so far is freed with d.
  if (f.field_list.empty() ||
      !DecodeFieldList(f.field_list.data(), f.field_list.size(), &d->fields_, &reclen))
    return nullptr;
  for (const auto& k : keys) {
    auto key = std::make_unique<KeyDecl>();
    key->label = k.label;
    key->attributes = k.attributes;
    key->components = k.components;
    key->name = k.name;
    key->file = &f;
    // A negative component names the same field sorted descending: -2 is field 2. With Customer's
    // 5 fields, 0 or 6 rejects the whole declaration. Widening to int64_t keeps the negation of
    // INT32_MIN from overflowing.
    for (int32_t c : k.components) {
      int64_t n = c < 0 ? -int64_t(c) : c;
      if (n < 1 || n > int64_t(d->fields_.size())) return nullptr;
    }
    // f.keys holds raw pointers only; keys_ owns the KeyDecls, so they live exactly as long as the
    // bundle.
    f.keys.push_back(key.get());
    d->keys_.push_back(std::move(key));
  }
  // The buffer is sized once and never resized afterwards, so f.record stays valid for the life of
  // the bundle.
  d->record_.assign(record_length, 0);
  f.record = d->record_.data();
  return d;
}

std::unique_ptr<DeclaredFile> DeclaredFile::FromDescription(Driver* driver,
                                                            const TableDescription& description) {
  std::vector<FieldDesc> fields;
  uint32_t reclen = 0;
  if (!DecodeFieldList(description.field_list.data(), description.field_list.size(), &fields, &reclen))
    return nullptr;
  auto d = Make(driver, description.label, fields, reclen, description.keys, description.attributes);
  if (!d) return nullptr;
  // Keep the stored bytes as they are, even where this encoder would differ.
  d->file_.field_list = description.field_list;
  // Each memo gets its own heap vector, so memo.buffer stays valid when memo_buffers_ or
  // file_.memos grow.
  for (const MemoDecl& m : description.memos) {
    auto buffer = std::make_unique<std::vector<uint8_t>>();
    MemoDecl memo = m;
    memo.buffer = buffer.get();
    d->file_.memos.push_back(memo);
    d->memo_buffers_.push_back(std::move(buffer));
  }
  return d;
}

std::unique_ptr<DeclaredFile> NewCustomerFile(Driver* driver) {
  // Sizes add up to 4 + 20 + 20 + 20 + 4 = 68, which is sizeof(CustomerRecord). The key {5, 2}
  // orders by CUS:STARTDATE and then CUS:NAME.
  std::vector<FieldDesc> fields = {Field(kTypeLong, 4, "CUS:CUSID"), Field(kTypeString, 20, "CUS:NAME"),
                                   Field(kTypeString, 20, "CUS:SUBURB"), Field(kTypeString, 20, "CUS:PHONE"),
                                   Field(kTypeLong, 4, "CUS:STARTDATE")};
  std::vector<TableDescription::Key> keys = {
      {"CUS:ByName", kKeyOpt | kKeyNocase, {2}, {}},
      {"CUS:ByStartDateName", kKeyDup | kKeyOpt | kKeyNocase, {5, 2}, {}},
      {"CUS:ByPhone", kKeyDup | kKeyOpt | kKeyNocase, {4}, {}},
      {"CUS:BySuburb", kKeyDup | kKeyOpt | kKeyNocase, {3}, {}},
      {"CUS:ByID", kKeyOpt | kKeyNocase | kKeyPrimary, {1}, {}},
  };
  auto d = DeclaredFile::Make(driver, "CUSTOMER", fields, sizeof(CustomerRecord), keys, kFileCreate);
  return d;
}

std::unique_ptr<DeclaredFile> NewGoodsFile(Driver* driver) {
  std::vector<FieldDesc> fields = {Field(kTypeLong, 4, "GOD:CUSID"), Field(kTypeString, 20, "GOD:GOODS")};
  std::vector<TableDescription::Key> keys = {{"GOD:ByID", kKeyDup | kKeyOpt | kKeyNocase, {1, 2}, {}}};
  // 4 + 20 = 24 bytes, matching sizeof(GoodsRecord); GOD:ByID orders by GOD:CUSID and then
  // GOD:GOODS, with duplicates allowed.
  return DeclaredFile::Make(driver, "GOODS", fields, sizeof(GoodsRecord), keys, kFileCreate);
}

}  // namespace sums::data
