/*
 * Builds the file drivers' trace texts from a file's declaration, its per-file driver state and
 * raw record bytes, and appends finished texts to a log. Local helpers decode field bytes by type
 * (little-endian integers, byte-packed dates and times, MBF and DECIMAL numbers, strings) into
 * display text. FieldValue picks the decoder by field type, and FieldDumpLine, RecordDumpText and
 * KeyDumpText compose its results into lines. DeclarationDumpText rebuilds FILE, KEY, MEMO and
 * RECORD text, nesting GROUPs by depth. AppendToLog is the only function that writes a file.
 */
#include "data/trace_dump.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "data/runtime_bridge.h"

namespace sums::data {

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte stack buffer first. vsnprintf returns the full length even when it
// truncates, so a longer result is formatted again into n+1 bytes (room for the terminator) and
// cut to n. The va_list is restarted because the first pass consumed it. A negative return yields
// an empty string.
std::string Format(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return {};
  if (size_t(n) < sizeof buf) return std::string(buf, size_t(n));
  std::string big(size_t(n) + 1, '\0');
  va_start(ap, format);
  std::vsnprintf(big.data(), big.size(), format, ap);
  va_end(ap);
  big.resize(size_t(n));
  return big;
}

int32_t Le32(const uint8_t* p) {
  // Least significant byte first, then reinterpreted as signed: bytes FF FF FF FF give -1.
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

// Shortest text that reads back as the same double.
std::string RealText(double v) {
  // NaN and infinities get fixed spellings here; to_chars then writes every finite value into the
  // 64-byte buffer.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// A DECIMAL of `size` bytes: sign in the high nibble of byte 0, then digits.
double DecimalValue(const uint8_t* p, uint32_t size, unsigned decimals, bool packed) {
  // Unpacked example: size 3, bytes 01 23 45, decimals 2: v goes 1, 123, 12345, then divided by
  // 100 to give 123.45. The digit count is 2*size-1, the same precision FieldLineFor prints.
  double v = 0;
  bool negative;
  if (!packed) {
    negative = (p[0] >> 4) != 0;
    v = p[0] & 0xF;
    for (uint32_t i = 1; i < size; ++i) v = v * 100 + (p[i] >> 4) * 10 + (p[i] & 0xF);
  } else {
    // PDECIMAL: digits from the high nibble of byte 0, sign in the last low nibble.
    for (uint32_t i = 0; i + 1 < size; ++i) v = v * 100 + (p[i] >> 4) * 10 + (p[i] & 0xF);
    // Packed example: bytes 12 34 5C give 12, then 1234, then 12345 from the last high nibble; the
    // low nibble C is not D, so the value stays positive.
    v = v * 10 + (p[size - 1] >> 4);
    negative = (p[size - 1] & 0xF) == 0xD;
  }
  v /= std::pow(10.0, double(decimals));
  return negative ? -v : v;
}

// Microsoft Binary Format double: exponent in byte 7 (bias 129), sign in the
// top bit of byte 6, then 55 bits of mantissa below an implied leading 1.
double Bfloat8Value(const uint8_t* p) {
  // A zero exponent byte means zero whatever the mantissa bytes hold.
  if (p[7] == 0) return 0.0;
  double mantissa = 0;
  // Each step adds a byte and divides by 256, from p[0] upward, so the lowest byte ends up deepest
  // in the fraction. The 7 low bits of p[6] then sit just below the point: p[6]=40, p[7]=129 and
  // the rest zero give ldexp(1.5, 0) = 1.5.
  for (int i = 0; i < 6; ++i) mantissa = (mantissa + p[i]) / 256.0;
  mantissa = (mantissa + (p[6] & 0x7F)) / 128.0;
  double v = std::ldexp(1.0 + mantissa, int(p[7]) - 129);
  return (p[6] & 0x80) ? -v : v;
}

std::string FieldText(const FieldDesc& f, const uint8_t* p) {
  size_t len = 0;
  switch (f.type) {
    case kTypeString: {
      // The length stops at the first NUL or else takes the whole field; trailing blanks are kept
      // and show inside the quotes.
      const void* nul = std::memchr(p, 0, f.size);
      len = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : f.size;
      break;
    }
    case kTypeCstring: {
      const void* nul = std::memchr(p, 0, f.size);
      len = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : f.size;
      break;
    }
    case kTypePstring:
      // A zero-size field has no length byte to read.
      if (f.size == 0) return {};
      // The length byte is clamped to size-1 so the text never reads past the field: size 5 with
      // length byte 9 gives 4 characters.
      len = std::min<size_t>(p[0], f.size - 1);
      return std::string(reinterpret_cast<const char*>(p + 1), len);
  }
  return std::string(reinterpret_cast<const char*>(p), len);
}

std::string FieldValue(const FieldDesc& f, const uint8_t* p) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  switch (f.type) {
    case kTypeByte:
      // Two hex digits with an H suffix: 10 gives "0AH".
      return Format("%02XH", p[0]);
    case kTypeShort:
      // The int16_t cast carries the sign: bytes FF FF give -1, where USHORT below gives 65535.
      return Format("%d", int(int16_t(p[0] | (p[1] << 8))));
    case kTypeUshort:
      return Format("%u", unsigned(p[0] | (p[1] << 8)));
    case kTypeDate: {
      long raw = Le32(p);
      int day = p[0], month = p[1], year = p[2] | (p[3] << 8);
      // Day and month are range-checked but the year is not; the raw value in parentheses is the
      // same four bytes read as a signed integer.
      if (day < 1 || day > 31 || month < 1 || month > 12) return Format("Invalid date (%ld)", raw);
      return Format("%02d %s %d (%ld)", day, kMonths[month - 1], year, raw);
    }
    case kTypeTime: {
      long raw = Le32(p);
      int hundredths = p[0], seconds = p[1], minutes = p[2], hours = p[3];
      // Only seconds, minutes and hours are checked; the hundredths byte prints as stored.
      if (seconds > 59 || minutes > 59 || hours > 23) return Format("Invalid time (%ld)", raw);
      return Format("%02d:%02d:%02d.%02d (%ld)", hours, minutes, seconds, hundredths, raw);
    }
    case kTypeLong:
      return Format("%ld", long(Le32(p)));
    case kTypeUlong:
      return Format("%lu", (unsigned long)uint32_t(Le32(p)));
    case kTypeSreal: {
      float v;
      std::memcpy(&v, p, 4);
      // SREAL prints with %f's six decimals, while REAL and BFLOAT8 use the shortest round-trip
      // text.
      return Format("%f", double(v));
    }
    case kTypeReal: {
      double v;
      std::memcpy(&v, p, 8);
      return RealText(v);
    }
    case kTypeBfloat8:
      return RealText(Bfloat8Value(p));
    case kTypeDecimal:
    case kTypePdecimal:
      // A zero-size DECIMAL prints "0" without touching any byte, since DecimalValue reads p[0]
      // and p[size-1].
      if (f.size == 0) return "0";
      return RealText(DecimalValue(p, f.size, f.decimals, f.type == kTypePdecimal));
    case kTypeString:
    case kTypeCstring:
    case kTypePstring:
      return "'" + FieldText(f, p) + "'";
    default:
      // GROUP and any other unlisted type produce empty text.
      return {};
  }
}

std::string FieldLineFor(const std::vector<FieldDesc>& fields, const FieldDesc& f) {
  // Two blanks per depth level plus two, so depth 0 starts at column 3.
  std::string line(size_t(2 * (f.depth + 1)), ' ');
  line += f.label;
  // Labels start the line, the type follows at column 26 (or one blank later).
  size_t column = std::max<size_t>(line.size() + 1, 26);
  line.resize(column, ' ');
  line += TypeName(f.type);
  if (f.type == kTypeDecimal || f.type == kTypePdecimal) {
    // The digit count 2*size-1 turns a 3-byte field into (5,decimals).
    line += Format("(%u,%u)", f.size == 0 ? 0u : 2 * f.size - 1, unsigned(f.decimals));
  } else if (f.type == kTypeString || f.type == kTypeCstring || f.type == kTypePstring) {
    if (!f.picture.empty())
      line += Format("(@%s)", f.picture.c_str() + (f.picture[0] == '@' ? 1 : 0));
    else
      line += Format("(%u)", f.size);
  }
  if (!f.dims.empty()) {
    line += ", DIM(";
    for (size_t i = 0; i < f.dims.size(); ++i) line += (i ? "," : "") + std::to_string(f.dims[i]);
    line += ")";
  }
  // over is a 1-based index into fields; a value outside it writes no OVER.
  if (f.over > 0 && size_t(f.over) <= fields.size())
    line += Format(", OVER(%s)", fields[size_t(f.over - 1)].label.c_str());
  // NAME is written only when it differs from the label in a case-sensitive comparison.
  if (!f.name.empty() && f.name != f.label) line += Format(",NAME('%s')", f.name.c_str());
  line += "\r\n";
  return line;
}

}  // namespace

bool AppendToLog(const std::string& path, std::string_view text) {
  // Append mode in binary creates a missing file and writes "\r\n" unchanged.
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return false;
  // One buffer large enough for the whole text, so it reaches the file in a
  // single append and lines from other writers do not interleave within it.
  std::setvbuf(f, nullptr, _IOFBF, std::max<size_t>(text.size(), BUFSIZ));
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose flushes the buffer, so its result counts as well; both the write and the close must
  // succeed.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

std::string DeclarationDumpText(const FileDecl& file, const DriverState& state,
                                const std::string& driver_name) {
  std::string out;
  if (state.options.empty())
    out += Format("FILE,DRIVER('%s')", driver_name.c_str());
  else
    out += Format("FILE,DRIVER('%s','%s')", driver_name.c_str(), state.options.c_str());
  // The owner text itself is never written, only asterisks, and only when it was declared and the
  // state holds one.
  if (file.owner.declared && !state.owner.empty()) out += ",OWNER(******)";
  if (file.name.declared) out += Format(",NAME('%s')", state.name.c_str());
  if (state.attributes & kFileCreate) out += ",CREATE";
  if (state.attributes & kFileEncrypt) out += ",ENCRYPT";
  if (state.attributes & kFileReclaim) out += ",RECLAIM";
  if (state.attributes & kFileThread) out += ",THREAD";
  out += "\r\n";
  for (const KeyDecl* key : state.keys) {
    out += (key->attributes & kKeyIndex) ? "INDEX(" : "KEY(";
    for (size_t i = 0; i < key->components.size(); ++i) {
      int32_t c = key->components[i];
      // The sign of a component gives its direction and the magnitude is a 1-based field number,
      // widened so negating INT32_MIN cannot overflow. -3 writes "-" and the third field's label,
      // and an unknown number writes "?".
      int64_t n = c < 0 ? -int64_t(c) : c;
      const char* label =
          n >= 1 && n <= int64_t(state.fields.size()) ? state.fields[size_t(n - 1)].label.c_str() : "?";
      out += Format("%s%c%s", i ? "," : "", c < 0 ? '-' : '+', label);
    }
    out += ")";
    if (key->attributes & kKeyDup) out += ",DUP";
    if (key->attributes & kKeyOpt) out += ",OPT";
    if (key->attributes & kKeyNocase) out += ",NOCASE";
    if (key->attributes & kKeyPrimary) out += ",PRIMARY";
    if (!key->name.empty()) out += ",NAME('" + key->name + "')";
    out += "\r\n";
  }
  for (const MemoDecl* memo : state.memos) {
    // BLOB takes no size argument.
    out += (memo->flags & kMemoBlob) ? std::string("BLOB") : Format("MEMO(%u)", memo->size);
    if (!memo->name.empty()) out += ",NAME('" + memo->name + "')";
    if (memo->flags & kMemoBinary) out += ",BINARY";
    out += "\r\n";
  }
  out += "RECORD\r\n";
  if (state.fields.empty()) out += "END\r\n";
  std::vector<int> open_groups;  // depths of the GROUPs still open
  for (const FieldDesc& f : state.fields) {
    // Before each field, every open GROUP at the same or a deeper depth is closed with an END
    // indented like its own line.
    while (!open_groups.empty() && f.depth <= open_groups.back()) {
      out += std::string(size_t(2 * (open_groups.back() + 1)), ' ') + "END\r\n";
      open_groups.pop_back();
    }
    out += FieldLineFor(state.fields, f);
    if (f.type == kTypeGroup) open_groups.push_back(f.depth);
  }
  // GROUPs still open after the last field are closed innermost first.
  while (!open_groups.empty()) {
    out += std::string(size_t(2 * (open_groups.back() + 1)), ' ') + "END\r\n";
    open_groups.pop_back();
  }
  // Closes RECORD; the next END closes FILE and adds an empty line.
  out += "END\r\n";
  out += "END\r\n\r\n";
  return out;
}

std::string FieldDumpLine(const FieldDesc& field, const uint8_t* record) {
  // The label is left-justified in 18 columns; record must hold at least offset plus the field's
  // bytes.
  return Format("  %-18s: ", field.label.c_str()) + FieldValue(field, record + field.offset) + "\r\n";
}

std::string HexDumpText(const uint8_t* bytes, size_t size) {
  std::string out;
  for (size_t line = 0; line < size; line += 16) {
    // The last line can be short: 20 bytes give a full line, then 4 bytes padded with 12
    // three-blank gaps so " | " stays in the same column.
    size_t n = std::min<size_t>(16, size - line);
    for (size_t i = 0; i < 16; ++i) out += i < n ? Format("%02X ", bytes[line + i]) : std::string("   ");
    out += " | ";
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = bytes[line + i];
      // Control and non-ASCII bytes show as '.'.
      out += (c < 0x20 || c > 0x7E) ? '.' : char(c);
    }
    out += "\r\n";
  }
  return out;
}

std::string RecordDumpText(const DriverState& state, const uint8_t* record) {
  std::string out;
  for (const MemoDecl* memo : state.memos) {
    out += Format("  %-18s: \r\n", memo->label.c_str());
    // A memo without a buffer gets only its label line.
    if (!memo->buffer) continue;
    const std::vector<uint8_t>& data = *memo->buffer;
    // Binary and BLOB memos drop trailing zero bytes and text memos drop trailing blanks; an
    // all-filler memo shows only its label.
    uint8_t filler = (memo->flags & (kMemoBinary | kMemoBlob)) ? 0 : ' ';
    size_t used = data.size();
    while (used > 0 && data[used - 1] == filler) --used;
    if (used > 0) out += HexDumpText(data.data(), used);
  }
  for (const FieldDesc& f : state.fields)
    if (f.type != kTypeGroup) out += FieldDumpLine(f, record);
  out += "\r\n";
  return out;
}

std::string KeyDumpText(const DriverState& state, const KeyDecl& key, const uint8_t* record) {
  std::string out;
  for (int32_t c : key.components) {
    int64_t n = c < 0 ? -int64_t(c) : c;
    // Components are dumped in key order whatever their direction; numbers outside the field list
    // are skipped.
    if (n >= 1 && n <= int64_t(state.fields.size()))
      out += FieldDumpLine(state.fields[size_t(n - 1)], record);
  }
  out += "\r\n";
  return out;
}

std::string TraceLineText(int op, const std::string& file_label, const KeyDecl* key, int key_number,
                          int thread, int error, const std::string& os_error_text, long hundredths) {
  std::string head = std::string(OpName(op)) + "(" + file_label;
  if (key)
    head += "," + (key->name.empty() ? key->label : key->name) + "[" + std::to_string(key_number) + "]";
  head += " " + std::to_string(thread) + ") ";
  // The head is padded to 18 columns and is not cut when longer.
  std::string out = Format("%-18s", head.c_str());
  if (error == 90)
    out += "File Error: " + os_error_text + " ";
  else if (error > 0)
    out += "Error: " + ErrorMessageText(error) + " ";
  // Hundredths split into seconds and two digits: 1234 gives "12.34 secs".
  out += Format("Time Taken: %ld.%02ld secs\r\n", hundredths / 100, hundredths % 100);
  return out;
}

std::string ErrorMessageText(int code) {
  // Goes through the bridge, so the local table is used when the runtime's error state is absent.
  return bridge::Message(code);
}

}  // namespace sums::data
