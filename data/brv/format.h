// The native data file format: byte layout of the header, pages and entries.
//
// This header is the one place that says what every byte on disk means. The
// store (data/brv/store.h) uses it to read and write pages; nothing here does
// I/O. All integers are little-endian unless noted; record numbers and key
// components inside entries are most significant byte first, so that a plain
// byte comparison of entries sorts them numerically.
//
// FILE
//   offset            size                 content
//   0                 512                  file header
//   512 + 256*n       multiple of 256      page number n (stored size rounded up to 256)
// Every read and write of the file is a whole number of 64-byte units.
//
// FILE HEADER (512 bytes)
//   off  size  meaning
//   0    6     zero; written back as read
//   6    4     end of the allocated area (file offset), as last committed
//   10   4     end of the allocated area, as last written; equal to offset 6 after a commit
//   14   4     signature "vQeL" (0x76 0x51 0x65 0x4C)
//   18   6     zero; written back as read
//   24   4     change counter, signed; +1 at every header write
//   28   4     page number of the root of the entry tree; 0xFFFFFFFF when the tree is empty
//   32   2     format version of this layout (3; version 1 files have no
//              free-extent list, version 2 files list at most 1887 extents
//              there; both are read and written back as version 3)
//   34   2     number of free extents recorded at offset 128
//   36   4     CRC-32 of the 512 header bytes computed with this field zero
//   40   4     free space in 256-byte units not listed below (found again by a full walk)
//   44   1     flags: bit 0 the pages are encrypted
//   48   16    salt of the key derivation (encrypted files)
//   64   32    key check value: HMAC-SHA256 of a fixed text under the derived key
//   96   4     CRC-32 of the root page's stored bytes
//   100  4     page number of a prepared transaction's record: the new
//              header (512 bytes), then the control file name (2-byte length, text)
//   104  4     units of 256 bytes the prepared transaction holds (0: none prepared)
//   108  4     number of the prepared transaction
//   112  4     page number of the free-extent list (0xFFFFFFFF none)
//   116  4     number of extents it holds
//   120  4     CRC-32 of its bytes 0 .. 8 + 8*n
//   124  4     units of 256 bytes the list occupies (version 3; 0 in version 2,
//              where the list takes just what its extents need)
//   128  384   up to 48 free extents, each: page number (4), length in 256-byte units (4)
// The header lists the 48 free extents lowest in the file; the list holds
// the rest, all in page order (it may hold none, and still takes its units).
//
// FREE-EXTENT LIST (when more than 48 extents are free)
//   0    4     the list's own file offset
//   4    4     number of extents n
//   8    8*n   the extents after the first 48, as at header offset 128
// padded with zeros to the units recorded at header offset 124. A commit
// writes a new list to space free in the committed header (never over
// anything that header uses); the old list is free again in the new header.
//
// PREPARED TRANSACTIONS (version 3). A prepared header keeps the committed
// tree, free extents and list; the pages the transaction wrote lie in that
// free space or between the committed end (offset 6) and offset 10, which
// then lies beyond it. Dropping the transaction frees them all again.
//
// PAGE HEADER (13 bytes, at the start of every stored page)
//   off  size  meaning
//   0    4     the page's own file offset (512 + 256*n)
//   4    2     stored size in bytes, header included
//   6    2     size after expansion, header included (= stored size when stored plain)
//   8    2     content measure: sum over entries of (entry length + 5), +9 on index pages
//   10   2     number of entries
//   12   1     level: 0 leaf, >0 index
// An index page carries, right after the header, one 32-bit page number per
// entry: the child whose entries are >= that entry (the first child takes
// everything below the second entry). An index entry is the separating key
// part followed, as its data, by the CRC-32 (4 bytes) of the child's stored
// bytes, so that every page read is checked against its parent.
// The entry area (after the header and references) is stored run-length
// encoded when that makes the page, rounded to 256, smaller; see EncodeRuns.
//
// ENTRY PACKING (each entry against the one before it in the page)
//   1 byte   flag: 0x80 a new entry length follows; 0x40 a new key-part length
//            follows; bits 0-5 number of leading bytes shared with the previous entry
//   2 bytes  entry length, if flag & 0x80
//   2 bytes  key-part length, if flag & 0x40
//   ...      the entry's bytes after the shared prefix
// The first entry of a page has flag 0xC0. Entries order by their key part.
//
// ENTRY KINDS (every table entry starts with the table number, 4 bytes, big-endian, first byte 0)
//   kind  key part                                       data
//   F3    table, F3, record number (4, BE)                record image
//   FC    table, FC, record (4, BE), memo (1), piece (2, BE)  piece bytes; a BLOB's piece 0 starts
//                                                          with its total length (4, LE)
//   F6    table, F6, sub (1): FF the table, else a key    record count (4, LE) at entry offset 6,
//                                                          last record number (4, LE) at offset 10
//   FB    table, FB                                       1, then the table description (TableDesc)
//   00-F2 table, key number, key value [, record (4, BE) when the key allows duplicates]
//                                                          record (4, BE) when it does not
//   FE    FE, table name                                  table number (4, BE)
//   FF    FF, transaction number (4, BE)                  name of the transaction control file
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace sums::data::brv {

inline constexpr std::uint32_t kHeaderSize = 512;
inline constexpr std::uint32_t kGrid = 256;
inline constexpr std::uint32_t kUnit = 64;
inline constexpr std::uint32_t kPageHeaderSize = 13;
inline constexpr std::uint32_t kMaxEntryLength = 15093;
inline constexpr std::uint32_t kMaxStoredPage = 15104;  // 0x3B00, after rounding to 256
inline constexpr std::uint32_t kSplitMeasure = 15095;   // 0x3AF7
inline constexpr std::uint32_t kSplitMeasureMany = 4097;
inline constexpr std::uint32_t kSplitEntriesMany = 21;
inline constexpr std::uint32_t kNoPage = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMaxPageNumber = (0x80000000u - kHeaderSize) / kGrid;  // below the lock area
inline constexpr int kMaxHeaderExtents = 48;
// Format version written, and the largest number of extents a version 2
// file's list may hold.
inline constexpr std::uint16_t kFormatVersion = 3;
inline constexpr std::uint32_t kMaxVersion2ListExtents = (kMaxStoredPage - 8) / 8;
inline constexpr char kSignature[4] = {'v', 'Q', 'e', 'L'};

// Entry kind bytes.
inline constexpr std::uint8_t kKindRecord = 0xF3;
inline constexpr std::uint8_t kKindInfo = 0xF6;
inline constexpr std::uint8_t kKindDescription = 0xFB;
inline constexpr std::uint8_t kKindMemo = 0xFC;
inline constexpr std::uint8_t kKindName = 0xFE;
inline constexpr std::uint8_t kKindMarker = 0xFF;
inline constexpr std::uint8_t kMaxKeyNumber = 0xF2;

// Numbers of the consistency checks. Each identifies one check in the
// corruption message "Possible data corruption in file (N)".
enum Check : int {
  kCheckEntryTooLong = 824,
  kCheckUnitLength = 2272,    // a read or write not a whole number of 64-byte units
  kCheckRunOverrun = 2273,    // a run-length count overruns the expanded size
  kCheckEntryLayout = 2274,   // entries do not add up to the page's expanded size
  kCheckPageTooLarge = 2275,  // a page over 15104 bytes
  kCheckSplitTooFew = 2276,   // a split of a page with fewer than two entries
  kCheckPagePosition = 2277,  // a page's own offset does not match where it was read
  kCheckPageHeader = 2278,    // sizes, level or references of a page make no sense
  kCheckTreeOrder = 2279,     // entries out of order, or a tree of uneven depth
  kCheckHeaderSum = 2280,     // the header's checksum does not match
  kCheckPageOutside = 2281,   // a page reference beyond the allocated end
  kCheckDescription = 2282,   // a table description or information entry is damaged
  kCheckRecord = 2283,        // a record entry of the wrong length
  kCheckPageSum = 2284,       // a page's bytes do not match the checksum its parent records
  kCheckRecordLock = 2328,    // a record lock asked for with the wrong region kind
  kCheckRecordUnlock = 2352,
};

// Result of a format or store operation: `error` is 0 on success, a runtime
// error number, or kErrorCorrupt with the number of the failed check.
inline constexpr int kErrorCorrupt = -1;
struct [[nodiscard]] Status {
  int error = 0;
  int check = 0;
  bool ok() const { return error == 0; }
  bool corrupt() const { return error == kErrorCorrupt; }
  static Status Ok() { return {}; }
  static Status Error(int e) { return {e, 0}; }
  static Status Corrupt(int c) { return {kErrorCorrupt, c}; }
};

// --- little helpers for byte layouts ---
inline std::uint32_t Get32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24);
}
inline std::uint16_t Get16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline void Put32(void* p, std::uint32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = v & 0xFF, b[1] = (v >> 8) & 0xFF, b[2] = (v >> 16) & 0xFF, b[3] = v >> 24;
}
inline void Put16(void* p, std::uint16_t v) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = v & 0xFF, b[1] = v >> 8;
}
inline std::uint32_t GetBE32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return (std::uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}
inline void AppendBE32(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v >> 24));
  s.push_back(static_cast<char>((v >> 16) & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}
inline std::uint64_t PageOffset(std::uint32_t page) {
  return kHeaderSize + std::uint64_t(kGrid) * page;
}
inline std::uint32_t RoundToGrid(std::uint32_t n) {
  return (n + kGrid - 1) / kGrid * kGrid;
}

// CRC-32 (IEEE) of a byte range.
std::uint32_t Crc32(const void* data, std::size_t size);

// --- the file header ---
struct FreeExtent {
  std::uint32_t page = 0;   // first page number
  std::uint32_t units = 0;  // length in 256-byte units
};

struct Header {
  unsigned char raw[kHeaderSize] = {};  // bytes as read; unknown bytes are written back unchanged
  std::uint32_t committed_end = kHeaderSize;
  std::uint32_t written_end = kHeaderSize;
  std::int32_t counter = 0;
  std::uint32_t root = kNoPage;
  std::uint32_t root_sum = 0;
  std::uint32_t prepared_page = 0, prepared_units = 0, txn = 0;
  std::uint32_t lost_units = 0;
  bool encrypted = false;
  unsigned char salt[16] = {};
  unsigned char key_check[32] = {};
  std::uint16_t version = kFormatVersion;  // as read (written: always kFormatVersion)
  // Free extents: the first kMaxHeaderExtents live in the header, the rest in
  // the free-extent list (ParseHeader reads only the header's; the store adds
  // the list's through ParseOverflow).
  std::vector<FreeExtent> free;
  std::uint32_t overflow_page = kNoPage, overflow_count = 0, overflow_sum = 0;
  std::uint32_t overflow_units = 0;  // units the list occupies
};

// Parses 512 header bytes. Fails (kCheckHeaderSum or kCheckPageHeader) when
// the signature is missing or the bytes are inconsistent.
Status ParseHeader(const unsigned char* bytes, Header* header, bool* bad_signature);
// Fills header.raw from the fields (computing the checksum) for writing.
// Only the first kMaxHeaderExtents free extents go into the header; the
// caller writes the others to the overflow page first (EncodeOverflow).
void SerializeHeader(Header* header);
// The image of a free-extent list at page `number` holding `extents`,
// padded with zeros to `units` (at least OverflowUnits(extents.size()));
// *sum is the CRC-32 the header records for it.
std::string EncodeOverflow(const std::vector<FreeExtent>& extents, std::uint32_t number, std::uint32_t units,
                           std::uint32_t* sum);
// Checks a free-extent list image against the header's fields and appends
// its extents to header->free. Corrupt when it does not match.
Status ParseOverflow(std::string_view image, Header* header);
// Units of 256 bytes a free-extent list with `count` extents needs.
inline std::uint32_t OverflowUnits(std::uint64_t count) {
  return static_cast<std::uint32_t>((8 + 8 * count + kGrid - 1) / kGrid);
}
// A fresh header: signature set, empty tree, nothing allocated.
Header NewHeader();

// --- run-length compression of a page's entry area ---
// Encodes `in`; returns false (and leaves `out` empty) when it holds no run
// of four equal bytes, in which case the page is stored plain.
bool EncodeRuns(std::string_view in, std::string* out);
// Decodes into exactly `expanded` bytes. Corrupt(kCheckRunOverrun) when a
// count overruns, Corrupt(kCheckEntryLayout) when the input runs out.
Status DecodeRuns(std::string_view in, std::uint32_t expanded, std::string* out);

// --- pages ---

// The bytes of an entry: a byte string that keeps up to kInline bytes in
// place instead of on the heap, so that the (mostly short) entries of a page
// lie side by side and a search of a page touches little memory.
class EntryBytes {
 public:
  static constexpr std::size_t kInline = 36;
  EntryBytes() noexcept {}
  EntryBytes(std::string_view s) { assign(s); }
  EntryBytes(const std::string& s) { assign(std::string_view(s)); }
  EntryBytes(const char* s) { assign(std::string_view(s)); }
  EntryBytes(const EntryBytes& o) { assign(std::string_view(o)); }
  EntryBytes(EntryBytes&& o) noexcept { Steal(o); }
  EntryBytes& operator=(const EntryBytes& o) {
    if (this != &o) assign(std::string_view(o));
    return *this;
  }
  EntryBytes& operator=(EntryBytes&& o) noexcept {
    if (this != &o) {
      Free();
      Steal(o);
    }
    return *this;
  }
  EntryBytes& operator=(std::string_view s) { return assign(s); }
  EntryBytes& operator=(const std::string& s) { return assign(std::string_view(s)); }
  ~EntryBytes() { Free(); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return cap_ ? Heap() : inline_; }
  char* data() { return cap_ ? Heap() : inline_; }
  char operator[](std::size_t i) const { return data()[i]; }
  char& operator[](std::size_t i) { return data()[i]; }
  operator std::string_view() const { return std::string_view(data(), size_); }
  std::string str() const { return std::string(data(), size_); }

  EntryBytes& assign(std::string_view s) {
    if (s.data() >= data() && s.data() < data() + size_) {  // from itself
      std::string copy(s);
      return assign(std::string_view(copy));
    }
    size_ = 0;
    return append(s);
  }
  EntryBytes& assign(const char* p, std::size_t n) { return assign(std::string_view(p, n)); }
  EntryBytes& append(std::string_view s) {
    if (s.empty()) return *this;
    if (s.data() >= data() && s.data() < data() + size_) {  // from itself
      std::string copy(s);
      return append(std::string_view(copy));
    }
    reserve(size_ + s.size());
    std::memcpy(data() + size_, s.data(), s.size());
    size_ += static_cast<std::uint32_t>(s.size());
    return *this;
  }
  EntryBytes& append(const char* p, std::size_t n) { return append(std::string_view(p, n)); }
  EntryBytes& append(std::string_view s, std::size_t pos, std::size_t n) { return append(s.substr(pos, n)); }
  EntryBytes& assign(std::string_view s, std::size_t pos, std::size_t n) { return assign(s.substr(pos, n)); }
  EntryBytes& append(std::size_t n, char c) {
    reserve(size_ + n);
    std::memset(data() + size_, c, n);
    size_ += static_cast<std::uint32_t>(n);
    return *this;
  }
  EntryBytes& operator+=(std::string_view s) { return append(s); }
  EntryBytes& operator+=(const std::string& s) { return append(std::string_view(s)); }
  EntryBytes& operator+=(char c) { return append(1, c); }
  void push_back(char c) { append(1, c); }
  void resize(std::size_t n, char c = '\0') {
    if (n > size_) {
      append(n - size_, c);
    } else {
      size_ = static_cast<std::uint32_t>(n);
    }
  }
  void reserve(std::size_t n) {
    std::size_t cap = cap_ ? cap_ : kInline;
    if (n <= cap) return;
    std::size_t grown = std::max<std::size_t>(n, cap * 2);
    char* p = new char[grown];
    std::memcpy(p, data(), size_);
    Free();
    std::memcpy(inline_, &p, sizeof p);
    cap_ = static_cast<std::uint32_t>(grown);
  }

  friend bool operator==(const EntryBytes& a, const EntryBytes& b) {
    return std::string_view(a) == std::string_view(b);
  }
  friend bool operator!=(const EntryBytes& a, const EntryBytes& b) { return !(a == b); }
  friend bool operator==(const EntryBytes& a, std::string_view b) { return std::string_view(a) == b; }
  friend std::ostream& operator<<(std::ostream& os, const EntryBytes& b) {
    return os << std::string_view(b);
  }

 private:
  char* Heap() const {
    char* p;
    std::memcpy(&p, inline_, sizeof p);
    return p;
  }
  void Free() {
    if (cap_) delete[] Heap();
    cap_ = 0;
  }
  void Steal(EntryBytes& o) {
    // The whole in-place area (or the heap pointer in it) moves at once.
    std::memcpy(inline_, o.inline_, kInline);
    size_ = o.size_;
    cap_ = o.cap_;
    o.cap_ = 0;
    o.size_ = 0;
  }
  // The bytes in place, or (cap_ != 0) the address of the heap copy in the
  // first bytes. No pointer member, so that an entry takes 48 bytes.
  char inline_[kInline];
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;  // 0: the bytes are in place
};
static_assert(sizeof(EntryBytes) == 44);

inline void AppendBE32(EntryBytes& s, std::uint32_t v) {
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
               static_cast<char>(v & 0xFF)};
  s.append(b, 4);
}

struct Entry {
  EntryBytes bytes;           // the whole entry (mostly in place)
  std::uint16_t key_len = 0;  // leading bytes that order it
  std::string_view key() const { return std::string_view(bytes).substr(0, key_len); }
  std::string_view data() const { return std::string_view(bytes).substr(key_len); }
};
static_assert(sizeof(Entry) == 48, "entries are moved about in pages: keep them small");

struct Page {
  std::uint8_t level = 0;
  std::vector<Entry> entries;
  std::vector<std::uint32_t> refs;  // index pages: one child per entry
  // Search aid the store keeps for pages it only reads: eight bytes of each
  // key after the part all keys of the page share, so that a binary search
  // touches one small array instead of every entry. Valid while
  // `search_stamp` equals the store's generation; never part of the image.
  mutable std::vector<std::uint64_t> search_heads;
  mutable std::uint32_t search_skip = 0;  // at most 24: the shared part is kept below
  mutable char search_shared[24] = {};
  mutable std::uint64_t search_stamp = ~std::uint64_t(0);
  // The store's record of ContentMeasure while it changes the page (-1 not
  // known); never part of the image.
  mutable std::int64_t measure_cache = -1;
};

// Content measure of the split rule.
std::uint32_t ContentMeasure(const Page& page);
// Expanded size (header, references and packed entries).
std::uint32_t ExpandedSize(const Page& page);
// True when the page must be split before it is written: the measure rule,
// or (a safety margin of ours) when its plain image would pass 15104 bytes.
bool NeedsSplit(const Page& page);
// The same for a page whose content measure is known.
bool NeedsSplit(const Page& page, std::uint32_t measure);

// Packs the entries (the entry area, uncompressed).
std::string PackEntries(const std::vector<Entry>& entries);
// Builds the stored image of `page` for page number `number`, padded with
// zeros to a multiple of 256. Corrupt when the page is too large or an entry
// is too long.
Status EncodePage(const Page& page, std::uint32_t number, std::string* image);
// Reads the stored size from the first bytes of a page image (0 if absurd).
std::uint32_t StoredSizeOf(const unsigned char* page_header);
// Decodes a stored page image (at least its stored size, rounded to 256)
// read from page `number`.
Status DecodePage(std::string_view image, std::uint32_t number, Page* page);

// Compares key parts: byte order, shorter first on a common prefix.
inline int CompareKeys(std::string_view a, std::string_view b) {
  return a.compare(b);
}

// The corruption message for check `check`: "Possible data corruption in
// file (N)", or the text registered under message number 4101 (cut to 219
// characters) in its place.
std::string CorruptionMessage(int check);
// Lookup for an application's own text under 4101; returns nullptr when none.
using MessageLookup = const char* (*)(int number);
void SetCorruptionTextLookup(MessageLookup lookup);

// Halts the program with the corruption message. The handler can be replaced
// (tests, tools that must never halt); it must not return.
using CorruptionHandler = void (*)(int check, const std::string& message);
void SetCorruptionHandler(CorruptionHandler handler);
[[noreturn]] void HaltCorrupt(int check);

}  // namespace sums::data::brv
