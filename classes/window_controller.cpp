#include "classes/window_controller.h"

#include <algorithm>
#include <cstring>

#include "classes/file_manager.h"
#include "classes/relation_manager.h"
#include "classes/toolbar_manager.h"
#include "runtime/evaluator.h"
#include "ui/keycode.h"

namespace sums::classes {

std::uint8_t GlobalRequest = 0;
std::uint8_t GlobalResponse = 0;
std::int32_t GlobalNavigationRequest = 0;

namespace {

constexpr std::size_t kPositionLength = 512;
// EnsureOpen mode that makes a lazily opened file really open.
constexpr std::uint8_t kOpenNow = 3;

bool IsFormRequest(std::uint8_t request) {
  return request == kInsertRecord || request == kChangeRecord;
}

}  // namespace

WindowController::WindowController() = default;

WindowController::~WindowController() {
  // A controller left without Shutdown (a procedure that returned early)
  // still closes its binding scope and its window.
  // Nothing is left to report a level to.
  if (!DEAD) (void)Shutdown();
}

// ---- slot 0: the event loop ----

void WindowController::RunEventLoop() {
  if (DEAD) return;
  LASTINSERTEDPOSITION.clear();
  ui::Accept([this] {
    switch (HandleEvent()) {
      case Level::Fatal:
        return ui::LoopAction::Break;
      case Level::Notify:
        return ui::LoopAction::Cycle;
      default:
        return ui::LoopAction::Continue;
    }
  });
}

// ---- slots 1 and 2: life cycle ----

Level WindowController::Initialize() {
  ORIGINALREQUEST = REQUEST;
  BROWSES = std::make_unique<std::vector<BrowseInterface*>>();
  BUTTONS = std::make_unique<std::vector<ButtonEntry>>();
  FILEDROPS = std::make_unique<std::vector<FileDropInterface*>>();
  if (!scope_open_) {
    eval::PushScope();
    scope_open_ = true;
  }
  // A right click or a pending right-button code must not reach the new
  // window as if it had been pressed there.
  const ui::KeyCode pending = ui::CurrentKeyCode();
  if (pending == 0x02 || pending == 0x82) ui::SetKeyCode(0);
  INSERTACTION = 2;
  DELETEACTION = 2;
  CHANGEACTION = 1;
  CANCELACTION = 3;
  AUTOTOOLBAR = 1;
  AUTOREFRESH = 1;
  DEAD = 0;
  return Level::GoOn;
}

Level WindowController::Shutdown() {
  if (DEAD || !BROWSES) return Level::Notify;
  for (BrowseInterface* browse : *BROWSES) browse->Shutdown();
  BROWSES.reset();
  if (FILEDROPS) {
    for (FileDropInterface* drop : *FILEDROPS) drop->Shutdown();
    FILEDROPS.reset();
  }
  BUTTONS.reset();
  HISTORY.reset();
  if (FILES) {
    for (const FileEntry& entry : *FILES) {
      if (entry.FILE) entry.FILE->RestoreSnapshot(entry.SAVED, false);
    }
    FILES.reset();
  }
  if (PRIMARY) {
    PRIMARY->RestoreSnapshot(SAVED, false);
    SAVED = 0;
  }
  if (TOOLBAR) TOOLBAR->Shutdown();
  if (RESIZE) RESIZE->Shutdown();
  // The window ends with its procedure, also when the loop was left with a
  // fatal level while it was still open.
  if (window_ && window_->is_open()) window_->Close();
  DEAD = 1;
  if (scope_open_) {
    eval::PopScope();
    scope_open_ = false;
  }
  return Level::GoOn;
}

// ---- slots 3 to 11 ----

void WindowController::OnWindowOpened() {
  if (TRANSLATOR) TRANSLATOR->TranslateWindow();
  Refresh(0);
  INITED |= kInitedOpened;
}

void WindowController::PrepareNewRecord() {}

Level WindowController::PrepareUpdate() {
  Level result = Level::GoOn;
  if (PRIMARY) {
    // A file that cannot be made usable has been reported by its manager;
    // the request below then fails through it as well.
    (void)PRIMARY->EnsureOpen(kOpenNow);
    PRIMARY->SaveLinkValues();
  }
  if (FILES) {
    for (FileEntry& entry : *FILES) {
      if (entry.FILE) entry.SAVED = entry.FILE->SnapshotBuffer();
    }
  }
  if (REQUEST == kInsertRecord && INSERTACTION != 0) {
    // PrepareNewRecord may refuse the new record by setting RESPONSE to 2.
    RESPONSE = kRequestCompleted;
    PrepareNewRecord();
    if (RESPONSE == kRequestCancelled) result = Level::Fatal;
    RESPONSE = kRequestCancelled;
  }
  if (REQUEST == kDeleteRecord && (DELETEACTION == 2 || DELETEACTION == 4)) {
    // A delete request needs no form: the record goes at once and the
    // window is not shown.
    const bool deleted = PRIMARY && PRIMARY->DeleteRecord(DELETEACTION == 2) == Level::GoOn;
    RESPONSE = deleted ? kRequestCompleted : kRequestCancelled;
    result = Level::Fatal;
  }
  if (PRIMARY) SAVED = PRIMARY->SnapshotBuffer();
  return result;
}

void WindowController::Refresh(int force) {
  if (ui::GetPropertyNumber(0, ui::prop::AcceptAll) != 0) return;
  force += FORCEDRESET;
  FORCEDRESET = 0;
  if (BROWSES) {
    for (BrowseInterface* browse : *BROWSES) browse->ApplySort(force);
    for (BrowseInterface* browse : *BROWSES) browse->UpdateWindow();
  }
  if (FILEDROPS) {
    for (FileDropInterface* drop : *FILEDROPS) drop->Refresh(force);
  }
  ui::Display();
}

void WindowController::RecallFieldHistory(std::int32_t control) {
  if (!HISTORY || control == 0) return;
  for (const HistoryEntry& entry : *HISTORY) {
    if (entry.control != control) continue;
    if (entry.saved && entry.variable)
      std::memcpy(entry.variable, entry.saved->data(), std::min(entry.size, entry.saved->size()));
    ui::Display(control);
    return;
  }
}

std::uint8_t WindowController::Execute() {
  if (Initialize() == Level::GoOn) RunEventLoop();
  (void)Shutdown();
  return RESPONSE != 0 ? RESPONSE : kRequestCancelled;
}

std::uint8_t WindowController::ExecuteProcedure(std::uint16_t, std::uint8_t) {
  return kRequestCancelled;
}

void WindowController::RegisterAlertKeys() {
  if (BROWSES) {
    for (BrowseInterface* browse : *BROWSES) browse->RegisterAlertKeys();
  }
  if (HISTORY && HISTORYKEY != 0) {
    for (const HistoryEntry& entry : *HISTORY)
      ui::SetProperty(entry.control, ui::prop::AlertKey, std::to_string(HISTORYKEY), 255);
  }
}

void WindowController::CloseWithResponse(std::uint8_t response) {
  RESPONSE = response;
  ui::PostEvent(ui::event::CloseWindow);
  if (response == kRequestCancelled && TOOLBAR && VCRREQUEST) *VCRREQUEST = 0;
}

// ---- slots 12 to 21: events ----

Level WindowController::HandleAccepted() {
  const int accepted = ui::AcceptedField();
  if (TOOLBAR) {
    TOOLBAR->HandleToolbarEvent(VCRREQUEST);
    if (accepted == kToolbarHistory) RecallFieldHistory(FocusedControl());
  }
  if (BUTTONS) {
    for (const ButtonEntry& button : *BUTTONS) {
      if (button.CONTROL == accepted) {
        CloseWithResponse(button.ACTION);
        return Level::Notify;
      }
    }
  }
  if (OKCONTROL != 0 && accepted == OKCONTROL) StartCompletion();
  return Level::GoOn;
}

Level WindowController::HandleCompleted() {
  SaveFieldHistory();
  switch (REQUEST) {
    case kInsertRecord:
      return CompleteInsert();
    case kChangeRecord:
      return CompleteChange();
    case kDeleteRecord:
      return CompleteDelete();
    default:
      return Level::GoOn;
  }
}

Level WindowController::HandleCloseRequest() {
  if (RESPONSE == kRequestCompleted || !PRIMARY) return Level::GoOn;
  if (CANCELACTION != 0 && IsFormRequest(REQUEST) && !PRIMARY->BufferUnchanged(SAVED)) {
    if (CANCELACTION & 1) {
      if (CANCELACTION & 2) {
        switch (AskYesNoCancel(msg::SaveRecord)) {
          case platform::kButtonYes:
            ui::PostEvent(ui::event::Accepted, OKCONTROL);
            return Level::Notify;
          case platform::kButtonNo:
            break;
          default:
            ui::Select(FIRSTFIELD);
            return Level::Notify;
        }
      } else {
        // The changes are saved through the OK button's own path.
        ui::PostEvent(ui::event::Accepted, OKCONTROL);
        return Level::Notify;
      }
    } else if (Ask(msg::ConfirmCancel) == Level::Cancelled) {
      ui::Select(FIRSTFIELD);
      return Level::Notify;
    }
  }
  if (ORIGINALREQUEST == kInsertRecord && RESPONSE == kRequestCancelled) {
    if (PRIMARY->CancelReservedNumber() != Level::GoOn) {
      ui::Select(FIRSTFIELD);
      return Level::Notify;
    }
  }
  if (!LASTINSERTEDPOSITION.empty()) {
    // The caller sees the last record this window inserted.
    RESPONSE = kRequestCompleted;
    (void)PRIMARY->ReReadAt(LASTINSERTEDPOSITION);
  }
  return Level::GoOn;
}

Level WindowController::HandleEvent() {
  const ui::EventNumber event = ui::CurrentEvent();
  const bool control_event = ui::IsControlEvent(event);
  Level result = Level::GoOn;
  if (!control_event) {
    result = HandleWindowEvent();
    if (result != Level::GoOn) return result;
  }
  switch (event) {
    case ui::event::Accepted:
      result = HandleAccepted();
      break;
    case ui::event::Rejected:
      result = HandleRejected();
      break;
    case ui::event::Selected:
      result = HandleSelected();
      break;
    case ui::event::NewSelection:
      result = HandleNewSelection();
      break;
    case ui::event::AlertKey:
      if (HISTORYKEY != 0 && static_cast<std::int32_t>(ui::CurrentKeyCode()) == HISTORYKEY)
        RecallFieldHistory(FocusedControl());
      break;
    default:
      break;
  }
  if (result != Level::GoOn) return result;
  if (control_event) result = HandleControlEvent();
  // Browses and file drops see every event; their levels are their own.
  if (BROWSES) {
    for (BrowseInterface* browse : *BROWSES) (void)browse->HandleEvent();
  }
  if (FILEDROPS) {
    for (FileDropInterface* drop : *FILEDROPS) (void)drop->HandleEvent();
  }
  if (AUTOREFRESH && BROWSES) {
    // A copy: a refresh may not change the list, but a browse's own event
    // handling might have.
    const std::vector<BrowseInterface*> browses = *BROWSES;
    for (BrowseInterface* browse : browses) {
      if (browse->NeedsRefresh()) Refresh(0);
    }
  }
  return result;
}

Level WindowController::HandleControlEvent() {
  return Level::GoOn;
}

Level WindowController::HandleNewSelection() {
  const int field = ui::CurrentField();
  if (field != 0 && ui::GetPropertyNumber(field, ui::prop::Type) == ui::kTypeTabSheet) {
    Refresh(0);
    if (AUTOTOOLBAR && TOOLBAR) TOOLBAR->RetargetToolbar(0);
  }
  return Level::GoOn;
}

Level WindowController::HandleRejected() {
  const int field = ui::CurrentField();
  ui::Beep();
  ui::Display(field);
  ui::Select(field);
  return Level::GoOn;
}

Level WindowController::HandleSelected() {
  return Level::GoOn;
}

Level WindowController::HandleWindowEvent() {
  switch (ui::CurrentEvent()) {
    case ui::event::OpenWindow:
      if (!(INITED & kInitedOpened)) OnWindowOpened();
      if (FIRSTFIELD != 0) ui::Select(FIRSTFIELD);
      FollowToolbar();
      break;
    case ui::event::LoseFocus:
      if (RESETONGAINFOCUS) FORCEDRESET = 1;
      break;
    case ui::event::GainFocus:
      if (INITED & kInitedOpened)
        Refresh(0);
      else
        OnWindowOpened();
      FollowToolbar();
      break;
    case ui::event::Sized:
      // The first EVENT:Sized comes with the window's opening: nothing to
      // refresh yet.
      if (INITED & kInitedSized)
        Refresh(0);
      else
        INITED |= kInitedSized;
      break;
    case ui::event::Completed:
      return HandleCompleted();
    case ui::event::CloseWindow:
    case ui::event::CloseDown:
      return HandleCloseRequest();
    default:
      break;
  }
  return Level::GoOn;
}

void WindowController::LoadBrowseSelections() {
  if (!BROWSES) return;
  for (BrowseInterface* browse : *BROWSES) browse->LoadSelection();
}

// ---- non-virtual operations ----

void WindowController::AddBrowse(BrowseInterface* browse) {
  if (!browse) return;
  if (!BROWSES) BROWSES = std::make_unique<std::vector<BrowseInterface*>>();
  if (REQUEST == kSelectRecord) browse->SELECTING = 1;
  if (!browse->WINDOW) browse->WINDOW = this;
  BROWSES->push_back(browse);
}

void WindowController::FollowToolbar() {
  // The frame's navigation toolbar serves the window in front: a window
  // coming to the front points it at its shown browse, or disables it when it
  // has none. The frame itself never drives it.
  if (!TOOLBAR || !window_ || window_->declaration().frame) return;
  if (AUTOTOOLBAR) TOOLBAR->RetargetToolbar(0);
  TOOLBAR->RefreshButtons();
}

void WindowController::AddToolbar(ToolbarManager* toolbar) {
  TOOLBAR = toolbar;
  if (toolbar) toolbar->Initialize();
}

void WindowController::SaveFieldHistory() {
  if (!HISTORY) return;
  const std::vector<unsigned char>* last = nullptr;
  for (HistoryEntry& entry : *HISTORY) {
    if (!entry.saved || !entry.variable) continue;
    if (entry.saved.get() == last) continue;  // shared with the entry before
    const auto* bytes = static_cast<const unsigned char*>(entry.variable);
    entry.saved->assign(bytes, bytes + entry.size);
    last = entry.saved.get();
  }
}

void WindowController::StartCompletion() {
  if (IsFormRequest(ORIGINALREQUEST)) {
    // Every control is validated once more; EVENT:Completed follows when
    // none of them stopped the pass.
    ui::Select(0);
  } else {
    ui::PostEvent(ui::event::Completed);
  }
}

Level WindowController::CompleteInsert() {
  if (!PRIMARY || PRIMARY->InsertRecord() != Level::GoOn) {
    ui::Select(FIRSTFIELD);
    return Level::Notify;
  }
  switch (INSERTACTION) {
    case 2:
      CloseWithResponse(kRequestCompleted);
      return Level::GoOn;
    case 4:
      if (Ask(msg::AddAnother) != Level::GoOn) {
        CloseWithResponse(kRequestCompleted);
        return Level::GoOn;
      }
      break;
    case 3:
      break;
    default:
      return Level::GoOn;
  }
  // Prime another record: the window stays open for the next insert.
  LASTINSERTEDPOSITION = PRIMARY->RecordPosition().substr(0, kPositionLength);
  if (FILES) {
    for (FileEntry& entry : *FILES) {
      if (!entry.FILE) continue;
      entry.FILE->RestoreSnapshot(entry.SAVED, true);
      entry.SAVED = entry.FILE->SnapshotBuffer();
    }
  }
  PRIMARY->RestoreSnapshot(SAVED, true);
  SAVED = 0;
  if (PRIMARY->EnsureOpen(kOpenNow) != Level::GoOn || PRIMARY->PrimeAutoIncrement() != Level::GoOn) {
    ui::PostEvent(ui::event::CloseWindow);
  } else {
    PrepareNewRecord();
    RESPONSE = kRequestCancelled;  // the new record is not stored yet
  }
  SAVED = PRIMARY->SnapshotBuffer();
  ui::Display();
  ui::Select(FIRSTFIELD);
  return Level::Notify;
}

Level WindowController::CompleteChange() {
  for (;;) {
    RESPONSE = kRequestCancelled;
    ui::SetCursor(ui::Cursor::Wait);
    const bool unchanged = !PRIMARY || PRIMARY->BufferUnchanged(SAVED);
    Level outcome = Level::GoOn;
    if (!unchanged) outcome = PRIMARY->UpdateRecord(HISTORYKEY != 0);
    ui::SetCursor(ui::Cursor::Arrow);
    if (outcome == Level::GoOn) {
      // An unchanged record completes the request only when the toolbar's
      // record navigation moves on to another record.
      if (!unchanged || (TOOLBAR && (!VCRREQUEST || *VCRREQUEST == 0))) RESPONSE = kRequestCompleted;
      ui::PostEvent(ui::event::CloseWindow);
      return Level::GoOn;
    }
    if (outcome == Level::Retry) {
      switch (AskYesNoCancel(msg::RetryPut)) {
        case platform::kButtonYes:
          continue;
        case platform::kButtonNo:
          ui::PostEvent(ui::event::CloseWindow);
          return Level::GoOn;
        default:
          break;
      }
    }
    ui::Display();
    ui::Select(FIRSTFIELD);
    return Level::GoOn;
  }
}

Level WindowController::CompleteDelete() {
  for (;;) {
    RESPONSE = kRequestCancelled;
    ui::SetCursor(ui::Cursor::Wait);
    const Level level = PRIMARY ? PRIMARY->DeleteRecord(DELETEACTION == 2) : Level::Notify;
    ui::SetCursor(ui::Cursor::Arrow);
    if (level == Level::GoOn) {
      CloseWithResponse(kRequestCompleted);
      return Level::GoOn;
    }
    if (PRIMARY && PRIMARY->AsksDeleteRetry()) {
      // The user has already been asked whether to try again (or declined
      // the delete, or was shown why it is refused): asking "Record Delete
      // Error" a second time would repeat the same question. A declined
      // retry closes the form as the No answer below does.
      if (level == Level::Cancelled) {
        ui::PostEvent(ui::event::CloseWindow);
      } else {
        ui::Display();
        ui::Select(FIRSTFIELD);
      }
      return Level::GoOn;
    }
    switch (AskYesNoCancel(msg::RetryDelete)) {
      case platform::kButtonYes:
        continue;
      case platform::kButtonNo:
        ui::PostEvent(ui::event::CloseWindow);
        return Level::GoOn;
      default:
        ui::Display();
        ui::Select(FIRSTFIELD);
        return Level::GoOn;
    }
  }
}

// ---- conveniences ----

bool WindowController::Open(const std::string& module, const ui::Bindings& bindings) {
  window_ = ui::OpenWindow(module, bindings);
  OPENED = window_ ? 1 : 0;
  return window_ != nullptr;
}

bool WindowController::Open(const ui::WindowDecl& declaration, const ui::Bindings& bindings) {
  window_ = ui::OpenWindow(declaration, bindings);
  OPENED = window_ ? 1 : 0;
  return window_ != nullptr;
}

void WindowController::AddButton(std::int32_t control, std::uint8_t response) {
  if (!BUTTONS) BUTTONS = std::make_unique<std::vector<ButtonEntry>>();
  BUTTONS->push_back({control, response});
}

void WindowController::AddHistoryField(std::int32_t control, void* variable, std::size_t size, TypeCode type) {
  if (!HISTORY) HISTORY = std::make_unique<std::vector<HistoryEntry>>();
  HistoryEntry entry;
  entry.saved = std::make_shared<std::vector<unsigned char>>(static_cast<const unsigned char*>(variable),
                                                             static_cast<const unsigned char*>(variable) + size);
  entry.variable = variable;
  entry.size = size;
  entry.type = type;
  entry.control = control;
  HISTORY->push_back(std::move(entry));
}

void WindowController::AddFile(RecordSnapshots* file) {
  if (!FILES) FILES = std::make_unique<std::vector<FileEntry>>();
  FILES->push_back({file, 0});
}

void WindowController::AddFile(FileManager* file) {
  if (!file) return;
  files_.push_back(std::make_unique<FileSnapshots>(file));
  AddFile(files_.back().get());
}

void WindowController::SetPrimary(RelationManager* relations) {
  primary_ = relations && relations->ME ? std::make_unique<RelationFile>(relations) : nullptr;
  PRIMARY = primary_.get();
}

std::int32_t WindowController::FocusedControl() {
  auto window = ui::CurrentWindow();
  return window ? window->FocusedField() : 0;
}

Level WindowController::Ask(int error) {
  if (!ERRORS) return Level::GoOn;
  return ERRORS->Raise(error);
}

unsigned WindowController::AskYesNoCancel(int error) {
  // Without an error manager nobody can be asked: cancel, so that a retry
  // loop cannot run on without end.
  if (!ERRORS) return platform::kButtonCancel;
  return ERRORS->AskWithButtons(error, platform::kButtonYes | platform::kButtonNo | platform::kButtonCancel,
                                platform::kButtonCancel);
}

// ---- the file and relation managers as a form's files ----

std::uint16_t FileSnapshots::SnapshotBuffer() {
  return static_cast<std::uint16_t>(file_->SnapshotBuffer());
}
void FileSnapshots::RestoreSnapshot(std::uint16_t id, bool restore) {
  if (id != 0) file_->RestoreSnapshot(id, restore);
}
bool FileSnapshots::BufferUnchanged(std::uint16_t id) {
  return file_->BufferUnchanged(id);
}

RelationFile::RelationFile(RelationManager* relations) : relations_(relations), file_(relations->ME) {}

std::uint16_t RelationFile::SnapshotBuffer() {
  return static_cast<std::uint16_t>(file_->SnapshotBuffer());
}
void RelationFile::RestoreSnapshot(std::uint16_t id, bool restore) {
  if (id != 0) file_->RestoreSnapshot(id, restore);
}
bool RelationFile::BufferUnchanged(std::uint16_t id) {
  return file_->BufferUnchanged(id);
}
Level RelationFile::EnsureOpen(std::uint8_t mode) {
  return file_->EnsureOpen(static_cast<EnsureMode>(mode));
}
void RelationFile::SaveLinkValues() {
  relations_->SaveLinkValues();
}
Level RelationFile::InsertRecord() {
  return file_->InsertRecord();
}
Level RelationFile::UpdateRecord(bool from_form) {
  return relations_->UpdateRecord(from_form);
}
Level RelationFile::DeleteRecord(bool ask) {
  return relations_->DeleteRecord(ask);
}
Level RelationFile::PrimeAutoIncrement() {
  return file_->PrimeAutoIncrement();
}
Level RelationFile::CancelReservedNumber() {
  return relations_->CancelReservedNumber();
}
std::string RelationFile::RecordPosition() {
  return file_->RecordPosition();
}
Level RelationFile::ReReadAt(const std::string& position) {
  return file_->ReReadAt(position);
}

}  // namespace sums::classes
