// sumstool view: runs a view over a native data file and prints its rows.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "data/dictionary.h"
#include "data/driver.h"
#include "data/trace_dump.h"
#include "data/view.h"
#include "runtime/error.h"
#include "tools/sumstool/brv_command.h"

namespace sums::tool {
namespace {

using data::DeclaredFile;
using data::FieldDesc;
using data::OpArgs;

const char kUsage[] =
    "usage: sumstool view FILE [--table NAME] [--owner PASSWORD] [--order TEXT] [--filter EXPR]\n"
    "                      [--fields LIST] [--limit N] [--csv]\n"
    "\n"
    "Runs a view over the table stored in FILE (the table's own declaration is\n"
    "read from the file) and prints its rows, one a line.\n"
    "  --order TEXT    order: expressions separated by ',', each optionally\n"
    "                  preceded by '+' (ascending) or '-' (descending), e.g.\n"
    "                  '-CUS:NAME,+CUS:CUSID'. An order that matches a key is\n"
    "                  walked through the key; any other is sorted.\n"
    "  --filter EXPR   only rows for which EXPR is true, e.g.\n"
    "                  \"SUB(CUS:SUBURB,1,1) = 'S'\"; fields by their labels.\n"
    "  --fields LIST   the fields to print, labels separated by ',' (default all)\n"
    "  --limit N       print at most N rows\n"
    "  --csv           comma-separated values with a header line\n"
    "An invalid filter or order is reported with its position; exit status 1.\n";

// Reports in the same shape as UsageError but with this file's own usage text, and returns exit
// status 2.
int Usage(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "sumstool view: %s\n", why.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// Splits on every comma and trims blanks and tabs from both ends of each item. Empty items are
// kept, so "A,,B" gives "A", "", "B", and an empty text gives one empty item.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
    // An all-blank item leaves both b and e at npos, so an empty string is pushed instead of a
    // substring with a wrapped length.
    out.push_back(b == std::string::npos ? std::string() : item.substr(b, e - b + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Reports an invalid filter or order with a caret under the position.
int TextError(const data::ViewTextError& e, const std::string& text) {
  // The error offset is zero-based, and the message shows it plus one. For example, offset 4 is
  // reported as position 5.
  std::fprintf(stderr, "sumstool view: invalid %s at position %zu: %s\n", e.what.c_str(), e.offset + 1,
               e.message.c_str());
  // The caret line starts with the same two spaces as the text line and then offset spaces, so the
  // ^ sits under the character at fault.
  std::fprintf(stderr, "  %s\n  %s^\n", text.c_str(), std::string(e.offset, ' ').c_str());
  return 1;
}

int RunView(const Args& args) {
  std::string file, table, owner, order, filter, fields_text;
  bool csv = false, have_fields = false;
  long limit = -1;
  // Options may come before or after FILE. An argument that is "-" alone or does not start with
  // '-' is taken as FILE, and only one is accepted.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Consumes the next argument by advancing the loop's own i, so an option's value is never seen
    // again as an option or as FILE.
    auto value = [&](std::string* out) -> bool {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    if (a == "--order") {
      if (!value(&order)) return Usage("--order needs a text");
    } else if (a == "--filter") {
      if (!value(&filter)) return Usage("--filter needs an expression");
    } else if (a == "--fields") {
      if (!value(&fields_text)) return Usage("--fields needs a list");
      have_fields = true;
    } else if (a == "--table") {
      if (!value(&table) || table.empty()) return Usage("--table needs a name");
    } else if (a == "--owner") {
      if (!value(&owner)) return Usage("--owner needs a password");
    } else if (a == "--limit") {
      std::string v;
      if (!value(&v)) return Usage("--limit needs a number");
      // from_chars must use the whole text, so "10x" is refused, and the check after it refuses
      // "-1". Without --limit, limit stays -1, and the row loop reads that as no limit.
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), limit);
      if (ec != std::errc() || end != v.data() + v.size() || limit < 0) return Usage("--limit needs a number of 0 or more");
    } else if (a == "--csv") {
      csv = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option " + a);
    } else if (file.empty()) {
      file = a;
    } else {
      return Usage("more than one FILE");
    }
  }
  if (file.empty()) return Usage("FILE is missing");

  data::Driver* driver = data::FindDriver("BREVANE");
  if (!driver) {
    std::fprintf(stderr, "sumstool view: the native data driver is not available\n");
    return 1;
  }
  // With --table, the table inside FILE is addressed as FILE, then "\!", then the table name.
  // Without it, the name is FILE alone.
  std::string name = table.empty() ? file : file + "\\!" + table;
  std::vector<uint8_t> bytes;
  // The table's declaration is read from the file itself as bytes. A nonzero result is a driver
  // error number, printed with its text.
  int error = driver->ReadDescription(name, owner, &bytes);
  if (error != 0) {
    std::fprintf(stderr, "sumstool view: cannot read %s: %s (%d)\n", name.c_str(),
                 data::ErrorMessageText(error).c_str(), error);
    return 1;
  }
  data::TableDescription description;
  std::unique_ptr<DeclaredFile> declared;
  // declared stays null both when the bytes fail to decode and when FromDescription gives null, so
  // one message covers both cases.
  if (data::DecodeDescription(bytes.data(), bytes.size(), &description))
    declared = DeclaredFile::FromDescription(driver, description);
  if (!declared) {
    std::fprintf(stderr, "sumstool view: %s: the stored declaration is damaged\n", name.c_str());
    return 1;
  }
  // The declared file is pointed at the name used here, and at the owner password when one was
  // given, before the OPEN below uses it.
  declared->file().name = data::DeclText::Constant(name);
  if (!owner.empty()) declared->file().owner = data::DeclText::Constant(owner);

  // The columns.
  std::vector<const FieldDesc*> columns;
  // An explicit list refuses unknown labels and group fields. The default takes every field that
  // is neither a group nor has dimensions.
  if (have_fields) {
    for (const std::string& label : SplitList(fields_text)) {
      const FieldDesc* f = declared->Field(label);
      if (!f || f->type == data::kTypeGroup) {
        std::fprintf(stderr, "sumstool view: %s has no field '%s'\n", name.c_str(), label.c_str());
        return 1;
      }
      columns.push_back(f);
    }
  } else {
    for (const FieldDesc& f : declared->fields())
      if (f.type != data::kTypeGroup && f.dims.empty()) columns.push_back(&f);
  }

  data::ViewDecl view;
  view.primary = &declared->file();
  for (const FieldDesc* f : columns) view.project.push_back(f->label);
  // Filter and order are checked before anything is opened. bad.what says which text failed, so
  // the caret is drawn under that text.
  data::ViewTextError bad = data::CheckViewTexts(view, filter, order);
  if (bad.error != 0) return TextError(bad, bad.what == "filter" ? filter : order);
  view.filter = filter;
  view.order = order;

  OpArgs open;
  open.mode = data::kAccessRead | data::kDenyNone;
  // OPEN reports failure through LastFileError, not through a return value. The same holds for
  // every ViewCall below.
  data::DriverEntry(data::kOpOPEN, declared->file(), open);
  if (int e = data::LastFileError()) {
    std::fprintf(stderr, "sumstool view: cannot open %s: %s (%d)\n", name.c_str(),
                 data::ErrorMessageText(e).c_str(), e);
    return 1;
  }
  // Once the file is open, each failure goes through fail. It closes the view and then the file,
  // which is the reverse of the order they were opened, and returns 1.
  auto fail = [&](const char* what) {
    int e = data::LastFileError();
    std::fprintf(stderr, "sumstool view: %s: %s: %s (%d)\n", name.c_str(), what, data::ErrorMessageText(e).c_str(), e);
    data::ViewCall(data::kOpCLOSE, view);
    data::DriverEntry(data::kOpCLOSE, declared->file());
    return 1;
  };
  data::ViewCall(data::kOpOPEN, view);
  if (data::LastFileError()) return fail("cannot open the view");
  // SETview follows the view's OPEN and comes before any NEXT. The loop below then fetches rows
  // one NEXT at a time.
  data::ViewCall(data::kOpSETview, view);
  if (data::LastFileError()) return fail("cannot start the view");

  if (csv) {
    for (size_t i = 0; i < columns.size(); ++i) std::printf("%s%s", i ? "," : "", BrvCsvField(columns[i]->label).c_str());
    std::printf("\n");
  } else {
    for (size_t i = 0; i < columns.size(); ++i) {
      // The width is the longer of the label and either the field size (for STRING and CSTRING) or
      // 11. For example, a 20-byte string labelled CUS:NAME is 20 wide, and a numeric field
      // labelled CUS:CUSID is 11 wide.
      int width = std::max<int>(int(columns[i]->label.size()), columns[i]->type == data::kTypeString ||
                                                                       columns[i]->type == data::kTypeCstring
                                                                   ? int(columns[i]->size)
                                                                   : 11);
      // The last column is given width 0 so that no trailing blanks are written. The same rule
      // applies to the data rows below.
      std::printf("%s%-*s", i ? "  " : "", i + 1 < columns.size() ? width : 0, columns[i]->label.c_str());
    }
    std::printf("\n");
  }
  long rows = 0;
  // With limit -1 the loop runs until the view ends. With limit 0 only the header is printed.
  while (limit < 0 || rows < limit) {
    data::ViewCall(data::kOpNEXT, view);
    int e = data::LastFileError();
    // Error 33 stops the loop normally, keeping the rows printed so far and the exit status 0. Any
    // other nonzero error fails the run.
    if (e == 33) break;
    if (e) return fail("reading");
    // After each NEXT, the columns are read from the declared file's record buffer.
    const uint8_t* record = declared->record();
    for (size_t i = 0; i < columns.size(); ++i) {
      std::string text = BrvFieldText(*columns[i], record);
      if (csv) {
        std::printf("%s%s", i ? "," : "", BrvCsvField(text).c_str());
      } else {
        int width = std::max<int>(int(columns[i]->label.size()), columns[i]->type == data::kTypeString ||
                                                                         columns[i]->type == data::kTypeCstring
                                                                     ? int(columns[i]->size)
                                                                     : 11);
        std::printf("%s%-*s", i ? "  " : "", i + 1 < columns.size() ? width : 0, text.c_str());
      }
    }
    std::printf("\n");
    ++rows;
  }
  data::ViewCall(data::kOpCLOSE, view);
  data::DriverEntry(data::kOpCLOSE, declared->file());
  // The row count goes to stderr and only in table mode, so stdout carries nothing but the rows.
  if (!csv) std::fprintf(stderr, "%ld row%s\n", rows, rows == 1 ? "" : "s");
  return 0;
}

// Registered at static initialisation into main's registry under the word "view".
const CommandRegistration kRegistration({"view", "run a view (order, filter, fields) over a data file", kUsage, RunView});

}  // namespace
}  // namespace sums::tool
