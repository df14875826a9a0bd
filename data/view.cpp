// The view engine; see view.h for the contract.
#include "data/view.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "data/runtime_bridge.h"
#include "data/trace_dump.h"
#include "runtime/error.h"
#include "runtime/evaluator.h"
#include "runtime/queue.h"
#include "runtime/strings.h"

namespace sums::data {

namespace {

constexpr int kErrNoRecord = 33;
constexpr int kErrNotFound = 35;
constexpr int kErrNotOpen = 37;
constexpr int kErrUnsupported = 80;
constexpr size_t kMaxPosition = 1024;
constexpr int kFallBackToKey = -2;  // a snapshot gave way to a key walk

std::recursive_mutex& ViewMutex() {
  static std::recursive_mutex m;
  return m;
}

std::atomic<uint32_t> g_next_identity{1};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return {};
  return std::string(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

bool SameLabel(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}
uint32_t GetLe32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(p[i])) << (8 * i);
  return v;
}

// Sort-value kinds of an order component.
enum class Kind : uint8_t { kNumber, kText };

// One value of an order component for one row.
struct SortValue {
  double number = 0;
  std::string text;
};

int CompareValues(Kind kind, const SortValue& a, const SortValue& b) {
  if (kind == Kind::kText) return strings::Compare(a.text, b.text);
  if (a.number == b.number) return 0;
  return a.number < b.number ? -1 : 1;
}

bool IsTextType(uint8_t type) {
  return type == kTypeString || type == kTypeCstring || type == kTypePstring;
}

// A level of the view: the primary file (0) or a joined file.
struct Level {
  FileDecl* file = nullptr;
  int parent = -1;
  const ViewJoinDecl* decl = nullptr;
  std::vector<FieldDesc> fields;
  std::vector<int> project;  // field indices
  // JOIN(key, fields): the linking fields (level, field index) and the
  // joined key's leading component fields in this level.
  std::vector<std::pair<int, int>> links;
  std::vector<int> key_fields;
  std::unique_ptr<eval::Expression> join_expression;
};

struct Component {
  OrderComponent text;
  int field = -1;  // primary field index when the component is a plain field
  Kind kind = Kind::kNumber;
  std::unique_ptr<eval::Expression> expression;
};

enum class Walk : uint8_t { kRecord, kKey, kSorted, kFollow };

// Where the next read starts.
enum class Anchor : uint8_t {
  kStart,     // first row (NEXT) or last row (PREVIOUS)
  kSaved,     // the saved SET values
  kExact,     // a position (RESETfile, RESETviewfile), inclusive
  kCurrent,   // after the current row
};

// A sorted snapshot: its rows in order, each with its records (primary,
// then joined), its sort values and the images of every level's record as
// read, kept in flat arrays (one allocation each, not several per row) in
// the sorted order, so that NEXT and PREVIOUS walk them front to back.
struct Snapshot {
  size_t levels = 1;      // records per row
  size_t components = 0;  // sort values per row
  size_t image_size = 0;  // bytes of a row's images
  std::vector<uint32_t> records;
  std::vector<SortValue> values;
  std::string images;

  size_t size() const { return levels ? records.size() / levels : 0; }
  const uint32_t* Records(size_t row) const { return records.data() + row * levels; }
  const SortValue& Value(size_t row, size_t c) const { return values[row * components + c]; }
  const char* Image(size_t row) const { return images.data() + row * image_size; }
  void clear() {
    records.clear();
    values.clear();
    images.clear();
  }
};

struct ViewState;
// The state whose cursor last moved each primary file's sequence.
std::vector<std::pair<const FileDecl*, const ViewState*>>& SequenceOwners() {
  static std::vector<std::pair<const FileDecl*, const ViewState*>> owners;
  return owners;
}
const ViewState* SequenceOwner(const FileDecl* file) {
  for (auto& o : SequenceOwners())
    if (o.first == file) return o.second;
  return nullptr;
}
void SetSequenceOwner(const FileDecl* file, const ViewState* state) {
  for (auto& o : SequenceOwners())
    if (o.first == file) {
      o.second = state;
      return;
    }
  SequenceOwners().push_back({file, state});
}
void ForgetSequenceOwner(const ViewState* state) {
  for (auto& o : SequenceOwners())
    if (o.second == state) o.second = nullptr;
}

struct ViewState {
  ViewDecl* view = nullptr;
  int thread = 0;
  uint64_t thread_identity = 0;
  uint32_t word = 0;

  std::string filter_text;
  std::unique_ptr<eval::Expression> filter;
  std::string order_text;
  std::vector<Component> order;
  std::vector<std::string> saved;  // saved SET values, as text
  int mode = 0;                    // 1 after SETview, 2 after RESETviewfile
  bool ordered = false;
  bool watch = false;
  bool stale = true;
  bool bracket = false;
  bool trace_on = false;
  bool details = false;
  std::string trace_file = "VIEW.LOG";
  bool levels_built = false;
  std::vector<Level> levels;

  // The cursor.
  Walk walk = Walk::kRecord;
  KeyDecl* walk_key = nullptr;
  bool walk_reverse = false;
  Anchor anchor = Anchor::kStart;
  std::string exact;  // the position of a kExact anchor (without its mode byte)
  bool have_row = false;
  std::vector<std::vector<uint32_t>> combos;  // joined records of the current primary's rows
  size_t combo = 0;
  uint32_t primary_record = 0;
  std::string primary_image;  // the current primary record as read
  // Sorted snapshot: rows in order, their records and sort values.
  Snapshot sorted;
  bool verify_next = false;  // the next row read from the snapshot is checked against the file
  uint32_t row_record = 0;    // the primary record the view last read: PUT and DELETE act on it
  long sorted_index = -1;
  bool snapshot_valid = false;
  // The joined records of a kExact anchor: their count, the pointers and two
  // zero bytes (a position's layout after its walk byte).
  std::string exact_join;
  // Another cursor moved the primary file's sequence since this one read.
  bool reposition = false;
  // A key range the filter confines the rows to (see FindRange).
  KeyDecl* range_key = nullptr;
  std::string range_prefix;
  int range_field = -1;
  bool bounded = false;     // the key walk stops at the end of the range
  bool range_seen = false;  // a row of the range has been read since positioning
  KeyDecl* fallback_key = nullptr;  // the key walk to return to when a range is too big
  bool fallback_reverse = false;
};

std::vector<std::unique_ptr<ViewState>>& States() {
  static std::vector<std::unique_ptr<ViewState>> states;
  return states;
}

// ---- levels and binding --------------------------------------------------

void AddLevels(ViewState& s, const std::vector<ViewJoinDecl>& joins, int parent) {
  for (const ViewJoinDecl& j : joins) {
    Level level;
    level.file = j.file;
    level.parent = parent;
    level.decl = &j;
    s.levels.push_back(std::move(level));
    AddLevels(s, j.joins, int(s.levels.size()) - 1);
  }
}

bool FindField(const ViewState& s, std::string_view label, int* level, int* field) {
  for (size_t l = 0; l < s.levels.size(); ++l)
    for (size_t f = 0; f < s.levels[l].fields.size(); ++f)
      if (SameLabel(s.levels[l].fields[f].label, label)) {
        *level = int(l);
        *field = int(f);
        return true;
      }
  return false;
}

std::vector<int> Projection(const std::vector<FieldDesc>& fields, const std::vector<std::string>& project) {
  std::vector<int> out;
  if (project.empty()) {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].type != kTypeGroup) out.push_back(int(i));
    return out;
  }
  for (const std::string& p : project)
    for (size_t i = 0; i < fields.size(); ++i)
      if (SameLabel(fields[i].label, p)) out.push_back(int(i));
  return out;
}

// Decodes every level's fields. Returns 0 or an error (37 without files).
int BuildLevels(ViewState& s) {
  if (s.levels_built) return 0;
  ViewDecl& v = *s.view;
  if (!v.primary) return kErrNotOpen;
  s.levels.clear();
  Level primary;
  primary.file = v.primary;
  s.levels.push_back(std::move(primary));
  AddLevels(s, v.joins, 0);
  for (Level& level : s.levels) {
    if (!level.file) return kErrNotOpen;
    uint32_t length = 0;
    if (!DecodeFieldList(level.file->field_list.data(), level.file->field_list.size(), &level.fields, &length))
      return kErrNotOpen;
    level.project = Projection(level.fields, level.decl ? level.decl->project : v.project);
  }
  s.levels_built = true;
  return 0;
}

// Compiles `text` with every field of the view bound by its label. On failure
// returns null with the error and the offset in `text`.
std::unique_ptr<eval::Expression> CompileBound(ViewState& s, const std::string& text, int* error,
                                               size_t* offset) {
  eval::PushScope();
  for (Level& level : s.levels) {
    uint8_t* record = level.file->ThreadRecord();
    if (!record) continue;
    for (const FieldDesc& f : level.fields) {
      if (f.type == kTypeGroup || f.offset + f.size > level.file->record_length) continue;
      eval::Bind(f.label, record + f.offset, static_cast<TypeCode>(f.type), f.size, f.decimals);
    }
  }
  auto expression = eval::Compile(text);
  *error = expression ? 0 : ErrorCode();
  *offset = expression ? 0 : eval::CompileErrorOffset();
  eval::PopScope();
  if (!expression && *error == 0) *error = 800;
  return expression;
}

// ---- order and filter ------------------------------------------------------

int SetFilter(ViewState& s, std::string text, size_t* offset) {
  s.stale = true;
  s.filter.reset();
  s.filter_text.clear();
  if (Trim(text).empty()) return 0;
  int error;
  size_t at = 0;
  auto filter = CompileBound(s, text, &error, &at);
  if (offset) *offset = at;
  if (!filter) return error;
  s.filter = std::move(filter);
  s.filter_text = text;
  return 0;
}

int SetOrder(ViewState& s, std::string text, size_t* offset) {
  s.stale = true;
  s.order.clear();
  s.saved.clear();
  s.order_text.clear();
  s.ordered = false;
  std::vector<OrderComponent> parts;
  size_t at = 0;
  if (!ParseOrder(text, &parts, &at)) {
    if (offset) *offset = at;
    return 800;
  }
  std::vector<Component> components;
  for (const OrderComponent& part : parts) {
    Component c;
    c.text = part;
    int level, field;
    if (FindField(s, part.expression, &level, &field) && level == 0) {
      c.field = field;
      c.kind = IsTextType(s.levels[0].fields[size_t(field)].type) ? Kind::kText : Kind::kNumber;
    }
    int error;
    size_t where = 0;
    c.expression = CompileBound(s, part.expression, &error, &where);
    if (!c.expression) {
      if (offset) *offset = part.offset + where;
      return error;
    }
    if (c.field < 0) c.kind = c.expression->type() == eval::ResultType::kString ? Kind::kText : Kind::kNumber;
    components.push_back(std::move(c));
  }
  s.order = std::move(components);
  s.order_text = text;
  s.ordered = !s.order.empty();
  return 0;
}

// ---- key ranges -------------------------------------------------------------
//
// A filter that demands (in a conjunct at its top level) that a STRING field
// begins with, or equals, a text constant confines the rows to one range of a
// key whose first component is that field: the rows need not be looked for
// outside it. The filter is still evaluated on every row of the range, so
// the range only has to hold every row that can pass: it is taken only for
// NOCASE keys (which hold both cases of a letter together) and constants of
// plain ASCII letters, digits and blanks inside.

// Splits `sql` at its top-level " AND "s; false when it has a top-level OR or XOR.
bool TopLevelConjuncts(const std::string& sql, std::vector<std::string>* out) {
  int depth = 0;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quoted) {
      if (c == '\'') quoted = false;
      continue;
    }
    if (c == '\'') quoted = true;
    else if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (depth == 0 && (sql.compare(i, 4, " OR ") == 0 || sql.compare(i, 5, " XOR ") == 0)) return false;
    else if (depth == 0 && sql.compare(i, 5, " AND ") == 0) {
      out->push_back(sql.substr(start, i - start));
      start = i + 5;
      i += 4;
    }
  }
  out->push_back(sql.substr(start));
  return true;
}

// "FIELD LIKE 'text%'" or "FIELD = 'text'": the field's label and the text.
bool PrefixTest(const std::string& conjunct, std::string* label, std::string* text) {
  size_t like = conjunct.find(" LIKE '");
  size_t equal = conjunct.find(" = '");
  size_t at = like != std::string::npos ? like : equal;
  if (at == std::string::npos || at == 0) return false;
  size_t open = conjunct.find('\'', at);
  std::string rest = conjunct.substr(open + 1);
  if (like != std::string::npos) {
    if (rest.size() < 3 || rest.compare(rest.size() - 2, 2, "%'") != 0) return false;
    rest.resize(rest.size() - 2);
  } else {
    if (rest.size() < 2 || rest.back() != '\'') return false;
    rest.pop_back();
  }
  *label = conjunct.substr(0, at);
  for (char c : *label)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_')) return false;
  if (rest.empty() || rest.front() == ' ' || rest.back() == ' ') return false;
  for (char c : rest)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ' ')) return false;
  *text = rest;
  return true;
}

void FindRange(ViewState& s) {
  s.range_key = nullptr;
  s.range_prefix.clear();
  s.range_field = -1;
  if (!s.filter || s.levels.size() != 1) return;
  std::vector<std::string> conjuncts;
  if (!TopLevelConjuncts(s.filter->WriteSql(), &conjuncts)) return;
  for (const std::string& c : conjuncts) {
    std::string label, text;
    if (!PrefixTest(c, &label, &text)) continue;
    int level, field;
    if (!FindField(s, label, &level, &field) || level != 0) continue;
    const FieldDesc& f = s.levels[0].fields[size_t(field)];
    if (f.type != kTypeString || text.size() > f.size) continue;
    // The walk's own key first, then any other.
    std::vector<KeyDecl*> keys;
    if (s.walk_key) keys.push_back(s.walk_key);
    for (KeyDecl* k : s.view->primary->keys)
      if (k != s.walk_key) keys.push_back(k);
    for (KeyDecl* key : keys) {
      if (!key || key->components.empty() || key->components[0] != field + 1) continue;
      if (!(key->attributes & kKeyNocase)) continue;
      s.range_key = key;
      s.range_prefix = text;
      s.range_field = field;
      return;
    }
  }
}

// True when the primary buffer's range field still begins with the prefix.
bool InRange(ViewState& s) {
  const FieldDesc& f = s.levels[0].fields[size_t(s.range_field)];
  const uint8_t* p = s.levels[0].file->ThreadRecord() + f.offset;
  for (size_t i = 0; i < s.range_prefix.size(); ++i)
    if (std::toupper(p[i]) != std::toupper(static_cast<unsigned char>(s.range_prefix[i]))) return false;
  return true;
}

// Puts the range's first (forward) or last (backward) key value into the
// primary buffer: the prefix, then the lowest or highest bytes.
void PrimeRange(ViewState& s, bool forward) {
  Level& level = s.levels[0];
  uint8_t* record = level.file->ThreadRecord();
  KeyDecl* key = s.range_key;
  for (size_t i = 0; i < key->components.size(); ++i) {
    const FieldDesc& f = level.fields[size_t(std::abs(key->components[i]) - 1)];
    bool high = (key->components[i] < 0) != !forward;
    std::memset(record + f.offset, high ? 0xFF : 0, f.size);
    if (f.type == kTypeLong || f.type == kTypeDate || f.type == kTypeTime) {
      int32_t v = high ? INT32_MAX : INT32_MIN;
      std::memcpy(record + f.offset, &v, 4);
    }
  }
  const FieldDesc& f = level.fields[size_t(s.range_field)];
  for (size_t i = 0; i < s.range_prefix.size(); ++i)
    record[f.offset + i] = uint8_t(std::toupper(static_cast<unsigned char>(s.range_prefix[i])));
}

// Chooses how the cursor walks: a key whose leading components are the order's.
void ChooseOrderWalk(ViewState& s);

void ChooseWalk(ViewState& s) {
  ChooseOrderWalk(s);
  s.bounded = false;
  s.fallback_key = nullptr;
  FindRange(s);
  if (!s.range_key) return;
  if (s.walk == Walk::kRecord) {
    s.range_key = nullptr;
  } else if (s.walk == Walk::kKey && s.range_key == s.walk_key) {
    s.bounded = true;
  } else if (s.walk == Walk::kKey) {
    // Sorting the range beats walking the whole key, unless the range is big.
    s.fallback_key = s.walk_key;
    s.fallback_reverse = s.walk_reverse;
    s.walk = Walk::kSorted;
    s.walk_key = nullptr;
  }
}

void ChooseOrderWalk(ViewState& s) {
  s.walk_key = nullptr;
  s.walk_reverse = false;
  if (s.order.empty()) {
    s.walk = Walk::kRecord;
    return;
  }
  s.walk = Walk::kSorted;
  for (const Component& c : s.order)
    if (c.field < 0) return;
  for (KeyDecl* key : s.view->primary->keys) {
    if (!key || key->components.size() < s.order.size()) continue;
    int direction = 0;  // 1 with the key, -1 against it
    bool match = true;
    for (size_t i = 0; i < s.order.size() && match; ++i) {
      int component = key->components[i];
      int field = std::abs(component) - 1;
      if (field != s.order[i].field) {
        match = false;
        break;
      }
      int d = ((component < 0) == s.order[i].text.descending) ? 1 : -1;
      if (direction == 0) direction = d;
      if (d != direction) match = false;
    }
    if (match) {
      s.walk = Walk::kKey;
      s.walk_key = key;
      s.walk_reverse = direction < 0;
      return;
    }
  }
}

// ---- reading records -------------------------------------------------------

// The cursor's own SET and RESET on the primary file are not the program's:
// they must not read as "the program set the file's sequence" (see view.h).
void ClearSetMark(FileDecl& file) {
  if (file.state) file.state->word &= ~uint32_t(kStateSetReset);
}

int FileOp(int op, FileDecl& file, OpArgs& args) {
  DriverEntry(op, file, args);
  return LastFileError();
}
int FileOp(int op, FileDecl& file, int32_t number = 0, KeyDecl* key = nullptr) {
  OpArgs args;
  args.number = number;
  args.key = key;
  return FileOp(op, file, args);
}

void ClearRecord(Level& level) {
  uint8_t* record = level.file->ThreadRecord();
  if (!record) return;
  std::memset(record, 0, level.file->record_length);
  for (const FieldDesc& f : level.fields)
    if (f.type == kTypeString && f.offset + f.size <= level.file->record_length)
      std::memset(record + f.offset, ' ', f.size);
}

uint32_t CurrentPointer(FileDecl& file) {
  OpArgs args;
  int32_t value = DriverEntry(kOpPOINTERfile, file, args);
  return LastFileError() ? 0 : uint32_t(value);
}

bool PassesFilter(ViewState& s) {
  return !s.filter || s.filter->EvaluateTruth();
}

// The joined records of level `l` that belong to the current rows of the
// levels above it (their buffers loaded). Appends record pointers to `out`.
int MatchJoin(ViewState& s, size_t l, std::vector<uint32_t>* out) {
  Level& level = s.levels[l];
  FileDecl& file = *level.file;
  const ViewJoinDecl& decl = *level.decl;
  uint8_t* record = file.ThreadRecord();
  if (decl.key) {
    // Link the key's leading components to the outer fields, the rest lowest.
    KeyDecl* key = decl.key;
    size_t links = std::min(decl.fields.size(), key->components.size());
    std::vector<std::string> values;
    for (size_t i = 0; i < links; ++i) {
      int ol, of;
      if (!FindField(s, decl.fields[i], &ol, &of)) return kErrUnsupported;
      const FieldDesc& from = s.levels[size_t(ol)].fields[size_t(of)];
      values.emplace_back(reinterpret_cast<const char*>(s.levels[size_t(ol)].file->ThreadRecord() + from.offset),
                          from.size);
    }
    ClearRecord(level);
    auto key_field = [&](size_t i) -> const FieldDesc& {
      return level.fields[size_t(std::abs(key->components[i]) - 1)];
    };
    for (size_t i = 0; i < links; ++i) {
      const FieldDesc& to = key_field(i);
      std::memset(record + to.offset, to.type == kTypeString ? ' ' : 0, to.size);
      std::memcpy(record + to.offset, values[i].data(), std::min<size_t>(to.size, values[i].size()));
    }
    for (size_t i = links; i < key->components.size(); ++i) {
      const FieldDesc& to = key_field(i);
      bool descending = key->components[i] < 0;
      if (IsTextType(to.type)) {
        std::memset(record + to.offset, descending ? 0xFF : 0, to.size);
      } else if (to.type == kTypeLong || to.type == kTypeShort) {
        int32_t v = descending ? INT32_MAX : INT32_MIN;
        if (to.type == kTypeShort) {
          int16_t sv = descending ? INT16_MAX : INT16_MIN;
          std::memcpy(record + to.offset, &sv, 2);
        } else {
          std::memcpy(record + to.offset, &v, 4);
        }
      }
    }
    int error = FileOp(kOpSETkeykey, file, 0, key);
    if (error) return error;
    for (;;) {
      error = FileOp(kOpNEXT, file);
      if (error == kErrNoRecord) return 0;
      if (error) return error;
      for (size_t i = 0; i < links; ++i) {
        const FieldDesc& to = key_field(i);
        size_t n = std::min<size_t>(to.size, values[i].size());
        bool equal;
        if (IsTextType(to.type) && (key->attributes & kKeyNocase))
          equal = strings::Compare(std::string_view(reinterpret_cast<char*>(record + to.offset), n),
                                   std::string_view(values[i].data(), n)) == 0;
        else
          equal = std::memcmp(record + to.offset, values[i].data(), n) == 0;
        if (!equal) return 0;
      }
      out->push_back(CurrentPointer(file));
    }
  }
  // JOIN(file, expression): every record for which the expression holds.
  if (!level.join_expression) {
    int error;
    size_t at;
    level.join_expression = CompileBound(s, decl.expression, &error, &at);
    if (!level.join_expression) return error;
  }
  int error = FileOp(kOpSETfile, file);
  if (error) return error;
  for (;;) {
    error = FileOp(kOpNEXT, file);
    if (error == kErrNoRecord) return 0;
    if (error) return error;
    if (level.join_expression->EvaluateTruth()) out->push_back(CurrentPointer(file));
  }
}

int LoadLevel(ViewState& s, size_t l, uint32_t record) {
  Level& level = s.levels[l];
  if (record == 0) {
    ClearRecord(level);
    return 0;
  }
  int error = FileOp(kOpGETfileptr, *level.file, int32_t(record));
  if (error == kErrNotFound) ClearRecord(level);
  return error == kErrNotFound ? 0 : error;
}

// Loads the joined records of one row (the primary's buffer already holds it).
int LoadCombo(ViewState& s, const std::vector<uint32_t>& combo) {
  for (size_t l = 1; l < s.levels.size(); ++l) {
    int error = LoadLevel(s, l, l - 1 < combo.size() ? combo[l - 1] : 0);
    if (error) return error;
  }
  return 0;
}

// Expands the current primary record into its rows: every combination of
// joined records, filtered. The primary record is in its buffer.
int ExpandRows(ViewState& s, std::vector<std::vector<uint32_t>>* rows) {
  rows->clear();
  if (s.levels.size() == 1) {
    if (PassesFilter(s)) rows->push_back({});
    return 0;
  }
  std::vector<std::vector<uint32_t>> partial{{}};
  for (size_t l = 1; l < s.levels.size(); ++l) {
    std::vector<std::vector<uint32_t>> next;
    for (auto& p : partial) {
      // Load the levels above (those already in the combination).
      for (size_t k = 1; k < l; ++k) {
        int error = LoadLevel(s, k, p[k - 1]);
        if (error) return error;
      }
      std::vector<uint32_t> matches;
      bool parent_present = s.levels[l].parent == 0 || p[size_t(s.levels[l].parent) - 1] != 0;
      if (parent_present) {
        int error = MatchJoin(s, l, &matches);
        if (error) return error;
      }
      if (matches.empty()) {
        if (s.levels[l].decl->inner) continue;
        matches.push_back(0);
      }
      for (uint32_t m : matches) {
        auto q = p;
        q.push_back(m);
        next.push_back(std::move(q));
      }
    }
    partial = std::move(next);
  }
  for (auto& p : partial) {
    if (s.filter) {
      int error = LoadCombo(s, p);
      if (error) return error;
      if (!PassesFilter(s)) continue;
    }
    rows->push_back(std::move(p));
  }
  return 0;
}

// ---- sort values and saved positions ---------------------------------------

SortValue ValueOf(ViewState& s, const Component& c) {
  SortValue v;
  if (c.kind == Kind::kText) {
    v.text = c.expression->EvaluateText();
    while (!v.text.empty() && v.text.back() == ' ') v.text.pop_back();
  } else {
    v.number = c.expression->EvaluateReal();
  }
  (void)s;
  return v;
}

SortValue SavedValue(const Component& c, const std::string& text) {
  SortValue v;
  if (c.kind == Kind::kText) {
    v.text = text;
    while (!v.text.empty() && v.text.back() == ' ') v.text.pop_back();
  } else {
    v.number = std::strtod(text.c_str(), nullptr);
  }
  return v;
}

std::string ValueText(const Component& c, const SortValue& v) {
  if (c.kind == Kind::kText) return v.text;
  if (v.number == std::floor(v.number) && std::fabs(v.number) < 1e15) return Format("%.0f", v.number);
  return Format("%.17g", v.number);
}

// The current row against the saved SET values, in the order's direction.
int CompareWithSaved(ViewState& s) {
  for (size_t i = 0; i < s.saved.size() && i < s.order.size(); ++i) {
    const Component& c = s.order[i];
    int r = CompareValues(c.kind, ValueOf(s, c), SavedValue(c, s.saved[i]));
    if (c.text.descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

// Puts the saved values into the primary's key fields, the rest of the key
// lowest (forward) or highest (backward) in the walk's direction, so that a
// SET by key value starts at or before the first row wanted.
void PrimeKeyBuffer(ViewState& s, bool forward) {
  Level& level = s.levels[0];
  uint8_t* record = level.file->ThreadRecord();
  KeyDecl* key = s.walk_key;
  for (size_t i = 0; i < key->components.size(); ++i) {
    const FieldDesc& f = level.fields[size_t(std::abs(key->components[i]) - 1)];
    uint8_t* p = record + f.offset;
    if (i < s.saved.size()) {
      const std::string& text = s.saved[i];
      if (f.type == kTypeString) {
        std::memset(p, ' ', f.size);
        std::memcpy(p, text.data(), std::min<size_t>(f.size, text.size()));
      } else if (f.type == kTypeCstring) {
        std::memset(p, 0, f.size);
        std::memcpy(p, text.data(), std::min<size_t>(f.size ? f.size - 1 : 0, text.size()));
      } else if (f.type == kTypeLong || f.type == kTypeDate || f.type == kTypeTime) {
        double d = std::strtod(text.c_str(), nullptr);
        int32_t v = d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int32_t(std::floor(d));
        std::memcpy(p, &v, 4);
      } else if (f.type == kTypeReal) {
        double d = std::strtod(text.c_str(), nullptr);
        std::memcpy(p, &d, 8);
      }
      continue;
    }
    // Lowest in the walk's direction: a descending component or a backward
    // walk (but not both) wants the highest value.
    bool high = (key->components[i] < 0) != !forward;
    if (IsTextType(f.type)) {
      std::memset(p, high ? 0xFF : 0, f.size);
    } else if (f.type == kTypeLong || f.type == kTypeDate || f.type == kTypeTime) {
      int32_t v = high ? INT32_MAX : INT32_MIN;
      std::memcpy(p, &v, 4);
    } else if (f.type == kTypeReal) {
      double d = high ? 1e308 : -1e308;
      std::memcpy(p, &d, 8);
    } else {
      std::memset(p, high ? 0xFF : 0, f.size);
    }
  }
}

// ---- the sorted snapshot -----------------------------------------------------

int BuildSnapshotRows(ViewState& s);

// Takes the snapshot; the program's record buffers are left as they were.
int BuildSnapshot(ViewState& s) {
  std::vector<std::string> images;
  for (Level& level : s.levels)
    images.emplace_back(reinterpret_cast<const char*>(level.file->ThreadRecord()), level.file->record_length);
  int error = BuildSnapshotRows(s);
  for (size_t l = 0; l < s.levels.size(); ++l)
    std::memcpy(s.levels[l].file->ThreadRecord(), images[l].data(), images[l].size());
  return error;
}

int BuildSnapshotRows(ViewState& s) {
  s.sorted.clear();
  s.sorted_index = -1;
  FileDecl& primary = *s.levels[0].file;
  // The rows as read (in read order), sorted at the end.
  Snapshot read;
  read.levels = s.levels.size();
  read.components = s.order.size();
  for (Level& level : s.levels) read.image_size += level.file->record_length;
  // The rows come from the filter's key range when there is one and it is
  // small (a third of the file at most: a walk through a key reads records
  // in no order, slower than the whole file in record order), else from the
  // whole file in record order.
  bool use_range = s.range_key != nullptr;
  uint32_t records = 0, cap = 0;
  {
    OpArgs count;
    records = uint32_t(DriverEntry(kOpRECORDSfile, primary, count));
    if (LastFileError()) return LastFileError();
    cap = records / 3 + 1;
  }
  // Room for the rows expected (a range holds at most its cap, a file its
  // records), so that the arrays are not copied again and again as they grow;
  // beyond a modest size they grow as needed.
  size_t expected = std::min<size_t>(use_range ? cap : records, size_t(1) << 16);
  read.records.reserve(expected * read.levels);
  read.values.reserve(expected * read.components);
  read.images.reserve(expected * read.image_size);
  int error;
  if (use_range) {
    PrimeRange(s, true);
    error = FileOp(kOpSETkeykey, primary, 0, s.range_key);
  } else {
    error = FileOp(kOpSETfile, primary);
  }
  ClearSetMark(primary);
  if (error) return error;
  SetSequenceOwner(&primary, nullptr);
  std::vector<std::vector<uint32_t>> rows;
  std::string image;
  uint32_t count = 0;
  for (;;) {
    error = FileOp(kOpNEXT, primary);
    if (error == kErrNoRecord) break;
    if (error) return error;
    if (use_range) {
      if (!InRange(s)) break;
      if (++count > cap) {
        // Too much of the file: walk the order's key after all, or read the
        // whole file in record order.
        s.range_key = nullptr;
        if (s.fallback_key) return kFallBackToKey;
        return BuildSnapshotRows(s);
      }
    }
    uint32_t pointer = CurrentPointer(primary);
    if (s.levels.size() > 1)
      image.assign(reinterpret_cast<const char*>(primary.ThreadRecord()), primary.record_length);
    error = ExpandRows(s, &rows);
    if (error) return error;
    for (auto& row : rows) {
      if (s.levels.size() > 1) {
        std::memcpy(primary.ThreadRecord(), image.data(), image.size());
        error = LoadCombo(s, row);
        if (error) return error;
      }
      for (const Component& c : s.order) read.values.push_back(ValueOf(s, c));
      read.records.push_back(pointer);
      read.records.insert(read.records.end(), row.begin(), row.end());
      for (Level& level : s.levels)
        read.images.append(reinterpret_cast<const char*>(level.file->ThreadRecord()),
                           level.file->record_length);
    }
  }
  const size_t n = read.size();
  // Sort through a queue: one field per component, then the row's number.
  std::vector<FieldDescription> fields;
  std::vector<uint32_t> offsets, sizes;
  uint32_t offset = 0;
  for (size_t i = 0; i < s.order.size(); ++i) {
    uint32_t size = 8;
    if (s.order[i].kind == Kind::kText) {
      size = 1;
      for (size_t r = 0; r < n; ++r)
        size = std::max<uint32_t>(size, uint32_t(std::min<size_t>(read.Value(r, i).text.size(), 65535)));
      fields.push_back(DescribeField("V" + std::to_string(i + 1), TypeCode::kString, size));
    } else {
      fields.push_back(DescribeField("V" + std::to_string(i + 1), TypeCode::kReal, 8));
    }
    offsets.push_back(offset);
    sizes.push_back(size);
    offset += size;
  }
  // Rows with equal values keep the order of their records, whatever order
  // they were read in.
  fields.push_back(DescribeField("REC", TypeCode::kULong, 4));
  uint32_t record_offset = offset;
  offset += 4;
  fields.push_back(DescribeField("ROW", TypeCode::kLong, 4));
  uint32_t row_offset = offset;
  offset += 4;
  Queue queue(offset, fields);
  for (size_t r = 0; r < n; ++r) {
    uint8_t* b = queue.Buffer();
    for (size_t i = 0; i < s.order.size(); ++i) {
      const SortValue& v = read.Value(r, i);
      if (s.order[i].kind == Kind::kText) {
        std::memset(b + offsets[i], ' ', sizes[i]);
        std::memcpy(b + offsets[i], v.text.data(), std::min<size_t>(sizes[i], v.text.size()));
      } else {
        std::memcpy(b + offsets[i], &v.number, 8);
      }
    }
    int32_t index = int32_t(r);
    std::memcpy(b + record_offset, read.Records(r), 4);
    std::memcpy(b + row_offset, &index, 4);
    if (queue.Add() != 0) return ErrorCode() ? ErrorCode() : 8;
  }
  QueueKey key;
  for (size_t i = 0; i < s.order.size(); ++i) key.push_back(s.order[i].text.descending ? -int(i + 1) : int(i + 1));
  key.push_back(int(s.order.size()) + 1);
  if (n > 0 && queue.Sort(key) != 0) return ErrorCode() ? ErrorCode() : 8;
  // Lay the rows out in the sorted order.
  Snapshot& out = s.sorted;
  out.levels = read.levels;
  out.components = read.components;
  out.image_size = read.image_size;
  out.records.reserve(read.records.size());
  out.values.reserve(read.values.size());
  out.images.reserve(read.images.size());
  for (int64_t p = 1; p <= queue.Records(); ++p) {
    if (queue.Get(p) != 0) return ErrorCode() ? ErrorCode() : 8;
    int32_t index;
    std::memcpy(&index, queue.Buffer() + row_offset, 4);
    size_t r = size_t(index);
    out.records.insert(out.records.end(), read.Records(r), read.Records(r) + read.levels);
    for (size_t c = 0; c < read.components; ++c)
      out.values.push_back(std::move(read.values[r * read.components + c]));
    out.images.append(read.Image(r), read.image_size);
  }
  s.snapshot_valid = true;
  return 0;
}

// Reads sorted row `i` into the buffers. Returns 0, kErrNotFound when its
// record has gone or no longer passes the filter, or another error.
int ReadSortedRow(ViewState& s, long i) {
  if (!s.verify_next) {
    // As read for the snapshot.
    const char* images = s.sorted.Image(size_t(i));
    size_t at = 0;
    for (Level& level : s.levels) {
      if (at + level.file->record_length > s.sorted.image_size) break;
      std::memcpy(level.file->ThreadRecord(), images + at, level.file->record_length);
      at += level.file->record_length;
    }
    return 0;
  }
  const uint32_t* r = s.sorted.Records(size_t(i));
  int error = FileOp(kOpGETfileptr, *s.levels[0].file, int32_t(r[0]));
  if (error) return error;
  std::vector<uint32_t> combo(r + 1, r + s.sorted.levels);
  error = LoadCombo(s, combo);
  if (error) return error;
  if (!PassesFilter(s)) return kErrNotFound;
  return 0;
}

// Compares sorted row `i` with the sort values and records of a position.
int CompareSorted(ViewState& s, long i, const std::vector<SortValue>& values, const std::vector<uint32_t>& records) {
  for (size_t c = 0; c < s.order.size() && c < values.size(); ++c) {
    int r = CompareValues(s.order[c].kind, s.sorted.Value(size_t(i), c), values[c]);
    if (s.order[c].text.descending) r = -r;
    if (r != 0) return r;
  }
  const uint32_t* mine = s.sorted.Records(size_t(i));
  const uint32_t* end = mine + s.sorted.levels;
  if (std::lexicographical_compare(mine, end, records.begin(), records.end())) return -1;
  return std::equal(mine, end, records.begin(), records.end()) ? 0 : 1;
}

// ---- positions ---------------------------------------------------------------
//
// A position: 'V', the walk ('F' record order, 'K' key, 'S' sorted), the
// walked key's place among the file's keys (1 byte, 0 for none), the
// number of joined records J (1 byte) and J pointers (4 bytes each), a
// 2-byte length L and L bytes: for F and K the primary file's own position
// (POSITIONfile / POSITIONkey); for S the primary pointer and the sort values
// (numbers as 8 bytes, texts as a 2-byte length and the bytes).

struct Position {
  char walk = 0;
  uint8_t key = 0;  // the walked key's place among the file's keys (from 1), 0 for none
  std::vector<uint32_t> joined;
  std::string body;
};

bool ParsePosition(const std::string& text, Position* out) {
  if (text.size() < 6 || text[0] != 'V') return false;
  out->walk = text[1];
  out->key = uint8_t(text[2]);
  size_t j = uint8_t(text[3]);
  size_t at = 4;
  if (text.size() < at + 4 * j + 2) return false;
  out->joined.clear();
  for (size_t i = 0; i < j; ++i, at += 4) out->joined.push_back(GetLe32(text.data() + at));
  size_t length = uint8_t(text[at]) | (size_t(uint8_t(text[at + 1])) << 8);
  at += 2;
  if (text.size() < at + length) return false;
  out->body = text.substr(at, length);
  return true;
}

std::string MakePosition(char walk, uint8_t key, const std::vector<uint32_t>& joined, const std::string& body) {
  std::string out = "V";
  out.push_back(walk);
  out.push_back(char(key));
  out.push_back(char(uint8_t(joined.size())));
  for (uint32_t r : joined) PutLe32(out, r);
  out.push_back(char(uint8_t(body.size())));
  out.push_back(char(uint8_t(body.size() >> 8)));
  out += body;
  return out;
}

std::string EncodeSortValues(const ViewState& s, const std::vector<SortValue>& values) {
  std::string out;
  for (size_t i = 0; i < s.order.size() && i < values.size(); ++i) {
    if (s.order[i].kind == Kind::kText) {
      size_t n = std::min<size_t>(values[i].text.size(), 400);
      out.push_back(char(uint8_t(n)));
      out.push_back(char(uint8_t(n >> 8)));
      out.append(values[i].text, 0, n);
    } else {
      char b[8];
      std::memcpy(b, &values[i].number, 8);
      out.append(b, 8);
    }
  }
  return out;
}

bool DecodeSortValues(const ViewState& s, std::string_view in, std::vector<SortValue>* values) {
  values->clear();
  for (const Component& c : s.order) {
    SortValue v;
    if (c.kind == Kind::kText) {
      if (in.size() < 2) return false;
      size_t n = uint8_t(in[0]) | (size_t(uint8_t(in[1])) << 8);
      in.remove_prefix(2);
      if (in.size() < n) return false;
      v.text.assign(in.substr(0, n));
      in.remove_prefix(n);
    } else {
      if (in.size() < 8) return false;
      std::memcpy(&v.number, in.data(), 8);
      in.remove_prefix(8);
    }
    values->push_back(std::move(v));
  }
  return true;
}

// ---- the cursor --------------------------------------------------------------

struct Cursor {
  ViewState& s;
  FileDecl& primary() { return *s.levels[0].file; }

  // Discards a stale cursor and takes the walk for the current order.
  int Prepare() {
    if (!s.stale) return 0;
    ChooseWalk(s);
    s.have_row = false;
    s.combos.clear();
    s.snapshot_valid = false;
    s.stale = false;
    if (s.walk != Walk::kSorted) return 0;
    int error = BuildSnapshot(s);
    if (error == kFallBackToKey) {
      s.walk = Walk::kKey;
      s.walk_key = s.fallback_key;
      s.walk_reverse = s.fallback_reverse;
      s.sorted.clear();
      return 0;
    }
    return error;
  }

  // Begin: put the primary file's sequence back where this cursor left it
  // when another cursor moved it. End: record this cursor as its owner.
  void Begin() {
    if (s.stale || s.walk == Walk::kSorted || !s.have_row || s.anchor != Anchor::kCurrent) return;
    if (SequenceOwner(&primary()) != &s) s.reposition = true;
  }
  void End() {
    if (s.walk != Walk::kSorted && !s.stale) SetSequenceOwner(&primary(), &s);
  }

  // The primary file's own position of the current row.
  std::string DriverPosition() {
    FileDecl& file = primary();
    uint8_t* record = file.ThreadRecord();
    std::string keep(reinterpret_cast<char*>(record), file.record_length);
    std::memcpy(record, s.primary_image.data(), std::min<size_t>(s.primary_image.size(), file.record_length));
    OpArgs args;
    args.key = s.walk == Walk::kKey ? s.walk_key : nullptr;
    DriverEntry(s.walk == Walk::kKey ? kOpPOSITIONkey : kOpPOSITIONfile, file, args);
    std::memcpy(record, keep.data(), keep.size());
    return args.out;
  }

  // Moves the primary file's sequence to where the anchor says, for a read
  // in `forward` direction. Sets `skip_record` to a record that must not be
  // returned first (the current row when re-established).
  int PositionFile(bool forward) {
    s.range_seen = false;
    int error = PositionFileAt(forward);
    ClearSetMark(primary());
    return error;
  }
  int PositionFileAt(bool forward) {
    FileDecl& file = primary();
    KeyDecl* key = s.walk == Walk::kKey ? s.walk_key : nullptr;
    switch (s.anchor) {
      case Anchor::kCurrent:
        return 0;
      case Anchor::kStart:
        if (s.bounded) {
          PrimeRange(s, forward != s.walk_reverse);
          s.range_seen = true;
          return FileOp(kOpSETkeykey, file, 0, key);
        }
        return key ? FileOp(kOpSETkey, file, 0, key) : FileOp(kOpSETfile, file);
      case Anchor::kSaved:
        if (!key || s.saved.empty()) return key ? FileOp(kOpSETkey, file, 0, key) : FileOp(kOpSETfile, file);
        PrimeKeyBuffer(s, forward != s.walk_reverse);
        return FileOp(kOpSETkeykey, file, 0, key);
      case Anchor::kExact: {
        OpArgs args;
        args.key = key;
        args.text = s.exact;
        return FileOp(key ? kOpRESETkey : kOpRESETfile, file, args);
      }
    }
    return 0;
  }

  // Reads the next primary record in the walk's direction and expands it.
  int StepPrimary(bool forward) {
    bool file_forward = forward != s.walk_reverse;
    if (s.walk == Walk::kFollow) file_forward = forward;
    int error = FileOp(file_forward ? kOpNEXT : kOpPREVIOUS, primary());
    SetSequenceOwner(&primary(), &s);
    if (error) return error;
    s.primary_record = CurrentPointer(primary());
    s.primary_image.assign(reinterpret_cast<const char*>(primary().ThreadRecord()), primary().record_length);
    return 0;
  }

  int Read(bool forward) {
    if (s.walk == Walk::kSorted) return ReadSorted(forward);
    Anchor anchor = s.anchor;
    uint32_t skip = 0;
    if (anchor == Anchor::kCurrent && s.have_row) {
      // Further rows of the same primary record.
      if (forward && s.combo + 1 < s.combos.size()) {
        ++s.combo;
        return LoadCurrent();
      }
      if (!forward && s.combo > 0) {
        --s.combo;
        return LoadCurrent();
      }
      if (s.reposition || SequenceOwner(&primary()) != &s) {
        // Another cursor moved the file: start again from this row, then pass it.
        OpArgs args;
        args.key = s.walk == Walk::kKey ? s.walk_key : nullptr;
        args.text = DriverPosition();
        int error = FileOp(args.key ? kOpRESETkey : kOpRESETfile, primary(), args);
        ClearSetMark(primary());
        if (error) return error;
        skip = s.primary_record;
      }
    } else {
      int error = PositionFile(forward);
      if (error) return error;
    }
    s.reposition = false;
    std::vector<uint32_t> wanted_join;
    Position exact;
    if (anchor == Anchor::kExact && ParsePosition(std::string("VX\0", 3) + s.exact_join, &exact))
      wanted_join = exact.joined;
    s.have_row = false;
    s.anchor = Anchor::kCurrent;
    for (;;) {
      int error = StepPrimary(forward);
      if (error) return error;
      if (skip && s.primary_record == skip) {
        skip = 0;
        continue;
      }
      skip = 0;
      if (s.bounded) {
        // The range is one stretch of the key: once left, it is over.
        bool in = InRange(s);
        if (!in && s.range_seen) return kErrNoRecord;
        if (in) s.range_seen = true;
      }
      if (anchor == Anchor::kSaved && !s.saved.empty()) {
        int r = CompareWithSaved(s);
        if (forward ? r < 0 : r > 0) continue;
      }
      std::string image = s.primary_image;
      error = ExpandRows(s, &s.combos);
      if (error) return error;
      if (s.combos.empty()) continue;
      s.combo = forward ? 0 : s.combos.size() - 1;
      if (!wanted_join.empty()) {
        for (size_t i = 0; i < s.combos.size(); ++i)
          if (s.combos[i] == wanted_join) s.combo = i;
        wanted_join.clear();
      }
      s.have_row = true;
      std::memcpy(primary().ThreadRecord(), image.data(), image.size());
      return LoadCurrent();
    }
  }

  int LoadCurrent() {
    if (s.levels.size() == 1) return 0;
    std::memcpy(primary().ThreadRecord(), s.primary_image.data(), s.primary_image.size());
    return LoadCombo(s, s.combos[s.combo]);
  }

  int ReadSorted(bool forward) {
    long n = long(s.sorted.size());
    long i = 0;
    switch (s.anchor) {
      case Anchor::kStart:
        i = forward ? 0 : n - 1;
        break;
      case Anchor::kCurrent:
        i = s.sorted_index + (forward ? 1 : -1);
        if (s.sorted_index < 0) i = forward ? 0 : n - 1;
        break;
      case Anchor::kSaved: {
        // First row at or after the saved values (forward), or last at or before.
        long lo = 0, hi = n;
        while (lo < hi) {
          long mid = (lo + hi) / 2;
          int r = 0;
          for (size_t c = 0; c < s.saved.size() && c < s.order.size() && r == 0; ++c) {
            r = CompareValues(s.order[c].kind, s.sorted.Value(size_t(mid), c),
                              SavedValue(s.order[c], s.saved[c]));
            if (s.order[c].text.descending) r = -r;
          }
          if (forward ? r < 0 : r <= 0)
            lo = mid + 1;
          else
            hi = mid;
        }
        i = forward ? lo : lo - 1;
        break;
      }
      case Anchor::kExact: {
        Position p;
        std::vector<SortValue> values;
        std::vector<uint32_t> records;
        i = forward ? 0 : n - 1;
        if (ParsePosition(std::string("VS\0", 3) + s.exact_join, &p) && s.exact.size() >= 4 &&
            DecodeSortValues(s, std::string_view(s.exact).substr(4), &values)) {
          records.push_back(GetLe32(s.exact.data()));
          records.insert(records.end(), p.joined.begin(), p.joined.end());
          long lo = 0, hi = n;
          while (lo < hi) {
            long mid = (lo + hi) / 2;
            if (CompareSorted(s, mid, values, records) < 0)
              lo = mid + 1;
            else
              hi = mid;
          }
          bool exact = lo < n && CompareSorted(s, lo, values, records) == 0;
          i = forward || exact ? lo : lo - 1;
        }
        break;
      }
    }
    s.anchor = Anchor::kCurrent;
    s.have_row = false;
    for (; i >= 0 && i < n; i += forward ? 1 : -1) {
      int error = ReadSortedRow(s, i);
      if (error == kErrNotFound) continue;
      if (error) return error;
      s.sorted_index = i;
      s.have_row = true;
      s.verify_next = false;
      s.primary_record = s.sorted.Records(size_t(i))[0];
      s.primary_image.assign(reinterpret_cast<const char*>(primary().ThreadRecord()), primary().record_length);
      return 0;
    }
    s.sorted_index = i < 0 ? -1 : n;
    return kErrNoRecord;
  }

  uint8_t KeyPlace() {
    if (s.walk != Walk::kKey) return 0;
    const auto& keys = s.view->primary->keys;
    for (size_t i = 0; i < keys.size() && i < 255; ++i)
      if (keys[i] == s.walk_key) return uint8_t(i + 1);
    return 0;
  }
  char WalkLetter() {
    return s.walk == Walk::kSorted ? 'S' : s.walk == Walk::kKey ? 'K' : 'F';
  }

  std::string CurrentPosition() {
    if (!s.have_row) return {};
    if (s.walk == Walk::kSorted) {
      size_t row = size_t(s.sorted_index);
      const uint32_t* r = s.sorted.Records(row);
      std::vector<SortValue> values;
      for (size_t c = 0; c < s.sorted.components; ++c) values.push_back(s.sorted.Value(row, c));
      std::string body;
      PutLe32(body, r[0]);
      body += EncodeSortValues(s, values);
      return MakePosition('S', 0, std::vector<uint32_t>(r + 1, r + s.sorted.levels), body);
    }
    std::vector<uint32_t> joined = s.combos.empty() ? std::vector<uint32_t>{} : s.combos[s.combo];
    return MakePosition(WalkLetter(), KeyPlace(), joined, DriverPosition());
  }

  // Takes a position for the next read; false when it is not one of ours.
  bool SetExact(const std::string& text) {
    Position p;
    if (!ParsePosition(text, &p)) return false;
    if (p.walk != WalkLetter() || p.key != KeyPlace()) return false;
    s.anchor = Anchor::kExact;
    s.exact = p.body;
    // Keep the joined records in the same layout for the read.
    std::string join;
    join.push_back(char(uint8_t(p.joined.size())));
    for (uint32_t r : p.joined) PutLe32(join, r);
    join.push_back(0);
    join.push_back(0);
    s.exact_join = join;
    s.verify_next = true;
    return true;
  }
};

// ---- state list, trace and the entry -----------------------------------------

ViewState* FindState(ViewDecl& view, bool create) {
  int thread = CurrentThreadNumber();
  uint64_t identity = ThreadIdentity();
  auto& states = States();
  for (auto& st : states) {
    if (st->view != &view || st->thread != thread) continue;
    if (st->thread_identity == identity) return st.get();
    // The number belongs to a new thread now: it starts afresh.
    ForgetSequenceOwner(st.get());
    st = std::make_unique<ViewState>();
    st->view = &view;
    st->thread = thread;
    st->thread_identity = identity;
    return st.get();
  }
  if (!create) return nullptr;
  auto st = std::make_unique<ViewState>();
  st->view = &view;
  st->thread = thread;
  st->thread_identity = identity;
  states.push_back(std::move(st));
  return states.back().get();
}

void ReadViewTraceSettings(ViewState& s) {
  s.trace_on = bridge::ProfileInt("MWVIEW", "Profile", 0) != 0;
  s.bracket = bridge::ProfileInt("MWVIEW", "TraceIntoFiles", 0) != 0;
  if (s.trace_on) {
    std::string file = bridge::ProfileString("MWVIEW", "TraceFile", "VIEW.LOG");
    if (file.size() > 260) file.resize(260);
    s.trace_file = file.empty() ? "VIEW.LOG" : file;
    s.details = bridge::ProfileInt("MWVIEW", "Details", 0) != 0;
  }
}

void DiscardState(ViewState* state) {
  ForgetSequenceOwner(state);
  auto& states = States();
  for (auto it = states.begin(); it != states.end(); ++it)
    if (it->get() == state) {
      states.erase(it);
      return;
    }
}

std::string ViewName(const ViewDecl& view) {
  if (!view.primary) return "VIEW";
  const FileDecl& f = *view.primary;
  if (f.state && !f.state->name.empty()) return f.state->name;
  return f.label;
}

std::string ViewTraceLine(const ViewDecl& view, int op, int error, long hundredths) {
  std::string head = std::string(OpName(op)) + "(" + Format("VIEW:%lX:", static_cast<unsigned long>(view.identity())) +
                     (view.primary ? view.primary->label : std::string()) + " " +
                     std::to_string(CurrentThreadNumber()) + ") ";
  std::string out = Format("%-24s", head.c_str());
  if (error == 90) {
    std::string os = view.primary && view.primary->state ? view.primary->state->os_error_text : std::string();
    out += "File Error: " + os + " ";
  } else if (error > 0) {
    out += "Error: " + ErrorMessageText(error) + " ";
  }
  out += Format("Time Taken: %ld.%02ld secs\r\n", hundredths / 100, hundredths % 100);
  return out;
}

std::string ProjectedDump(ViewState& s) {
  std::string out;
  for (Level& level : s.levels) {
    const uint8_t* record = level.file->ThreadRecord();
    if (!record) continue;
    for (int f : level.project) {
      const FieldDesc& field = level.fields[size_t(f)];
      if (field.offset + field.size <= level.file->record_length) out += FieldDumpLine(field, record);
    }
  }
  return out + "\r\n";
}

int OpenView(ViewState& s, OpArgs& args) {
  (void)args;
  ViewDecl& v = *s.view;
  if (!v.primary || !v.primary->state || !(v.primary->state->word & kStateOpen)) return kErrNotOpen;
  for (size_t l = 1; l < s.levels.size(); ++l)
    if (!s.levels[l].file->state || !(s.levels[l].file->state->word & kStateOpen)) return kErrNotOpen;
  int error = SetFilter(s, s.filter_text, nullptr);
  if (!error) error = SetOrder(s, s.order_text, nullptr);
  if (error) return error;
  s.stale = true;
  s.anchor = Anchor::kStart;
  s.have_row = false;
  s.mode = 0;
  return 0;
}

int Property(ViewState& s, int op, OpArgs& args) {
  bool set = op == kOpSET_PROPERTY;
  int32_t index = int32_t(args.length);
  switch (args.number) {
    case kViewFilter:
      if (!set) {
        args.out = s.filter_text;
        return 0;
      }
      return SetFilter(s, args.text, nullptr);
    case kViewOrder:
      if (!set) {
        args.out = s.order_text;
        return 0;
      }
      return SetOrder(s, args.text, nullptr);
    case kViewPosition:
      if (index < 1 || size_t(index) > s.order.size()) return kErrUnsupported;
      if (set) {
        if (s.saved.size() < size_t(index)) s.saved.resize(size_t(index));
        s.saved[size_t(index) - 1] = args.text;
      } else {
        args.out = size_t(index) <= s.saved.size() ? s.saved[size_t(index) - 1] : std::string();
      }
      return 0;
    case kViewBracket:
      if (!set) return kErrUnsupported;
      s.bracket = Trim(args.text) != "" && Trim(args.text) != "0";
      return 0;
    case kViewFile: {
      if (set) return kErrUnsupported;
      FileDecl* file = ViewFile(*s.view, index);
      if (!file) return kErrUnsupported;
      args.out = Format("%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(file)));
      return 0;
    }
    case kViewFiles:
      if (set) return kErrUnsupported;
      args.out = std::to_string(s.levels.size());
      return 0;
    default:
      return kErrUnsupported;
  }
}

// Counts the rows the view yields without moving its cursor.
int CountRows(ViewState& s, int32_t* count) {
  FileDecl& primary = *s.levels[0].file;
  if (!s.filter && s.levels.size() == 1) {
    OpArgs args;
    *count = DriverEntry(kOpRECORDSfile, primary, args);
    return LastFileError();
  }
  if (s.walk == Walk::kSorted && s.snapshot_valid && !s.stale) {
    *count = int32_t(s.sorted.size());
    return 0;
  }
  // A pass in record order; the buffers are put back afterwards.
  std::vector<std::string> images;
  for (Level& level : s.levels)
    images.emplace_back(reinterpret_cast<const char*>(level.file->ThreadRecord()), level.file->record_length);
  int error = FileOp(kOpSETfile, primary);
  ClearSetMark(primary);
  SetSequenceOwner(&primary, nullptr);
  int32_t n = 0;
  std::vector<std::vector<uint32_t>> rows;
  while (!error) {
    error = FileOp(kOpNEXT, primary);
    if (error) break;
    error = ExpandRows(s, &rows);
    n += int32_t(rows.size());
  }
  for (size_t l = 0; l < s.levels.size(); ++l)
    std::memcpy(s.levels[l].file->ThreadRecord(), images[l].data(), images[l].size());
  *count = n;
  return error == kErrNoRecord ? 0 : error;
}

int Dispatch(ViewState& s, int op, OpArgs& args, int32_t* value) {
  Cursor cursor{s};
  FileDecl& primary = *s.view->primary;
  switch (op) {
    case kOpOPEN:
      return OpenView(s, args);
    case kOpCLOSE:
      return 0;
    case kOpSETview: {
      // The values are taken from the buffers before the cursor is built.
      size_t n = args.number < 0 ? 0 : std::min<size_t>(size_t(args.number), s.order.size());
      std::vector<std::string> saved;
      for (size_t i = 0; i < n; ++i) saved.push_back(ValueText(s.order[i], ValueOf(s, s.order[i])));
      if (int error = cursor.Prepare()) return error;
      s.saved = std::move(saved);
      s.anchor = n ? Anchor::kSaved : Anchor::kStart;
      s.have_row = false;
      s.mode = 1;
      return 0;
    }
    case kOpRESETviewfile: {
      // The row of the primary file's current record (its buffer as it is).
      uint32_t pointer = CurrentPointer(primary);
      if (pointer == 0) return kErrNoRecord;
      if (int error = cursor.Prepare()) return error;
      s.primary_record = pointer;
      s.primary_image.assign(reinterpret_cast<const char*>(primary.ThreadRecord()), primary.record_length);
      std::string body;
      if (s.walk == Walk::kSorted) {
        PutLe32(body, pointer);
        std::vector<SortValue> values;
        for (const Component& c : s.order) values.push_back(ValueOf(s, c));
        body += EncodeSortValues(s, values);
      } else {
        body = cursor.DriverPosition();
      }
      cursor.SetExact(MakePosition(cursor.WalkLetter(), cursor.KeyPlace(), {}, body));
      s.have_row = false;
      s.mode = 2;
      return 0;
    }
    case kOpNEXT:
    case kOpPREVIOUS: {
      if (int error = cursor.Prepare()) return error;
      if (s.watch) {
        FileOp(kOpWATCH, primary);
        s.watch = false;
      }
      int error = cursor.Read(op == kOpNEXT);
      if (!error) s.row_record = s.primary_record;
      return error;
    }
    case kOpSKIP: {
      if (int error = cursor.Prepare()) return error;
      int32_t n = args.number;
      for (int32_t i = 0; i < (n < 0 ? -int64_t(n) : n); ++i) {
        if (int error = cursor.Read(n > 0)) return error;
        s.row_record = s.primary_record;
      }
      return 0;
    }
    case kOpPOSITIONfile:
      args.out = cursor.CurrentPosition();
      if (args.out.empty()) return kErrNoRecord;
      if (args.out.size() > kMaxPosition) args.out.resize(kMaxPosition);
      *value = int32_t(args.out.size());
      return 0;
    case kOpRESETfile: {
      if (int error = cursor.Prepare()) return error;
      if (!cursor.SetExact(args.text)) return kErrNotFound;
      s.have_row = false;
      return 0;
    }
    case kOpREGETfile: {
      if (int error = cursor.Prepare()) return error;
      Position p;
      if (!ParsePosition(args.text, &p) || p.body.size() < 4) return kErrNotFound;
      uint32_t pointer = GetLe32(p.body.data());
      int error = FileOp(kOpGETfileptr, primary, int32_t(pointer));
      if (error) return error;
      s.row_record = pointer;
      return LoadCombo(s, p.joined);
    }
    case kOpGETfileptr: {
      int error = FileOp(kOpGETfileptr, primary, args.number);
      if (error) return error;
      s.row_record = uint32_t(args.number);
      std::vector<std::vector<uint32_t>> rows;
      std::string image(reinterpret_cast<const char*>(primary.ThreadRecord()), primary.record_length);
      error = ExpandRows(s, &rows);
      if (error) return error;
      std::memcpy(primary.ThreadRecord(), image.data(), image.size());
      return LoadCombo(s, rows.empty() ? std::vector<uint32_t>{} : rows.front());
    }
    case kOpRECORDSfile:
      if (int error = cursor.Prepare()) return error;
      return CountRows(s, value);
    case kOpDELETE:
    case kOpPUT: {
      // The primary file's current record must be the view's row: a sorted
      // view gives rows from its snapshot, and other cursors move the file.
      if (s.row_record != 0 && CurrentPointer(primary) != s.row_record) {
        std::string keep(reinterpret_cast<const char*>(primary.ThreadRecord()), primary.record_length);
        int error = FileOp(kOpGETfileptr, primary, int32_t(s.row_record));
        std::memcpy(primary.ThreadRecord(), keep.data(), keep.size());
        if (error) return error;
      }
      OpArgs pass = args;
      *value = DriverEntry(op, primary, pass);
      return LastFileError();
    }
    case kOpHOLDfile:
    case kOpHOLDfilesec:
    case kOpRELEASE: {
      OpArgs pass = args;
      *value = DriverEntry(op, primary, pass);
      return LastFileError();
    }
    case kOpWATCH:
      s.watch = true;
      return 0;
    case kOpFLUSH:
      s.stale = true;
      return 0;
    case kOpSET_PROPERTY:
    case kOpGET_PROPERTY:
      return Property(s, op, args);
    default:
      return kErrUnsupported;
  }
}

int32_t Finish(const ViewDecl& view, int error, int32_t value) {
  PostOperationError(error, ViewName(view));
  return error > 0 ? 0 : value;
}

}  // namespace

ViewDecl::ViewDecl() : identity_(g_next_identity.fetch_add(1)) {}

ViewDecl::~ViewDecl() {
  std::lock_guard<std::recursive_mutex> lock(ViewMutex());
  auto& states = States();
  for (auto it = states.begin(); it != states.end();) {
    if ((*it)->view == this) {
      ForgetSequenceOwner(it->get());
      it = states.erase(it);
    } else {
      ++it;
    }
  }
}

FileDecl* ViewFile(const ViewDecl& view, int n) {
  if (n < 1) return nullptr;
  if (n == 1) return view.primary;
  int at = 1;
  FileDecl* found = nullptr;
  auto walk = [&](auto& self, const std::vector<ViewJoinDecl>& joins) -> void {
    for (const ViewJoinDecl& j : joins) {
      if (found) return;
      if (++at == n) {
        found = j.file;
        return;
      }
      self(self, j.joins);
    }
  };
  walk(walk, view.joins);
  return found;
}

bool ParseOrder(std::string_view text, std::vector<OrderComponent>* out, size_t* error_offset) {
  out->clear();
  if (Trim(text).empty()) return true;
  size_t start = 0;
  int depth = 0;
  bool quoted = false;
  auto item = [&](size_t end) -> bool {
    size_t b = start;
    while (b < end && (text[b] == ' ' || text[b] == '\t')) ++b;
    OrderComponent c;
    if (b < end && (text[b] == '+' || text[b] == '-')) {
      c.descending = text[b] == '-';
      ++b;
      while (b < end && (text[b] == ' ' || text[b] == '\t')) ++b;
    }
    c.offset = b;
    c.expression = Trim(text.substr(b, end - b));
    if (c.expression.empty()) {
      *error_offset = b;
      return false;
    }
    out->push_back(std::move(c));
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (quoted) {
      if (ch == '\'') quoted = false;
      continue;
    }
    if (ch == '\'') {
      quoted = true;
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')') {
      if (--depth < 0) {
        *error_offset = i;
        return false;
      }
    } else if (ch == ',' && depth == 0) {
      if (!item(i)) return false;
      start = i + 1;
    }
  }
  if (quoted || depth != 0) {
    *error_offset = text.size();
    return false;
  }
  return item(text.size());
}

ViewTextError CheckViewTexts(ViewDecl& view, const std::string& filter, const std::string& order) {
  std::lock_guard<std::recursive_mutex> lock(ViewMutex());
  ViewTextError result;
  ViewState s;
  s.view = &view;
  if (BuildLevels(s) != 0) {
    result.error = kErrNotOpen;
    result.what = "view";
    return result;
  }
  size_t offset = 0;
  int error = SetFilter(s, filter, &offset);
  if (error) {
    result.what = "filter";
  } else {
    error = SetOrder(s, order, &offset);
    if (error) result.what = "order";
  }
  if (error) {
    result.error = error;
    result.offset = offset;
    result.message = ErrorText();
    if (result.message.empty()) result.message = ErrorMessageText(error);
  }
  PostOperationError(0, ViewName(view));
  return result;
}

int32_t ClosedViewEntry(int op, ViewDecl& view, OpArgs& args) {
  if (op == kOpOPEN) {
    view.entry = ViewEngineEntry;
    return ViewEngineEntry(op, view, args);
  }
  std::lock_guard<std::recursive_mutex> lock(ViewMutex());
  return Finish(view, op == kOpQUERY_VIEW ? 0 : kErrNotOpen, 0);
}

int32_t ViewEngineEntry(int op, ViewDecl& view, OpArgs& args) {
  if (op == kOpQUERY_VIEW) return 0;
  std::lock_guard<std::recursive_mutex> lock(ViewMutex());
  ViewState* state = FindState(view, true);
  ViewState& s = *state;
  if (!s.levels_built) {
    ReadViewTraceSettings(s);
    s.filter_text = view.filter;
    s.order_text = view.order;
    if (int error = BuildLevels(s)) return Finish(view, error, 0);
    // The declaration's texts are compiled at OPEN; a bad one fails it.
  }
  bool timed = s.trace_on;
  auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();

  bool bracket = !s.bracket;
  Cursor cursor{s};
  if (bracket) cursor.Begin();

  int error = CheckOperation(s.word, nullptr, op, nullptr, nullptr, args.text);
  FileDecl* primary = view.primary;
  bool follows_file = false;
  if ((op == kOpNEXT || op == kOpPREVIOUS) && !s.ordered && primary && primary->state &&
      (primary->state->word & kStateSetReset) && (s.word & kStateOpen)) {
    // The program SET the primary file itself: the view walks from there.
    UpdateState(&s.word, nullptr, kOpRESETviewfile, 0);
    error = CheckOperation(s.word, nullptr, op, nullptr, nullptr, args.text);
    s.stale = false;
    s.walk = Walk::kFollow;
    s.anchor = Anchor::kCurrent;
    s.have_row = false;
    follows_file = true;
  }
  int32_t value = 0;
  if (error == 0) error = Dispatch(s, op, args, &value);
  if (follows_file && primary->state) primary->state->word &= ~uint32_t(kStateSetReset);
  if (error == 0 && op == kOpOPEN) {
    s.word = kStateOpen | (primary->state->word & (kStateWrite | kStateExclusive));
  } else {
    UpdateState(&s.word, nullptr, op, error);
  }
  if (bracket) cursor.End();

  if (s.trace_on) {
    long hundredths =
        timed ? long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                         .count() /
                     10)
              : 0;
    std::string text = ViewTraceLine(view, op, error, hundredths);
    if (s.details && error == 0 &&
        (op == kOpNEXT || op == kOpPREVIOUS || op == kOpPUT || op == kOpDELETE))
      text += ProjectedDump(s);
    AppendToLog(s.trace_file, text);
  }
  if (op == kOpCLOSE && error == 0) {
    DiscardState(state);
    view.entry = ClosedViewEntry;
  }
  return Finish(view, error, value);
}

}  // namespace sums::data
