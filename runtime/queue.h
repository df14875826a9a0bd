// Queues: the runtime's in-memory tables.
//
// A queue holds any number of copies of one record layout. The program reads
// and writes them one at a time through the queue's record buffer, in
// insertion order or in any sort order it asks for. List boxes and browses
// show queues (rows = records, columns = fields).
//
// Storage. Each record is one heap block. Records of 128 bytes and more are
// stored compressed: the block starts with the 32-bit size of the encoded
// form (0 when the record is kept unencoded) followed by the encoded or plain
// bytes. A record is kept encoded only when that saves more than 16 bytes.
// The encoding is a sequence of runs, each opened by a control byte:
//   bit 7   1 = literal run (the count bytes that follow are copied),
//           0 = repeat run (the one byte that follows is repeated count times)
//   bit 6   0: bits 0-5 are the count, 1..63
//           1: bits 0-5 below 0x30: high part of the count, the next byte is
//              the low part (the encoder uses this up to 0x1FFF)
//              bits 0-5 = 0x3F: a 16-bit little-endian count follows
//              bits 0-5 = 0x30: a 32-bit little-endian count follows
// The encoder makes a repeat run of every stretch of four or more equal bytes
// (three or more at the very end of the record) and gathers the bytes in
// between into literal runs. 200 blanks encode as 40 C8 20.
//
// Orders. Order 0 is the insertion order. Sorting by a key list (up to 16
// signed field numbers; a minus sign sorts that field descending) adds a
// keyed order, up to 16 orders in all; asking again for the same key list
// reuses its order. A change (add, put, delete) is applied at once to the
// current order and to the insertion order; other keyed orders are marked
// out of date and are rebuilt (stable merge sort, insertion sort below 9
// records) when they next become current. When all 16 orders are in use, the
// least recently used keyed order is given the new key list. Records compare
// field by field with each type's own comparison: texts as
// strings::Compare (collating table, trailing blanks ignored; CSTRING up to
// its NUL, PSTRING by its length byte), numbers numerically, DATE and TIME
// by their parts, DECIMAL and PDECIMAL by value; other types by their bytes.
// Equal keys keep their insertion order; an add in key sequence goes after
// the records with equal keys.
//
// Errors. Every operation first clears the error state (runtime/error.h) and
// posts its failure there; it also returns the code (0 on success). A
// failing operation leaves the queue as it was, except that a get of
// position 0 also clears the current record. The free functions at the end
// accept a null queue and post 7 for it.
//   8   memory ran out (the record, an order or the sort's work array)
//   30  no such record: position out of range, no current record, no record
//       with the key, or the current order has no key
//   75  bad key list: a field number of 0 or beyond the field count, or more
//       than 16 fields
//
// Change counter. Starts at CLOCK() * 25781083 (mod 2^32) and is incremented
// by every add, put, delete and free, and by a sort that makes another order
// current; reading never changes it. A list bound to the queue redraws when
// it changes.
//
// Ownership and threads: a Queue owns its records, orders and record buffer.
// It is not synchronised: only the thread holding the runtime lock uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/types.h"

namespace sums {

inline constexpr int kQueueErrorNoQueue = 7;
inline constexpr int kQueueErrorNoMemory = 8;
inline constexpr int kQueueErrorNotFound = 30;
inline constexpr int kQueueErrorBadKey = 75;

inline constexpr int kQueueMaxOrders = 16;
inline constexpr int kQueueMaxKeyFields = 16;
inline constexpr uint32_t kQueueCompressFrom = 128;  // record sizes from here on are compressed
inline constexpr size_t kQueueMinSaving = 16;        // encode only when it saves more than this

// Signed 1-based field numbers; a negative number sorts that field descending.
using QueueKey = std::vector<int>;

// Where record blocks come from. The default is the runtime heap; tests
// substitute one that fails on purpose.
class QueueMemory {
 public:
  virtual ~QueueMemory() = default;
  virtual void* Allocate(size_t bytes) = 0;  // null when memory runs out
  virtual void Release(void* block) = 0;
  static QueueMemory* Default();
};

class Queue {
 public:
  // `fields` are laid out one after the other from offset 0 (a fixed-size type
  // with size 0 takes its own size); the record is at least as large as the
  // fields. The record buffer starts zero-filled.
  Queue(uint32_t record_size, std::vector<FieldDescription> fields, QueueMemory* memory = nullptr);
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // ---- record buffer and layout ----
  uint8_t* Buffer() { return buffer_.data(); }
  const uint8_t* Buffer() const { return buffer_.data(); }
  uint32_t RecordSize() const { return record_size_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const FieldDescription& Field(int field) const { return fields_[field - 1].description; }  // 1-based
  uint32_t FieldOffset(int field) const { return fields_[field - 1].offset; }
  bool Compressed() const { return compressed_; }

  // ---- operations ----
  // ADD(q): the buffer becomes a new record at the end of the current order
  // (and of the insertion order). It becomes the current record.
  int Add();
  // ADD(q, position): inserted before `position` of the current order
  // (positions below 1 count as 1, beyond the end as the end).
  int Add(int64_t position);
  // ADD(q, key): makes the order for `key` current (as Sort) and inserts the
  // record in key sequence, after any records with equal keys.
  int AddByKey(const QueueKey& key);
  // GET(q, position): copies that record of the current order into the
  // buffer and makes it current. Position 0 clears the current record and
  // gives 30, as does a position outside 1..Records().
  int Get(int64_t position);
  // GET(q, key): makes the order for `key` current and finds the first record
  // whose key fields equal the buffer's. GetByKey() searches the current
  // order by its own key (30 when it has none).
  int GetByKey(const QueueKey& key);
  int GetByKey();
  // PUT(q): writes the buffer over the current record and moves it to its
  // place in a keyed current order. 30 without a current record.
  int Put();
  // DELETE(q): removes the current record (30 without one) from every order
  // and frees it. DeleteByKey first finds the record as GetByKey(key).
  int Delete();
  int DeleteByKey(const QueueKey& key);
  // FREE(q): removes every record and every order and starts a new
  // insertion order.
  void Free();
  // SORT(q, key): makes the order for `key` current, building it if needed.
  // An empty key selects the insertion order.
  int Sort(const QueueKey& key);

  int64_t Records() const { return static_cast<int64_t>(orders_[0].records.size()); }
  // POINTER(q): 1-based position of the current record in the current order,
  // 0 when there is none.
  int64_t Position() const { return current_ < 0 ? 0 : current_ + 1; }
  uint32_t Changes() const { return changes_; }
  // The key list of the current order (empty for the insertion order).
  const QueueKey& CurrentKey() const { return orders_[current_order_].key; }
  // Number of orders kept (for tests and diagnostics).
  int OrderCount() const { return static_cast<int>(orders_.size()); }

  // ---- reading for lists (never changes the buffer, the current record or
  // the change counter) ----
  // Copies record `position` (1-based, current order) into `out`
  // (RecordSize() bytes). False when the position is out of range or the
  // current order is out of date.
  bool ReadRecord(int64_t position, uint8_t* out) const;
  // Field `field` (1-based) of record `position` as text: integers and
  // standard dates/times in decimal, reals in general notation, decimals
  // exactly, texts as stored (CSTRING up to its NUL, PSTRING by its length).
  // Empty when the position or field is out of range.
  std::string FieldText(int64_t position, int field) const;
  // The same for a record in `record` (RecordSize() bytes).
  std::string FieldText(const uint8_t* record, int field) const;

  // Bytes held in record blocks (headers included), for measuring the
  // compressed mode.
  size_t StoredBytes() const { return stored_bytes_; }

 private:
  struct FieldSlot {
    FieldDescription description;
    uint32_t offset = 0;
    uint32_t size = 0;
  };
  struct KeyPart {
    const FieldSlot* field;
    bool descending;
  };
  struct Order {
    std::vector<uint8_t*> records;
    QueueKey key;
    std::vector<KeyPart> parts;
    bool out_of_date = false;
    uint64_t last_used = 0;
  };
  struct SortEntry;

  int Fail(int code);
  int ValidateKey(const QueueKey& key, std::vector<KeyPart>* parts) const;
  int SelectOrder(const QueueKey& key);
  int Rebuild(Order& order);
  void MarkOthersOutOfDate();
  int CompareRecords(const std::vector<KeyPart>& parts, const uint8_t* a, const uint8_t* b) const;
  // Record bytes of a stored block: the block itself in plain mode, else
  // decoded into `scratch` (at least `limit` bytes are made valid).
  const uint8_t* View(const uint8_t* block, uint8_t* scratch, uint32_t limit) const;
  uint8_t* StoreBuffer(size_t* stored_size);  // new block holding the buffer, or null
  void ReleaseBlock(uint8_t* block);
  size_t BlockSize(const uint8_t* block) const;
  int64_t UpperBound(const Order& order, const uint8_t* record) const;
  int64_t LowerBound(const Order& order, const uint8_t* record) const;
  int InsertNew(int64_t position_in_current);
  uint32_t KeyExtent(const std::vector<KeyPart>& parts) const;

  uint32_t record_size_;
  std::vector<FieldSlot> fields_;
  QueueMemory* memory_;
  bool compressed_;
  std::vector<uint8_t> buffer_;
  mutable std::vector<uint8_t> scratch_a_, scratch_b_;
  std::vector<Order> orders_;
  int current_order_ = 0;
  int64_t current_ = -1;  // index in the current order, -1 for none
  uint32_t changes_;
  uint64_t use_clock_ = 0;
  size_t stored_bytes_ = 0;
};

// The record encoding on its own. EncodeRecord writes the runs for `size`
// bytes of `record` into `out` and returns the encoded length, or 0 when the
// encoded form would exceed `capacity` bytes. DecodeRecord expands `encoded`
// into exactly `size` bytes of `out`; false when the runs are malformed or do
// not produce exactly `size` bytes (`out` is then unspecified). DecodePrefix
// writes only the first `limit` bytes (`out` may be that small) and stops
// once they are produced.
size_t EncodeRecord(const uint8_t* record, size_t size, uint8_t* out, size_t capacity);
bool DecodeRecord(const uint8_t* encoded, size_t encoded_size, uint8_t* out, size_t size);
bool DecodePrefix(const uint8_t* encoded, size_t encoded_size, uint8_t* out, size_t size, size_t limit);

// The operations as the compiled program calls them: a null queue posts
// ERRORCODE 7 and returns it; otherwise they forward to the queue.
namespace queue {
int Add(Queue* q);
int Add(Queue* q, int64_t position);
int AddByKey(Queue* q, const QueueKey& key);
int Get(Queue* q, int64_t position);
int GetByKey(Queue* q, const QueueKey& key);
int Put(Queue* q);
int Delete(Queue* q);
int Free(Queue* q);
int Sort(Queue* q, const QueueKey& key);
int64_t Records(Queue* q);   // 0 (and ERRORCODE 7) for a null queue
int64_t Position(Queue* q);  // 0 (and ERRORCODE 7) for a null queue
uint32_t Changes(Queue* q);  // 0 (and ERRORCODE 7) for a null queue
}  // namespace queue

}  // namespace sums
