/*
 * Implements the step locator and a browse that shows a sliding window of a view's rows in a list
 * control, with the rows held in the caller's queue. Initialize wires together the list, window,
 * queue, view and primary file, and must run before the other methods. ResetQueue and the scroll
 * handlers decide where to read, and Fetch reads rows forward or backward through the view,
 * trimming the queue to LASTITEMS rows. Rows are found again by their view positions.
 * CURRENTCHOICE (1-based) tracks the highlighted row, and at_top_/at_bottom_ drive the thumb.
 * HandleEvent routes list events, button accepts and the window's close, which ends a selection.
 * Shutdown undoes that work last.
 */
#include "classes/browse_manager.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "classes/file_manager.h"
#include "classes/relation_manager.h"
#include "ui/event.h"
#include "ui/keycode.h"

namespace sums::classes {

namespace {

// Only this many leading bytes of two positions are compared, so longer positions that agree on
// them count as the same row.
constexpr size_t kPositionCompared = 512;

// compare() with a count clamps to each string's length, so short positions compare whole, and a
// position that is a strict prefix of the other still differs.
bool SamePosition(const std::string& a, const std::string& b) {
  return a.compare(0, kPositionCompared, b, 0, kPositionCompared) == 0;
}

// Fixed-size fields are blank or NUL padded: "AB  " becomes "AB", and an all-blank field becomes
// empty.
std::string Trimmed(const char* p, size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

// ---- the step locator ----

void StepLocator::Initialize(BrowseManager* browse, std::int32_t control, char* text, std::uint32_t size,
                             bool nocase) {
  // The text form binds a fixed-size buffer and clears number_, so Value and SetValue work on
  // exactly one of the two bindings.
  VIEWMANAGER = browse;
  CONTROL = control;
  text_ = text;
  size_ = size;
  number_ = nullptr;
  NOCASE = nocase ? 1 : 0;
}

void StepLocator::Initialize(BrowseManager* browse, std::int32_t control, std::int32_t* number, bool nocase) {
  VIEWMANAGER = browse;
  CONTROL = control;
  text_ = nullptr;
  size_ = 0;
  number_ = number;
  NOCASE = nocase ? 1 : 0;
}

// Reads the bound component live, so the result follows whatever record the buffer holds now; with
// neither binding it is empty.
std::string StepLocator::Value() const {
  if (text_) return Trimmed(text_, size_);
  if (number_) return std::to_string(*number_);
  return {};
}

// Text is blank-filled and then overwritten with at most size_ bytes, so a longer value is
// truncated and no terminator is written; strtol gives 0 for text without leading digits, so Reset
// sets a number component to 0.
void StepLocator::SetValue(const std::string& value) {
  if (text_) {
    std::memset(text_, ' ', size_);
    std::memcpy(text_, value.data(), std::min<size_t>(size_, value.size()));
  } else if (number_) {
    *number_ = static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
  }
}

// A NUL character or an unbound browse does nothing. Otherwise the highlight first steps one row
// down and that row is reloaded, so Value reads the next record. When that value is empty or
// starts with another (folded) character, the typed character alone becomes the value and true
// asks for a re-position. Example: next value "APPLE" and typed 'b' gives value "B". When the
// value starts with the typed character, the result is only whether the step moved.
bool StepLocator::TakeKey(std::uint8_t character) {
  if (character == 0 || !VIEWMANAGER) return false;
  bool moved = false;
  BrowseManager& b = *VIEWMANAGER;
  if (b.LISTQUEUE && !b.LISTQUEUE->empty()) {
    b.ScrollOne(ui::event::ScrollDown);
    b.LoadRow(b.CURRENTCHOICE);
    moved = true;
  }
  // Both the typed character and the record's first character go through this fold, so with NOCASE
  // 'a' matches "Apple".
  auto fold = [&](unsigned char c) {
    return NOCASE ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
  };
  std::string current = Value();
  char typed = fold(character);
  if (current.empty() || fold(static_cast<unsigned char>(current[0])) != typed) {
    SetValue(std::string(1, typed));
    return true;
  }
  return moved;
}

// ---- the browse ----

BrowseManager::BrowseManager() = default;
BrowseManager::~BrowseManager() = default;

// LASTITEMS is at least 1, even for a zero or negative visible_rows. The popup is created anew on
// each call. RETAINROW defaults to on, so refills keep the highlight's offset.
void BrowseManager::Initialize(std::int32_t list_control, WindowController* window, std::vector<Row>* queue,
                               data::ViewDecl* view, RelationManager* primary, std::int32_t visible_rows) {
  LISTCONTROL = list_control;
  WINDOW = window;
  LISTQUEUE = queue;
  LASTITEMS = std::max(1, visible_rows);
  SORT.clear();
  FIELDS.clear();
  POPUP = std::make_unique<PopupManager>();
  POPUP->Initialize();
  RETAINROW = 1;
  InitializeView(view, primary);
  if (window) window->AddBrowse(this);
  // BUFFER holds the snapshot handle; 0 means none, which FinishSelecting treats as nothing to
  // restore.
  if (SELECTING && primary && primary->ME) {
    // The caller's record comes back unless a record is selected.
    (void)primary->ME->EnsureOpen(EnsureMode::kPrime);
    BUFFER = static_cast<std::uint16_t>(primary->ME->SnapshotBuffer());
  }
}

// Each call appends one SORT entry, so SORT entries line up with the orders added here in the same
// sequence.
int BrowseManager::AddSortOrder(const std::string& order_text, data::KeyDecl* key, void* thumb) {
  int n = AddViewOrder(order_text, key);
  SortEntry e;
  e.THUMB = thumb;
  SORT.push_back(e);
  return n;
}

// The locator goes to the SORT entry numbered by current_ (1-based); outside 1..SORT.size() the
// call is ignored.
void BrowseManager::AddLocator(StepLocator* locator) {
  if (current_ >= 1 && current_ <= static_cast<int>(SORT.size())) SORT[current_ - 1].LOCATOR = locator;
}

// The pointers are dereferenced on every SetQueueRecord, so they must stay valid while the browse
// reads rows; FIELDS order is the cell order of each Row.
void BrowseManager::AddField(const char* text, std::uint32_t size) {
  FIELDS.push_back({text, size, nullptr});
}
void BrowseManager::AddField(const std::int32_t* number) {
  FIELDS.push_back({nullptr, 0, number});
}

// Each call with a toolbar replaces TOOLBARITEM; a null toolbar only clears TOOLBAR.
void BrowseManager::AddToolbarTarget(ToolbarManager* toolbar) {
  TOOLBAR = toolbar;
  if (!toolbar) return;
  TOOLBARITEM = std::make_unique<BrowseToolbarTarget>();
  TOOLBARITEM->Initialize(this);
  toolbar->AddTarget(TOOLBARITEM.get(), LISTCONTROL);
  // The first browse of the window drives the toolbar until another
  // control takes it (a list getting the focus retargets it).
  if (!toolbar->CurrentTarget()) toolbar->RetargetToolbar(LISTCONTROL);
}

// Null when no order is current or the current order has no locator; HandleKey then ignores typed
// characters.
StepLocator* BrowseManager::Locator() {
  if (current_ >= 1 && current_ <= static_cast<int>(SORT.size())) return SORT[current_ - 1].LOCATOR;
  return nullptr;
}

// ---- the list control ----

int BrowseManager::VisibleRows() {
  // A zero or negative property value, as when no window exists, falls back to LASTITEMS.
  std::int64_t n = ui::GetPropertyNumber(LISTCONTROL, ui::prop::VisibleRows);
  return n > 0 ? static_cast<int>(n) : LASTITEMS;
}

bool BrowseManager::ListShown() {
  std::string v;
  if (!ui::GetProperty(LISTCONTROL, ui::prop::Shown, &v)) return true;  // no window: fill anyway
  // An empty value or "0" means the list is hidden.
  return v != "0" && !v.empty();
}

int BrowseManager::ListSelection() {
  return static_cast<int>(ui::GetPropertyNumber(LISTCONTROL, ui::prop::Selection));
}

void BrowseManager::ShowList() {
  // With CURRENTCHOICE 0, as for an empty list, the selection is left alone and the list is only
  // redisplayed.
  if (CURRENTCHOICE > 0) ui::SetProperty(LISTCONTROL, ui::prop::Selection, std::to_string(CURRENTCHOICE));
  ui::Display(LISTCONTROL);
}

void BrowseManager::SetThumb(int position) {
  ui::SetProperty(LISTCONTROL, ui::prop::Thumb, std::to_string(position));
}

ui::KeyCode BrowseManager::LastKey() {
  return ui::CurrentKeyCode();
}
std::uint8_t BrowseManager::LastChar() {
  return TypedCharacter(LastKey());
}

// The low byte is the key number. An unshifted letter maps by its offset from LetterA, so the
// third letter key gives 'c'; a shifted one returns the key number itself. Unshifted top-row
// digits return their key number and shifted ones type nothing. Keypad digits give '0'..'9'
// whether or not Shift is held.
std::uint8_t TypedCharacter(ui::KeyCode code) {
  using namespace ui::key;
  if (code & (Ctrl | Alt)) return 0;
  const ui::KeyCode number = code & 0xFF;
  const bool shift = (code & Shift) != 0;
  if (number >= LetterA && number < LetterA + 26)
    return static_cast<std::uint8_t>(shift ? number : number - LetterA + 'a');
  if (number >= Digit0 && number <= Digit0 + 9) return shift ? 0 : static_cast<std::uint8_t>(number);
  if (number >= Pad0 && number <= Pad0 + 9) return static_cast<std::uint8_t>('0' + (number - Pad0));
  if (number == Space) return ' ';
  return 0;
}

void BrowseManager::Post(ui::EventNumber event, int control) {
  ui::PostEvent(event, control);
}

namespace {
// Reads the queue live through the browse, so it reflects every refill but must not outlive the
// browse; row must be a valid 0-based queue index, and an out-of-range field gives an empty cell.
class QueueSource : public ui::ListSource {
 public:
  explicit QueueSource(BrowseManager* b) : b_(b) {}
  int Rows() const override { return b_->LISTQUEUE ? static_cast<int>(b_->LISTQUEUE->size()) : 0; }
  std::string Cell(int row, int field) const override {
    const auto& r = (*b_->LISTQUEUE)[static_cast<size_t>(row)];
    return field >= 0 && field < static_cast<int>(r.cells.size()) ? r.cells[static_cast<size_t>(field)] : "";
  }

 private:
  BrowseManager* b_;
};
}  // namespace

std::shared_ptr<ui::ListSource> BrowseManager::Source() {
  return std::make_shared<QueueSource>(this);
}

// ---- the view ----

bool BrowseManager::ResetToPosition(const std::string& position) {
  // Success is judged by the file error left after the reset call.
  data::OpArgs a;
  a.text = position;
  data::ViewCall(data::kOpRESETfile, *VIEW, a);
  return data::LastFileError() == 0;
}

void BrowseManager::ResetToStart() {
  data::OpArgs a;
  a.number = 0;
  data::ViewCall(data::kOpSETview, *VIEW, a);
}

void BrowseManager::LoadRow(int row) {
  // Rows are 1-based here and index the queue at row-1. Out-of-range rows and an unopened view are
  // ignored.
  if (!VIEW || !OPENED || row < 1 || row > Rows()) return;
  data::OpArgs a;
  a.text = (*LISTQUEUE)[static_cast<size_t>(row - 1)].position;
  data::ViewCall(data::kOpREGETfile, *VIEW, a);
}

int BrowseManager::PlaceOn(const std::string& position) {
  for (int i = 0; i < Rows(); ++i)
    if (SamePosition((*LISTQUEUE)[static_cast<size_t>(i)].position, position)) return i + 1;
  return std::clamp(CURRENTCHOICE, Rows() ? 1 : 0, Rows());
}

// Must follow a successful ViewNext/ViewPrevious, so that the field values and the position asked
// for below belong to the same record.
void BrowseManager::SetQueueRecord() {
  buffer_.cells.clear();
  for (const FieldPair& f : FIELDS) {
    if (f.text)
      buffer_.cells.push_back(Trimmed(f.text, f.size));
    else
      buffer_.cells.push_back(f.number ? std::to_string(*f.number) : std::string());
  }
  buffer_.mark = 0;
  data::OpArgs a;
  data::ViewCall(data::kOpPOSITIONfile, *VIEW, a);
  buffer_.position = a.out;
}

// Direction 2 reads forward and any other value reads backward. Each queued row decrements
// ITEMSTOFILL, so what is left afterwards is the count not fetched.
void BrowseManager::Fetch(int direction) {
  if (!LISTQUEUE || !VIEW) return;
  // A view that cannot be opened has been reported (error 40); OPENED stays clear.
  if (!OPENED) (void)OpenView();
  if (!OPENED) return;
  const bool forward = direction == 2;
  std::string anchor;
  // The view restarts at the last (forward) or first (backward) queued row, so reading continues
  // past the queue's edge.
  if (!LISTQUEUE->empty()) {
    anchor = forward ? LISTQUEUE->back().position : LISTQUEUE->front().position;
    ResetToPosition(anchor);
  }
  bool first = true;
  while (ITEMSTOFILL > 0) {
    int r = forward ? ViewNext() : ViewPrevious();
    // Result 5 ends reading in this direction and marks that end; result 3 closes the window. Any
    // other result is queued as a row.
    if (r == 5) {
      view_ended_ = true;
      (forward ? at_bottom_ : at_top_) = true;
      break;
    }
    if (r == 3) {
      Post(ui::event::CloseWindow, 0);
      break;
    }
    SetQueueRecord();
    // Only the first row read may be the anchor itself, so only that one is skipped.
    bool skip = first && !anchor.empty() && SamePosition(buffer_.position, anchor);
    first = false;
    if (skip) continue;
    // A full queue drops its far end first: with LASTITEMS 10 and 10 rows, a forward fetch erases
    // row 1 and appends the new row, keeping 10. The queue then no longer starts (or ends) at the
    // view's edge.
    if (Rows() >= LASTITEMS) {
      if (forward) {
        LISTQUEUE->erase(LISTQUEUE->begin());
        at_top_ = false;
      } else {
        LISTQUEUE->pop_back();
        at_bottom_ = false;
      }
    }
    if (forward)
      LISTQUEUE->push_back(buffer_);
    else
      LISTQUEUE->insert(LISTQUEUE->begin(), buffer_);
    --ITEMSTOFILL;
  }
}

// Mode 2 refills from wherever the view already stands (after ResetFromLocator) and keeps the
// highlight's offset. Example: LASTITEMS 10 and CURRENTCHOICE 4 give above 3, so 7 rows are read
// forward, then 3 backward, and the located record lands on row 4. Other modes refill around the
// highlighted row.
void BrowseManager::ResetQueue(int mode) {
  if (!LISTQUEUE || !VIEW) return;
  // A hidden list only marks the load as pending, and NeedsRefresh reports it later.
  if (!ACTIVEINVISIBLE && !ListShown()) {
    LOADPENDING = 1;
    return;
  }
  LOADED = 1;
  LOADPENDING = 0;
  ui::SetCursor(ui::Cursor::Wait);
  // A failure to open has been reported (error 40); the refill below then
  // finds no rows and leaves an empty list.
  if (!OPENED) (void)OpenView();
  if (CURRENTCHOICE == 0) CURRENTCHOICE = 1;
  int above = 0;
  std::string remembered;
  bool from_start = false;
  if (mode == 2) {
    above = RETAINROW ? CURRENTCHOICE - 1 : 0;
  } else if (Rows() > 0) {
    remembered = (*LISTQUEUE)[static_cast<size_t>(std::min(CURRENTCHOICE, Rows()) - 1)].position;
    // When another program deleted the highlighted record, the highlight
    // goes to the record after it.
    data::OpArgs reget;
    reget.text = remembered;
    data::ViewCall(data::kOpREGETfile, *VIEW, reget);
    // When the next record cannot be read either, remembered stays empty and the first refilled
    // row gets the highlight.
    if (data::LastFileError() != 0) {
      remembered.clear();
      if (ResetToPosition((*LISTQUEUE)[static_cast<size_t>(std::min(CURRENTCHOICE, Rows()) - 1)].position) &&
          ViewNext() == 0) {
        SetQueueRecord();
        remembered = buffer_.position;
      }
    }
    ResetToPosition(LISTQUEUE->front().position);
  } else {
    ResetToStart();
    from_start = true;
  }
  // At least one forward row is always requested.
  above = std::clamp(above, 0, LASTITEMS - 1);
  // A refill that starts at the same first row keeps knowing whether that
  // row is the view's first; the fetches below find out the rest.
  const std::string old_first = Rows() > 0 ? LISTQUEUE->front().position : std::string();
  const bool was_at_top = at_top_;
  at_top_ = from_start;
  at_bottom_ = false;
  LISTQUEUE->clear();
  ITEMSTOFILL = LASTITEMS - above;
  view_ended_ = false;
  Fetch(2);
  const bool ended = view_ended_;
  if (was_at_top && mode != 2 && Rows() > 0 && SamePosition(LISTQUEUE->front().position, old_first))
    at_top_ = true;
  if (remembered.empty() && Rows() > 0) remembered = LISTQUEUE->front().position;
  if (Rows() > 0) CURRENTCHOICE = PlaceOn(remembered);
  // With nothing read, the view goes back to its start for the next refill.
  if (Rows() == 0) ResetToStart();
  // Unless the refill began at the view's start, a backward read fills the rows still missing
  // (none with ALLOWUNFILLED), but never fewer than `above`, so the highlight can sit `above` rows
  // down.
  if (!from_start) {
    int missing = ALLOWUNFILLED ? 0 : LASTITEMS - Rows();
    ITEMSTOFILL = std::max(missing, above);
    Fetch(1);
    CURRENTCHOICE = remembered.empty() ? Rows() : PlaceOn(remembered);
  }
  // The forward pass is topped up when rows are still missing and the first forward read did not
  // reach the end.
  if (RETAINROW && Rows() < LASTITEMS && !ended) {
    ITEMSTOFILL = LASTITEMS - Rows();
    Fetch(2);
    CURRENTCHOICE = remembered.empty() ? Rows() : PlaceOn(remembered);
  }
  while (Rows() > LASTITEMS) {
    LISTQUEUE->pop_back();
    at_bottom_ = false;
  }
  // An empty queue leaves CURRENTCHOICE at 1.
  CURRENTCHOICE = std::clamp(CURRENTCHOICE, 1, std::max(1, Rows()));
  ui::SetCursor(ui::Cursor::Arrow);
  UpdateThumb();
  ShowList();
}

// With both ends in the queue, the thumb follows the highlight. Example: 5 rows with CURRENTCHOICE
// 3 give 2*100/4 = 50; a single row gives 0.
void BrowseManager::UpdateThumb() {
  int position = 50;
  if (at_top_ && at_bottom_)
    position = Rows() > 1 ? (CURRENTCHOICE - 1) * 100 / (Rows() - 1) : 0;
  else if (at_top_)
    position = 0;
  else if (at_bottom_)
    position = 100;
  SetThumb(std::clamp(position, 0, 100));
}

// Inside the queue only the highlight moves. At an edge one row is read, unless FILELOADED, and
// Fetch drops the far row of a full queue. Scrolling up inserts the new row at the front, so row 1
// becomes that new record.
void BrowseManager::ScrollOne(int event) {
  if (event == ui::event::ScrollUp) {
    if (CURRENTCHOICE > 1) {
      --CURRENTCHOICE;
    } else if (!FILELOADED) {
      ITEMSTOFILL = 1;
      Fetch(1);
    }
  } else if (event == ui::event::ScrollDown) {
    if (CURRENTCHOICE < Rows()) {
      ++CURRENTCHOICE;
    } else if (!FILELOADED) {
      ITEMSTOFILL = 1;
      Fetch(2);
      CURRENTCHOICE = Rows();
    }
  }
}

// The page size comes from the list's visible rows; after a fetch n becomes what Fetch left in
// ITEMSTOFILL.
void BrowseManager::ScrollPage(int event) {
  int n = VisibleRows();
  const bool up = event == ui::event::PageUp;
  if (!FILELOADED) {
    ITEMSTOFILL = n;
    Fetch(up ? 1 : 2);
    n = ITEMSTOFILL;
  }
  CURRENTCHOICE += up ? -n : n;
  CURRENTCHOICE = std::clamp(CURRENTCHOICE, std::min(1, Rows()), Rows());
}

// Both ends clear the queue and reset the view to its start. They then read forward for the top or
// backward for the bottom, with the matching end flag preset.
void BrowseManager::ScrollEnd(int event) {
  const bool top = event == ui::event::ScrollTop;
  if (!FILELOADED) {
    LISTQUEUE->clear();
    // A failure to open has been reported (error 40); the list stays empty.
    if (!OPENED) (void)OpenView();
    ResetToStart();
    ITEMSTOFILL = LASTITEMS;
    view_ended_ = false;
    at_top_ = top;
    at_bottom_ = !top;
    Fetch(top ? 2 : 1);
  }
  CURRENTCHOICE = top ? std::min(1, Rows()) : Rows();
}

// An empty queue ignores scroll events, and unknown events return before any reload.
void BrowseManager::HandleScroll(int event) {
  if (Rows() == 0) return;
  CURRENTEVENT = event;
  switch (event) {
    case ui::event::ScrollUp:
    case ui::event::ScrollDown:
      ScrollOne(event);
      break;
    case ui::event::PageUp:
    case ui::event::PageDown:
      ScrollPage(event);
      break;
    case ui::event::ScrollTop:
    case ui::event::ScrollBottom:
      ScrollEnd(event);
      break;
    default:
      return;
  }
  // The highlighted record is in the buffer, so the step locator (whose
  // value is a field of that buffer) is up to date as well.
  LoadRow(CURRENTCHOICE);
  UpdateThumb();
  ShowList();
}

// The view is set from the locator's value in the buffer, and mode 2 then refills from the record
// it lands on.
void BrowseManager::ResetFromLocator() {
  // A view that cannot be opened has been reported (error 40); OPENED stays clear.
  if (!OPENED) (void)OpenView();
  if (!OPENED) return;
  data::OpArgs a;
  a.number = 1;
  data::ViewCall(data::kOpSETview, *VIEW, a);
  ResetQueue(2);
  LoadRow(CURRENTCHOICE);
}

// LASTCHOICE keeps the previous highlight. A selection outside 1..Rows() leaves the highlight
// alone, but the buttons are still updated.
void BrowseManager::HandleNewSelection() {
  if (LastKey() == 0x82) {
    // A right click: the row under the mouse is highlighted already; the
    // popup menu offers what the window's buttons do (when it has any).
    if (POPUP && POPUP->POPUPITEMS && !POPUP->POPUPITEMS->empty()) (void)POPUP->Ask();
    UpdateWindow();
    return;
  }
  int row = ListSelection();
  if (row >= 1 && row <= Rows()) {
    LASTCHOICE = CURRENTCHOICE;
    CURRENTCHOICE = row;
    LoadRow(CURRENTCHOICE);
    UpdateThumb();
  }
  UpdateWindow();
}

// The same key as HandleNewSelection's right click first moves the highlight to the row under the
// mouse.
void BrowseManager::HandleKey() {
  const ui::KeyCode key = LastKey();
  if (key == 0x82) {
    std::int64_t row = ui::GetPropertyNumber(LISTCONTROL, ui::prop::MouseRow);
    if (row >= 1 && row <= Rows()) {
      LASTCHOICE = CURRENTCHOICE;
      CURRENTCHOICE = static_cast<int>(row);
      LoadRow(CURRENTCHOICE);
      ShowList();
    }
    HandleNewSelection();  // which offers the popup menu
    return;
  }
  // With a button, Accepted is posted and HandleEvent later runs AskRecord; without one, the
  // record is asked for at once.
  auto press = [&](std::int32_t control, std::uint8_t request) {
    if (control)
      Post(ui::event::Accepted, control);
    else
      AskRecord(request);
    UpdateWindow();
    LoadRow(CURRENTCHOICE);
  };
  // This key works on an empty list too; the keys below need at least one row.
  if (key == 0x2D) {
    press(INSERTCONTROL, kInsertRecord);
    return;
  }
  if (Rows() > 0) {
    if (key == 0x2E) {
      if (DELETECONTROL) Post(ui::event::Accepted, DELETECONTROL);
      return;
    }
    if (key == 0x20D) {
      press(CHANGECONTROL, kChangeRecord);
      return;
    }
    if (key == 5) {
      if (SELECTING && SELECTCONTROL)
        Post(ui::event::Accepted, SELECTCONTROL);
      else
        press(CHANGECONTROL, kChangeRecord);
      return;
    }
  }
  // Any other key goes to the current order's locator, and the browse re-positions when it asks.
  if (StepLocator* locator = Locator())
    if (locator->TakeKey(LastChar())) ResetFromLocator();
  ShowList();
}

// Each pass runs the update procedure and then refills around the highlight; the loop repeats
// while the procedure leaves a navigation request. With no procedure or window the request is
// cancelled.
std::uint8_t BrowseManager::AskRecord(std::uint8_t request) {
  std::uint8_t response = kRequestCancelled;
  do {
    GlobalNavigationRequest = 0;
    if (ASKPROCEDURE && WINDOW) {
      response = WINDOW->ExecuteProcedure(ASKPROCEDURE, request);
      ResetQueue(1);
    }
    // Without an update procedure there is no edit-in-place object in this
    // program: the request is cancelled.
  } while (GlobalNavigationRequest != 0 && ASKPROCEDURE);
  return response;
}

// List events count only when they come from this browse's nonzero list control. The result is
// always GoOn.
Level BrowseManager::HandleEvent() {
  const ui::EventNumber event = ui::CurrentEvent();
  const int field = ui::CurrentField();
  if (field == LISTCONTROL && LISTCONTROL != 0) {
    if (event == ui::event::Selected && TOOLBAR && TOOLBARITEM) {
      // The list with the focus drives the frame's navigation toolbar.
      TOOLBAR->RetargetToolbar(LISTCONTROL);
    } else if (event >= ui::event::ScrollUp && event <= ui::event::ScrollBottom) {
      HandleScroll(static_cast<int>(event));
    } else if (event == ui::event::ScrollDrag) {
      // A thumb at 1 or less jumps to the top and at 100 or more to the bottom. A loaded file maps
      // the thumb proportionally: 40 of 20 rows is row 8. Otherwise it pages toward the side of 50
      // the thumb is on.
      std::int64_t p = ui::GetPropertyNumber(LISTCONTROL, ui::prop::Thumb);
      if (p <= 1)
        Post(ui::event::ScrollTop, LISTCONTROL);
      else if (p >= 100)
        Post(ui::event::ScrollBottom, LISTCONTROL);
      else if (FILELOADED)
        CURRENTCHOICE = std::max(1, static_cast<int>(p * Rows() / 100));
      else if (p < 50)
        Post(ui::event::PageUp, LISTCONTROL);
      else if (p > 50)
        Post(ui::event::PageDown, LISTCONTROL);
      // A thumb let go where nothing happens goes back to where the rows
      // are (a posted scroll places it again when it is carried out).
      if (p == 50 || FILELOADED) UpdateThumb();
    } else if (event == ui::event::AlertKey) {
      HandleKey();
    } else if (event == ui::event::NewSelection) {
      HandleNewSelection();
    }
  }
  // Delete and change need a row; insert does not.
  if (event == ui::event::Accepted && field != 0) {
    if (field == DELETECONTROL && Rows()) {
      AskRecord(kDeleteRecord);
    } else if (field == CHANGECONTROL && Rows()) {
      AskRecord(kChangeRecord);
    } else if (field == INSERTCONTROL) {
      AskRecord(kInsertRecord);
    } else if (field == SELECTCONTROL && WINDOW) {
      // RESPONSE is set before the close is posted, so the CloseWindow handling below keeps the
      // chosen record.
      WINDOW->RESPONSE = kRequestCompleted;
      Post(ui::event::CloseWindow, 0);
    } else if (field == TOOLCONTROL && POPUP) {
      POPUP->ShowToolbox("Browse Actions");
    }
  }
  if (event == ui::event::CloseWindow && field == 0 && SELECTING && WINDOW)
    FinishSelecting(WINDOW->RESPONSE == kRequestCompleted);
  return Level::GoOn;
}

// BUFFER is cleared at the end, so a snapshot is restored at most once, whether by close or by
// Shutdown. On a selection, LoadRow then reads the highlighted record over the restored buffer.
void BrowseManager::FinishSelecting(bool selected) {
  if (!BUFFER || !PRIMARY || !PRIMARY->ME) return;
  FileManager& file = *PRIMARY->ME;
  if (selected) {
    file.RestoreSnapshot(BUFFER, false);
    LoadRow(CURRENTCHOICE);
    if (SELECTWHOLERECORD) {
      // The view may project only some fields: read the record itself.
      const std::string position = file.RecordPosition();
      if (!position.empty()) (void)file.ReReadAt(position);
    }
  } else {
    file.RestoreSnapshot(BUFFER, true);
  }
  BUFFER = 0;
}

// Without FILELOADED, a change in visible rows resizes the queue limit. A changed order or filter
// is applied again and the refill marked pending.
bool BrowseManager::NeedsRefresh() {
  int rows = VisibleRows();
  if (!FILELOADED && rows != LASTITEMS) {
    LASTITEMS = rows;
    return true;
  }
  OrderEntry* o = CurrentOrder();
  if ((o && o->ORDER != applied_order_) || FilterText() != applied_filter_) {
    // Either failure has been reported (error 40) and the browse goes on
    // without the order or filter that did not compile.
    (void)ApplyOrder();
    (void)ApplyFilter();
    LOADPENDING = 1;
    return true;
  }
  return LOADPENDING != 0;
}

// Refills when forced, when never loaded, or when a load is pending.
void BrowseManager::ApplySort(int force) {
  if (force || !LOADED || LOADPENDING) ResetQueue(1);
}

// Change, delete and print are disabled on an empty list.
void BrowseManager::UpdateWindow() {
  const bool rows = Rows() > 0;
  for (std::int32_t control : {CHANGECONTROL, DELETECONTROL, PRINTCONTROL})
    if (control) ui::SetProperty(control, ui::prop::Disable, rows ? "0" : "1");
  if (SELECTCONTROL) {
    // Select is enabled only while selecting, with rows, for a window opened with kSelectRecord.
    bool on = SELECTING && rows && WINDOW && WINDOW->REQUEST == kSelectRecord;
    ui::SetProperty(SELECTCONTROL, ui::prop::Disable, on ? "0" : "1");
    if (on) ui::SetProperty(SELECTCONTROL, 31838, "1");
  }
}

void BrowseManager::RegisterAlertKeys() {
  ui::SetProperty(LISTCONTROL, ui::prop::AlertKey, "5", 252);
  ui::SetProperty(LISTCONTROL, ui::prop::AlertKey, std::to_string(0x82), 249);
  // HASTHUMB is read from ListFlag before that flag is cleared.
  HASTHUMB = ui::GetPropertyNumber(LISTCONTROL, ui::prop::ListFlag) != 0 ? 1 : 0;
  ui::SetProperty(LISTCONTROL, ui::prop::ListFlag, "0");
  // Without a popup, the insert, change and delete alert keys are not registered either.
  if (!POPUP) return;
  if (INSERTCONTROL) {
    ui::SetProperty(LISTCONTROL, ui::prop::AlertKey, std::to_string(0x2D), 255);
    POPUP->AddItemMimic("!&Insert", "&Insert", INSERTCONTROL);
  }
  if (CHANGECONTROL) {
    ui::SetProperty(LISTCONTROL, ui::prop::AlertKey, std::to_string(0x20D), 253);
    POPUP->AddItemMimic("!&Change", "&Change", CHANGECONTROL);
  }
  if (DELETECONTROL) {
    ui::SetProperty(LISTCONTROL, ui::prop::AlertKey, std::to_string(0x2E), 254);
    POPUP->AddItemMimic("!&Delete", "&Delete", DELETECONTROL);
  }
  if (PRINTCONTROL) POPUP->AddItemMimic("!&Print", "&Print", PRINTCONTROL);
  if (SELECTCONTROL && SELECTING) POPUP->AddItemMimic("!&Select", "&Select", SELECTCONTROL);
  if (TOOLCONTROL) {
    POPUP->AddItem("-");
    POPUP->AddItemMimic("!&Toolbox", "&Toolbox", TOOLCONTROL);
  }
}

void BrowseManager::LoadSelection() {
  LoadRow(CURRENTCHOICE);
}

void BrowseManager::Shutdown() {
  // A window closed without a selection gives the caller its record back.
  if (SELECTING && BUFFER) FinishSelecting(false);
  if (POPUP) {
    POPUP->Shutdown();
    POPUP.reset();
  }
  TOOLBARITEM.reset();
  SORT.clear();
  ShutdownView();
}

}  // namespace sums::classes
