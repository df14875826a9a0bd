// The view engine: VIEW statements over a primary file and the files joined
// to it.
//
// A `ViewDecl` declares a primary file, the fields projected from it, the
// files joined to it (by a key and linking fields, or by an expression), a
// filter and an order. Like a file declaration it carries its entry routine
// as its first member; every VIEW statement is `view.entry(op, view, args)`
// with the operation codes of data/driver.h (use `ViewCall`). CLOSE replaces
// the entry by `ClosedViewEntry`, which answers every operation as a closed
// view does (37) until the view is opened again.
//
// Per thread view state. The first operation a thread makes on a view creates
// that thread's state in one process-wide list searched by declaration and
// thread number: two threads using one declaration have separate cursors,
// filters, orders and positions. At creation the state reads the trace
// settings (profile section "MWVIEW": "Profile", "TraceIntoFiles", "Details",
// "TraceFile" default "VIEW.LOG") and takes the declaration's filter and
// order. The state word is tested and updated with the file operation table
// (CheckOperation / UpdateState of data/driver.h) exactly as a file's.
//
// Each call:
//   1. find or create the thread's state;
//   2. the operation check on the view's word (a view never opened: 37);
//      before NEXT or PREVIOUS on a view without an order whose primary file
//      has a SET/RESET sequence (0x2000), the view takes that sequence: it
//      then walks the primary file from where the file's SET left it; the
//      primary file's 0x2000 is cleared after the read;
//   3. dispatch, state update, trace line, error post (errors of the view's
//      files are posted as the view's error, under the primary file's name).
//
// Operations and their arguments (`OpArgs`):
//   OPEN           the primary file must be open; the view takes its bits
//                  0x40 (write) and 0x80 (exclusive). Compiles filter and order.
//   CLOSE          writes the closing trace line, discards the thread's state
//                  and installs ClosedViewEntry.
//   SETview        `number` = n: the current values (from the record buffers)
//                  of the first n order components become the starting
//                  position; n larger than the component count takes them
//                  all; n = 0 starts at the first row (NEXT) or last row
//                  (PREVIOUS).
//   RESETviewfile  positions on the current record of the primary file: the
//                  next NEXT or PREVIOUS reads it (or, when it has gone or
//                  fails the filter, the row after or before it).
//   NEXT, PREVIOUS the next or previous row: the primary record and the
//                  joined records are in their files' record buffers.
//   SKIP           `number` rows forward (negative: backward).
//   POSITIONfile   `out` = the current row's position (a binary text of at
//                  most 1024 bytes; never all blanks; trailing bytes added
//                  after it, such as the blank padding of a STRING field,
//                  are ignored when it is given back).
//   RESETfile      `text` = a position: the next NEXT reads that row, or the
//                  row after it when it has gone; PREVIOUS reads it or the
//                  row before it. This is how a browse finds its rows again
//                  after other programs inserted or deleted records.
//   REGETfile      `text` = a position: reads that row (35 when it has gone).
//   GETfileptr     `number` = a primary record pointer: reads that record and
//                  its joined records; the sequence is not moved.
//   RECORDSfile    the number of rows the view yields (filter and joins
//                  applied); a view without filter and joins answers the
//                  primary file's record count.
//   DELETE, PUT, HOLDfile, HOLDfilesec, RELEASE  passed to the primary file.
//   WATCH          the next read watches the primary record.
//   FLUSH          marks the cursor stale (a sorted view takes a new snapshot
//                  at its next SET or RESET).
//   SET_PROPERTY / GET_PROPERTY  `number` = property, `length` = index,
//                  `text` = the value to set, `out` = the value read:
//                    0x7CB8 filter text (empty removes the filter)
//                    0x7CE6 order text
//                    0x7345 (index n) saved position value of component n
//                    0x7327 the bracket switch (set only, "0" or "1")
//                    0x7326 (index n) the n-th file of the view (get only:
//                           the FileDecl's address in hexadecimal; ViewFile())
//                    0x7325 the number of files of the view (get only)
//                  other numbers fail with 80.
//   any other operation: 80.
//
// The cursor. An order whose components are all fields of the primary file
// and match the leading components of one of its keys, all in the key's
// direction or all against it, walks that key forwards or backwards without
// sorting. No order walks the primary file in record order. Any other order
// reads the file once, keeps the rows that pass the filter and sorts them
// with the runtime's queue sort (rows with equal values in record order): a
// snapshot, taken again when the filter or order changes, at FLUSH and OPEN.
// NEXT and PREVIOUS give the rows as the snapshot read them; the first row
// read after RESETfile or RESETviewfile is read again from the file, so a
// browse that finds its rows by position skips a record deleted since (and
// shows one changed since with its new contents, if it still passes the
// filter).
// Key ranges: when the filter demands, in a conjunct at its top level, that
// a STRING field begins with or equals a text constant, and a NOCASE key of
// the primary file starts with that field, only that key's range is read: a
// key walk on that key stops at the range's end, and any other order sorts
// the range instead of reading the whole file (unless the range holds more
// than a third of the file, when the order's own key is walked after all).
// The filter is compiled with every field of the view's files bound by its
// label (CUS:NAME, GOD:GOODS). Joined files are positioned through their key
// for each primary record (JOIN(key, fields): the key's leading components
// take the linking fields' values) or by scanning them with their expression;
// a primary record with no joined record appears once with the joined
// record cleared, unless the join is inner, when it is left out.
//
// Bracket. A key or record-order walk keeps its place in the primary file's
// own processing sequence, which other cursors (another thread's state of
// the same view, another view, a snapshot being taken) also move. Unless the
// bracket switch is set (property 0x7327, or "TraceIntoFiles" in the
// profile), every operation calls the cursor's Begin after the state is found
// and End after the operation: Begin notes when another cursor has moved the
// sequence since this one last read, End records this cursor as the
// sequence's owner. Whether or not the switch is set, a step that finds the
// sequence moved first puts it back on the cursor's current row (by
// position) and passes that row.
//
// Trace. With "Profile" on, every operation appends one line to the trace
// file: "%-24s" of the operation name, "(VIEW:%lX:", the primary file's
// label, " ", the thread number and ") ", then the error part and "Time
// Taken" as in a file trace line. With "Details" also on, NEXT, PREVIOUS, PUT
// and DELETE are followed by a record dump of the projected fields.
//
// Thread-safety: every view operation holds one process-wide recursive mutex
// (the evaluator's binding table and the file drivers are shared).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/declaration.h"
#include "data/driver.h"

namespace sums::data {

struct ViewDecl;

// The entry routine a view declaration carries.
using ViewEntryRoutine = int32_t (*)(int op, ViewDecl& view, OpArgs& args);

// The view engine's entry, and the entry of a closed view.
int32_t ViewEngineEntry(int op, ViewDecl& view, OpArgs& args);
int32_t ClosedViewEntry(int op, ViewDecl& view, OpArgs& args);

// A JOIN level: a file joined to the level above it.
struct ViewJoinDecl {
  FileDecl* file = nullptr;
  // JOIN(key, fields): the joined file's key, and the labels of the fields of
  // the levels above whose values its leading components take (in order).
  KeyDecl* key = nullptr;
  std::vector<std::string> fields;
  // JOIN(file, expression), used when `key` is null: a joined record belongs
  // to the row when the expression is true.
  std::string expression;
  bool inner = false;                // INNER: rows without a joined record are left out
  std::vector<std::string> project;  // projected field labels; empty projects all
  std::vector<ViewJoinDecl> joins;   // files joined to this one
};

struct ViewDecl {
  ViewDecl();
  ~ViewDecl();  // discards every thread's state of this view
  ViewDecl(const ViewDecl&) = delete;
  ViewDecl& operator=(const ViewDecl&) = delete;

  ViewEntryRoutine entry = ViewEngineEntry;  // first member, as for a file
  FileDecl* primary = nullptr;
  std::vector<std::string> project;  // projected fields of the primary; empty projects all
  std::vector<ViewJoinDecl> joins;
  std::string filter;  // as declared (FILTER); the property changes the thread's copy
  std::string order;   // as declared (ORDER)

  // A number unique to this declaration in the process (the trace shows it).
  uint32_t identity() const { return identity_; }

 private:
  uint32_t identity_;
};

// Property numbers of a view.
enum ViewProperty : int32_t {
  kViewFilter = 0x7CB8,
  kViewOrder = 0x7CE6,
  kViewPosition = 0x7345,
  kViewBracket = 0x7327,
  kViewFile = 0x7326,
  kViewFiles = 0x7325,
};

// Runs a VIEW statement through the view's current entry.
inline int32_t ViewCall(int op, ViewDecl& view, OpArgs& args) {
  return view.entry(op, view, args);
}
inline int32_t ViewCall(int op, ViewDecl& view) {
  OpArgs args;
  return view.entry(op, view, args);
}

// The n-th file of the view (1 the primary, then the joined files depth
// first), or nullptr.
FileDecl* ViewFile(const ViewDecl& view, int n);

// One component of an order text.
struct OrderComponent {
  std::string expression;  // the text without its sign, blanks trimmed
  bool descending = false;
  size_t offset = 0;  // where the expression starts in the order text
};

// Splits an order text into its components: items separated by "," outside
// parentheses and quotes, each optionally preceded by "+" or "-", blanks and
// tabs around them skipped. Returns false for an empty item (with `offset`
// set to where it is) and for unbalanced parentheses or quotes.
bool ParseOrder(std::string_view text, std::vector<OrderComponent>* out, size_t* error_offset);

// Checks a filter and an order against the view's fields the way OPEN and
// the properties compile them. Returns 0, or the error (800 invalid, 801
// unknown name) with `offset` where the offending text starts in `text` and
// `what` "filter" or "order".
struct ViewTextError {
  int error = 0;
  std::string what;
  size_t offset = 0;
  std::string message;
};
ViewTextError CheckViewTexts(ViewDecl& view, const std::string& filter, const std::string& order);

}  // namespace sums::data
