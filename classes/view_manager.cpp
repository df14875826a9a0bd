/*
 * Manages one view for a browse. InitializeView binds the view to an order queue, which is either
 * the caller's or one it makes itself, and AddViewOrder and AddFilter fill that queue. OpenView
 * opens the view and then pushes the current order and its joined filters to it. ViewNext and
 * ViewPrevious read rows until AcceptRecord takes one. ShutdownView closes the view and releases
 * the queue.
 */
#include "classes/view_manager.h"

#include "data/driver.h"

namespace sums::classes {

ViewManager::~ViewManager() = default;

void ViewManager::InitializeView(data::ViewDecl* view, RelationManager* primary, std::vector<OrderEntry>* order) {
  VIEW = view;
  PRIMARY = primary;
  if (order) {
    ORDER = order;
    DISPOSEORDER = 0;
  } else {
    // The queue is the manager's own; DISPOSEORDER marks it for release in ShutdownView.
    own_order_ = std::make_unique<std::vector<OrderEntry>>();
    ORDER = own_order_.get();
    DISPOSEORDER = 1;
  }
  PAGESIZE = 10;
  PAGESBEHIND = 2;
  PAGESAHEAD = 2;
  TIMEOUT = 60;
}

Level ViewManager::RaiseError(int id) { return GlobalErrors().Raise(id); }

int ViewManager::AddViewOrder(const std::string& order_text, data::KeyDecl* key) {
  OrderEntry e;
  e.FILTER = std::make_shared<std::vector<NamedFilter>>();
  e.MAINKEY = key;
  e.ORDER = order_text;
  ORDER->push_back(std::move(e));
  // The new order becomes current. Numbers are 1-based, so the first order added is 1.
  current_ = static_cast<int>(ORDER->size());
  return current_;
}

ViewManager::OrderEntry* ViewManager::CurrentOrder() {
  if (!ORDER || current_ < 1 || current_ > static_cast<int>(ORDER->size())) return nullptr;
  return &(*ORDER)[current_ - 1];
}

int ViewManager::SetOrder(int number) {
  // An out-of-range number leaves the current order as it is and returns it.
  if (ORDER && number >= 1 && number <= static_cast<int>(ORDER->size())) current_ = number;
  return current_;
}

void ViewManager::AddFilter(const std::string& id, const std::string& text) {
  OrderEntry* o = CurrentOrder();
  if (!o) return;
  // Ids are compared on their first 30 characters only. A repeated id replaces the filter's text
  // instead of adding a second entry.
  std::string key = id.substr(0, 30);
  for (auto& f : *o->FILTER)
    if (f.ID == key) {
      f.text = text;
      return;
    }
  o->FILTER->push_back({key, text});
}

std::string ViewManager::FilterText() {
  std::string out;
  if (OrderEntry* o = CurrentOrder())
    for (auto& f : *o->FILTER) {
      // Empty texts are skipped. For example, filters "A", "" and "B" give "(A) AND (B)".
      if (f.text.empty()) continue;
      out += out.empty() ? "(" + f.text + ")" : " AND (" + f.text + ")";
    }
  return out;
}

Level ViewManager::ApplyFilter() {
  if (!VIEW || !OPENED) return Level::GoOn;
  std::string text = FilterText();
  data::OpArgs a;
  a.number = data::kViewFilter;
  a.text = text;
  data::ViewCall(data::kOpSET_PROPERTY, *VIEW, a);
  applied_filter_ = text;
  // On failure the filter property is set again with empty arguments before the error is raised.
  if (data::LastFileError() != 0) {
    // A filter that does not compile: go on without it.
    data::OpArgs none;
    none.number = data::kViewFilter;
    data::ViewCall(data::kOpSET_PROPERTY, *VIEW, none);
    return RaiseError(msg::ViewOpenFailed);
  }
  return Level::GoOn;
}

Level ViewManager::ApplyOrder() {
  if (!VIEW || !OPENED) return Level::GoOn;
  OrderEntry* o = CurrentOrder();
  data::OpArgs a;
  a.number = data::kViewOrder;
  a.text = o ? o->ORDER : std::string();
  data::ViewCall(data::kOpSET_PROPERTY, *VIEW, a);
  applied_order_ = a.text;
  if (data::LastFileError() != 0) return RaiseError(msg::ViewOpenFailed);
  // SETview follows the property change; both steps report error 40 when they fail.
  data::ViewCall(data::kOpSETview, *VIEW);
  if (data::LastFileError() != 0) return RaiseError(msg::ViewOpenFailed);
  return Level::GoOn;
}

Level ViewManager::OpenView() {
  // Calling it again on an open view does nothing.
  if (OPENED || !VIEW) return Level::GoOn;
  data::OpArgs a;
  a.number = 0x22;
  data::ViewCall(data::kOpOPEN, *VIEW, a);
  if (data::LastFileError() != 0) return RaiseError(msg::ViewOpenFailed);
  OPENED = 1;
  // An order or filter that does not compile has been reported (error 40):
  // the view is open and the browse goes on without it.
  (void)ApplyOrder();
  (void)ApplyFilter();
  return Level::GoOn;
}

void ViewManager::Close() {
  if (OPENED && VIEW) data::ViewCall(data::kOpCLOSE, *VIEW);
  OPENED = 0;
}

namespace {
int Read(ViewManager& m, int op) {
  for (;;) {
    data::ViewCall(op, *m.VIEW);
    int e = data::LastFileError();
    // Error 33 ends reading with 5, the same as running out of rows. Any other error raises
    // RetrievalError and gives 3.
    if (e == 33) return 5;
    if (e != 0) {
      (void)GlobalErrors().Raise(msg::RetrievalError);
      return 3;
    }
    int verdict = m.AcceptRecord();
    // A verdict of 1 skips the row and reads the next one; any other non-zero verdict stops with
    // 5.
    if (verdict == 0) return 0;
    if (verdict != 1) return 5;
  }
}
}  // namespace

int ViewManager::ViewNext() { return OPENED ? Read(*this, data::kOpNEXT) : 5; }
int ViewManager::ViewPrevious() { return OPENED ? Read(*this, data::kOpPREVIOUS) : 5; }

void ViewManager::ShutdownView() {
  Close();
  // Only an owned queue is freed. A caller's queue is left alone, but ORDER is cleared in both
  // cases.
  if (DISPOSEORDER) own_order_.reset();
  ORDER = nullptr;
}

}  // namespace sums::classes
