// The browse manager: a list control showing a sliding window of a view's
// rows.
//
// The list queue never holds the whole file: it holds at most LASTITEMS rows
// (the list's visible rows), each with the values of the FIELDS pairs and the
// row's view position. Scrolling past either end reads one more row (or a
// page) from the view and drops the row at the other end; the top and bottom
// refill from the view's start or end; `ResetQueue` refills around the
// highlighted row (or around the record the view was positioned on), finding
// rows again by their positions, so a browse survives other programs'
// inserts and deletes (a deleted row's place is taken by the next one).
//
// The step locator: typing a character positions the list on the first
// record whose locator component is at or after it; typing the first
// character of the highlighted record's component steps to the next record.
//
// The list is meant to be in the window system's browse mode: its paging
// keys, wheel and scroll bar only report scroll events, which the browse
// carries out by sliding its queue, and its thumb shows where the browse
// puts it (at the top 0, at the bottom 100, 50 between: without a thumb
// object the browse does not know how far into the file its rows are).
//
// Selecting: a browse of a window opened to select a record (request 4)
// snapshots the primary file's record buffer when it starts. When the
// window closes with response 1 the highlighted record stays in the buffer
// (re-read whole with SELECTWHOLERECORD); any other close restores the
// buffer from the snapshot, so the caller sees the record it had.
//
// The list control is reached through a few virtual operations
// (VisibleRows, ListShown, ShowList, SetThumb) so the same browse runs
// against the window system or a test double.
//
// Thread-safety: used on the thread of the window that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classes/popup_manager.h"
#include "classes/toolbar_manager.h"
#include "classes/view_manager.h"
#include "classes/window_controller.h"
#include "ui/window.h"

namespace sums::classes {

class BrowseManager;

// The step locator of one sort order.
class StepLocator {
 public:
  BrowseManager* VIEWMANAGER = nullptr;
  std::int32_t CONTROL = 0;
  std::uint8_t NOCASE = 0;

  // The component searched: a STRING field of `size` bytes, or a LONG.
  void Initialize(BrowseManager* browse, std::int32_t control, char* text, std::uint32_t size, bool nocase);
  void Initialize(BrowseManager* browse, std::int32_t control, std::int32_t* number, bool nocase);
  // Takes the last key's character: true when the browse must re-position.
  virtual bool TakeKey(std::uint8_t character);
  // FREEELEMENT: the component's value in the record buffer, as text.
  std::string Value() const;
  void SetValue(const std::string& value);
  void Reset() { SetValue(""); }
  virtual ~StepLocator() = default;

 private:
  char* text_ = nullptr;
  std::uint32_t size_ = 0;
  std::int32_t* number_ = nullptr;
};

class BrowseManager : public ViewManager, public BrowseInterface {
 public:
  struct Row {
    std::vector<std::string> cells;  // the FIELDS values, in order
    std::uint8_t mark = 0;
    std::string position;  // VIEWPOSITION
  };
  struct SortEntry {
    std::string* order_text = nullptr;
    StepLocator* LOCATOR = nullptr;
    void* THUMB = nullptr;
  };
  // A pair: a list-queue column and the view field it copies.
  struct FieldPair {
    const char* text = nullptr;  // a STRING field of `size` bytes
    std::uint32_t size = 0;
    const std::int32_t* number = nullptr;  // or a LONG
  };

  BrowseManager();
  ~BrowseManager() override;

  std::uint8_t ACTIVEINVISIBLE = 0;
  std::uint8_t ALLOWUNFILLED = 0;
  std::uint16_t ASKPROCEDURE = 0;
  std::uint16_t BUFFER = 0;
  std::int32_t CHANGECONTROL = 0, DELETECONTROL = 0, INSERTCONTROL = 0, PRINTCONTROL = 0;
  std::int32_t QUERYCONTROL = 0, SELECTCONTROL = 0, TOOLCONTROL = 0;
  std::int32_t CURRENTCHOICE = 0;
  std::int32_t CURRENTEVENT = 0;
  std::vector<FieldPair> FIELDS;
  std::uint8_t FILELOADED = 0;
  std::uint8_t HASTHUMB = 0;
  std::int32_t ITEMSTOFILL = 0;
  std::int32_t LASTCHOICE = 0;
  std::int32_t LASTITEMS = 0;
  std::int32_t LISTCONTROL = 0;
  std::vector<Row>* LISTQUEUE = nullptr;
  std::uint8_t LOADED = 0;
  std::uint8_t LOADPENDING = 0;
  std::uint8_t RETAINROW = 0;
  std::uint8_t SELECTWHOLERECORD = 0;
  std::unique_ptr<PopupManager> POPUP;
  std::uint8_t QUICKSCAN = 0;
  std::vector<SortEntry> SORT;
  ToolbarManager* TOOLBAR = nullptr;
  std::unique_ptr<BrowseToolbarTarget> TOOLBARITEM;

  // Stores the list, queue and view; attaches to `window` (may be null).
  void Initialize(std::int32_t list_control, WindowController* window, std::vector<Row>* queue,
                  data::ViewDecl* view, RelationManager* primary, std::int32_t visible_rows);
  int AddSortOrder(const std::string& order_text, data::KeyDecl* key, void* thumb = nullptr);
  void AddLocator(StepLocator* locator);
  void AddField(const char* text, std::uint32_t size);
  void AddField(const std::int32_t* number);
  void AddToolbarTarget(ToolbarManager* toolbar);

  // BrowseInterface
  void Shutdown() override;            // 6
  Level HandleEvent() override;        // 33
  bool NeedsRefresh() override;        // 2
  void ApplySort(int force) override;  // 26
  void UpdateWindow() override;        // 41
  void RegisterAlertKeys() override;   // 30
  void LoadSelection() override;       // 40
  std::int32_t ListControl() const override { return LISTCONTROL; }
  std::int32_t InsertControl() const override { return INSERTCONTROL; }
  std::int32_t ChangeControl() const override { return CHANGECONTROL; }
  std::int32_t DeleteControl() const override { return DELETECONTROL; }
  std::int32_t SelectControl() const override { return SELECTCONTROL; }

  virtual std::uint8_t AskRecord(std::uint8_t request);  // 18
  virtual void Fetch(int direction);                     // 20: 1 backward, 2 forward
  virtual void ResetQueue(int mode);                     // 25
  virtual void ScrollEnd(int event);                     // 27
  virtual void ScrollOne(int event);                     // 28
  virtual void ScrollPage(int event);                    // 29
  virtual void SetQueueRecord();                         // 31
  virtual void HandleKey();                              // 34
  virtual void RunQuery() {}                             // 35
  virtual void HandleNewSelection();                     // 36
  virtual void HandleScroll(int event);                  // 37
  // Re-positions the view from the locator's value and refills (22).
  virtual void ResetFromLocator();

  // The list control, as the window system shows it.
  virtual int VisibleRows();
  virtual bool ListShown();
  virtual int ListSelection();          // the list's highlighted row
  virtual void ShowList();              // selects CURRENTCHOICE and redisplays
  virtual void SetThumb(int position);  // 0..100 (0x7C9E)
  // The last key's code, and the character that key types (0 for a key
  // that types none, or with Ctrl or Alt held). The character comes from
  // the key itself: its character message may arrive after the key's
  // EVENT:AlertKey has been handled.
  virtual ui::KeyCode LastKey();
  virtual std::uint8_t LastChar();
  virtual void Post(ui::EventNumber event, int control);

  // A list source over the queue, the cells shown by column.
  std::shared_ptr<ui::ListSource> Source();

 protected:
  int Rows() const { return LISTQUEUE ? static_cast<int>(LISTQUEUE->size()) : 0; }
  bool ResetToPosition(const std::string& position);
  void ResetToStart();
  int PlaceOn(const std::string& position);

 public:
  void LoadRow(int row);  // re-reads the row's record into the buffers

 protected:
  StepLocator* Locator();
  // Puts the thumb where the queue is: 0 when it starts at the view's first
  // row, 100 when it ends at the last, 50 otherwise.
  void UpdateThumb();
  // The record chosen or the snapshot back in the buffer, when selecting.
  void FinishSelecting(bool selected);
  Row buffer_;
  bool view_ended_ = false;
  // The first (last) row of the queue is the view's first (last) row.
  bool at_top_ = false, at_bottom_ = false;
};

// The character a key types (see BrowseManager::LastChar).
std::uint8_t TypedCharacter(ui::KeyCode code);

}  // namespace sums::classes
