// The window controller: the object that drives one window procedure.
//
// A window procedure derives a class from WindowController, creates one
// instance and calls Execute(). Execute initialises the controller (the
// derived Initialize opens the window), runs the window's event loop with
// HandleEvent as its body and shuts the controller down; its result is the
// procedure's response (1 completed, 2 cancelled), which the caller reads.
//
// The controller is the hub of a window's class-layer objects: its browses,
// its toolbar, the error manager through which every message passes, the
// primary file of a form, a resizer and a translator. It owns the
// request/response protocol by which one procedure asks another to insert,
// change, delete or select a record, and the form logic that completes such a
// request (insert, change and delete completion, the questions on closing).
//
// Derived procedures override the virtual operations (in the slot order
// below) and call the base version from their override:
//
//   class CustomerForm : public WindowController {
//     Level Initialize() override {
//       GlobalErrors().TrackProcedure("CustomerForm", false);
//       REQUEST = GlobalRequest;
//       if (const Level level = WindowController::Initialize(); level != Level::GoOn) return level;
//       FIRSTFIELD = 1; VCRREQUEST = &GlobalNavigationRequest; ERRORS = &GlobalErrors();
//       GlobalRequest = 0; GlobalResponse = 0;
//       if (!Open("sumsdemo$CustomerForm", bindings)) return Level::Fatal;
//       RegisterAlertKeys();
//       return 0;
//     }
//   };
//
// Results are levels: 0 go on (the event gets the runtime's default
// processing), 1 retry, 2 program error, 3 fatal (leave the event loop), 4
// cancelled, 5 notify (the event is fully handled: skip the default
// processing).
//
// Ownership: the controller owns its queues (BROWSES, BUTTONS, FILEDROPS,
// HISTORY, FILES) but not the objects their entries refer to: browses, file
// drops, the toolbar, the resizer and the translator belong to the procedure
// and must outlive the controller's Shutdown, which shuts them down.
//
// Thread-safety: a controller belongs to the thread that runs its procedure
// and is used only by it while it holds the runtime lock. The global request,
// response and navigation-request variables are shared by all procedures;
// only one thread runs program code at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classes/error_manager.h"
#include "runtime/types.h"
#include "ui/window.h"

namespace sums::classes {

class FileManager;
class RelationManager;
class ToolbarManager;
class WindowController;

// Request and response codes passed between procedures.
inline constexpr std::uint8_t kRequestNone = 0;
inline constexpr std::uint8_t kInsertRecord = 1;
inline constexpr std::uint8_t kChangeRecord = 2;
inline constexpr std::uint8_t kDeleteRecord = 3;
inline constexpr std::uint8_t kSelectRecord = 4;
inline constexpr std::uint8_t kRequestCompleted = 1;
inline constexpr std::uint8_t kRequestCancelled = 2;

// The program's one global request, response and navigation request: a
// procedure sets GlobalRequest before it calls another; the called procedure
// copies it into REQUEST and clears both. The toolbar's record-navigation
// buttons set GlobalNavigationRequest (through VCRREQUEST).
extern std::uint8_t GlobalRequest;
extern std::uint8_t GlobalResponse;
extern std::int32_t GlobalNavigationRequest;

// Control numbers of the shared navigation toolbar.
inline constexpr std::int32_t kToolbarInsert = 2000;
inline constexpr std::int32_t kToolbarChange = 2001;
inline constexpr std::int32_t kToolbarDelete = 2002;
inline constexpr std::int32_t kToolbarSelect = 2003;
inline constexpr std::int32_t kToolbarBottom = 2004;
inline constexpr std::int32_t kToolbarTop = 2005;
inline constexpr std::int32_t kToolbarPageDown = 2006;
inline constexpr std::int32_t kToolbarPageUp = 2007;
inline constexpr std::int32_t kToolbarDown = 2008;
inline constexpr std::int32_t kToolbarUp = 2009;
inline constexpr std::int32_t kToolbarLocate = 2010;
inline constexpr std::int32_t kToolbarHistory = 2011;

// What the window controller needs of the primary file of a form: the record
// buffer's snapshots and the file and relation operations that complete a
// request. The file and relation managers provide it for a real file; tests
// may provide a stand-in. Levels as above.
class RecordSnapshots {
 public:
  virtual ~RecordSnapshots() = default;
  // Stores a copy of the record buffer; returns its id (1, 2, ...).
  virtual std::uint16_t SnapshotBuffer() = 0;
  // With `restore`, copies the snapshot back into the record buffer; in both
  // cases releases it. Id 0 with `restore` clear does nothing.
  virtual void RestoreSnapshot(std::uint16_t id, bool restore) = 0;
  // True when the record buffer equals the snapshot.
  virtual bool BufferUnchanged(std::uint16_t id) = 0;
};

class PrimaryFile : public RecordSnapshots {
 public:
  // Makes the file usable now (a lazily deferred open happens).
  virtual Level EnsureOpen(std::uint8_t mode) = 0;
  // Copies the linking fields of every relation into their saved copies.
  virtual void SaveLinkValues() = 0;
  // Inserts the record in the buffer, reporting its own errors.
  virtual Level InsertRecord() = 0;
  // Writes the changed record (with its referential rules): 0 done, 1 failed
  // and may be retried, anything else failed.
  virtual Level UpdateRecord(bool from_form) = 0;
  // Deletes the record in the buffer (with its referential rules), asking
  // for confirmation first when `ask` is set.
  virtual Level DeleteRecord(bool ask) = 0;
  // True when DeleteRecord offers the retry of a failed delete itself ("Record
  // Delete Error"); the form then does not ask the same question again.
  virtual bool AsksDeleteRetry() const { return false; }
  // Reserves the next automatic number for a new record in the buffer.
  virtual Level PrimeAutoIncrement() = 0;
  // Deletes a record added to reserve an automatic number, if any.
  virtual Level CancelReservedNumber() = 0;
  // The position of the current record, and reading the record back at one.
  virtual std::string RecordPosition() = 0;
  virtual Level ReReadAt(const std::string& position) = 0;
};

// A file's record buffer snapshots as its FileManager keeps them.
class FileSnapshots : public RecordSnapshots {
 public:
  explicit FileSnapshots(FileManager* file) : file_(file) {}
  std::uint16_t SnapshotBuffer() override;
  void RestoreSnapshot(std::uint16_t id, bool restore) override;
  bool BufferUnchanged(std::uint16_t id) override;

 private:
  FileManager* file_;
};

// The primary file of a form as its RelationManager (and the FileManager it
// holds in ME) keeps it: what every form of the program uses.
class RelationFile : public PrimaryFile {
 public:
  explicit RelationFile(RelationManager* relations);
  std::uint16_t SnapshotBuffer() override;
  void RestoreSnapshot(std::uint16_t id, bool restore) override;
  bool BufferUnchanged(std::uint16_t id) override;
  Level EnsureOpen(std::uint8_t mode) override;
  void SaveLinkValues() override;
  Level InsertRecord() override;
  Level UpdateRecord(bool from_form) override;
  Level DeleteRecord(bool ask) override;
  bool AsksDeleteRetry() const override { return true; }
  Level PrimeAutoIncrement() override;
  Level CancelReservedNumber() override;
  std::string RecordPosition() override;
  Level ReReadAt(const std::string& position) override;

 private:
  RelationManager* relations_;
  FileManager* file_;
};

// What the window controller and the toolbar need of a browse. The browse
// itself (view and browse managers) implements it.
class BrowseInterface {
 public:
  virtual ~BrowseInterface() = default;
  // 1 when the window was opened to select a record (set by AddBrowse).
  std::uint8_t SELECTING = 0;
  // The window the browse belongs to (set by AddBrowse when not set yet).
  WindowController* WINDOW = nullptr;

  virtual void Shutdown() = 0;
  // Every event of the window reaches the browse after the controller's own
  // handling; the result is a level.
  virtual Level HandleEvent() = 0;
  // Asked after every event when AUTOREFRESH is set.
  virtual bool NeedsRefresh() = 0;
  // Re-applies the sort order and range with the force value.
  virtual void ApplySort(int force) = 0;
  // Updates the list and the buttons it governs.
  virtual void UpdateWindow() = 0;
  virtual void RegisterAlertKeys() = 0;
  // Loads the highlighted record into the record buffers.
  virtual void LoadSelection() = 0;
  // The list control and the browse window's own buttons (0 = none).
  virtual std::int32_t ListControl() const = 0;
  virtual std::int32_t InsertControl() const { return 0; }
  virtual std::int32_t ChangeControl() const { return 0; }
  virtual std::int32_t DeleteControl() const { return 0; }
  virtual std::int32_t SelectControl() const { return 0; }
  virtual std::int32_t HelpControl() const { return 0; }
};

// File-drop, resizer and translator objects are only called through these.
class FileDropInterface {
 public:
  virtual ~FileDropInterface() = default;
  virtual Level HandleEvent() = 0;
  virtual void Refresh(int force) = 0;
  virtual void Shutdown() = 0;
};

class ResizerInterface {
 public:
  virtual ~ResizerInterface() = default;
  virtual void Shutdown() = 0;
};

class Translator {
 public:
  virtual ~Translator() = default;
  // Translates the current window's texts.
  virtual void TranslateWindow() = 0;
  // The translation of one text.
  virtual std::string TranslateString(const std::string& text) = 0;
};

class WindowController {
 public:
  struct ButtonEntry {
    std::int32_t CONTROL = 0;
    std::uint8_t ACTION = 0;  // the response to set
  };
  struct FileEntry {
    RecordSnapshots* FILE = nullptr;
    std::uint16_t SAVED = 0;
  };
  // One field whose previous value the history key recalls. Entries that
  // share one saved copy (the same `saved`) are saved once.
  struct HistoryEntry {
    std::shared_ptr<std::vector<unsigned char>> saved;
    void* variable = nullptr;
    std::size_t size = 0;  // bytes of the variable (the size attribute)
    TypeCode type = TypeCode::kString;
    std::int32_t control = 0;
  };

  WindowController();
  virtual ~WindowController();
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // ---- fields, in the class's order ----
  std::uint8_t AUTOREFRESH = 0;
  std::uint8_t AUTOTOOLBAR = 0;
  std::unique_ptr<std::vector<BrowseInterface*>> BROWSES;
  std::unique_ptr<std::vector<ButtonEntry>> BUTTONS;
  std::unique_ptr<std::vector<FileDropInterface*>> FILEDROPS;
  std::uint8_t CANCELACTION = 0;
  std::uint8_t CHANGEACTION = 0;
  std::uint8_t DEAD = 0;
  std::uint8_t DELETEACTION = 0;
  ErrorManager* ERRORS = nullptr;
  std::unique_ptr<std::vector<FileEntry>> FILES;
  std::int32_t FIRSTFIELD = 0;
  std::uint8_t FORCEDRESET = 0;
  std::uint8_t RESETONGAINFOCUS = 0;
  std::unique_ptr<std::vector<HistoryEntry>> HISTORY;
  std::int32_t HISTORYKEY = 0;
  std::uint8_t INITED = 0;
  std::uint8_t INSERTACTION = 0;
  std::string LASTINSERTEDPOSITION;  // at most 512 bytes; empty = blank
  std::int32_t OKCONTROL = 0;
  std::uint8_t OPENED = 0;
  std::uint8_t ORIGINALREQUEST = 0;
  PrimaryFile* PRIMARY = nullptr;
  std::uint8_t REQUEST = 0;
  ResizerInterface* RESIZE = nullptr;
  std::uint8_t RESPONSE = 0;
  std::uint16_t SAVED = 0;
  ToolbarManager* TOOLBAR = nullptr;
  Translator* TRANSLATOR = nullptr;
  std::int32_t* VCRREQUEST = nullptr;

  // INITED bits.
  static constexpr std::uint8_t kInitedOpened = 1;
  static constexpr std::uint8_t kInitedSized = 2;

  // ---- virtual operations, in slot order ----
  virtual void RunEventLoop();                                            // 0
  virtual Level Initialize();                                      // 1
  virtual Level Shutdown();                                        // 2
  virtual void OnWindowOpened();                                          // 3
  virtual void PrepareNewRecord();                                        // 4
  virtual Level PrepareUpdate();                                   // 5
  virtual void Refresh(int force);                                        // 6
  virtual void RecallFieldHistory(std::int32_t control);                  // 7
  virtual std::uint8_t Execute();                                         // 8
  virtual std::uint8_t ExecuteProcedure(std::uint16_t number, std::uint8_t request);  // 9
  virtual void RegisterAlertKeys();                                       // 10
  virtual void CloseWithResponse(std::uint8_t response);                  // 11
  virtual Level HandleAccepted();                                  // 12
  virtual Level HandleCompleted();                                 // 13
  virtual Level HandleCloseRequest();                              // 14
  virtual Level HandleEvent();                                     // 15
  virtual Level HandleControlEvent();                              // 16
  virtual Level HandleNewSelection();                              // 17
  virtual Level HandleRejected();                                  // 18
  virtual Level HandleSelected();                                  // 19
  virtual Level HandleWindowEvent();                               // 20
  virtual void LoadBrowseSelections();                                    // 21

  // ---- non-virtual operations ----
  // Appends a browse; with REQUEST 4 (select) its SELECTING flag is set first.
  void AddBrowse(BrowseInterface* browse);
  // Stores the toolbar in TOOLBAR and initialises it.
  void AddToolbar(ToolbarManager* toolbar);
  // When the window opens or comes to the front (EVENT:OpenWindow,
  // EVENT:GainFocus): the toolbar is retargeted (with AUTOTOOLBAR) and its
  // buttons refreshed, so the frame's shared navigation toolbar follows the
  // window in front. Nothing for an application frame or without TOOLBAR.
  void FollowToolbar();
  // Copies every HISTORY field's current value into its saved copy.
  void SaveFieldHistory();
  // OK pressed: the accept-all pass for an insert or change form, otherwise
  // EVENT:Completed at once.
  void StartCompletion();
  Level CompleteInsert();
  Level CompleteChange();
  Level CompleteDelete();

  // Conveniences for derived procedures.
  // Opens the procedure's window from its declaration (by module name or
  // given) and remembers it; sets OPENED. False (with the window layer's
  // error posted) when it could not be opened.
  bool Open(const std::string& module, const ui::Bindings& bindings = {});
  bool Open(const ui::WindowDecl& declaration, const ui::Bindings& bindings = {});
  // The window opened by Open (null before, or when it failed).
  const std::shared_ptr<ui::Window>& window() const { return window_; }
  // A button that ends the window with a fixed response.
  void AddButton(std::int32_t control, std::uint8_t response);
  // A field whose value the history key recalls: `variable` of `size` bytes
  // shown by `control`. Creates HISTORY when needed.
  void AddHistoryField(std::int32_t control, void* variable, std::size_t size,
                       TypeCode type = TypeCode::kString);
  // A further file whose record buffer the form saves and restores.
  void AddFile(RecordSnapshots* file);
  void AddFile(FileManager* file);
  // Makes `relations` (with its file manager) the form's primary file.
  void SetPrimary(RelationManager* relations);

 protected:
  // The control that has the focus in the current window (0 for none).
  static std::int32_t FocusedControl();
  // A question of the error table: its level (0 yes, 4 no). Without an error
  // manager every question counts as answered yes.
  Level Ask(int error);
  // A question with Yes, No and Cancel (Cancel the default): the button bit.
  unsigned AskYesNoCancel(int error);

 private:
  std::shared_ptr<ui::Window> window_;
  bool scope_open_ = false;
  // Adapters made by SetPrimary and AddFile(FileManager*).
  std::unique_ptr<RelationFile> primary_;
  std::vector<std::unique_ptr<FileSnapshots>> files_;
};

}  // namespace sums::classes
