/*
 * Stores one table's records, per-key index entries, memo pieces and counters as entries in a
 * Store. Every entry key begins with the table's 4-byte big-endian number and a kind byte, while
 * table names sit under a separate name-kind prefix. Attach loads and checks the description that
 * every later method relies on. Add, Replace and Remove keep the record entry, its key entries,
 * its memo pieces and the information entry (record count and last number issued) in step. Key
 * values encode each field in an order-preserving byte form, so the store's byte order is the key
 * order. For OEM tables, text fields and text memos are converted between program and stored form
 * on the way in and out.
 */
#include "data/brv/table.h"

#include <algorithm>
#include <cstring>

#include "runtime/charset.h"
#include "runtime/locale.h"

namespace sums::data::brv {

namespace {

// Memos are split into pieces of this many bytes, one store entry per piece, with the last piece
// holding the remainder.
constexpr std::uint32_t kPieceSize = 256;

// Uppercases byte by byte through charset::ToUpper; used for case-insensitive name matching and
// NOCASE key text.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(charset::ToUpper(static_cast<std::uint8_t>(c)));
  return s;
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
  // substr clamps at the end, so a prefix longer than s compares unequal rather than throwing.
  return s.substr(0, prefix.size()) == prefix;
}

template <typename Bytes>
void AppendBE16(Bytes& s, std::uint16_t v) {
  // Most significant byte first, so memo piece numbers in entry keys sort in numeric order.
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v & 0xFF));
}

// Packed decimal digits to an order-preserving form: a sign byte (0 negative,
// 1 positive or zero), then one byte per digit, nine's-complemented when
// negative so that larger magnitudes sort first.
void EncodeDigits(std::string& out, const std::vector<int>& digits, bool negative) {
  // A zero value gets the positive sign byte, so -0 and 0 encode identically.
  bool zero = std::all_of(digits.begin(), digits.end(), [](int d) { return d == 0; });
  if (zero) negative = false;
  out.push_back(negative ? 0 : 1);
  // Example with two digits: -12 gives 0,8,7 and -5 gives 0,9,4, so -12 sorts first. Every value
  // of one field has the same digit count, so the encodings line up byte for byte.
  for (int d : digits) out.push_back(static_cast<char>(negative ? 9 - d : d));
}

}  // namespace

// ---------------------------------------------------------------- names

Status Table::List(Store& store, std::vector<std::pair<std::string, std::uint32_t>>* tables) {
  tables->clear();
  // Name entries are the kind byte plus the name, with the 4-byte big-endian table number as data.
  // Scanning that one-byte prefix collects every table.
  return store.ScanPrefix(std::string(1, static_cast<char>(kKindName)), [tables](const Entry& e) {
    if (e.data().size() != 4) return Status::Corrupt(kCheckDescription);
    tables->emplace_back(std::string(e.key().substr(1)), GetBE32(e.data().data()));
    return Status::Ok();
  });
}

Status Table::Find(Store& store, const std::string& name, std::uint32_t* number, std::string* stored_name,
                   bool* found) {
  *found = false;
  std::vector<std::pair<std::string, std::uint32_t>> tables;
  Status s = List(store, &tables);
  if (!s.ok()) return s;
  // The first pass needs an exact match and the second compares uppercased names, so an exact
  // match wins over a case-only one. stored_name returns the spelling as stored.
  for (int pass = 0; pass < 2 && !*found; ++pass) {
    for (const auto& [n, num] : tables) {
      if (pass == 0 ? n == name : Upper(n) == Upper(name)) {
        *number = num;
        if (stored_name) *stored_name = n;
        *found = true;
        break;
      }
    }
  }
  return Status::Ok();
}

Status Table::Create(Store& store, const std::string& name, const std::vector<std::uint8_t>& description,
                     std::uint32_t* number) {
  std::vector<std::pair<std::string, std::uint32_t>> tables;
  Status s = List(store, &tables);
  if (!s.ok()) return s;
  // The new number is one more than the highest in use, starting at 1. For example, tables 1 and 5
  // give 6. Only an exact name match counts as a duplicate.
  std::uint32_t next = 1;
  for (const auto& [n, num] : tables) {
    if (n == name) return Status::Error(kErrAccessDenied);
    next = std::max(next, num + 1);
  }
  // Table numbers start with a zero byte, so no table entry ever sorts among
  // the name (0xFE) or transaction marker (0xFF) entries.
  if (next >= 0x01000000u) return Status::Error(kErrFileSystem);
  TableDescription desc;
  if (!DecodeDescription(description.data(), description.size(), &desc))
    return Status::Corrupt(kCheckDescription);
  // This is the entry List reads back: the kind byte plus the name, mapped to the big-endian
  // number.
  std::string nkey(1, static_cast<char>(kKindName));
  nkey += name;
  Entry ne;
  ne.bytes = nkey;
  ne.key_len = static_cast<std::uint16_t>(nkey.size());
  AppendBE32(ne.bytes, next);
  s = store.Put(ne);
  if (!s.ok()) return s;
  Table t;
  t.store_ = &store;
  t.number_ = next;
  t.desc_ = desc;
  Entry de;
  // The data is a format byte of 1 followed by the raw description, which is the layout Attach
  // requires.
  de.bytes = t.Prefix(kKindDescription);
  de.key_len = static_cast<std::uint16_t>(de.bytes.size());
  de.bytes.push_back(1);
  de.bytes.append(reinterpret_cast<const char*>(description.data()), description.size());
  if (de.bytes.size() > kMaxInsertEntry) return Status::Error(kErrFileSystem);
  s = store.Put(de);
  if (!s.ok()) return s;
  // Starts with zero records and last number 0, so the first Add issues record 1.
  s = t.WriteInfo(0, 0);
  if (!s.ok()) return s;
  *number = next;
  return Status::Ok();
}

Status Table::Attach(Store* store, std::uint32_t number) {
  store_ = store;
  number_ = number;
  Entry e;
  bool found;
  // These checks run before any other method trusts desc_ or fields_.
  Status s = store->Get(Prefix(kKindDescription), &e, &found);
  if (!s.ok()) return s;
  if (!found) return Status::Error(kErrInvalidDataFile);
  std::string_view d = e.data();
  if (d.empty() || d[0] != 1 ||
      !DecodeDescription(reinterpret_cast<const std::uint8_t*>(d.data()) + 1, d.size() - 1, &desc_))
    return Status::Corrupt(kCheckDescription);
  desc_bytes_.assign(d.substr(1));
  std::uint32_t reclen = 0;
  // Each key's index becomes the kind byte of its entries in Prefix, which bounds the key count. A
  // memo's index is stored in one byte of its piece keys, hence at most 255 memos.
  if (!DecodeFieldList(desc_.field_list.data(), desc_.field_list.size(), &fields_, &reclen) ||
      reclen != desc_.record_length || desc_.keys.size() > kMaxKeyNumber + 1u || desc_.memos.size() > 255)
    return Status::Corrupt(kCheckDescription);
  // Components are 1-based field positions, negative for descending. Checking them here lets
  // KeyValue and KeyEmpty index fields_ without bounds checks.
  for (const auto& k : desc_.keys)
    for (std::int32_t c : k.components) {
      std::int64_t n = c < 0 ? -std::int64_t(c) : c;
      if (n < 1 || n > static_cast<std::int64_t>(fields_.size())) return Status::Corrupt(kCheckDescription);
    }
  FindTextSpans();
  oem_ = (desc_.attributes & kFileOem) != 0;
  return Status::Ok();
}

// ---------------------------------------------------------------- OEM text

void Table::FindTextSpans() {
  text_spans_.clear();
  // For each open GROUP level: whether it or a group around it is dimensioned.
  std::vector<bool> dimensioned;
  for (const FieldDesc& f : fields_) {
    // A field's depth is its number of enclosing groups, so resizing drops the levels of groups
    // that have closed.
    dimensioned.resize(static_cast<std::size_t>(f.depth), false);
    // ConvertImage steps through elements by the field's own size. It therefore cannot follow text
    // repeated by an enclosing dimensioned group, so such fields get no span.
    bool inside = std::find(dimensioned.begin(), dimensioned.end(), true) != dimensioned.end();
    if (f.type == kTypeGroup) {
      // An OVER group adds no level of its own.
      if (!f.over) dimensioned.push_back(inside || !f.dims.empty());
      continue;
    }
    // OVER fields, fields inside dimensioned groups and zero-size fields get no span. For example,
    // dims {3,0} give a count of 3.
    if (f.over || inside || f.size == 0) continue;
    if (f.type != kTypeString && f.type != kTypeCstring && f.type != kTypePstring) continue;
    std::uint32_t count = 1;
    for (std::uint32_t d : f.dims) count *= d == 0 ? 1 : d;  // the decoder bounds the product
    text_spans_.push_back({f.offset, f.size, count, f.type});
  }
}

// Element i of a span starts at offset + i*size. For example, offset 10, size 20 and count 3 cover
// bytes 10 to 69. Conversion stops entirely at the first element that would pass the image end.
void Table::ConvertImage(std::string& image, bool to_stored) const {
  if (!oem_) return;
  auto convert = to_stored ? AnsiToOemInPlace : OemToAnsiInPlace;
  for (const TextSpan& t : text_spans_) {
    for (std::uint32_t i = 0; i < t.count; ++i) {
      std::size_t at = t.offset + std::size_t(i) * t.size;
      if (at + t.size > image.size()) return;
      char* p = image.data() + at;
      switch (t.type) {
        case kTypeString:
          convert(p, t.size);
          break;
        case kTypeCstring: {
          const void* nul = std::memchr(p, 0, t.size);
          // Only the text before the NUL is converted, so padding after it is left untouched.
          convert(p, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : t.size);
          break;
        }
        default:  // PSTRING: a count byte, then the counted text
          // The count byte is clamped to size-1 so a bad count cannot run past the field.
          convert(p + 1, std::min<std::uint32_t>(static_cast<std::uint8_t>(p[0]), t.size - 1));
          break;
      }
    }
  }
}

// Binary and BLOB memos hold bytes rather than text and are left as they are. Memos beyond those
// in the description are ignored.
void Table::ConvertMemos(MemoImages& memos, bool to_stored) const {
  if (!oem_) return;
  for (std::size_t m = 0; m < memos.size() && m < desc_.memos.size(); ++m) {
    if (desc_.memos[m].flags & (kMemoBinary | kMemoBlob)) continue;
    if (to_stored)
      AnsiToOemInPlace(memos[m].data(), memos[m].size());
    else
      OemToAnsiInPlace(memos[m].data(), memos[m].size());
  }
}

// For OEM tables the result points into scratch, so scratch must outlive its use.
const std::uint8_t* Table::KeyImage(std::string_view stored, std::string* scratch) const {
  // Keys come from the image the program reads.
  if (!oem_) return reinterpret_cast<const std::uint8_t*>(stored.data());
  scratch->assign(stored);
  ImageToProgram(*scratch);
  return reinterpret_cast<const std::uint8_t*>(scratch->data());
}

// seen is the stored form converted back. Keys built from it match what KeyImage later derives
// from the stored record, even when a character does not survive the round trip.
void Table::StoredForms(const std::string& image, std::string* stored, std::string* seen) const {
  *stored = image;
  ImageToStored(*stored);
  *seen = *stored;
  ImageToProgram(*seen);
}

// ---------------------------------------------------------------- entry keys

std::string Table::Prefix(std::uint8_t kind) const {
  // Example: table 3 with kind 7 gives bytes 00 00 00 03 07.
  std::string p;
  AppendBE32(p, number_);
  p.push_back(static_cast<char>(kind));
  return p;
}

std::string Table::RecordKey(std::uint32_t record) const {
  // The record number is appended big-endian, so a prefix scan meets records in numeric order.
  std::string k = Prefix(kKindRecord);
  AppendBE32(k, record);
  return k;
}

void Table::EncodeComponent(std::string& out, const FieldDesc& f, const std::uint8_t* image,
                            bool nocase) const {
  const std::uint8_t* p = image + f.offset;
  std::uint32_t size = f.size;
  // Text is uppercased for NOCASE keys, then cut or NUL-padded to width. Every value of a field
  // therefore has one length, and a shorter CSTRING sorts before a longer one that begins with it.
  auto text = [&](std::string_view t, std::uint32_t width) {
    std::string s(t);
    if (nocase) s = Upper(std::move(s));
    s.resize(width, '\0');
    out += s;
  };
  switch (f.type) {
    case kTypeString:
    case kTypeGroup:
      text(std::string_view(reinterpret_cast<const char*>(p), size), size);
      // A GROUP is compared as its raw bytes unless the key is NOCASE.
      if (f.type == kTypeGroup && !nocase) {
        out.erase(out.size() - size);
        out.append(reinterpret_cast<const char*>(p), size);
      }
      break;
    case kTypeCstring: {
      const void* nul = std::memchr(p, 0, size);
      std::size_t len = nul ? static_cast<const std::uint8_t*>(nul) - p : size;
      text(std::string_view(reinterpret_cast<const char*>(p), len), size);
      break;
    }
    case kTypePstring: {
      // The width is size-1 because of the count byte; a size of 0 yields nothing.
      std::uint32_t len = size ? std::min<std::uint32_t>(p[0], size - 1) : 0;
      text(std::string_view(reinterpret_cast<const char*>(p) + 1, len), size ? size - 1 : 0);
      break;
    }
    case kTypeShort:
    case kTypeLong: {
      std::uint32_t v = size == 2 ? Get16(p) : Get32(p);
      // Flipping the sign bit and writing most significant first makes byte order match signed
      // order. For a SHORT, -1 (FFFF) becomes 7F FF, 0 becomes 80 00 and 1 becomes 80 01.
      v ^= size == 2 ? 0x8000u : 0x80000000u;
      for (std::uint32_t i = size; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
      break;
    }
    case kTypeByte:
    case kTypeUshort:
    case kTypeUlong:
      // Bytes are written last to first, so a little-endian value comes out most significant
      // first.
      for (std::uint32_t i = size; i-- > 0;) out.push_back(static_cast<char>(p[i]));
      break;
    case kTypeDate:  // day, month, year (16-bit) -> year, month, day
      out.push_back(static_cast<char>(p[3]));
      out.push_back(static_cast<char>(p[2]));
      out.push_back(static_cast<char>(p[1]));
      out.push_back(static_cast<char>(p[0]));
      break;
    case kTypeTime:  // hundredths, seconds, minutes, hours -> reversed
      for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(p[i]));
      break;
    case kTypeSreal:
    case kTypeReal: {
      std::uint64_t v = 0;
      for (std::uint32_t i = 0; i < size; ++i) v |= std::uint64_t(p[i]) << (8 * i);
      std::uint64_t sign = std::uint64_t(1) << (8 * size - 1);
      // Positives get the sign bit set and negatives are complemented, so a larger negative
      // magnitude sorts lower. For an SREAL, 1.0 (3F800000) becomes BF800000 and -1.0 (BF800000)
      // becomes 407FFFFF.
      v = (v & sign) ? ~v : (v | sign);
      for (std::uint32_t i = size; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
      break;
    }
    case kTypeDecimal: {
      std::vector<int> digits;
      // The first byte's high nibble is the sign, nonzero meaning negative. Its low nibble and
      // every nibble after it are digits.
      bool negative = size > 0 && (p[0] >> 4) != 0;
      if (size > 0) digits.push_back(p[0] & 0xF);
      for (std::uint32_t i = 1; i < size; ++i) {
        digits.push_back(p[i] >> 4);
        digits.push_back(p[i] & 0xF);
      }
      // Nibbles above 9 are clamped so EncodeDigits' nine's complement stays within 0..9.
      for (auto& d : digits) d = std::min(d, 9);
      EncodeDigits(out, digits, negative);
      break;
    }
    case kTypePdecimal: {
      std::vector<int> digits;
      for (std::uint32_t i = 0; i < size; ++i) {
        digits.push_back(p[i] >> 4);
        // The last byte's low nibble is the sign, not a digit, with 0xD meaning negative. For
        // example, bytes 12 3D give digits 1,2,3 and a negative value.
        if (i + 1 < size) digits.push_back(p[i] & 0xF);
      }
      for (auto& d : digits) d = std::min(d, 9);
      bool negative = size > 0 && (p[size - 1] & 0xF) == 0xD;
      EncodeDigits(out, digits, negative);
      break;
    }
    default:
      out.append(reinterpret_cast<const char*>(p), size);
      break;
  }
}

std::string Table::KeyValue(std::size_t k, const std::uint8_t* image) const {
  const auto& key = desc_.keys[k];
  bool nocase = (key.attributes & kKeyNocase) != 0;
  std::string out;
  for (std::int32_t c : key.components) {
    const FieldDesc& f = fields_[static_cast<std::size_t>(c < 0 ? -c : c) - 1];
    std::size_t at = out.size();
    EncodeComponent(out, f, image, nocase);
    // A descending component has only its own bytes complemented, which reverses its order without
    // touching the others. For example, 80 01 becomes 7F FE.
    if (c < 0)
      for (std::size_t i = at; i < out.size(); ++i)
        out[i] = static_cast<char>(~static_cast<unsigned char>(out[i]));
  }
  return out;
}

bool Table::KeyEmpty(std::size_t k, const std::uint8_t* image) const {
  const auto& key = desc_.keys[k];
  // Keys without the optional attribute are never empty, so they get an entry for every record.
  if (!(key.attributes & kKeyOpt)) return false;
  for (std::int32_t c : key.components) {
    const FieldDesc& f = fields_[static_cast<std::size_t>(c < 0 ? -c : c) - 1];
    const std::uint8_t* p = image + f.offset;
    bool empty;
    switch (f.type) {
      case kTypeString:
      case kTypeGroup:
        // A component is empty when it is all blanks (STRING, GROUP), has a zero first byte
        // (CSTRING, PSTRING) or is all zero bytes (other types). The key is empty only if every
        // component is.
        empty = std::all_of(p, p + f.size, [](std::uint8_t b) { return b == ' '; });
        break;
      case kTypeCstring:
      case kTypePstring:
        empty = f.size == 0 || p[0] == 0;
        break;
      default:
        empty = std::all_of(p, p + f.size, [](std::uint8_t b) { return b == 0; });
        break;
    }
    if (!empty) return false;
  }
  return true;
}

Entry Table::KeyEntry(std::size_t k, const std::uint8_t* image, std::uint32_t record) const {
  Entry e;
  e.bytes = Prefix(static_cast<std::uint8_t>(k));
  e.bytes += KeyValue(k, image);
  // With duplicates allowed, the record number is part of the key, so equal values still give
  // distinct entries ordered by record. Otherwise the key is the value alone and the record number
  // is the data. KeyEntryRecord reads the last 4 bytes, so it serves both layouts.
  if (KeyDup(k)) {
    AppendBE32(e.bytes, record);
    e.key_len = static_cast<std::uint16_t>(e.bytes.size());
  } else {
    e.key_len = static_cast<std::uint16_t>(e.bytes.size());
    AppendBE32(e.bytes, record);
  }
  return e;
}

std::uint32_t Table::KeyEntryRecord(const Entry& e) {
  return e.bytes.size() >= 4 ? GetBE32(e.bytes.data() + e.bytes.size() - 4) : 0;
}

// ---------------------------------------------------------------- information

Status Table::WriteInfo(std::uint32_t records, std::uint32_t last, bool with_keys) {
  // With with_keys, this writes a zeroed entry per key (kind byte k) plus the 0xFF entry.
  // Otherwise the loop starts at keys.size() and writes only the 0xFF entry.
  for (std::size_t k = with_keys ? 0 : desc_.keys.size(); k <= desc_.keys.size(); ++k) {
    Entry e;
    e.bytes = Prefix(kKindInfo);
    e.bytes.push_back(static_cast<char>(k == desc_.keys.size() ? 0xFF : k));
    e.key_len = static_cast<std::uint16_t>(e.bytes.size());
    unsigned char data[8];
    Put32(data, k == desc_.keys.size() ? records : 0);
    Put32(data + 4, k == desc_.keys.size() ? last : 0);
    e.bytes.append(reinterpret_cast<char*>(data), 8);
    Status s = store_->Put(std::move(e));
    if (!s.ok()) return s;
  }
  info_records_ = records;
  info_last_ = last;
  // Remembering the values with the store generation lets Info answer without a read.
  info_generation_ = store_->Generation();
  return Status::Ok();
}

Status Table::Info(std::uint32_t* records, std::uint32_t* last) {
  // The entry as last written or read, while the store has not changed since.
  if (info_generation_ == store_->Generation() && store_->InUpdate()) {
    *records = info_records_;
    *last = info_last_;
    return Status::Ok();
  }
  std::string key = Prefix(kKindInfo);
  key.push_back(static_cast<char>(0xFF));
  Entry e;
  bool found;
  Status s = store_->Get(key, &e, &found);
  if (!s.ok()) return s;
  // The key is 6 bytes (number, kind, 0xFF), so the count sits at offset 6 and the last number at
  // offset 10, needing at least 14 bytes.
  if (!found || e.bytes.size() < 14) return Status::Corrupt(kCheckDescription);
  *records = Get32(e.bytes.data() + 6);
  *last = Get32(e.bytes.data() + 10);
  info_records_ = *records;
  info_last_ = *last;
  info_generation_ = store_->Generation();
  return Status::Ok();
}

// ---------------------------------------------------------------- reading

Status Table::Read(std::uint32_t record, std::string* image, MemoImages* memos, bool* found) {
  Status s = ReadStored(record, image, memos, found);
  if (!s.ok() || !*found) return s;
  // Conversion happens only after ReadStored has checked the length.
  ImageToProgram(*image);
  if (memos) MemosToProgram(*memos);
  return s;
}

Status Table::ReadStored(std::uint32_t record, std::string* image, MemoImages* memos, bool* found) {
  Status s = store_->GetData(RecordKey(record), image, found);
  if (!s.ok() || !*found) return s;
  if (image->size() != desc_.record_length) return Status::Corrupt(kCheckRecord);
  if (memos) return ReadMemoPieces(record, memos);
  return Status::Ok();
}

Status Table::ReadMemos(std::uint32_t record, MemoImages* memos) {
  Status s = ReadMemoPieces(record, memos);
  if (s.ok()) MemosToProgram(*memos);
  return s;
}

Status Table::ReadMemoPieces(std::uint32_t record, MemoImages* memos) {
  // One string per described memo; a memo with no pieces stays empty.
  memos->assign(desc_.memos.size(), std::string());
  if (desc_.memos.empty()) return Status::Ok();
  std::string prefix = Prefix(kKindMemo);
  AppendBE32(prefix, record);
  std::vector<std::uint32_t> next_piece(desc_.memos.size(), 0), blob_len(desc_.memos.size(), 0);
  Status s = store_->ScanPrefix(prefix, [&](const Entry& e) {
    // A piece key is the prefix plus a memo byte and a 2-byte piece number. Each memo's pieces
    // must arrive numbered 0, 1, 2 and so on, or the record is reported corrupt.
    if (e.key_len != prefix.size() + 3) return Status::Corrupt(kCheckRecord);
    std::size_t m = static_cast<std::uint8_t>(e.bytes[prefix.size()]);
    std::uint32_t piece = (static_cast<std::uint8_t>(e.bytes[prefix.size() + 1]) << 8) |
                          static_cast<std::uint8_t>(e.bytes[prefix.size() + 2]);
    if (m >= memos->size() || piece != next_piece[m]) return Status::Corrupt(kCheckRecord);
    std::string_view d = e.data();
    bool blob = (desc_.memos[m].flags & kMemoBlob) != 0;
    // The first BLOB piece starts with its 4-byte total length, which is checked after the scan
    // against the joined pieces.
    if (blob && piece == 0) {
      if (d.size() < 4) return Status::Corrupt(kCheckRecord);
      blob_len[m] = Get32(d.data());
      d.remove_prefix(4);
    }
    (*memos)[m].append(d);
    ++next_piece[m];
    return Status::Ok();
  });
  if (!s.ok()) return s;
  for (std::size_t m = 0; m < memos->size(); ++m) {
    bool blob = (desc_.memos[m].flags & kMemoBlob) != 0;
    if (blob && next_piece[m] && (*memos)[m].size() != blob_len[m]) return Status::Corrupt(kCheckRecord);
  }
  return Status::Ok();
}

Status Table::ValueTaken(std::size_t k, const std::string& value, std::uint32_t record, bool* taken) {
  *taken = false;
  std::string prefix = Prefix(static_cast<std::uint8_t>(k)) + value;
  Entry e;
  bool found;
  if (!KeyDup(k)) {
    // Here the entry key is exactly the value, and it counts as taken only when it belongs to
    // another record.
    Status s = store_->Get(prefix, &e, &found);
    if (!s.ok()) return s;
    *taken = found && KeyEntryRecord(e) != record;
    return Status::Ok();
  }
  // Duplicates allowed: any entry with this value and another record.
  Status s = store_->Seek(prefix, true, true, &e, &found);
  if (!s.ok()) return s;
  // Only a key that is this value plus a 4-byte record number matches. A longer value that begins
  // with this one has a different length.
  if (found && e.key().size() == prefix.size() + 4 && HasPrefix(e.key(), prefix) &&
      KeyEntryRecord(e) != record)
    *taken = true;
  return Status::Ok();
}

// ---------------------------------------------------------------- changing

Status Table::WriteMemos(std::uint32_t record, const MemoImages& memos) {
  // Removing every old piece first means a shorter memo leaves no stale pieces behind.
  Status s = RemoveMemos(record);
  if (!s.ok()) return s;
  for (std::size_t m = 0; m < memos.size() && m < desc_.memos.size(); ++m) {
    bool blob = (desc_.memos[m].flags & kMemoBlob) != 0;
    std::string text = memos[m];
    if (oem_ && !blob && !(desc_.memos[m].flags & kMemoBinary)) AnsiToOemInPlace(text.data(), text.size());
    if (!blob) {
      // A MEMO is kept without its trailing blanks.
      std::size_t end = text.find_last_not_of(' ');
      // Example: "ab  " becomes "ab", and an all-blank memo becomes empty and writes no pieces.
      text.resize(end == std::string::npos ? 0 : end + 1);
    } else if (!text.empty()) {
      unsigned char len[4];
      Put32(len, static_cast<std::uint32_t>(text.size()));
      // An empty BLOB writes nothing; any other gets the length prefix that ReadMemoPieces checks.
      text.insert(0, reinterpret_cast<char*>(len), 4);
    }
    // Example: 600 bytes give 3 pieces of 256, 256 and 88 bytes. The 16-bit piece number bounds
    // the count.
    std::size_t pieces = (text.size() + kPieceSize - 1) / kPieceSize;
    if (pieces > 0xFFFF) return Status::Error(kErrFileSystem);
    for (std::size_t i = 0; i < pieces; ++i) {
      Entry e;
      e.bytes = Prefix(kKindMemo);
      AppendBE32(e.bytes, record);
      e.bytes.push_back(static_cast<char>(m));
      AppendBE16(e.bytes, static_cast<std::uint16_t>(i));
      e.key_len = static_cast<std::uint16_t>(e.bytes.size());
      // append copies only what remains when fewer than kPieceSize bytes are left.
      e.bytes.append(text, i * kPieceSize, kPieceSize);
      s = store_->Put(e);
      if (!s.ok()) return s;
    }
  }
  return Status::Ok();
}

Status Table::RemoveRange(const std::string& prefix, std::uint32_t* removed) {
  if (removed) *removed = 0;
  return store_->ScanPrefix(prefix, [&](const Entry& e) {
    bool gone;
    Status s = store_->Remove(e.key(), &gone);
    // removed counts only the removals that succeeded.
    if (s.ok() && removed) ++*removed;
    return s;
  });
}

Status Table::RemoveMemos(std::uint32_t record) {
  if (desc_.memos.empty()) return Status::Ok();
  std::string prefix = Prefix(kKindMemo);
  AppendBE32(prefix, record);
  return RemoveRange(prefix, nullptr);
}

Status Table::Add(const std::string& image, const MemoImages* memos, bool with_keys, std::uint32_t* record) {
  if (image.size() != desc_.record_length) return Status::Error(kErrFileSystem);
  std::uint32_t records, last;
  Status s = Info(&records, &last);
  if (!s.ok()) return s;
  // last is the highest number ever issued, not the count. Numbers are not reused, so the top
  // value cannot be followed.
  if (last == 0xFFFFFFFFu) return Status::Error(kErrFileSystem);
  std::uint32_t n = last + 1;
  std::string stored, seen;
  if (oem_) StoredForms(image, &stored, &seen);
  // Without text conversion the stored image is the program's own.
  const std::string& kept = oem_ ? stored : image;
  // Keys come from seen, the image the program would read back.
  const auto* img = reinterpret_cast<const std::uint8_t*>(oem_ ? seen.data() : image.data());
  if (with_keys) {
    std::vector<EntryBytes> inserted;
    inserted.reserve(desc_.keys.size());
    for (std::size_t k = 0; k < desc_.keys.size(); ++k) {
      // An empty optional key gets no entry for this record.
      if (KeyEmpty(k, img)) continue;
      Entry e = KeyEntry(k, img, n);
      EntryBytes key(e.key());
      // A key without duplicates takes the entry only when its value is free.
      bool taken = false;
      s = store_->Insert(std::move(e), KeyDup(k), &taken);
      if (!s.ok()) return s;
      // On a unique-key clash, the entries already inserted for this record are removed before the
      // error is returned.
      if (taken && !KeyDup(k)) {
        for (const auto& done : inserted) {
          bool gone;
          // Entries that cannot be taken out again leave the update half
          // done: report that failure, so that the caller rolls it back.
          Status undo = store_->Remove(done, &gone);
          if (!undo.ok()) return undo;
        }
        return Status::Error(kErrDuplicateKey);
      }
      inserted.push_back(std::move(key));
    }
  }
  Entry r;
  r.bytes = RecordKey(n);
  r.key_len = static_cast<std::uint16_t>(r.bytes.size());
  r.bytes += kept;
  s = store_->Put(std::move(r));
  // A failed record Put that is not corruption is reported as access denied.
  if (!s.ok()) return s.corrupt() ? s : Status::Error(kErrAccessDenied);
  if (memos) s = WriteMemos(n, *memos);
  // Only the 0xFF information entry is rewritten, with the count raised by one and n as the last
  // number issued.
  if (s.ok()) s = WriteInfo(records + 1, n, false);
  if (s.ok()) *record = n;
  return s;
}

Status Table::Replace(std::uint32_t record, const std::string& image, const MemoImages* memos) {
  std::string old_stored;
  bool found;
  Status s = ReadStored(record, &old_stored, nullptr, &found);
  if (!s.ok()) return s;
  if (!found) return Status::Error(kErrNoRecord);
  if (image.size() != desc_.record_length) return Status::Error(kErrFileSystem);
  std::string old = old_stored, stored, seen;
  // The old image is put into program form so old and new keys come from the same kind of image.
  ImageToProgram(old);
  StoredForms(image, &stored, &seen);
  const auto* oi = reinterpret_cast<const std::uint8_t*>(old.data());
  const auto* ni = reinterpret_cast<const std::uint8_t*>(seen.data());
  // When the stored image is unchanged, key and record entries are left alone and only the memos
  // are rewritten.
  if (old_stored != stored) {
    // Check every changed key first, so a duplicate changes nothing.
    for (std::size_t k = 0; k < desc_.keys.size(); ++k) {
      // Duplicate-allowed keys cannot clash and an empty new value takes no entry. A value equal
      // to a non-empty old one already belongs to this record.
      if (KeyDup(k) || KeyEmpty(k, ni)) continue;
      std::string nv = KeyValue(k, ni);
      if (!KeyEmpty(k, oi) && nv == KeyValue(k, oi)) continue;
      bool taken;
      s = ValueTaken(k, nv, record, &taken);
      if (!s.ok()) return s;
      if (taken) return Status::Error(kErrDuplicateKey);
    }
    for (std::size_t k = 0; k < desc_.keys.size(); ++k) {
      bool oe = KeyEmpty(k, oi), ne = KeyEmpty(k, ni);
      Entry olde = KeyEntry(k, oi, record), newe = KeyEntry(k, ni, record);
      // An unchanged entry is skipped. Otherwise the old entry is removed if it existed and the
      // new one is written unless empty.
      if (oe == ne && olde.bytes == newe.bytes) continue;
      bool gone;
      if (!oe) {
        s = store_->Remove(olde.key(), &gone);
        if (!s.ok()) return s;
      }
      if (!ne) {
        s = store_->Put(newe);
        if (!s.ok()) return s;
      }
    }
    Entry r;
    r.bytes = RecordKey(record);
    r.key_len = static_cast<std::uint16_t>(r.bytes.size());
    r.bytes += stored;
    s = store_->Put(r);
    if (!s.ok()) return s;
  }
  if (memos) s = WriteMemos(record, *memos);
  return s;
}

Status Table::Remove(std::uint32_t record) {
  std::string old;
  bool found;
  // Read yields the program image, the same form Add built the keys from.
  Status s = Read(record, &old, nullptr, &found);
  if (!s.ok()) return s;
  if (!found) return Status::Error(kErrNoRecord);
  const auto* oi = reinterpret_cast<const std::uint8_t*>(old.data());
  bool gone;
  for (std::size_t k = 0; k < desc_.keys.size(); ++k) {
    if (KeyEmpty(k, oi)) continue;
    s = store_->Remove(KeyEntry(k, oi, record).key(), &gone);
    if (!s.ok()) return s;
  }
  s = store_->Remove(RecordKey(record), &gone);
  if (s.ok()) s = RemoveMemos(record);
  std::uint32_t records, last;
  if (s.ok()) s = Info(&records, &last);
  // The count drops by one but not below zero. last stays, so this number is not issued again.
  if (s.ok()) s = WriteInfo(records ? records - 1 : 0, last, false);
  return s;
}

Status Table::Empty() {
  // Clears every kind under this table's prefix except the description. Name entries lie outside
  // that prefix and stay. The information entry is then reset so numbering restarts at 1.
  for (int kind = 0; kind < 256; ++kind) {
    if (kind == kKindDescription) continue;
    Status s = RemoveRange(Prefix(static_cast<std::uint8_t>(kind)), nullptr);
    if (!s.ok()) return s;
  }
  return WriteInfo(0, 0);
}

Status Table::BuildKeys() {
  for (std::size_t k = 0; k < desc_.keys.size(); ++k) {
    // Every existing key entry is removed first so that no stale entry survives the rebuild.
    Status s = RemoveRange(Prefix(static_cast<std::uint8_t>(k)), nullptr);
    if (!s.ok()) return s;
  }
  const std::string prefix = Prefix(kKindRecord);
  return store_->ScanPrefix(prefix, [&](const Entry& e) {
    if (e.key().size() != prefix.size() + 4 || e.data().size() != desc_.record_length)
      return Status::Corrupt(kCheckRecord);
    std::uint32_t n = GetBE32(e.bytes.data() + prefix.size());
    std::string scratch;
    const std::uint8_t* img = KeyImage(e.data(), &scratch);
    for (std::size_t k = 0; k < desc_.keys.size(); ++k) {
      if (KeyEmpty(k, img)) continue;
      // A key without duplicates takes the entry only when its value is free.
      bool taken = false;
      Status s = store_->Insert(KeyEntry(k, img, n), KeyDup(k), &taken);
      if (!s.ok()) return s;
      // A clash ends the scan with kErrDuplicateKey, leaving the entries built so far in place.
      if (taken && !KeyDup(k)) return Status::Error(kErrDuplicateKey);
    }
    return Status::Ok();
  });
}

// ---------------------------------------------------------------- checks

Status Table::Check(std::vector<std::string>* problems, std::uint32_t* count) {
  // Problems are gathered as text and the result stays Ok; only store failures return an error
  // status.
  std::string name = "table " + std::to_string(number_);
  std::uint32_t records = 0, last = 0, max_seen = 0, seen = 0;
  Status s = Info(&records, &last);
  if (!s.ok()) {
    problems->push_back(name + ": information entry missing or damaged");
    return Status::Ok();
  }
  // Walk the records: each must have its key entries.
  const std::string prefix = Prefix(kKindRecord);
  std::vector<std::uint32_t> expected(desc_.keys.size(), 0);
  s = store_->ScanPrefix(prefix, [&](const Entry& e) {
    std::uint32_t n = GetBE32(e.bytes.data() + prefix.size());
    ++seen;
    max_seen = std::max(max_seen, n);
    if (e.data().size() != desc_.record_length) {
      problems->push_back(name + ": record " + std::to_string(n) + " has the wrong length");
      return Status::Ok();
    }
    std::string scratch;
    const std::uint8_t* img = KeyImage(e.data(), &scratch);
    for (std::size_t k = 0; k < desc_.keys.size(); ++k) {
      if (KeyEmpty(k, img)) continue;
      // expected counts the records that should have an entry in key k. It is compared below with
      // the actual entry count, which also reveals stray entries.
      ++expected[k];
      Entry ke = KeyEntry(k, img, n), got;
      bool there;
      Status gs = store_->Get(ke.key(), &got, &there);
      if (!gs.ok()) return gs;
      // The whole entry must match, so an entry carrying another record number counts as missing.
      if (!there || got.bytes != ke.bytes)
        problems->push_back(name + ": record " + std::to_string(n) + " lacks its entry in key " +
                            desc_.keys[k].label);
    }
    MemoImages memos;
    if (!desc_.memos.empty() && !ReadMemos(n, &memos).ok())
      problems->push_back(name + ": record " + std::to_string(n) + " has damaged memo pieces");
    return Status::Ok();
  });
  if (!s.ok()) return s;
  if (seen != records)
    problems->push_back(name + ": holds " + std::to_string(seen) + " records, its information says " +
                        std::to_string(records));
  // A number above the last issued would be issued again by Add.
  if (max_seen > last)
    problems->push_back(name + ": record number " + std::to_string(max_seen) + " above the last issued (" +
                        std::to_string(last) + ")");
  // Every key entry must point at a record that has it.
  for (std::size_t k = 0; k < desc_.keys.size(); ++k) {
    std::uint32_t entries = 0;
    s = store_->CountPrefix(Prefix(static_cast<std::uint8_t>(k)), &entries);
    if (!s.ok()) return s;
    if (entries != expected[k])
      problems->push_back(name + ": key " + desc_.keys[k].label + " has " + std::to_string(entries) +
                          " entries for " + std::to_string(expected[k]) + " records");
  }
  *count = seen;
  return Status::Ok();
}

}  // namespace sums::data::brv
