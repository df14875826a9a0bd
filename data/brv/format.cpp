/*
 * Implements the byte layouts declared in the format header: the CRC-32 behind every checksum,
 * reading and writing of the 512-byte file header and its free-extent list, run-length coding of a
 * page's entry area, prefix packing of entries, and whole-page encode and decode. Parsing
 * validates each field against the committed end before trusting it and fails with Corrupt and a
 * check number. ParseHeader and DecodePage write their output only on success. EncodePage packs
 * entries, then compresses only when that shrinks the page rounded to 256 bytes, and DecodePage
 * reverses both steps. Corruption reporting goes through a replaceable lookup and handler held in
 * file-level globals.
 */
#include "data/brv/format.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sums::data::brv {

namespace {

// Tables for CRC-32 eight bytes at a time: g_crc_table[k][b] is the CRC
// contribution of byte b followed by k zero bytes.
std::uint32_t g_crc_table[8][256];
// Row 0 is the bitwise reflected CRC of each byte value; each further row advances the row before
// it by one zero byte, which the eight-byte loop in Crc32 needs.
bool MakeCrcTable() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    g_crc_table[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k)
      g_crc_table[k][i] = g_crc_table[0][g_crc_table[k - 1][i] & 0xFF] ^ (g_crc_table[k - 1][i] >> 8);
  return true;
}
// Initialising this flag runs MakeCrcTable during static initialisation, so the tables are filled
// before main; Crc32 only names it.
const bool g_crc_ready = MakeCrcTable();

MessageLookup g_lookup = nullptr;

// Prints the message and flushes stderr, because _Exit runs no exit handlers and may leave open
// streams unflushed, then ends the process with status 3.
[[noreturn]] void DefaultHalt(int, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(3);
}
CorruptionHandler g_handler = DefaultHalt;

// Seven bits per byte, low bits first, 0x80 set on every byte but the last; e.g. 300 becomes 0xAC
// 0x02.
void PutVarint(std::string& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(0x80 | (v & 0x7F)));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads a variable-length number; false when the input ends or it is absurd.
bool GetVarint(std::string_view in, std::size_t* pos, std::uint32_t* v) {
  *v = 0;
  // At most four bytes are read, so only values below 2^28 decode; a fifth continuation byte makes
  // it return false.
  for (int shift = 0; shift < 28; shift += 7) {
    if (*pos >= in.size()) return false;
    auto b = static_cast<unsigned char>(in[(*pos)++]);
    *v |= std::uint32_t(b & 0x7F) << shift;
    if (b < 0x80) return true;
  }
  return false;
}

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t size) {
  (void)g_crc_ready;
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t c = 0xFFFFFFFFu;
  const auto& t = g_crc_table;
  // Slicing by eight: the first four bytes are folded into the running CRC, and each byte is
  // looked up in the row for the number of bytes that follow it in the group, so byte 0 uses row 7
  // and byte 7 row 0.
  for (; size >= 8; size -= 8, p += 8) {
    std::uint32_t lo = c ^ (p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24));
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
        t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  // Bytes left after the last full group of eight go through row 0 one at a time.
  for (; size > 0; --size, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// ---------------------------------------------------------------- header

Header NewHeader() {
  Header h;
  std::memcpy(h.raw + 14, kSignature, 4);
  SerializeHeader(&h);
  return h;
}

Status ParseHeader(const unsigned char* b, Header* h, bool* bad_signature) {
  *bad_signature = std::memcmp(b + 14, kSignature, 4) != 0;
  // The signature is tested before the checksum so the caller can tell a file of another kind
  // (bad_signature true) from a damaged one; both report kCheckHeaderSum.
  if (*bad_signature) return Status::Corrupt(kCheckHeaderSum);
  unsigned char copy[kHeaderSize];
  // The CRC field is zeroed in a copy, as SerializeHeader zeroed it when computing the sum,
  // leaving the caller's bytes as they are.
  std::memcpy(copy, b, kHeaderSize);
  std::memset(copy + 36, 0, 4);
  if (Crc32(copy, kHeaderSize) != Get32(b + 36)) return Status::Corrupt(kCheckHeaderSum);
  Header out;
  // raw keeps every byte as read, so bytes this code does not interpret are written back unchanged
  // by SerializeHeader.
  std::memcpy(out.raw, b, kHeaderSize);
  out.committed_end = Get32(b + 6);
  out.written_end = Get32(b + 10);
  out.counter = static_cast<std::int32_t>(Get32(b + 24));
  out.root = Get32(b + 28);
  out.root_sum = Get32(b + 96);
  out.prepared_page = Get32(b + 100);
  out.prepared_units = Get32(b + 104);
  out.txn = Get32(b + 108);
  unsigned extents = Get16(b + 34);
  out.lost_units = Get32(b + 40);
  out.encrypted = (b[44] & 1) != 0;
  std::memcpy(out.salt, b + 48, 16);
  std::memcpy(out.key_check, b + 64, 32);
  out.overflow_page = Get32(b + 112);
  out.overflow_count = Get32(b + 116);
  out.overflow_sum = Get32(b + 120);
  std::uint16_t version = Get16(b + 32);
  out.version = version;
  out.overflow_units = Get32(b + 124);
  // Version 1 files have no free-extent list, so whatever lies at those offsets is ignored.
  if (version == 1) out.overflow_page = kNoPage, out.overflow_count = 0;
  // Before version 3 the list's size was not stored; it is taken as just what its extents need,
  // e.g. 100 extents need 8 + 800 = 808 bytes, 4 units.
  if (version < 3) out.overflow_units = out.overflow_page == kNoPage ? 0 : OverflowUnits(out.overflow_count);
  // committed_end must sit on the 256-byte grid after the header and below 0x80000000, the bound
  // kMaxPageNumber is built on; end_page is then the number of pages allocated.
  if (version < 1 || version > kFormatVersion || extents > kMaxHeaderExtents ||
      out.committed_end < kHeaderSize || out.committed_end >= 0x80000000u ||
      (out.committed_end - kHeaderSize) % kGrid != 0)
    return Status::Corrupt(kCheckPageHeader);
  std::uint32_t end_page = (out.committed_end - kHeaderSize) / kGrid;
  // A prepared header of version 3 may have written beyond its end (offset
  // 10 above offset 6): its transaction's record may lie there.
  std::uint32_t written_page = end_page;
  // written_end counts only for a version 3 header with a prepared transaction and only when it
  // passes the same grid and bound tests; otherwise written_page stays end_page.
  if (version >= 3 && out.prepared_units != 0 && out.written_end > out.committed_end &&
      out.written_end < 0x80000000u && (out.written_end - kHeaderSize) % kGrid == 0)
    written_page = (out.written_end - kHeaderSize) / kGrid;
  if (out.prepared_units &&
      (out.prepared_units < 4 || out.prepared_page >= written_page || out.prepared_units > written_page))
    return Status::Corrupt(kCheckPageOutside);
  // The root and every extent must lie below end_page; lengths are compared as units > end_page -
  // page so that page + units cannot wrap.
  if (out.root != kNoPage && out.root >= end_page) return Status::Corrupt(kCheckPageOutside);
  // Without a list, count and units are forced to zero whatever the header held.
  if (out.overflow_page == kNoPage) out.overflow_count = out.overflow_units = 0;
  if (out.overflow_page != kNoPage &&
      (out.overflow_count == 0 || (version < 3 && out.overflow_count > kMaxVersion2ListExtents) ||
       out.overflow_page >= end_page || out.overflow_units > end_page - out.overflow_page ||
       OverflowUnits(out.overflow_count) > out.overflow_units))
    return Status::Corrupt(kCheckPageOutside);
  for (unsigned i = 0; i < extents; ++i) {
    FreeExtent e{Get32(b + 128 + 8 * i), Get32(b + 132 + 8 * i)};
    // The subtraction form keeps a huge units value from wrapping past the check.
    if (e.units == 0 || e.page >= end_page || e.units > end_page - e.page)
      return Status::Corrupt(kCheckPageOutside);
    out.free.push_back(e);
  }
  *h = out;
  return Status::Ok();
}

// Always writes kFormatVersion, so headers read as version 1 or 2 go back as version 3; bytes not
// set here come from raw.
void SerializeHeader(Header* h) {
  unsigned char* b = h->raw;
  Put32(b + 6, h->committed_end);
  Put32(b + 10, h->written_end);
  std::memcpy(b + 14, kSignature, 4);
  Put32(b + 24, static_cast<std::uint32_t>(h->counter));
  Put32(b + 28, h->root);
  Put16(b + 32, kFormatVersion);
  Put16(b + 34, static_cast<std::uint16_t>(std::min<std::size_t>(h->free.size(), kMaxHeaderExtents)));
  Put32(b + 40, h->lost_units);
  b[44] = h->encrypted ? 1 : 0;
  std::memcpy(b + 48, h->salt, 16);
  std::memcpy(b + 64, h->key_check, 32);
  Put32(b + 96, h->root_sum);
  Put32(b + 100, h->prepared_page);
  Put32(b + 104, h->prepared_units);
  Put32(b + 108, h->txn);
  // List fields are written only when there are more than kMaxHeaderExtents extents and a list
  // page is set; otherwise they are cleared to none.
  bool overflow = h->overflow_page != kNoPage && h->free.size() > kMaxHeaderExtents;
  Put32(b + 112, overflow ? h->overflow_page : kNoPage);
  Put32(b + 116, overflow ? h->overflow_count : 0);
  Put32(b + 120, overflow ? h->overflow_sum : 0);
  Put32(b + 124, overflow ? h->overflow_units : 0);
  // Unused extent slots are zeroed so the checksum covers a fixed image.
  std::memset(b + 128, 0, kHeaderSize - 128);
  for (std::size_t i = 0; i < h->free.size() && i < kMaxHeaderExtents; ++i) {
    Put32(b + 128 + 8 * i, h->free[i].page);
    Put32(b + 132 + 8 * i, h->free[i].units);
  }
  // The CRC covers all 512 bytes with its own field zero, the same image ParseHeader checks.
  std::memset(b + 36, 0, 4);
  Put32(b + 36, Crc32(b, kHeaderSize));
}

std::string EncodeOverflow(const std::vector<FreeExtent>& extents, std::uint32_t number, std::uint32_t units,
                           std::uint32_t* sum) {
  auto count = static_cast<std::uint32_t>(extents.size());
  // The image is at least what the extents need, zero-padded to `units`; *sum covers only the 8 +
  // 8*count used bytes, not the padding.
  std::string image(std::size_t(std::max(units, OverflowUnits(count))) * kGrid, '\0');
  auto* b = reinterpret_cast<unsigned char*>(image.data());
  Put32(b, static_cast<std::uint32_t>(PageOffset(number)));
  Put32(b + 4, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    Put32(b + 8 + 8 * i, extents[i].page);
    Put32(b + 12 + 8 * i, extents[i].units);
  }
  *sum = Crc32(b, 8 + 8 * std::size_t(count));
  return image;
}

Status ParseOverflow(std::string_view image, Header* h) {
  // Only the used prefix is checked, so an image padded to its units passes.
  std::size_t used = 8 + 8 * std::size_t(h->overflow_count);
  if (image.size() < used) return Status::Corrupt(kCheckPageOutside);
  const auto* b = reinterpret_cast<const unsigned char*>(image.data());
  if (Get32(b) != PageOffset(h->overflow_page)) return Status::Corrupt(kCheckPagePosition);
  if (Get32(b + 4) != h->overflow_count || Crc32(b, used) != h->overflow_sum)
    return Status::Corrupt(kCheckPageSum);
  // Extents are bounded by the committed end the same way ParseHeader bounds the header's own.
  std::uint32_t end_page = (h->committed_end - kHeaderSize) / kGrid;
  for (std::uint32_t i = 0; i < h->overflow_count; ++i) {
    FreeExtent e{Get32(b + 8 + 8 * i), Get32(b + 12 + 8 * i)};
    if (e.units == 0 || e.page >= end_page || e.units > end_page - e.page)
      return Status::Corrupt(kCheckPageOutside);
    // Appended after the header's extents already in h->free; extents read before a failing one
    // stay appended.
    h->free.push_back(e);
  }
  return Status::Ok();
}

// ---------------------------------------------------------------- runs

bool EncodeRuns(std::string_view in, std::string* out) {
  out->clear();
  std::size_t n = in.size(), from = 0, i = 0;
  bool any = false;
  out->reserve(n + 16);
  while (i < n) {
    // Skip six positions at a time where no four equal bytes start: with
    // the eight neighbour comparisons of nine bytes, a run of four starting
    // at k (0..5) shows as comparisons k, k+1 and k+2 all equal.
    while (i + 9 <= n) {
      std::uint64_t x, y;
      std::memcpy(&x, in.data() + i, 8);
      std::memcpy(&y, in.data() + i + 1, 8);
      constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
      std::uint64_t v = x ^ y;
      std::uint64_t equal = ~(((v & kLow7) + kLow7) | v | kLow7);  // 0x80 where a byte of v is 0
      // E.g. equal bytes at i+2..i+5 make comparisons 2, 3 and 4 equal, so bit 0x80 of byte 2
      // survives the three shifted ANDs.
      if ((equal & (equal >> 8) & (equal >> 16)) != 0) break;
      i += 6;
    }
    if (i >= n) break;
    std::size_t j = i + 1;
    while (j < n && in[j] == in[i]) ++j;
    // A run of four or more becomes: count of literal bytes since `from` including the run's first
    // byte, those bytes, then how often to repeat that last byte; e.g. "abXXXXXc" encodes as 3
    // "abX" 4 1 "c".
    if (j - i >= 4) {
      any = true;
      PutVarint(*out, static_cast<std::uint32_t>(i + 1 - from));
      out->append(in.substr(from, i + 1 - from));
      PutVarint(*out, static_cast<std::uint32_t>(j - i - 1));
      from = j;
    }
    i = j;
  }
  // Without any run the caller stores the area plain, told by false and an empty out.
  if (!any) {
    out->clear();
    return false;
  }
  // The closing literal count is written even when it is 0, because DecodeRuns only stops right
  // after reading a literal count.
  PutVarint(*out, static_cast<std::uint32_t>(n - from));
  out->append(in.substr(from));
  return true;
}

Status DecodeRuns(std::string_view in, std::uint32_t expanded, std::string* out) {
  out->clear();
  out->reserve(expanded);
  std::size_t pos = 0;
  for (;;) {
    std::uint32_t lit;
    if (!GetVarint(in, &pos, &lit)) return Status::Corrupt(kCheckEntryLayout);
    // Counts are checked against the bytes still to fill, so a damaged count stops with
    // kCheckRunOverrun instead of growing past `expanded`.
    if (lit > expanded - out->size()) return Status::Corrupt(kCheckRunOverrun);
    if (lit > in.size() - pos) return Status::Corrupt(kCheckEntryLayout);
    out->append(in.substr(pos, lit));
    pos += lit;
    // Success needs exactly `expanded` bytes right after a literal; e.g. 3 "abX" 4 1 "c" with
    // expanded 8 reaches 3, then 7, then 8 bytes.
    if (out->size() == expanded) return Status::Ok();
    std::uint32_t rep;
    if (!GetVarint(in, &pos, &rep)) return Status::Corrupt(kCheckEntryLayout);
    // A repeat copies the last output byte, so it cannot come before any byte.
    if (out->empty()) return Status::Corrupt(kCheckEntryLayout);
    if (rep > expanded - out->size()) return Status::Corrupt(kCheckRunOverrun);
    out->append(rep, out->back());
  }
}

// ---------------------------------------------------------------- pages

std::uint32_t ContentMeasure(const Page& page) {
  std::uint32_t m = 0;
  // Each entry counts its length plus 5 on leaves or 9 on index pages; e.g. two 10-byte leaf
  // entries measure 30.
  std::uint32_t extra = page.level > 0 ? 9 : 5;
  for (const auto& e : page.entries) m += static_cast<std::uint32_t>(e.bytes.size()) + extra;
  return m;
}

// The ctz step in PackEntries finds the first differing byte only when the lowest address holds
// the least significant byte.
static_assert(std::endian::native == std::endian::little, "the prefix scan reads words little-endian");

std::string PackEntries(const std::vector<Entry>& entries) {
  // At most one flag byte and two lengths more than the entry itself.
  std::size_t room = 0;
  for (const auto& e : entries) room += e.bytes.size() + 5;
  std::string out(room, '\0');
  char* o = out.data();
  const Entry* prev = nullptr;
  for (const auto& e : entries) {
    const char* b = e.bytes.data();
    std::size_t n = e.bytes.size(), shared = 0;
    unsigned flag;
    // The first entry shares nothing and always carries both lengths.
    if (!prev) {
      flag = 0xC0;
    } else {
      const char* p = prev->bytes.data();
      // The shared count is capped at 63 because it lives in the flag's low six bits.
      std::size_t limit = std::min<std::size_t>({63, n, prev->bytes.size()});
      // Shared prefix, eight bytes at a time.
      for (;;) {
        if (shared + 8 <= limit) {
          std::uint64_t x, y;
          std::memcpy(&x, b + shared, 8);
          std::memcpy(&y, p + shared, 8);
          if (x == y) {
            shared += 8;
            continue;
          }
          // The lowest set bit of x ^ y lies in the first differing byte, so ctz / 8 is that
          // byte's index.
          shared += static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
          break;
        }
        while (shared < limit && b[shared] == p[shared]) ++shared;
        break;
      }
      flag = static_cast<unsigned>(shared);
      // Each length is written only when it differs from the previous entry's; e.g. after "ab12"
      // (key 2), "ab13" (key 2) packs as flag 0x03 and the single byte "3".
      if (n != prev->bytes.size()) flag |= 0x80;
      if (e.key_len != prev->key_len) flag |= 0x40;
    }
    *o++ = static_cast<char>(flag);
    if (flag & 0x80) {
      Put16(o, static_cast<std::uint16_t>(n));
      o += 2;
    }
    if (flag & 0x40) {
      Put16(o, e.key_len);
      o += 2;
    }
    std::memcpy(o, b + shared, n - shared);
    o += n - shared;
    prev = &e;
  }
  // out was sized for the worst case; it is cut to what was written.
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::uint32_t ExpandedSize(const Page& page) {
  std::uint32_t size =
      kPageHeaderSize + (page.level > 0 ? 4 * static_cast<std::uint32_t>(page.refs.size()) : 0);
  // Packs the entries to learn their size, so it costs a full PackEntries call.
  return size + static_cast<std::uint32_t>(PackEntries(page.entries).size());
}

bool NeedsSplit(const Page& page) {
  return NeedsSplit(page, ContentMeasure(page));
}

// Splits at measure 15095, or at 4097 once the page holds 21 entries; the last rule catches
// measures such as 15094, below the bound yet 15094 + 13 = 15107 past kMaxStoredPage. A
// single-entry page never splits by it.
bool NeedsSplit(const Page& page, std::uint32_t m) {
  if (m >= kSplitMeasure) return true;
  if (m >= kSplitMeasureMany && page.entries.size() >= kSplitEntriesMany) return true;
  // The measure rule alone can leave a page whose plain image, rounded to the
  // grid, passes the page limit (13 header bytes on top of a measure just
  // below the bound). Splitting earlier is always safe.
  return m + kPageHeaderSize > kMaxStoredPage && page.entries.size() >= 2;
}

Status EncodePage(const Page& page, std::uint32_t number, std::string* image) {
  // An index page needs exactly one child reference per entry.
  if (page.level > 0 && page.refs.size() != page.entries.size()) return Status::Corrupt(kCheckPageHeader);
  for (const auto& e : page.entries)
    if (e.bytes.size() > kMaxEntryLength || e.key_len > e.bytes.size())
      return Status::Corrupt(kCheckEntryTooLong);
  std::string area = PackEntries(page.entries);
  std::uint32_t head =
      kPageHeaderSize + (page.level > 0 ? 4 * static_cast<std::uint32_t>(page.refs.size()) : 0);
  std::uint32_t expanded = head + static_cast<std::uint32_t>(area.size());
  std::string runs;
  // Run-length coding is kept only when it shrinks the page rounded to 256, so a compressed page
  // has stored < expanded; DecodePage reads stored == expanded as plain.
  bool compressed = EncodeRuns(area, &runs) &&
                    RoundToGrid(head + static_cast<std::uint32_t>(runs.size())) < RoundToGrid(expanded);
  std::uint32_t stored = compressed ? head + static_cast<std::uint32_t>(runs.size()) : expanded;
  // expanded must fit the 16-bit field at offset 6; the measure at offset 8 is clamped to 0xFFFF
  // instead.
  if (RoundToGrid(stored) > kMaxStoredPage || expanded > 0xFFFF) return Status::Corrupt(kCheckPageTooLarge);
  std::uint32_t measure = ContentMeasure(page);
  image->assign(RoundToGrid(stored), '\0');
  auto* b = reinterpret_cast<unsigned char*>(image->data());
  Put32(b, static_cast<std::uint32_t>(PageOffset(number)));
  Put16(b + 4, static_cast<std::uint16_t>(stored));
  Put16(b + 6, static_cast<std::uint16_t>(expanded));
  Put16(b + 8, static_cast<std::uint16_t>(std::min<std::uint32_t>(measure, 0xFFFF)));
  Put16(b + 10, static_cast<std::uint16_t>(page.entries.size()));
  b[12] = page.level;
  // References stay plain after the 13-byte header; only the entry area after them may be
  // run-length coded.
  if (page.level > 0)
    for (std::size_t i = 0; i < page.refs.size(); ++i) Put32(b + kPageHeaderSize + 4 * i, page.refs[i]);
  const std::string& body = compressed ? runs : area;
  std::memcpy(b + head, body.data(), body.size());
  return Status::Ok();
}

std::uint32_t StoredSizeOf(const unsigned char* h) {
  std::uint32_t stored = Get16(h + 4);
  // 0 marks an absurd size; the bounds match DecodePage's first size check.
  if (stored < kPageHeaderSize || RoundToGrid(stored) > kMaxStoredPage) return 0;
  return stored;
}

Status DecodePage(std::string_view image, std::uint32_t number, Page* page) {
  if (image.size() < kPageHeaderSize) return Status::Corrupt(kCheckPageHeader);
  const auto* b = reinterpret_cast<const unsigned char*>(image.data());
  // Each page starts with its own offset, so a page read from the wrong place fails as
  // kCheckPagePosition.
  if (Get32(b) != PageOffset(number)) return Status::Corrupt(kCheckPagePosition);
  std::uint32_t stored = Get16(b + 4), expanded = Get16(b + 6), count = Get16(b + 10);
  std::uint8_t level = b[12];
  if (stored < kPageHeaderSize || RoundToGrid(stored) > kMaxStoredPage)
    return Status::Corrupt(kCheckPageTooLarge);
  // Every stored page holds at least one entry, and expansion never makes a page smaller.
  if (stored > image.size() || expanded < stored || count == 0) return Status::Corrupt(kCheckPageHeader);
  std::uint32_t head = kPageHeaderSize + (level > 0 ? 4 * count : 0);
  if (head > stored) return Status::Corrupt(kCheckPageHeader);
  Page out;
  out.level = level;
  if (level > 0) {
    out.refs.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) out.refs[i] = Get32(b + kPageHeaderSize + 4 * i);
  }
  std::string area;
  std::string_view body = image.substr(head, stored - head);
  if (stored == expanded) {
    area.assign(body);
  } else {
    // expanded - head is the entry area's size; head <= stored <= expanded keeps it from wrapping.
    Status s = DecodeRuns(body, expanded - head, &area);
    if (!s.ok()) return s;
  }
  std::size_t pos = 0;
  const Entry* prev = nullptr;
  // Reserving count up front keeps `prev`, a pointer into out.entries, valid across the
  // push_backs.
  out.entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pos >= area.size()) return Status::Corrupt(kCheckEntryLayout);
    auto flag = static_cast<unsigned char>(area[pos++]);
    std::size_t shared = flag & 0x3F;
    // Lengths default to the previous entry's; flags 0x80 and 0x40 replace them with stored
    // values.
    std::uint32_t len = prev ? static_cast<std::uint32_t>(prev->bytes.size()) : 0;
    std::uint32_t key_len = prev ? prev->key_len : 0;
    if (!prev && (flag & 0xC0) != 0xC0) return Status::Corrupt(kCheckEntryLayout);
    if (flag & 0x80) {
      if (area.size() - pos < 2) return Status::Corrupt(kCheckEntryLayout);
      len = Get16(area.data() + pos);
      pos += 2;
    }
    if (flag & 0x40) {
      if (area.size() - pos < 2) return Status::Corrupt(kCheckEntryLayout);
      key_len = Get16(area.data() + pos);
      pos += 2;
    }
    if (len > kMaxEntryLength) return Status::Corrupt(kCheckEntryTooLong);
    if (key_len > len || shared > len || (prev && shared > prev->bytes.size()))
      return Status::Corrupt(kCheckEntryLayout);
    // Every read is checked against the bytes left in the area before it happens.
    if (len - shared > area.size() - pos) return Status::Corrupt(kCheckEntryLayout);
    Entry e;
    e.key_len = static_cast<std::uint16_t>(key_len);
    e.bytes.reserve(len);
    if (shared) e.bytes.assign(prev->bytes, 0, shared);
    e.bytes.append(area, pos, len - shared);
    pos += len - shared;
    out.entries.push_back(std::move(e));
    prev = &out.entries.back();
  }
  // Leftover bytes after the last entry are corruption too.
  if (pos != area.size()) return Status::Corrupt(kCheckEntryLayout);
  // Keys must strictly increase, so duplicate keys fail as kCheckTreeOrder.
  for (std::size_t i = 1; i < out.entries.size(); ++i)
    if (CompareKeys(out.entries[i - 1].key(), out.entries[i].key()) >= 0)
      return Status::Corrupt(kCheckTreeOrder);
  *page = std::move(out);
  return Status::Ok();
}

// ---------------------------------------------------------------- corruption

void SetCorruptionTextLookup(MessageLookup lookup) {
  g_lookup = lookup;
}

std::string CorruptionMessage(int check) {
  std::string text = "Possible data corruption in file";
  if (g_lookup) {
    // The application's text replaces the default only when the lookup returns one, cut to 219
    // characters; the check number is appended either way.
    if (const char* own = g_lookup(4101)) text = std::string(own).substr(0, 219);
  }
  return text + " (" + std::to_string(check) + ")";
}

void SetCorruptionHandler(CorruptionHandler handler) {
  // A null handler restores the default halt.
  g_handler = handler ? handler : DefaultHalt;
}

void HaltCorrupt(int check) {
  g_handler(check, CorruptionMessage(check));
  std::abort();  // a handler must not return
}

}  // namespace sums::data::brv
