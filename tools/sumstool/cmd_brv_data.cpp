// sumstool brv dump / import / export: a data file's declaration and
// records as text, and CSV in and out through the native driver.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "data/dictionary.h"
#include "data/driver.h"
#include "data/trace_dump.h"
#include "platform/file.h"
#include "platform/terminal.h"
#include "runtime/error.h"
#include "tools/sumstool/brv_command.h"

namespace sums::tool {
namespace {

using data::DeclaredFile;
using data::DriverEntry;
using data::FieldDesc;
using data::OpArgs;

// Options shared by the subcommands; `positional` keeps the rest in order.
struct Options {
  // positional holds FILE first and, for import, the CSV path second, in the order given on the
  // command line.
  std::vector<std::string> positional;
  std::string table, create, on_error = "stop", owner;
  // A commit_every of 0 means the option was not given, which selects stream mode in Import; the
  // parser itself never stores a value below 1.
  long commit_every = 0;
};

// Parses "--name value" options; returns an error text, empty on success.
std::string ParseOptions(const Args& args, bool import_options, Options* o) {
  // Options may appear anywhere among the positional arguments. When import_options is false, the
  // import-only options fall through to "unknown option". A lone "-" counts as positional. An
  // option's value is taken verbatim, even one beginning with '-'. For example, "--commit-every
  // 10x" fails the end check and "--commit-every 0" fails the minimum.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The lambda advances i past the value it consumes, so the loop does not see the value again
    // as an argument.
    auto value = [&](std::string* out) -> bool {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--table") {
      if (!value(&o->table) || o->table.empty()) return "--table needs a name";
    } else if (a == "--owner") {
      if (!value(&o->owner)) return "--owner needs a password";
    } else if (import_options && a == "--create") {
      if (!value(&o->create) || (o->create != "customer" && o->create != "goods"))
        return "--create takes customer or goods";
    } else if (import_options && a == "--commit-every") {
      if (!value(&v)) return "--commit-every needs a number";
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o->commit_every);
      if (ec != std::errc() || end != v.data() + v.size() || o->commit_every < 1)
        return "--commit-every needs a number of at least 1";
    } else if (import_options && a == "--on-error") {
      if (!value(&o->on_error) || (o->on_error != "skip" && o->on_error != "stop"))
        return "--on-error takes skip or stop";
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else {
      o->positional.push_back(a);
    }
  }
  return {};
}

// The NAME text of the table: the file, and the table part when one is given.
std::string TableName(const std::string& file, const std::string& table) {
  return BrvTableName(file, table);
}

std::string ErrorText(int code) {
  return data::ErrorMessageText(code) + " (" + std::to_string(code) + ")";
}

data::Driver* NativeDriver(const char* subcommand) {
  // The driver is looked up by its registered name; a null result is reported here, so callers
  // only need to return 1.
  data::Driver* driver = data::FindDriver("BREVANE");
  if (!driver) std::fprintf(stderr, "sumstool brv %s: the native data driver is not available\n", subcommand);
  return driver;
}

// Declares the table stored in `file` from its stored description.
std::unique_ptr<DeclaredFile> DeclareStored(data::Driver* driver, const char* subcommand, const Options& o,
                                            std::string* name_out) {
  const std::string& file = o.positional[0];
  std::string name = TableName(file, o.table);
  // The file is checked before ReadDescription, so a missing file, a directory or a too-short file
  // gets a plain message rather than a driver error code.
  std::string problem = BrvFileProblem(BrvOsFile(file, o.table), true, file);
  if (!problem.empty()) {
    std::fprintf(stderr, "sumstool brv %s: %s\n", subcommand, problem.c_str());
    return nullptr;
  }
  // From here on, a damaged file halts the tool with a message naming this file.
  BrvSetCurrentFile(subcommand, BrvOsFile(file, o.table));
  std::vector<uint8_t> bytes;
  int error = driver->ReadDescription(name, o.owner, &bytes);
  if (error != 0) {
    std::fprintf(stderr, "sumstool brv %s: cannot read %s: %s\n", subcommand, name.c_str(),
                 ErrorText(error).c_str());
    return nullptr;
  }
  data::TableDescription description;
  std::unique_ptr<DeclaredFile> declared;
  // A description that does not decode and one that FromDescription turns into a null both lead to
  // the same "damaged" message.
  if (data::DecodeDescription(bytes.data(), bytes.size(), &description))
    declared = DeclaredFile::FromDescription(driver, description);
  if (!declared) {
    std::fprintf(stderr, "sumstool brv %s: %s: the stored declaration is damaged\n", subcommand,
                 name.c_str());
    return nullptr;
  }
  // The declaration's name and owner are replaced by constants, so the later OPEN uses exactly the
  // name and password given on the command line.
  declared->file().name = data::DeclText::Constant(name);
  if (!o.owner.empty()) declared->file().owner = data::DeclText::Constant(o.owner);
  *name_out = name;
  return declared;
}

// DriverEntry's return value is dropped: these operations report their outcome only through
// LastFileError, and 0 means success.
int Op(int op, DeclaredFile& d, uint32_t mode = 0) {
  OpArgs args;
  args.mode = mode;
  DriverEntry(op, d.file(), args);
  return data::LastFileError();
}

// ---- values as text -------------------------------------------------------

int32_t Le32(const uint8_t* p) {
  // The bytes are assembled little-endian as unsigned, and the final cast gives the sign: FF FF FF
  // FF reads as -1.
  return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}
// Writes the low n bytes of v, least significant first. A negative value passed as uint64_t keeps
// its two's-complement bytes: -1 with n=2 writes FF FF.
void PutLe(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Export and import both use this test, so a CSV written by export has only columns that import
// accepts. Array fields and overlaid fields are excluded.
bool Exportable(const FieldDesc& f) {
  switch (f.type) {
    case data::kTypeByte:
    case data::kTypeShort:
    case data::kTypeUshort:
    case data::kTypeDate:
    case data::kTypeTime:
    case data::kTypeLong:
    case data::kTypeUlong:
    case data::kTypeSreal:
    case data::kTypeReal:
    case data::kTypeString:
    case data::kTypeCstring:
    case data::kTypePstring:
      return f.dims.empty() && f.over == 0;
    default:
      return false;
  }
}

template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Blanks are trimmed first. An empty or all-blank cell stores 0, which matches the zero that
  // ClearRecord leaves.
  if (text.empty()) {
    *out = 0;
    return true;
  }
  // strtod needs a NUL-terminated copy. Trailing text, infinities and NaN are refused. A float
  // field goes through double and is then narrowed.
  if constexpr (std::is_floating_point_v<T>) {
    std::string s(text);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
    *out = T(v);
    return true;
  } else {
    // from_chars takes no leading '+', no blanks inside and no hex. A value beyond int64 also
    // fails here and is reported as "not a number".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
  }
}

// Stores `text` into the field; returns an error text, empty on success.
std::string SetField(const FieldDesc& f, std::string_view text, uint8_t* record) {
  uint8_t* p = record + f.offset;
  // The value is parsed into int64 and range-checked before any byte is written, so a refused
  // value leaves the field as ClearRecord set it. For example, "300" in a BYTE or "-1" in a USHORT
  // gives "value out of range".
  auto range = [&](int64_t v, int64_t lo, int64_t hi, int n) -> std::string {
    if (v < lo || v > hi) return "value out of range";
    PutLe(p, uint64_t(v), n);
    return {};
  };
  int64_t i = 0;
  switch (f.type) {
    case data::kTypeByte:
      return ParseNumber(text, &i) ? range(i, 0, 255, 1) : "not a number";
    case data::kTypeShort:
      return ParseNumber(text, &i) ? range(i, -32768, 32767, 2) : "not a number";
    case data::kTypeUshort:
      return ParseNumber(text, &i) ? range(i, 0, 65535, 2) : "not a number";
    case data::kTypeDate:
    case data::kTypeTime:
    case data::kTypeLong:
      return ParseNumber(text, &i) ? range(i, INT32_MIN, INT32_MAX, 4) : "not a number";
    case data::kTypeUlong:
      return ParseNumber(text, &i) ? range(i, 0, UINT32_MAX, 4) : "not a number";
    case data::kTypeSreal: {
      float v;
      if (!ParseNumber(text, &v)) return "not a number";
      std::memcpy(p, &v, 4);
      return {};
    }
    case data::kTypeReal: {
      double v;
      if (!ParseNumber(text, &v)) return "not a number";
      std::memcpy(p, &v, 8);
      return {};
    }
    // A STRING may fill its whole size with no terminator; the rest is blank-padded, which
    // BrvFieldText trims again on export.
    case data::kTypeString:
      if (text.size() > f.size) return "text longer than " + std::to_string(f.size) + " characters";
      // A NUL would be stored and exported raw: refused, as in the other text types.
      if (text.find('\0') != std::string_view::npos) return "text holds a NUL byte (refused)";
      std::memset(p, ' ', f.size);
      std::memcpy(p, text.data(), text.size());
      return {};
    case data::kTypeCstring:
      // A CSTRING needs one byte for its NUL: a field of size 10 holds at most 9 characters, and
      // the rest is zero-filled.
      if (text.size() + 1 > f.size) return "text longer than " + std::to_string(f.size - 1) + " characters";
      if (text.find('\0') != std::string_view::npos) return "text holds a NUL byte";
      std::memset(p, 0, f.size);
      std::memcpy(p, text.data(), text.size());
      return {};
    case data::kTypePstring:
      if (text.find('\0') != std::string_view::npos) return "text holds a NUL byte (refused)";
      // A PSTRING keeps its length in the first byte, which caps it at both 255 and size minus 1.
      // The f.size test keeps the message from going below zero for an empty field.
      if (text.size() + 1 > f.size || text.size() > 255)
        return "text longer than " + std::to_string(f.size ? f.size - 1 : 0) + " characters";
      std::memset(p, 0, f.size);
      p[0] = uint8_t(text.size());
      std::memcpy(p + 1, text.data(), text.size());
      return {};
  }
  // Reached only for a type the switch does not handle; MapColumns normally keeps such fields out
  // of the columns.
  return "field type cannot be imported";
}

// An empty record: STRINGs blank, everything else zero.
void ClearRecord(DeclaredFile& d) {
  // The record is zeroed first, then STRING fields are blanked. Overlaid fields are skipped so
  // that their bytes stay zero. This runs before every row, so fields without a column come out
  // blank or zero.
  std::memset(d.record(), 0, d.file().record_length);
  for (const FieldDesc& f : d.fields())
    if (f.type == data::kTypeString && f.over == 0) std::memset(d.record() + f.offset, ' ', f.size);
}

// ---- CSV ------------------------------------------------------------------

// Reads CSV records (RFC 4180 quoting, LF or CRLF line ends) from a text.
class CsvReader {
 public:
  // The whole CSV is held in memory. at_ is the read position and line_ the 1-based line count,
  // which also counts line breaks inside quoted fields.
  explicit CsvReader(std::string text) : text_(std::move(text)) {}
  // The next record's fields; false at the end. `line` is the line the record
  // starts on. A quote left open is reported through `error`.
  bool Next(std::vector<std::string>* fields, long* line, std::string* error) {
    fields->clear();
    error->clear();
    // False only when no text is left. A text that ends with a line break therefore gives no extra
    // empty record.
    if (at_ >= text_.size()) return false;
    *line = line_;
    std::string field;
    bool quoted = false, was_quoted = false;
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (quoted) {
        // Inside quotes, a doubled quote stands for one literal quote; a single quote closes the
        // quoted part.
        if (c == '"') {
          if (at_ < text_.size() && text_[at_] == '"') {
            field += '"';
            ++at_;
          } else {
            quoted = false;
          }
        } else {
          // A line break inside quotes is kept in the field and counted, so the line numbers of
          // later records stay right. A CR inside quotes is kept as it is.
          if (c == '\n') ++line_;
          field += c;
        }
        continue;
      }
      // A quote opens quoting only as the first character of a field and only once per field.
      // Elsewhere it is an ordinary character: a"b reads as a"b, and "ab"c reads as abc.
      if (c == '"' && field.empty() && !was_quoted) {
        quoted = was_quoted = true;
      } else if (c == ',') {
        fields->push_back(std::move(field));
        field.clear();
        was_quoted = false;
      } else if (c == '\n' || c == '\r') {
        // CR LF is taken as one line end and a lone CR also ends the record, so line_ grows by one
        // in either case.
        if (c == '\r' && at_ < text_.size() && text_[at_] == '\n') ++at_;
        ++line_;
        fields->push_back(std::move(field));
        return true;
      } else {
        field += c;
      }
    }
    // Text that ends without a line break still yields its last record. An unclosed quote is
    // reported, but the fields are returned all the same.
    if (quoted) *error = "a quoted field is not closed";
    fields->push_back(std::move(field));
    return true;
  }

 private:
  std::string text_;
  size_t at_ = 0;
  long line_ = 1;
};

bool SameLabel(const std::string& a, const std::string& b) {
  // Labels match ignoring ASCII case and must have the same length, so "cus:id" names the field
  // labelled CUS:ID.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// ---- dump -----------------------------------------------------------------

extern const BrvSubcommand kDump;
// Dump opens the table read-only without denying others. It writes the declaration first, then one
// text block per record in record order, in batches of a little over 64 KiB.
int Dump(const Args& args) {
  Options o;
  std::string why = ParseOptions(args, false, &o);
  if (!why.empty()) return BrvUsageError(kDump, why);
  if (o.positional.size() != 1) return BrvUsageError(kDump, "expected one FILE");
  data::Driver* driver = NativeDriver("dump");
  if (!driver) return 1;
  std::string name;
  auto d = DeclareStored(driver, "dump", o, &name);
  if (!d) return 1;
  int error = Op(data::kOpOPEN, *d, data::kAccessRead | data::kDenyNone);
  if (error != 0) {
    std::fprintf(stderr, "sumstool brv dump: cannot open %s: %s\n", name.c_str(), ErrorText(error).c_str());
    return 1;
  }
  // The declaration is written before any record is read, so it is already out if a damaged record
  // later halts the tool.
  std::string text = data::DeclarationDumpText(d->file(), *d->file().state, driver->Descriptor().name);
  bool written = BrvWriteOut(text);
  text.clear();
  // SETfile places the table at the start of record order. The loop stops at the first nonzero
  // code from either operation or at the first failed write.
  error = Op(data::kOpSETfile, *d);
  while (error == 0 && written) {
    error = Op(data::kOpNEXT, *d);
    if (error != 0) break;
    text += data::RecordDumpText(*d->file().state, d->record());
    if (text.size() > (1 << 16)) {
      written = BrvWriteOut(text);
      text.clear();
    }
  }
  // The table is closed before the last write, and a close error is not reported. A write failure
  // is checked first, so it wins over a read error.
  Op(data::kOpCLOSE, *d);
  if (written) written = BrvWriteOut(text);
  if (!written) return BrvOutputFailed("dump");
  // The loop ends only through a nonzero code. 33 is the one code taken as success; any other is
  // printed as a read failure with exit 1.
  if (error != 33) {
    std::fprintf(stderr, "sumstool brv dump: reading %s: %s\n", name.c_str(), ErrorText(error).c_str());
    return 1;
  }
  return 0;
}
const BrvSubcommand kDump{"dump", "print the declaration and every record of a table",
                          "usage: sumstool brv dump FILE [--table NAME] [--owner PASSWORD]\n"
                          "Prints the table's declaration and then every record, in record order,\n"
                          "in the form the driver trace uses (lines end with CR LF).\n",
                          Dump};
const BrvSubcommandRegistration kDumpRegistration(kDump);

// ---- export ---------------------------------------------------------------

extern const BrvSubcommand kExport;
int Export(const Args& args) {
  Options o;
  std::string why = ParseOptions(args, false, &o);
  if (!why.empty()) return BrvUsageError(kExport, why);
  if (o.positional.size() != 1) return BrvUsageError(kExport, "expected one FILE");
  data::Driver* driver = NativeDriver("export");
  if (!driver) return 1;
  std::string name;
  auto d = DeclareStored(driver, "export", o, &name);
  if (!d) return 1;
  int error = Op(data::kOpOPEN, *d, data::kAccessRead | data::kDenyNone);
  if (error != 0) {
    std::fprintf(stderr, "sumstool brv export: cannot open %s: %s\n", name.c_str(), ErrorText(error).c_str());
    return 1;
  }
  // The columns are fixed once from the declaration, in field order; the header row holds their
  // labels, quoted where a CSV reader needs it.
  std::vector<const FieldDesc*> columns;
  for (const FieldDesc& f : d->fields())
    if (Exportable(f)) columns.push_back(&f);
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) out += (i ? "," : "") + BrvCsvField(columns[i]->label);
  out += "\n";
  bool written = true;
  error = Op(data::kOpSETfile, *d);
  while (error == 0 && written) {
    error = Op(data::kOpNEXT, *d);
    if (error != 0) break;
    for (size_t i = 0; i < columns.size(); ++i)
      out += (i ? "," : "") + BrvCsvField(BrvFieldText(*columns[i], d->record()));
    out += "\n";
    // The output is written in pieces of just over 64 KiB, each ending at a whole row; the rest
    // goes out after the loop.
    if (out.size() > (1 << 16)) {
      written = BrvWriteOut(out);
      out.clear();
    }
  }
  Op(data::kOpCLOSE, *d);
  if (written) written = BrvWriteOut(out);
  if (!written) return BrvOutputFailed("export");
  if (error != 33) {
    std::fprintf(stderr, "sumstool brv export: reading %s: %s\n", name.c_str(), ErrorText(error).c_str());
    return 1;
  }
  return 0;
}
const BrvSubcommand kExport{"export", "write a table's records as CSV",
                            "usage: sumstool brv export FILE [--table NAME] [--owner PASSWORD]\n"
                            "Writes the records in record order as CSV to standard output, with a header\n"
                            "row of field labels. STRING fields lose their trailing blanks; DATE and TIME\n"
                            "fields are written as their stored 32-bit value.\n",
                            Export};
const BrvSubcommandRegistration kExportRegistration(kExport);

// ---- import ---------------------------------------------------------------

extern const BrvSubcommand kImport;

// Reads the CSV file whole; an error text when it cannot.
std::string ReadCsv(const std::string& path, std::string* text) {
  // The file is read in binary, so CR LF reaches CsvReader unchanged, and it is read whole into
  // memory.
  if (platform::IsDirectory(path)) return path + " is a directory, not a CSV file";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return "cannot read " + path;
  *text = buffer.str();
  // A UTF-8 byte-order mark is no part of the first label.
  if (text->compare(0, 3, "\xEF\xBB\xBF") == 0) text->erase(0, 3);
  return {};
}

// The fields the header row names, in column order; an error text when a
// label is not a field that can be imported or names one twice.
std::string MapColumns(const std::vector<std::string>& row, const DeclaredFile& d, const std::string& name,
                       std::vector<const FieldDesc*>* columns) {
  // Each label is matched against every field, and a later field with the same label overrides an
  // earlier one. Duplicates are caught by field pointer, so "cus:id" and "CUS:ID" count as the
  // same column.
  for (const std::string& label : row) {
    const FieldDesc* field = nullptr;
    for (const FieldDesc& f : d.fields())
      if (SameLabel(f.label, label)) field = &f;
    if (!field || !Exportable(*field)) return "'" + label + "' is not a field of " + name + " that can be imported";
    if (std::find(columns->begin(), columns->end(), field) != columns->end())
      return "'" + label + "' names a column twice";
    columns->push_back(field);
  }
  return {};
}

// Gives -1 when the record count cannot be had; Import then keeps its own count of committed rows.
int32_t RecordCount(DeclaredFile& d) {
  OpArgs args;
  int32_t n = DriverEntry(data::kOpRECORDSfile, d.file(), args);
  return data::LastFileError() == 0 ? n : -1;
}

int Import(const Args& args) {
  Options o;
  std::string why = ParseOptions(args, true, &o);
  if (!why.empty()) return BrvUsageError(kImport, why);
  if (o.positional.size() != 2) return BrvUsageError(kImport, "expected FILE and CSV");
  // The CSV is read in full before the driver is looked up or any file is touched, so an
  // unreadable CSV changes nothing.
  const std::string& csv_path = o.positional[1];
  std::string csv_text;
  std::string problem = ReadCsv(csv_path, &csv_text);
  if (!problem.empty()) {
    std::fprintf(stderr, "sumstool brv import: %s\n", problem.c_str());
    return 1;
  }
  CsvReader csv(std::move(csv_text));

  data::Driver* driver = NativeDriver("import");
  if (!driver) return 1;
  std::string name = TableName(o.positional[0], o.table);
  const std::string os_file = BrvOsFile(o.positional[0], o.table);
  std::unique_ptr<DeclaredFile> d;
  if (!o.create.empty()) {
    // The file the driver would create, by the driver's own naming rule:
    // --create never replaces anything.
    problem = BrvFileProblem(os_file, false);
    if (problem.empty() && platform::PathExists(os_file))
      problem = os_file + " already exists; --create makes a new file only";
    if (!problem.empty()) {
      std::fprintf(stderr, "sumstool brv import: %s\n", problem.c_str());
      return 1;
    }
    // This builds only the declaration; nothing exists on disk until the CREATE after the header
    // check.
    d = o.create == "customer" ? data::NewCustomerFile(driver) : data::NewGoodsFile(driver);
    d->file().name = data::DeclText::Constant(name);
    if (!o.owner.empty()) d->file().owner = data::DeclText::Constant(o.owner);
  } else {
    d = DeclareStored(driver, "import", o, &name);
    if (!d) return 1;
  }
  // Set for both paths; DeclareStored has already set the same file, and the --create path needs
  // it here.
  BrvSetCurrentFile("import", os_file);

  // The header row names the fields of the columns; it is checked before a
  // file is created, so that a bad CSV leaves nothing behind.
  std::vector<std::string> row;
  long line = 0;
  std::string csv_error;
  // The header is refused when the CSV is empty, when its first record has an unclosed quote, or
  // when its first line is blank.
  if (!csv.Next(&row, &line, &csv_error) || !csv_error.empty() || (row.size() == 1 && row[0].empty())) {
    std::fprintf(stderr, "sumstool brv import: %s: no header row of field labels\n", csv_path.c_str());
    return 1;
  }
  std::vector<const FieldDesc*> columns;
  problem = MapColumns(row, *d, name, &columns);
  if (!problem.empty()) {
    std::fprintf(stderr, "sumstool brv import: %s line %ld: %s\n", csv_path.c_str(), line, problem.c_str());
    return 1;
  }

  // The file is created only after the header has mapped, so a CSV with bad labels leaves no file
  // behind.
  bool created = false;
  if (!o.create.empty()) {
    int error = Op(data::kOpCREATE, *d);
    if (error != 0) {
      std::fprintf(stderr, "sumstool brv import: cannot create %s: %s\n", name.c_str(),
                   ErrorText(error).c_str());
      return 1;
    }
    created = true;
  }
  int error = Op(data::kOpOPEN, *d, data::kAccessReadWrite | data::kDenyNone);
  if (error != 0) {
    std::fprintf(stderr, "sumstool brv import: cannot open %s: %s\n", name.c_str(), ErrorText(error).c_str());
    // A file just created is removed when it cannot then be opened.
    if (created) platform::RemoveFile(os_file);
    return 1;
  }
  // The count before the import lets the final report use what the file actually gained; -1 means
  // it is unknown.
  const int32_t records_before = RecordCount(*d);
  // Batches: one transaction per N rows, or a stream flushed every
  // kStreamRows rows. Rows count as imported only once committed.
  const long kStreamRows = 5000;
  // With --commit-every N, each batch is a transaction of N rows; otherwise it is a stream flushed
  // every 5000 rows.
  const long batch_limit = o.commit_every > 0 ? o.commit_every : kStreamRows;
  bool in_batch = false;
  long batch_rows = 0, batch_first_line = 0;
  // A batch opens LOGOUT in transaction mode and STREAM otherwise, and remembers the line of its
  // first row for error messages.
  auto begin_batch = [&]() -> int {
    in_batch = true;
    batch_rows = 0;
    batch_first_line = line;
    return Op(o.commit_every > 0 ? data::kOpLOGOUT : data::kOpSTREAM, *d);
  };
  long committed = 0;
  // Does nothing outside a batch. The batch's rows count as committed only when COMMIT or FLUSH
  // succeeds; a failure names the range of CSV lines it covered.
  auto end_batch = [&]() -> int {
    if (!in_batch) return 0;
    in_batch = false;
    int e = Op(o.commit_every > 0 ? data::kOpCOMMIT : data::kOpFLUSH, *d);
    if (e == 0) committed += batch_rows;
    else
      std::fprintf(stderr, "sumstool brv import: %s: committing the rows of lines %ld to %ld failed: %s\n",
                   name.c_str(), batch_first_line, line, ErrorText(e).c_str());
    return e;
  };
  bool progress = platform::StandardErrorIsTerminal();
  long skipped = 0;
  int status = 0;
  while (status == 0 && csv.Next(&row, &line, &csv_error)) {
    // A blank line is skipped without being counted; one that holds only an unclosed quote still
    // reaches the error handling.
    if (row.size() == 1 && row[0].empty() && csv_error.empty()) continue;  // blank line
    problem = csv_error;
    // A row must have exactly as many fields as the header. After that, the record is cleared and
    // filled column by column, stopping at the first bad value.
    if (problem.empty() && row.size() != columns.size())
      problem = "has " + std::to_string(row.size()) + " fields, the header " + std::to_string(columns.size());
    ClearRecord(*d);
    for (size_t i = 0; problem.empty() && i < columns.size(); ++i) {
      std::string bad = SetField(*columns[i], row[i], d->record());
      if (!bad.empty()) problem = columns[i]->label + ": " + bad;
    }
    if (problem.empty()) {
      // The batch opens lazily at the first good row, so a run of bad rows never opens a stream or
      // transaction.
      if (!in_batch && (error = begin_batch()) != 0) {
        std::fprintf(stderr, "%ssumstool brv import: %s line %ld: %s\n", progress ? "\r" : "", csv_path.c_str(),
                     line, ErrorText(error).c_str());
        in_batch = false;
        status = 1;
        break;
      }
      error = Op(data::kOpADD, *d);
      // A duplicate in a key without DUP is treated as a row problem, which --on-error can skip;
      // any other ADD error stops the import.
      if (error == 40) {
        problem = "breaks a key without duplicates: " + ErrorText(error);
      } else if (error != 0) {
        std::fprintf(stderr, "%ssumstool brv import: %s line %ld: %s\n", progress ? "\r" : "", csv_path.c_str(),
                     line, ErrorText(error).c_str());
        status = 1;
        break;
      } else if (++batch_rows >= batch_limit && end_batch() != 0) {
        status = 1;
        break;
      }
    }
    if (!problem.empty()) {
      std::fprintf(stderr, "%ssumstool brv import: %s line %ld: %s\n", progress ? "\r" : "", csv_path.c_str(),
                   line, problem.c_str());
      if (o.on_error == "stop") {
        status = 1;
        break;
      }
      ++skipped;
    }
    // Progress is shown each time the rows seen, counting committed, pending and skipped ones,
    // reach a multiple of 1000; blank lines do not count. Messages start with "\r" to overwrite
    // the progress line.
    if (progress && (committed + batch_rows + skipped) % 1000 == 0)
      std::fprintf(stderr, "\r%ld rows imported", committed + batch_rows);
  }
  // Rows added before a stop are kept: they were valid.
  if (end_batch() != 0) status = 1;
  // What the file holds now is the truth: a commit the driver made on its
  // own inside a stream, or a failed one, is counted as it ended.
  int32_t records_after = RecordCount(*d);
  // The open batch has just been ended, so rows added before a stop are kept. When both counts are
  // known, committed becomes the file's actual gain, which replaces the running sum.
  if (records_before >= 0 && records_after >= 0) committed = records_after - records_before;
  int close_error = Op(data::kOpCLOSE, *d);
  // A close error is reported only when nothing failed earlier, so the first failure is the one
  // shown.
  if (close_error != 0 && status == 0) {
    std::fprintf(stderr, "sumstool brv import: closing %s: %s\n", name.c_str(),
                 ErrorText(close_error).c_str());
    status = 1;
  }
  if (progress) std::fprintf(stderr, "\r");
  // Only a file this run created, that gained no rows and whose import failed is removed. A
  // created file with just a header row and status 0 is kept, empty.
  if (created && committed == 0 && status != 0) {
    // A --create that stored nothing leaves no file behind.
    platform::RemoveFile(os_file);
    std::printf("0 rows imported; %s was not created\n", os_file.c_str());
    return status;
  }
  std::printf("%ld rows imported into %s, %ld skipped\n", committed, name.c_str(), skipped);
  // stdout is flushed and checked so that a full disk is not hidden behind a 0 exit.
  if (std::fflush(stdout) != 0) return BrvOutputFailed("import");
  return status;
}
const BrvSubcommand kImport{
    "import", "add the rows of a CSV file to a table",
    "usage: sumstool brv import FILE CSV [--table NAME] [--create customer|goods]\n"
    "                           [--commit-every N] [--on-error skip|stop] [--owner PASSWORD]\n"
    "Adds one record per CSV row. The first row names the field of each column by\n"
    "its label (e.g. CUS:CUSID); fields without a column are blank or zero.\n"
    "  --create customer|goods  make FILE anew with the program's own declaration\n"
    "                           (refused when FILE exists)\n"
    "  --commit-every N         commit every N rows as one transaction (default:\n"
    "                           stream all rows, then flush once)\n"
    "  --on-error skip|stop     for a row that cannot be stored (a bad value, or a\n"
    "                           duplicate in a key without DUP): report its line and\n"
    "                           go on, or stop (the default). Rows before it are kept.\n",
    Import};
const BrvSubcommandRegistration kImportRegistration(kImport);

}  // namespace

// Integers are read little-endian. SREAL and REAL use std::to_chars without a precision, which
// gives the shortest text that reads back to the same value.
std::string BrvFieldText(const FieldDesc& f, const uint8_t* record) {
  const uint8_t* p = record + f.offset;
  char buf[64];
  switch (f.type) {
    case data::kTypeByte:
      return std::to_string(p[0]);
    case data::kTypeShort:
      // The bytes are promoted to int and then narrowed to int16_t, which restores the sign: FF FF
      // gives -1, and as USHORT it gives 65535.
      return std::to_string(int16_t(p[0] | (p[1] << 8)));
    case data::kTypeUshort:
      return std::to_string(uint16_t(p[0] | (p[1] << 8)));
    case data::kTypeDate:
    case data::kTypeTime:
    case data::kTypeLong:
      return std::to_string(Le32(p));
    case data::kTypeUlong:
      return std::to_string(uint32_t(Le32(p)));
    case data::kTypeSreal: {
      float v;
      std::memcpy(&v, p, 4);
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      return std::string(buf, r.ptr);
    }
    case data::kTypeReal: {
      double v;
      std::memcpy(&v, p, 8);
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      return std::string(buf, r.ptr);
    }
    case data::kTypeString: {
      // Trailing blanks and NULs are both trimmed, so a STRING that import padded with blanks
      // exports as the original text.
      size_t n = f.size;
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
      return std::string(reinterpret_cast<const char*>(p), n);
    }
    case data::kTypeCstring: {
      // Without a NUL inside the field, the whole field is taken.
      const void* nul = std::memchr(p, 0, f.size);
      return std::string(reinterpret_cast<const char*>(p),
                         nul ? static_cast<const uint8_t*>(nul) - p : f.size);
    }
    case data::kTypePstring:
      // The length byte is clamped to size minus 1: a field of size 5 whose length byte says 9
      // gives 4 characters. A field of size 0 gives "".
      return f.size ? std::string(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], f.size - 1))
                    : "";
  }
  return {};
}

std::string BrvCsvField(const std::string& s) {
  // An empty text stays unquoted. " a" becomes "\" a\"" and a"b becomes "a""b", which CsvReader
  // reads back unchanged.
  if (s.find_first_of(",\"\r\n") == std::string::npos && (s.empty() || (s.front() != ' ' && s.back() != ' ')))
    return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace sums::tool
