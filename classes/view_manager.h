// The view manager: owns a view, its sort orders and filters.
//
// A sort order is an order text (the view's sort expression, for example
// "+CUS:NAME") with the key it walks, an optional per-order filter list and
// the component a locator searches. `ApplyOrder` gives the view the current
// order and SETs it; `ApplyFilter` gives it the current order's filters
// joined with AND. `OpenView` opens the view (error 40 "View Open Error"
// when it cannot, or when the filter or order does not compile: the browse
// goes on without them). `ViewNext`/`ViewPrevious` read a row and let
// `AcceptRecord` decide: 0 a row, 5 no more rows, 3 a read error (error 1
// "Record Retrieval Error" was raised).
//
// Thread-safety: used on the thread of the window that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classes/error_manager.h"
#include "data/view.h"

namespace sums::classes {

class RelationManager;

class ViewManager {
 public:
  struct NamedFilter {
    std::string ID;  // at most 30 characters
    std::string text;
  };
  struct OrderEntry {
    std::shared_ptr<std::vector<NamedFilter>> FILTER;
    std::string FREEELEMENT;  // the value the locator works on
    std::uint8_t LIMITTYPE = 0;
    data::KeyDecl* MAINKEY = nullptr;
    std::string ORDER;
  };

  virtual ~ViewManager();

  std::uint8_t DISPOSEORDER = 0;
  std::uint8_t OPENED = 0;
  std::vector<OrderEntry>* ORDER = nullptr;
  std::uint16_t PAGESAHEAD = 0, PAGESBEHIND = 0, PAGESIZE = 0;
  RelationManager* PRIMARY = nullptr;
  std::uint16_t TIMEOUT = 0;
  data::ViewDecl* VIEW = nullptr;

  // `order` null: the manager makes its own order queue.
  void InitializeView(data::ViewDecl* view, RelationManager* primary, std::vector<OrderEntry>* order = nullptr);

  virtual Level ApplyFilter();                                  // 0
  virtual Level ApplyOrder();                                   // 1
  virtual void Close();                                         // 3
  virtual int ViewNext();                                       // 7
  virtual Level OpenView();                                     // 8
  virtual int ViewPrevious();                                   // 9
  virtual void AddFilter(const std::string& id, const std::string& text);  // 14/15
  virtual int SetOrder(int number);                             // 16
  virtual int AcceptRecord() { return 0; }                      // 17
  virtual void ShutdownView();

  // Appends an order over `key` (its order text); returns its number.
  int AddViewOrder(const std::string& order_text, data::KeyDecl* key);
  OrderEntry* CurrentOrder();
  int current_order() const { return current_; }


 protected:
  Level RaiseError(int id);
  std::string FilterText();
  int current_ = 0;  // 1-based; 0 none
  std::string applied_filter_, applied_order_;
  std::unique_ptr<std::vector<OrderEntry>> own_order_;
};

}  // namespace sums::classes
