/*
 * Keeps a queue of fixed-size records, each in its own heap block, run-length encoded behind a
 * 4-byte header when records are long. It also keeps up to kQueueMaxOrders orderings of those
 * blocks: order 0 is the insertion order and lists each block once, and the others list the same
 * blocks sorted by a key of field numbers. All access goes through one record buffer: Add copies
 * it into a new block, Get and GetByKey copy a record back into it, and Put and Delete act on the
 * current position left by the last Get or Add. A change made through one order marks the other
 * keyed orders out of date, and SelectOrder re-sorts such an order with a stable merge sort before
 * it is used. The functions in namespace queue wrap each operation for a possibly null queue.
 */
#include "runtime/queue.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/charset.h"
#include "runtime/dates.h"
#include "runtime/decimal.h"
#include "runtime/error.h"
#include "runtime/heap.h"
#include "runtime/strings.h"
#include "runtime/value.h"

namespace sums {

// ---- Record encoding ---------------------------------------------------------

namespace {

// Layout of a control byte. Bit 7 marks a literal (bytes copied as they are) rather than a run of
// one repeated byte. With bit 6 clear, the low six bits are the count. With bit 6 set, low bits
// 0x3F or 0x30 mean a 16- or 32-bit little-endian count follows, and a lower value holds the high
// bits of a count whose low byte follows.
constexpr uint8_t kLiteralBit = 0x80;
constexpr uint8_t kLongCountBit = 0x40;
constexpr uint8_t kCount16 = 0x3F;
constexpr uint8_t kCount32 = 0x30;

// Appends a control byte (and count bytes) to out; false when it does not fit.
bool PutControl(uint8_t kind, size_t count, uint8_t* out, size_t capacity, size_t* used) {
  // Picks the shortest form. Counts up to 63 fit in the control byte. 300 becomes 0x41 0x2C: the
  // kind with the long-count bit and 300>>8, then 300 & 0xFF. 0x1FFF is the largest two-byte
  // count.
  uint8_t bytes[5];
  size_t n;
  if (count <= 63) {
    bytes[0] = static_cast<uint8_t>(kind | count);
    n = 1;
  } else if (count <= 0x1FFF) {
    bytes[0] = static_cast<uint8_t>(kind | kLongCountBit | (count >> 8));
    bytes[1] = static_cast<uint8_t>(count & 0xFF);
    n = 2;
  } else if (count <= 0xFFFF) {
    bytes[0] = static_cast<uint8_t>(kind | kLongCountBit | kCount16);
    bytes[1] = static_cast<uint8_t>(count & 0xFF);
    bytes[2] = static_cast<uint8_t>(count >> 8);
    n = 3;
  } else {
    bytes[0] = static_cast<uint8_t>(kind | kLongCountBit | kCount32);
    for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<uint8_t>(count >> (8 * i));
    n = 5;
  }
  // Nothing is written unless the whole control fits.
  if (*used + n > capacity) return false;
  std::memcpy(out + *used, bytes, n);
  *used += n;
  return true;
}

bool PutLiteral(const uint8_t* from, size_t count, uint8_t* out, size_t capacity, size_t* used) {
  // An empty literal writes nothing, so a record that starts with a run, or ends right after one,
  // gets no extra control byte.
  if (count == 0) return true;
  if (!PutControl(kLiteralBit, count, out, capacity, used)) return false;
  if (*used + count > capacity) return false;
  std::memcpy(out + *used, from, count);
  *used += count;
  return true;
}

}  // namespace

// Encoded runs are written as a control plus one byte, and everything between them is gathered
// into one literal. Returns the encoded length, or 0 when the result would exceed capacity; an
// empty record also gives 0.
size_t EncodeRecord(const uint8_t* record, size_t size, uint8_t* out, size_t capacity) {
  size_t used = 0;
  size_t literal_start = 0;
  size_t i = 0;
  while (i < size) {
    size_t run = 1;
    while (i + run < size && record[i + run] == record[i]) ++run;
    // A run in the middle splits the pending literal, so the literal after it costs another
    // control byte; only at the record's end does a run of 3 already save space. So a record
    // ending in "xxx" stores those bytes as 0x03 'x', while "xxx" followed by other bytes stays
    // inside the literal.
    size_t needed = (i + run == size) ? 3 : 4;
    if (run >= needed) {
      if (!PutLiteral(record + literal_start, i - literal_start, out, capacity, &used)) return 0;
      if (!PutControl(0, run, out, capacity, &used) || used + 1 > capacity) return 0;
      out[used++] = record[i];
      literal_start = i + run;
    }
    // i skips the whole run whether or not it was encoded; a short run simply stays in the pending
    // literal.
    i += run;
  }
  if (!PutLiteral(record + literal_start, size - literal_start, out, capacity, &used)) return 0;
  return used;
}

namespace {
// Expands runs until `limit` bytes are produced or the input ends. Stores
// the number of input bytes used in `*consumed`. False on a malformed run.
bool DecodeRuns(const uint8_t* encoded, size_t encoded_size, uint8_t* out, size_t size, size_t limit,
                size_t* consumed) {
  // Never writes past size, whatever limit the caller asks for.
  limit = std::min(limit, size);
  size_t in = 0, produced = 0;
  while (in < encoded_size && produced < limit) {
    uint8_t control = encoded[in++];
    size_t count;
    uint8_t low = control & 0x3F;
    // Reads the four count forms of PutControl, checking each count byte against encoded_size
    // before it is read.
    if (!(control & kLongCountBit)) {
      count = low;
    } else if (low == kCount16) {
      if (in + 2 > encoded_size) return false;
      count = encoded[in] | (static_cast<size_t>(encoded[in + 1]) << 8);
      in += 2;
    } else if (low == kCount32) {
      if (in + 4 > encoded_size) return false;
      count = 0;
      for (int k = 0; k < 4; ++k) count |= static_cast<size_t>(encoded[in + k]) << (8 * k);
      in += 4;
    } else if (low < kCount32) {
      if (in + 1 > encoded_size) return false;
      count = (static_cast<size_t>(low) << 8) | encoded[in++];
    } else {
      return false;  // 0x31..0x3E are no count form
    }
    // A zero count, or a count running past the record's end, is malformed.
    if (count == 0 || count > size - produced) return false;
    // Only the first `limit` bytes are written: `out` may be no larger.
    size_t keep = std::min(count, limit - produced);
    if (control & kLiteralBit) {
      // A literal's bytes are skipped in full even when only keep of them are copied, so in always
      // lands on the next control byte.
      if (count > encoded_size - in) return false;
      std::memcpy(out + produced, encoded + in, keep);
      in += count;
    } else {
      if (in >= encoded_size) return false;
      std::memset(out + produced, encoded[in++], keep);
    }
    // produced counts the whole run, so it may pass limit on the last run; the loop then stops.
    produced += count;
  }
  *consumed = in;
  // A stream that ends before limit bytes are produced is rejected.
  return produced >= limit;
}
}  // namespace

// Decodes only the first limit bytes, for when only the key fields are needed; encoded bytes after
// them are not checked.
bool DecodePrefix(const uint8_t* encoded, size_t encoded_size, uint8_t* out, size_t size, size_t limit) {
  size_t consumed;
  return DecodeRuns(encoded, encoded_size, out, size, limit, &consumed);
}

bool DecodeRecord(const uint8_t* encoded, size_t encoded_size, uint8_t* out, size_t size) {
  // The runs must end exactly at the record's end with no input left over.
  size_t consumed;
  return DecodeRuns(encoded, encoded_size, out, size, size, &consumed) && consumed == encoded_size;
}

// ---- Memory ---------------------------------------------------------------------

namespace {
// Record blocks and the sort's arrays come from the runtime heap.
class HeapMemory : public QueueMemory {
 public:
  // A request for zero bytes, as when sorting an empty queue, is made as a one-byte request.
  void* Allocate(size_t bytes) override { return sums::Allocate(bytes ? bytes : 1); }
  void Release(void* block) override { sums::Free(block); }
};
}  // namespace

QueueMemory* QueueMemory::Default() {
  // One shared instance serves every queue made without its own QueueMemory.
  static HeapMemory memory;
  return &memory;
}

// ---- Field comparison -----------------------------------------------------------

namespace {

// Reads a value from possibly unaligned record bytes, in the machine's byte order.
template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
int Cmp(T a, T b) {
  // Gives -1, 0 or 1.
  return (a > b) - (a < b);
}

// Reals are ordered by an order-preserving integer image (minus zero counts
// as zero), so that the comparison is a total order even for NaN.
uint64_t RealImage(double v) {
  // Turns -0.0 into +0.0 so that both get one image. A negative value has every bit flipped, which
  // reverses its order; a positive one gets the top bit set, which puts it above all negatives. So
  // -1.0 maps to 0x400FFFFFFFFFFFFF and 1.0 to 0xBFF0000000000000.
  if (v == 0) v = 0;
  uint64_t bits = std::bit_cast<uint64_t>(v);
  return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

uint32_t DateImage(const uint8_t* p) {
  // Builds one comparable number: the 16-bit value at byte 2 is most significant, then byte 1,
  // then byte 0.
  return (static_cast<uint32_t>(Load<uint16_t>(p + 2)) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

// CSTRING text ends at the first NUL or at the field's end. PSTRING text has the length byte's
// count, cut to the bytes the field holds. Any other text is the whole field.
std::string_view TextOf(TypeCode type, const uint8_t* p, uint32_t size) {
  const char* c = reinterpret_cast<const char*>(p);
  if (type == TypeCode::kCString) {
    const void* nul = std::memchr(c, 0, size);
    return std::string_view(c, nul ? static_cast<const char*>(nul) - c : size);
  }
  if (type == TypeCode::kPString) {
    if (size == 0) return {};
    uint32_t n = std::min<uint32_t>(p[0], size - 1);
    return std::string_view(c + 1, n);
  }
  return std::string_view(c, size);
}

// DECIMAL: sign in the high nibble of the first byte (any non-zero nibble is
// negative); PDECIMAL: sign in the low nibble of the last byte (0xD is
// negative). The digits read big-endian, so magnitudes compare as bytes.
int CompareDecimalBytes(const uint8_t* a, const uint8_t* b, uint32_t size, bool packed) {
  // Works on copies so that the sign nibbles can be cleared, and a zero magnitude counts as
  // positive. With equal signs the magnitudes are compared bytewise, and the result is reversed
  // for negatives: -5 against -12 compares 5 with 12, gets -1 and negates it, so -5 > -12.
  if (size == 0) return 0;
  uint8_t ma[64], mb[64];
  if (size > sizeof ma) size = sizeof ma;  // no decimal field is this long
  std::memcpy(ma, a, size);
  std::memcpy(mb, b, size);
  bool neg_a, neg_b;
  if (packed) {
    neg_a = (a[size - 1] & 0x0F) == 0x0D;
    neg_b = (b[size - 1] & 0x0F) == 0x0D;
    ma[size - 1] &= 0xF0;
    mb[size - 1] &= 0xF0;
  } else {
    neg_a = (a[0] & 0xF0) != 0;
    neg_b = (b[0] & 0xF0) != 0;
    ma[0] &= 0x0F;
    mb[0] &= 0x0F;
  }
  bool zero_a = std::all_of(ma, ma + size, [](uint8_t v) { return v == 0; });
  bool zero_b = std::all_of(mb, mb + size, [](uint8_t v) { return v == 0; });
  if (zero_a) neg_a = false;
  if (zero_b) neg_b = false;
  if (neg_a != neg_b) return neg_a ? -1 : 1;
  int m = std::memcmp(ma, mb, size);
  m = (m > 0) - (m < 0);
  return neg_a ? -m : m;
}

// Orders two fields of one type, giving -1, 0 or 1. Numbers compare by value, reals through
// RealImage, decimals through CompareDecimalBytes and texts through strings::Compare; any other
// type compares by raw bytes.
int CompareField(TypeCode type, uint32_t size, const uint8_t* a, const uint8_t* b) {
  switch (type) {
    case TypeCode::kByte:
      return Cmp(a[0], b[0]);
    case TypeCode::kShort:
      return Cmp(Load<int16_t>(a), Load<int16_t>(b));
    case TypeCode::kUShort:
      return Cmp(Load<uint16_t>(a), Load<uint16_t>(b));
    case TypeCode::kDate:
      return Cmp(DateImage(a), DateImage(b));
    case TypeCode::kTime:
    case TypeCode::kULong:
      return Cmp(Load<uint32_t>(a), Load<uint32_t>(b));
    case TypeCode::kLong:
      return Cmp(Load<int32_t>(a), Load<int32_t>(b));
    case TypeCode::kSReal:
      return Cmp(RealImage(Load<float>(a)), RealImage(Load<float>(b)));
    case TypeCode::kReal:
      return Cmp(RealImage(Load<double>(a)), RealImage(Load<double>(b)));
    case TypeCode::kDecimal:
      return CompareDecimalBytes(a, b, size, false);
    case TypeCode::kPDecimal:
      return CompareDecimalBytes(a, b, size, true);
    case TypeCode::kString:
    case TypeCode::kCString:
    case TypeCode::kPString:
    case TypeCode::kGroup: {
      int c = strings::Compare(TextOf(type, a, size), TextOf(type, b, size));
      return (c > 0) - (c < 0);
    }
    default: {
      int c = size ? std::memcmp(a, b, size) : 0;
      return (c > 0) - (c < 0);
    }
  }
}

// An order-preserving 64-bit image of a field's leading part: when the
// images of two fields differ, they order the fields exactly as CompareField
// does; when they are equal, CompareField decides. Types without such an
// image give 0.
uint64_t PrefixImage(TypeCode type, uint32_t size, const uint8_t* p) {
  switch (type) {
    case TypeCode::kByte:
      return p[0];
    case TypeCode::kShort:
      // Adding 0x8000 in 16 bits moves -32768..32767 onto 0..65535 and keeps their order.
      return static_cast<uint16_t>(Load<int16_t>(p) + 0x8000);
    case TypeCode::kUShort:
      return Load<uint16_t>(p);
    case TypeCode::kDate:
      return DateImage(p);
    case TypeCode::kTime:
    case TypeCode::kULong:
      return Load<uint32_t>(p);
    case TypeCode::kLong:
      // Flipping the sign bit does the same in 32 bits: -1 becomes 0x7FFFFFFF and 0 becomes
      // 0x80000000.
      return static_cast<uint32_t>(Load<int32_t>(p)) ^ 0x80000000u;
    case TypeCode::kSReal:
      return RealImage(Load<float>(p));
    case TypeCode::kReal:
      return RealImage(Load<double>(p));
    case TypeCode::kString:
    case TypeCode::kCString:
    case TypeCode::kPString:
    case TypeCode::kGroup: {
      // With digraphs, one character may weigh as two, so the first eight weights could order
      // texts differently from the full comparison; giving 0 leaves every decision to
      // CompareField.
      if (charset::HasDigraphs()) return 0;
      std::string_view text = TextOf(type, p, size);
      uint64_t image = 0;
      // Packs eight weights with the first in the highest byte; a shorter text is padded with the
      // weight of a blank.
      for (size_t i = 0; i < 8; ++i) {
        uint8_t c = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
        image = (image << 8) | charset::Weight(c);
      }
      return image;
    }
    default:
      return 0;
  }
}

}  // namespace

// ---- Queue -----------------------------------------------------------------------

Queue::Queue(uint32_t record_size, std::vector<FieldDescription> fields, QueueMemory* memory)
    : memory_(memory ? memory : QueueMemory::Default()) {
  // Lays the fields out back to back in description order, and a size of 0 takes the type's fixed
  // size. The record is as long as its fields, or longer when record_size asks for more. The
  // buffer and both scratch records have that length.
  uint32_t offset = 0;
  for (auto& f : fields) {
    FieldSlot slot;
    slot.size = f.size ? f.size : FixedTypeSize(f.type);
    slot.offset = offset;
    slot.description = std::move(f);
    offset += slot.size;
    fields_.push_back(std::move(slot));
  }
  record_size_ = std::max(record_size, offset);
  // From kQueueCompressFrom bytes up, every block carries a 4-byte header and may hold an encoded
  // record.
  compressed_ = record_size_ >= kQueueCompressFrom;
  buffer_.assign(record_size_, 0);
  scratch_a_.assign(record_size_, 0);
  scratch_b_.assign(record_size_, 0);
  // Order 0, with an empty key, is the insertion order and always exists.
  orders_.emplace_back();
  // The change counter starts from a value derived from the clock rather than from 0.
  changes_ = static_cast<uint32_t>(Clock()) * 25781083u;
}

Queue::~Queue() {
  // Only order 0 is walked, because it lists each block once and the keyed orders hold the same
  // pointers.
  for (uint8_t* block : orders_[0].records) memory_->Release(block);
}

// Records the code as the current error and returns it.
int Queue::Fail(int code) {
  SetError(code);
  return code;
}

// Bytes held by a block. Without compression, that is the record. With compression, it is the
// 4-byte header plus the encoded length, and a header of 0 means the raw record follows.
size_t Queue::BlockSize(const uint8_t* block) const {
  if (!compressed_) return record_size_;
  uint32_t encoded = Load<uint32_t>(block);
  return 4 + (encoded ? encoded : record_size_);
}

void Queue::ReleaseBlock(uint8_t* block) {
  stored_bytes_ -= BlockSize(block);
  memory_->Release(block);
}

// Copies buffer_ into a new block and reports the block's size in *stored_size; returns null when
// memory runs out.
uint8_t* Queue::StoreBuffer(size_t* stored_size) {
  uint8_t* block;
  if (!compressed_) {
    block = static_cast<uint8_t*>(memory_->Allocate(record_size_));
    if (!block) return nullptr;
    std::memcpy(block, buffer_.data(), record_size_);
    *stored_size = record_size_;
    return block;
  }
  // Encoded only when that saves more than kQueueMinSaving bytes.
  size_t capacity = record_size_ - kQueueMinSaving - 1;
  size_t encoded = EncodeRecord(buffer_.data(), record_size_, scratch_b_.data(), capacity);
  size_t payload = encoded ? encoded : record_size_;
  block = static_cast<uint8_t*>(memory_->Allocate(4 + payload));
  if (!block) return nullptr;
  // A header of 0 tells BlockSize and View that the payload is the raw record.
  uint32_t header = static_cast<uint32_t>(encoded);
  std::memcpy(block, &header, 4);
  std::memcpy(block + 4, encoded ? scratch_b_.data() : buffer_.data(), payload);
  *stored_size = 4 + payload;
  return block;
}

// Returns a pointer to the record bytes: the block itself, the raw payload after the header, or
// scratch filled with the first limit decoded bytes. Bytes of scratch past limit are not filled.
// The next View into the same scratch overwrites it, so callers use the result before viewing
// another record. A malformed encoding reads as an all-zero record.
const uint8_t* Queue::View(const uint8_t* block, uint8_t* scratch, uint32_t limit) const {
  if (!compressed_) return block;
  uint32_t encoded = Load<uint32_t>(block);
  if (encoded == 0) return block + 4;
  if (!DecodePrefix(block + 4, encoded, scratch, record_size_, limit)) std::memset(scratch, 0, record_size_);
  return scratch;
}

// One past the last byte of any key field; decoding that many bytes is enough to compare keys.
uint32_t Queue::KeyExtent(const std::vector<KeyPart>& parts) const {
  uint32_t extent = 0;
  for (const auto& p : parts) extent = std::max(extent, p.field->offset + p.field->size);
  return extent;
}

// A key lists field numbers counted from 1, and a negative number sorts that field descending. A
// zero, a number past the last field or too many parts make the key invalid. An empty key is valid
// and means insertion order.
int Queue::ValidateKey(const QueueKey& key, std::vector<KeyPart>* parts) const {
  if (key.size() > static_cast<size_t>(kQueueMaxKeyFields)) return kQueueErrorBadKey;
  parts->clear();
  for (int k : key) {
    int field = k < 0 ? -k : k;
    if (k == 0 || field > FieldCount()) return kQueueErrorBadKey;
    parts->push_back({&fields_[field - 1], k < 0});
  }
  return 0;
}

// The first key field that differs decides, and a descending field reverses its result.
int Queue::CompareRecords(const std::vector<KeyPart>& parts, const uint8_t* a, const uint8_t* b) const {
  for (const auto& p : parts) {
    int c = CompareField(p.field->description.type, p.field->size, a + p.field->offset, b + p.field->offset);
    if (c != 0) return p.descending ? -c : c;
  }
  return 0;
}

// The caller keeps order 0 and the current order in step; every other keyed order is re-sorted
// when next selected.
void Queue::MarkOthersOutOfDate() {
  for (size_t i = 1; i < orders_.size(); ++i)
    if (static_cast<int>(i) != current_order_) orders_[i].out_of_date = true;
}

struct Queue::SortEntry {
  uint64_t prefix;     // leading bytes of the key image, compared first
  const uint8_t* key;  // the key image, or record bytes holding the key fields
  uint8_t* block;
};

namespace {

// Stable top-down merge sort over sort entries; ranges of fewer than 9 are
// sorted by insertion. `Compare(x, y)` gives negative, 0 or positive.
template <class Entry, class Compare>
class MergeSorter {
 public:
  explicit MergeSorter(Compare compare) : compare_(compare) {}

  // Sorts a[0,n) using work[0,n) as the second array.
  void Sort(Entry* a, Entry* work, size_t n) { SortInto(a, work, n, false); }

 private:
  void Insertion(Entry* a, size_t n) {
    for (size_t i = 1; i < n; ++i) {
      Entry v = a[i];
      size_t j = i;
      // The strict < stops before an equal entry, so insertion keeps ties in their order.
      while (j > 0 && compare_(v, a[j - 1]) < 0) {
        a[j] = a[j - 1];
        --j;
      }
      a[j] = v;
    }
  }
  // Sorts src[0,n); the result ends in dst when `into_dst`, else in src. The
  // halves are sorted into the other array and merged back, so no level
  // copies its result back.
  void SortInto(Entry* src, Entry* dst, size_t n, bool into_dst) {
    if (n < 9) {
      Insertion(src, n);
      if (into_dst) std::copy(src, src + n, dst);
      return;
    }
    size_t mid = n / 2;
    // Each half leaves its sorted result in the array this level merges from: src when the result
    // must end in dst, dst otherwise.
    SortInto(src, dst, mid, !into_dst);
    SortInto(src + mid, dst + mid, n - mid, !into_dst);
    Entry* from = into_dst ? src : dst;
    Entry* to = into_dst ? dst : src;
    if (compare_(from[mid - 1], from[mid]) <= 0) {  // already in order
      std::copy(from, from + n, to);
      return;
    }
    // On a tie the merge takes from the left half, keeping equal entries in their earlier order,
    // so the sort is stable.
    size_t i = 0, j = mid, k = 0;
    while (i < mid && j < n) to[k++] = compare_(from[j], from[i]) < 0 ? from[j++] : from[i++];
    while (i < mid) to[k++] = from[i++];
    while (j < n) to[k++] = from[j++];
  }
  Compare compare_;
};

// Bytes of the order-preserving image of a key field (memcmp on images
// orders fields as CompareField does, and equal images mean equal fields),
// or 0 for types without one.
uint32_t ImageSize(TypeCode type, uint32_t size) {
  switch (type) {
    case TypeCode::kSReal:
    case TypeCode::kReal:
      return 8;  // both are ordered through the image of a double
    case TypeCode::kBFloat4:
    case TypeCode::kBFloat8:
      return 0;
    case TypeCode::kString:
    case TypeCode::kCString:
    case TypeCode::kPString:
    case TypeCode::kGroup:
      // Digraphs make one byte weigh as two: no fixed-size image then.
      return charset::HasDigraphs() ? 0 : size;
    default:
      return FixedTypeSize(type);  // the integers, dates and times: their own width
  }
}

// Writes the highest byte first, so that memcmp on the output orders values as the numbers do.
void PutBigEndian(uint64_t v, uint32_t bytes, uint8_t* out) {
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

void WriteImage(TypeCode type, uint32_t size, const uint8_t* p, uint8_t* out) {
  switch (type) {
    case TypeCode::kByte:
      out[0] = p[0];
      return;
    case TypeCode::kShort:
      PutBigEndian(static_cast<uint16_t>(Load<int16_t>(p) + 0x8000), 2, out);
      return;
    case TypeCode::kUShort:
      PutBigEndian(Load<uint16_t>(p), 2, out);
      return;
    case TypeCode::kDate:
      PutBigEndian(DateImage(p), 4, out);
      return;
    case TypeCode::kTime:
    case TypeCode::kULong:
      PutBigEndian(Load<uint32_t>(p), 4, out);
      return;
    case TypeCode::kLong:
      PutBigEndian(static_cast<uint32_t>(Load<int32_t>(p)) ^ 0x80000000u, 4, out);
      return;
    case TypeCode::kSReal:
      PutBigEndian(RealImage(Load<float>(p)), 8, out);
      return;
    case TypeCode::kReal:
      PutBigEndian(RealImage(Load<double>(p)), 8, out);
      return;
    default: {  // texts: weights, blank padded to the field size
      std::string_view text = TextOf(type, p, size);
      const uint8_t blank = charset::Weight(' ');
      // When the collating order is byte order, the bytes serve as their own weights.
      if (charset::IdentityOrder()) {
        std::memcpy(out, text.data(), text.size());
      } else {
        for (size_t i = 0; i < text.size(); ++i) out[i] = charset::Weight(static_cast<uint8_t>(text[i]));
      }
      // Fills the rest of the field's size with the blank's weight, so every image of the field
      // has the same length.
      std::memset(out + text.size(), blank, size - text.size());
      return;
    }
  }
}

// Reads the first eight image bytes as one big-endian number, with zeros past a shorter image;
// comparing these numbers orders images as memcmp of those bytes does.
uint64_t LeadingBytes(const uint8_t* image, uint32_t length) {
  uint8_t first[8] = {};
  std::memcpy(first, image, std::min<uint32_t>(length, 8));
  uint64_t v = 0;
  for (uint8_t b : first) v = (v << 8) | b;
  return v;
}

// Short key images travel inside the sort entries themselves, so that the
// merge passes compare neighbouring memory instead of chasing pointers.
template <size_t N>
struct InlineEntry {
  uint8_t image[N];
  uint32_t index;  // position in the insertion order
};

// Sorts n records by images of up to N bytes held inside the entries, then appends their blocks to
// out in sorted order. Returns false, with nothing appended, when the two entry arrays cannot be
// allocated.
template <size_t N, class WriteImage>
bool SortInline(QueueMemory* memory, size_t n, const WriteImage& write, std::vector<uint8_t*>& insertion,
                std::vector<uint8_t*>* out) {
  using Entry = InlineEntry<N>;
  auto* entries = static_cast<Entry*>(memory->Allocate(n * sizeof(Entry)));
  auto* work = static_cast<Entry*>(memory->Allocate(n * sizeof(Entry)));
  if (!entries || !work) {
    memory->Release(entries);
    memory->Release(work);
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    // Zeroing first makes the bytes past the real image length equal in every entry, so only the
    // image decides.
    std::memset(entries[i].image, 0, N);
    write(i, entries[i].image);
    entries[i].index = static_cast<uint32_t>(i);
  }
  // Entries start in insertion order and the merge sort is stable, so records with equal images
  // keep insertion order.
  auto compare = [](const Entry& x, const Entry& y) { return std::memcmp(x.image, y.image, N); };
  MergeSorter<Entry, decltype(compare)>(compare).Sort(entries, work, n);
  for (size_t i = 0; i < n; ++i) out->push_back(insertion[entries[i].index]);
  memory->Release(entries);
  memory->Release(work);
  return true;
}

}  // namespace

// Sorts the blocks of the insertion order by order's key into order.records, and records with
// equal keys keep their insertion order. On kQueueErrorNoMemory, order is left unchanged.
int Queue::Rebuild(Order& order) {
  const size_t n = orders_[0].records.size();
  std::vector<uint8_t*> rebuilt;
  try {
    rebuilt.reserve(n);
  } catch (const std::bad_alloc&) {
    return kQueueErrorNoMemory;
  }
  // With an image for every key field, records are sorted by their
  // concatenated key images (compared eight bytes at a time, then by
  // memcmp), which keeps the comparisons in one compact array. Otherwise the
  // records are compared field by field.
  uint32_t image_length = 0;
  bool imaged = true;
  for (const auto& p : order.parts) {
    uint32_t bytes = ImageSize(p.field->description.type, p.field->size);
    if (bytes == 0) imaged = false;
    image_length += bytes;
  }
  const uint32_t extent = KeyExtent(order.parts);
  // Writes the images of all key fields of record i back to back, each complemented when
  // descending so that memcmp reverses it. Only the key extent is read, decoded into scratch_a_
  // when records are encoded.
  auto write_image = [this, &order, extent](size_t i, uint8_t* out) {
    const uint8_t* record = View(orders_[0].records[i], scratch_a_.data(), extent);
    for (const auto& p : order.parts) {
      uint32_t bytes = ImageSize(p.field->description.type, p.field->size);
      WriteImage(p.field->description.type, p.field->size, record + p.field->offset, out);
      if (p.descending)
        for (uint32_t k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>(~out[k]);
      out += bytes;
    }
  };
  // Uses inline entries when every key field has an image, the images total at most 64 bytes and
  // every index fits 32 bits. For example, a LONG and a SHORT make a 6-byte image and use 8-byte
  // entries.
  if (imaged && image_length <= 64 && n <= UINT32_MAX) {
    bool done;
    auto& insertion = orders_[0].records;
    if (image_length <= 8)
      done = SortInline<8>(memory_, n, write_image, insertion, &rebuilt);
    else if (image_length <= 16)
      done = SortInline<16>(memory_, n, write_image, insertion, &rebuilt);
    else if (image_length <= 32)
      done = SortInline<32>(memory_, n, write_image, insertion, &rebuilt);
    else
      done = SortInline<64>(memory_, n, write_image, insertion, &rebuilt);
    if (!done) return kQueueErrorNoMemory;
    order.records.swap(rebuilt);
    order.out_of_date = false;
    return 0;
  }
  // row is what each record needs in the arena: its key image, or, for encoded records compared
  // field by field, a decoded copy of the key extent, because scratch_a_ is overwritten for every
  // record. Raw records compared field by field are read in place, with no arena.
  const uint32_t row = imaged ? image_length : (compressed_ ? extent : 0);
  SortEntry* entries = static_cast<SortEntry*>(memory_->Allocate(n * sizeof(SortEntry)));
  SortEntry* work = static_cast<SortEntry*>(memory_->Allocate(n * sizeof(SortEntry)));
  uint8_t* arena = row ? static_cast<uint8_t*>(memory_->Allocate(n * row)) : nullptr;
  auto release = [&] {
    memory_->Release(entries);
    memory_->Release(work);
    memory_->Release(arena);
  };
  if (!entries || !work || (row && !arena)) {
    release();
    return kQueueErrorNoMemory;
  }
  // Without images, only the first key field supplies the 64-bit prefix; complementing it for a
  // descending field keeps prefix order in line with CompareRecords.
  const KeyPart& first = order.parts.front();
  for (size_t i = 0; i < n; ++i) {
    uint8_t* block = orders_[0].records[i];
    const uint8_t* record = block;
    if (!imaged && compressed_) {
      uint8_t* slot = arena + i * row;
      std::memcpy(slot, View(block, scratch_a_.data(), extent), extent);
      record = slot;
    }
    if (imaged) {
      uint8_t* image = arena + i * row;
      write_image(i, image);
      entries[i] = {LeadingBytes(image, row), image, block};
    } else {
      uint64_t prefix =
          PrefixImage(first.field->description.type, first.field->size, record + first.field->offset);
      entries[i] = {first.descending ? ~prefix : prefix, record, block};
    }
  }
  if (imaged) {
    // The first eight image bytes are already in prefix, so memcmp needs only the rest.
    const size_t rest = row > 8 ? row - 8 : 0;
    auto compare = [rest](const SortEntry& x, const SortEntry& y) {
      if (x.prefix != y.prefix) return x.prefix < y.prefix ? -1 : 1;
      return rest ? std::memcmp(x.key + 8, y.key + 8, rest) : 0;
    };
    MergeSorter<SortEntry, decltype(compare)>(compare).Sort(entries, work, n);
  } else {
    auto compare = [this, &order](const SortEntry& x, const SortEntry& y) {
      if (x.prefix != y.prefix) return x.prefix < y.prefix ? -1 : 1;
      return CompareRecords(order.parts, x.key, y.key);
    };
    MergeSorter<SortEntry, decltype(compare)>(compare).Sort(entries, work, n);
  }
  for (size_t i = 0; i < n; ++i) rebuilt.push_back(entries[i].block);
  release();
  order.records.swap(rebuilt);
  order.out_of_date = false;
  return 0;
}

// Makes the order for key current, building it when no order has that key. Switching to a
// different order resets the current position and counts as a change; reselecting the current
// order does neither. On an error, the orders and the current position stay as they were.
int Queue::SelectOrder(const QueueKey& key) {
  std::vector<KeyPart> parts;
  if (int e = ValidateKey(key, &parts)) return e;
  int index = -1;
  if (key.empty()) {
    index = 0;
  } else {
    // Keys are compared as written, so {2,-1} and {2,1} are different orders.
    for (size_t i = 1; i < orders_.size(); ++i)
      if (orders_[i].key == key) index = static_cast<int>(i);
  }
  if (index >= 0) {
    Order& order = orders_[index];
    if (order.out_of_date)
      if (int e = Rebuild(order)) return e;
    if (index != current_order_) {
      current_order_ = index;
      current_ = -1;
      ++changes_;
    }
    order.last_used = ++use_clock_;
    return 0;
  }
  // A new order, or the least recently used keyed order when all are taken.
  Order fresh;
  fresh.key = key;
  fresh.parts = std::move(parts);
  if (int e = Rebuild(fresh)) return e;
  fresh.last_used = ++use_clock_;
  // Below kQueueMaxOrders the new order is appended; otherwise it replaces the keyed order used
  // longest ago, and order 0 is never replaced.
  if (static_cast<int>(orders_.size()) < kQueueMaxOrders) {
    try {
      orders_.push_back(std::move(fresh));
    } catch (const std::bad_alloc&) {
      return kQueueErrorNoMemory;
    }
    index = static_cast<int>(orders_.size()) - 1;
  } else {
    index = 1;
    for (size_t i = 2; i < orders_.size(); ++i)
      if (orders_[i].last_used < orders_[index].last_used) index = static_cast<int>(i);
    orders_[index] = std::move(fresh);
  }
  current_order_ = index;
  current_ = -1;
  ++changes_;
  return 0;
}

// Binary search for the first record whose key is greater than record's, so a new record goes
// after all others with an equal key. Example: keys 1,3,3,5 and key 3 give index 3.
int64_t Queue::UpperBound(const Order& order, const uint8_t* record) const {
  uint32_t extent = KeyExtent(order.parts);
  int64_t lo = 0, hi = static_cast<int64_t>(order.records.size());
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    const uint8_t* other = View(order.records[mid], scratch_a_.data(), extent);
    if (CompareRecords(order.parts, record, other) < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// Binary search for the first record whose key is not less than record's. Example: keys 1,3,3,5
// and key 3 give index 1, the first equal record.
int64_t Queue::LowerBound(const Order& order, const uint8_t* record) const {
  uint32_t extent = KeyExtent(order.parts);
  int64_t lo = 0, hi = static_cast<int64_t>(order.records.size());
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    const uint8_t* other = View(order.records[mid], scratch_a_.data(), extent);
    if (CompareRecords(order.parts, other, record) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Stores buffer_ as a new block at a 0-based position of the current order and at the end of the
// insertion order, then makes it the current record. When the current order is the insertion
// order, one insert serves both.
int Queue::InsertNew(int64_t position_in_current) {
  Order& current = orders_[current_order_];
  Order& insertion = orders_[0];
  // Reserve first so that the inserts below cannot fail half way; the arrays
  // grow geometrically, as a growable pointer array should.
  auto room = [](std::vector<uint8_t*>& v) {
    if (v.size() == v.capacity()) v.reserve(std::max<size_t>(16, v.capacity() * 2));
  };
  try {
    room(current.records);
    room(insertion.records);
  } catch (const std::bad_alloc&) {
    return Fail(kQueueErrorNoMemory);
  }
  size_t stored = 0;
  uint8_t* block = StoreBuffer(&stored);
  if (!block) return Fail(kQueueErrorNoMemory);
  stored_bytes_ += stored;
  current.records.insert(current.records.begin() + position_in_current, block);
  if (current_order_ != 0) insertion.records.push_back(block);
  // Other keyed orders now lack the block, so they are re-sorted when next selected.
  MarkOthersOutOfDate();
  current_ = position_in_current;
  ++changes_;
  return 0;
}

int Queue::Add() {
  ClearError();
  return InsertNew(static_cast<int64_t>(orders_[current_order_].records.size()));
}

int Queue::Add(int64_t position) {
  ClearError();
  int64_t n = static_cast<int64_t>(orders_[current_order_].records.size());
  // position counts from 1 and is clamped: 0 or less inserts first, and past the end appends. With
  // 5 records, position 9 gives index 5.
  return InsertNew(std::clamp<int64_t>(position - 1, 0, n));
}

int Queue::AddByKey(const QueueKey& key) {
  ClearError();
  if (key.empty()) return Fail(kQueueErrorBadKey);
  if (int e = SelectOrder(key)) return Fail(e);
  // Selecting the order may re-sort it; the record then goes after any with an equal key.
  return InsertNew(UpperBound(orders_[current_order_], buffer_.data()));
}

int Queue::Get(int64_t position) {
  ClearError();
  Order& order = orders_[current_order_];
  // Position 0 also clears the current record, while other positions out of range leave it as it
  // was.
  if (position == 0) {
    current_ = -1;
    return Fail(kQueueErrorNotFound);
  }
  if (position < 0 || position > static_cast<int64_t>(order.records.size())) return Fail(kQueueErrorNotFound);
  // The whole record is decoded and becomes the buffer's content.
  const uint8_t* bytes = View(order.records[position - 1], scratch_a_.data(), record_size_);
  std::memcpy(buffer_.data(), bytes, record_size_);
  current_ = position - 1;
  return 0;
}

int Queue::GetByKey(const QueueKey& key) {
  ClearError();
  if (key.empty()) return Fail(kQueueErrorNotFound);
  if (int e = SelectOrder(key)) return Fail(e);
  return GetByKey();
}

// Searches the current keyed order for the first record whose key fields equal those in buffer_;
// the insertion order has no key to search by.
int Queue::GetByKey() {
  ClearError();
  Order& order = orders_[current_order_];
  if (order.key.empty()) return Fail(kQueueErrorNotFound);
  int64_t at = LowerBound(order, buffer_.data());
  if (at >= static_cast<int64_t>(order.records.size())) return Fail(kQueueErrorNotFound);
  const uint8_t* bytes = View(order.records[at], scratch_a_.data(), record_size_);
  // LowerBound only finds where the key would go, so this check confirms the record there matches.
  if (CompareRecords(order.parts, bytes, buffer_.data()) != 0) return Fail(kQueueErrorNotFound);
  std::memcpy(buffer_.data(), bytes, record_size_);
  current_ = at;
  return 0;
}

int Queue::Put() {
  ClearError();
  Order& order = orders_[current_order_];
  if (current_ < 0 || current_ >= static_cast<int64_t>(order.records.size()))
    return Fail(kQueueErrorNotFound);
  uint8_t* old_block = order.records[current_];
  uint8_t* block = old_block;
  // A raw block is overwritten in place, so every order keeps the same pointer.
  if (!compressed_) {
    std::memcpy(block, buffer_.data(), record_size_);
  } else {
    // The new encoding may differ in size: store a new block and swap it in.
    size_t stored = 0;
    block = StoreBuffer(&stored);
    if (!block) return Fail(kQueueErrorNoMemory);
    if (current_order_ != 0) {
      // The insertion order must point to the new block too; the linear search finds the old one
      // because every block is listed there.
      auto& ins = orders_[0].records;
      *std::find(ins.begin(), ins.end(), old_block) = block;
    }
    order.records[current_] = block;
    // The old block is released only after the current order and the insertion order point to the
    // new one.
    ReleaseBlock(old_block);
    stored_bytes_ += stored;
  }
  if (!order.key.empty()) {
    // Move the record to its place in the keyed order.
    order.records.erase(order.records.begin() + current_);
    // The search runs after the erase, so the record is not compared with its own old entry, and
    // it goes after others with an equal key.
    int64_t at = UpperBound(order, buffer_.data());
    order.records.insert(order.records.begin() + at, block);  // capacity is unchanged: cannot throw
    current_ = at;
  }
  MarkOthersOutOfDate();
  ++changes_;
  return 0;
}

// Removes the current record from the current order and the insertion order and releases its
// block; no record is current afterwards. Other keyed orders still list the block but are marked
// out of date, and SelectOrder re-sorts them from the insertion order before they are used again.
int Queue::Delete() {
  ClearError();
  Order& order = orders_[current_order_];
  if (current_ < 0 || current_ >= static_cast<int64_t>(order.records.size()))
    return Fail(kQueueErrorNotFound);
  uint8_t* block = order.records[current_];
  order.records.erase(order.records.begin() + current_);
  if (current_order_ != 0) {
    auto& ins = orders_[0].records;
    ins.erase(std::find(ins.begin(), ins.end(), block));
  }
  ReleaseBlock(block);
  MarkOthersOutOfDate();
  current_ = -1;
  ++changes_;
  return 0;
}

// Finds, through GetByKey, the first record whose key fields match buffer_ and deletes it,
// returning the error of either step.
int Queue::DeleteByKey(const QueueKey& key) {
  if (int e = GetByKey(key)) return e;
  return Delete();
}

// Releases every record and drops all keyed orders, leaving an empty queue with the same fields in
// insertion order.
void Queue::Free() {
  ClearError();
  for (uint8_t* block : orders_[0].records) memory_->Release(block);
  orders_.clear();
  orders_.emplace_back();
  current_order_ = 0;
  current_ = -1;
  stored_bytes_ = 0;
  ++changes_;
}

// An empty key returns the queue to insertion order.
int Queue::Sort(const QueueKey& key) {
  ClearError();
  if (int e = SelectOrder(key)) return Fail(e);
  return 0;
}

// Copies the record at position (counted from 1) of the current order into out, without touching
// the buffer or the current position. Returns false for a position out of range or an out-of-date
// order. An encoded record is decoded straight into out.
bool Queue::ReadRecord(int64_t position, uint8_t* out) const {
  const Order& order = orders_[current_order_];
  if (order.out_of_date || position < 1 || position > static_cast<int64_t>(order.records.size()))
    return false;
  const uint8_t* bytes = View(order.records[position - 1], out, record_size_);
  if (bytes != out) std::memcpy(out, bytes, record_size_);
  return true;
}

std::string Queue::FieldText(int64_t position, int field) const {
  std::vector<uint8_t> record(record_size_);
  if (!ReadRecord(position, record.data())) return {};
  return FieldText(record.data(), field);
}

// Text of field (counted from 1) in record. Whole numbers appear in decimal, dates and times as
// the numbers DateFromPacked and TimeFromPacked give, reals through RealToText, decimals with
// their places and texts as their characters. A bad field number gives empty text.
std::string Queue::FieldText(const uint8_t* record, int field) const {
  if (field < 1 || field > FieldCount()) return {};
  const FieldSlot& f = fields_[field - 1];
  const uint8_t* p = record + f.offset;
  char text[kNumberTextSize];
  int32_t n = 0;
  switch (f.description.type) {
    case TypeCode::kByte:
      n = LongToText(p[0], text);
      break;
    case TypeCode::kShort:
      n = LongToText(Load<int16_t>(p), text);
      break;
    case TypeCode::kUShort:
      n = LongToText(Load<uint16_t>(p), text);
      break;
    case TypeCode::kLong:
      n = LongToText(Load<int32_t>(p), text);
      break;
    case TypeCode::kULong:
      n = LongToText(Load<uint32_t>(p), text);
      break;
    case TypeCode::kDate:
      n = LongToText(DateFromPacked(p), text);
      break;
    case TypeCode::kTime:
      n = LongToText(TimeFromPacked(p), text);
      break;
    case TypeCode::kSReal:
      n = RealToText(Load<float>(p), text);
      break;
    case TypeCode::kReal:
      n = RealToText(Load<double>(p), text);
      break;
    case TypeCode::kDecimal:
    case TypeCode::kPDecimal: {
      Decimal d;
      if (f.description.type == TypeCode::kDecimal)
        LoadDecimal(p, static_cast<int>(f.size), f.description.places, &d);
      else
        LoadPDecimal(p, static_cast<int>(f.size), f.description.places, &d);
      return d.ToString();
    }
    default:
      return std::string(TextOf(f.description.type, p, f.size));
  }
  return std::string(text, static_cast<size_t>(n));
}

// ---- Operations on a possibly missing queue --------------------------------------

namespace queue {
namespace {
// Reports kQueueErrorNoQueue for an operation on a null queue.
int Missing() {
  SetError(kQueueErrorNoQueue);
  return kQueueErrorNoQueue;
}
}  // namespace

int Add(Queue* q) {
  return q ? q->Add() : Missing();
}
int Add(Queue* q, int64_t position) {
  return q ? q->Add(position) : Missing();
}
int AddByKey(Queue* q, const QueueKey& key) {
  return q ? q->AddByKey(key) : Missing();
}
int Get(Queue* q, int64_t position) {
  return q ? q->Get(position) : Missing();
}
int GetByKey(Queue* q, const QueueKey& key) {
  return q ? q->GetByKey(key) : Missing();
}
int Put(Queue* q) {
  return q ? q->Put() : Missing();
}
int Delete(Queue* q) {
  return q ? q->Delete() : Missing();
}
int Free(Queue* q) {
  if (!q) return Missing();
  q->Free();
  return 0;
}
int Sort(Queue* q, const QueueKey& key) {
  return q ? q->Sort(key) : Missing();
}
// These counters clear the error first and give 0 for a null queue.
int64_t Records(Queue* q) {
  ClearError();
  if (!q) return Missing(), 0;
  return q->Records();
}
int64_t Position(Queue* q) {
  ClearError();
  if (!q) return Missing(), 0;
  return q->Position();
}
uint32_t Changes(Queue* q) {
  ClearError();
  if (!q) return Missing(), 0;
  return q->Changes();
}
}  // namespace queue

}  // namespace sums
