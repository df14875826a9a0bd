// Helpers for class-layer tests: a window system (headless or SDL), the global error
// manager with scripted message boxes, a form procedure driven by queued
// input, and an in-memory primary file whose faults a test can choose.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "classes/error_manager.h"
#include "classes/window_controller.h"
#include "platform/message_box.h"
#include "tests/ui/ui_test_support.h"
#include "ui/native/sdl/sdl_backend.h"
#include "ui/window_internal.h"

namespace sums::classes::test {

// A record of two blank-padded text fields, as a file's record buffer holds it.
struct Record {
  char id[4];
  char name[12];
};

inline std::string Trimmed(const char* bytes, std::size_t size) {
  std::string s(bytes, size);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
inline void Fill(char* bytes, std::size_t size, const std::string& text) {
  std::memset(bytes, ' ', size);
  std::memcpy(bytes, text.data(), std::min(size, text.size()));
}
inline Record MakeRecord(const std::string& id, const std::string& name) {
  Record r;
  Fill(r.id, sizeof r.id, id);
  Fill(r.name, sizeof r.name, name);
  return r;
}

// A primary file kept in memory. Positions are the record ids. Automatic
// numbering reserves a record (added at once) as the file manager does.
class MemoryFile : public PrimaryFile {
 public:
  Record buffer = MakeRecord("", "");
  std::map<std::string, Record> rows;
  int next_number = 1;
  std::string reserved;  // id of the record added to reserve a number
  // Faults: the next N updates answer `update_fault`; the next N deletes fail.
  int update_faults = 0;
  Level update_fault = Level::Retry;
  int delete_faults = 0;
  std::vector<std::string> calls;

  std::uint16_t SnapshotBuffer() override {
    snapshots_[++last_snapshot_] = buffer;
    return last_snapshot_;
  }
  void RestoreSnapshot(std::uint16_t id, bool restore) override {
    auto it = snapshots_.find(id);
    if (it == snapshots_.end()) return;
    if (restore) buffer = it->second;
    snapshots_.erase(it);
  }
  bool BufferUnchanged(std::uint16_t id) override {
    auto it = snapshots_.find(id);
    return it != snapshots_.end() && std::memcmp(&it->second, &buffer, sizeof buffer) == 0;
  }
  Level EnsureOpen(std::uint8_t) override { return Level::GoOn; }
  void SaveLinkValues() override { calls.push_back("SaveLinkValues"); }
  Level InsertRecord() override {
    calls.push_back("Insert");
    for (const auto& [id, row] : rows) {
      if (id != reserved && std::memcmp(row.name, buffer.name, sizeof buffer.name) == 0)
        return GlobalErrors().RaiseWithMessage(msg::DuplicateKey, "ByName");
    }
    if (reserved.empty()) {
      Fill(buffer.id, sizeof buffer.id, std::to_string(next_number++));
    }
    rows[Id()] = buffer;
    reserved.clear();
    return Level::GoOn;
  }
  Level UpdateRecord(bool) override {
    calls.push_back("Update");
    if (update_faults > 0) {
      --update_faults;
      return update_fault;
    }
    rows[Id()] = buffer;
    return Level::GoOn;
  }
  Level DeleteRecord(bool ask) override {
    calls.push_back(ask ? "Delete(ask)" : "Delete");
    if (ask && GlobalErrors().Raise(msg::ConfirmDelete) != Level::GoOn) return Level::Notify;
    if (delete_faults > 0) {
      --delete_faults;
      return Level::Notify;
    }
    rows.erase(Id());
    return Level::GoOn;
  }
  Level PrimeAutoIncrement() override {
    calls.push_back("Prime");
    Fill(buffer.id, sizeof buffer.id, std::to_string(next_number++));
    reserved = Id();
    rows[reserved] = buffer;
    return Level::GoOn;
  }
  Level CancelReservedNumber() override {
    calls.push_back("CancelReserved");
    if (!reserved.empty()) rows.erase(reserved);
    reserved.clear();
    return Level::GoOn;
  }
  std::string RecordPosition() override { return Id(); }
  Level ReReadAt(const std::string& position) override {
    auto it = rows.find(position);
    if (it == rows.end()) return Level::Notify;
    buffer = it->second;
    return Level::GoOn;
  }

  std::string Id() const { return Trimmed(buffer.id, sizeof buffer.id); }
  std::string Name() const { return Trimmed(buffer.name, sizeof buffer.name); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& [id, row] : rows) names.push_back(Trimmed(row.name, sizeof row.name));
    return names;
  }
  std::size_t open_snapshots() const { return snapshots_.size(); }

 private:
  std::map<std::uint16_t, Record> snapshots_;
  std::uint16_t last_snapshot_ = 0;
};

// The user of a test window: actions are recorded as steps and played one
// at a time, each once the window has handled everything the step before
// caused (the accept-all pass, posted closes, ...), as a person waits for
// the window before going on.
class User {
 public:
  using Step = std::function<void(const ui::Window&)>;
  void Type(const std::string& text) {
    steps_.push_back([text](const ui::Window& w) {
      for (char c : text) {
        ui::InputEvent in;
        in.kind = ui::InputEvent::Char;
        in.ch = static_cast<std::uint8_t>(c);
        ui::DeliverInput(w.id(), in);
      }
    });
  }
  void Key(ui::KeyCode key) {
    steps_.push_back([key](const ui::Window& w) {
      ui::InputEvent in;
      in.kind = ui::InputEvent::Key;
      in.key = key;
      ui::DeliverInput(w.id(), in);
    });
  }
  void Click(int field) {
    steps_.push_back([field](const ui::Window& w) {
      const ui::Rect r = w.ControlPixels(field);
      ui::InputEvent in;
      in.kind = ui::InputEvent::MouseDown;
      in.x = r.x + r.width / 2;
      in.y = r.y + r.height / 2;
      ui::DeliverInput(w.id(), in);
      in.kind = ui::InputEvent::MouseUp;
      ui::DeliverInput(w.id(), in);
    });
  }
  // The close box of the window.
  void CloseBox() {
    steps_.push_back([](const ui::Window& w) {
      ui::InputEvent in;
      in.kind = ui::InputEvent::CloseRequest;
      ui::DeliverInput(w.id(), in);
    });
  }
  void Post(ui::EventNumber event, int field = 0) {
    steps_.push_back([event, field](const ui::Window&) { ui::PostEvent(event, field); });
  }
  // Runs `call` on the window's thread inside the loop.
  void Do(std::function<void()> call) {
    steps_.push_back([call](const ui::Window&) { call(); });
  }

  // Plays the steps on `window`; call from inside its loop.
  void Start(const ui::Window& window) {
    window_id_ = window.id();
    Continue();
  }

 private:
  void Continue() {
    ui::QueueWindowCall(window_id_, [this] {
      auto window = ui::CurrentWindow();
      if (!window || window->id() != window_id_) return;
      bool idle = false;
      {
        std::lock_guard<std::mutex> lock(ui::Threads().mutex);
        idle = ui::WindowAccess::state(*window).queue.empty();
      }
      if (idle) {
        if (next_ >= steps_.size()) return;
        steps_[next_++](*window);
      }
      Continue();
    });
  }

  std::vector<Step> steps_;
  std::size_t next_ = 0;
  int window_id_ = 0;
};

// The form used by the tests: the name entry is field 1, OK field 2,
// Cancel field 3.
inline constexpr const char* kFormDeclaration = R"(
WINDOW "Customer Form" AT(0,0,200,80) FONT("Arial",9)
  ENTRY AT(10,10,100,12) USE(name)
  BUTTON "&OK" AT(10,40,40,14) DEFAULT
  BUTTON "Cancel" AT(60,40,40,14)
)";
inline constexpr int kNameField = 1;
inline constexpr int kOkButton = 2;
inline constexpr int kCancelButton = 3;

// A window procedure on the controller, following the order every
// procedure's Initialize keeps. `script` records what the user does once the
// window is open; `configure` sets the actions before the window opens.
class FormProcedure : public WindowController {
 public:
  explicit FormProcedure(MemoryFile* file) : file_(file) {}

  std::function<void(WindowController&)> configure;
  std::function<void(User&)> script;
  bool cancel_is_button = true;  // Cancel ends the window with response 2
  bool looped = false;
  int refreshes = 0;

  Level Initialize() override {
    GlobalErrors().TrackProcedure("FormProcedure", false);
    REQUEST = GlobalRequest;
    if (const Level level = WindowController::Initialize(); level != Level::GoOn) return level;
    FIRSTFIELD = kNameField;
    VCRREQUEST = &GlobalNavigationRequest;
    ERRORS = &GlobalErrors();
    GlobalRequest = 0;
    GlobalResponse = 0;
    if (configure) configure(*this);
    ui::WindowDecl decl;
    std::string error;
    EXPECT_TRUE(ui::ParseWindowDeclaration(kFormDeclaration, &decl, &error)) << error;
    ui::Bindings bindings;
    // The entry shows the record buffer's name field itself.
    char* name = file_ ? file_->buffer.name : own_name_;
    bindings.BindString("name", name, sizeof own_name_);
    if (!Open(decl, bindings)) return Level::Fatal;
    OKCONTROL = kOkButton;
    if (cancel_is_button) AddButton(kCancelButton, kRequestCancelled);
    PRIMARY = file_;
    const Level prepared = PrepareUpdate();
    RegisterAlertKeys();
    return prepared;
  }
  void RunEventLoop() override {
    looped = true;
    if (script) script(user_);
    user_.Start(*window());
    WindowController::RunEventLoop();
  }
  Level Shutdown() override {
    const Level level = WindowController::Shutdown();
    if (level == Level::GoOn) GlobalErrors().TrackProcedure("FormProcedure", true);
    return level;
  }
  void Refresh(int force) override {
    ++refreshes;
    WindowController::Refresh(force);
  }
  void PrepareNewRecord() override {
    if (file_) Fill(file_->buffer.name, sizeof file_->buffer.name, "");
  }

 private:
  MemoryFile* file_;
  char own_name_[12] = {};
  User user_;
};

// The window system plus the global error manager. The class layer's tests
// run on the headless backend, and on the SDL backend when SUMS_UI_BACKEND
// is "sdl" (with SDL_VIDEODRIVER=offscreen no display is needed): the same
// tests, real windows. `headless` is null then; the few checks that read the
// headless backend's own records (cursor, beeps) are left out.
class ClassesTest : public ui::test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    const char* backend = std::getenv("SUMS_UI_BACKEND");
    if (backend && std::string(backend) == "sdl") {
      std::string error;
      auto sdl = ui::MakeSdlBackend(&error);
      ASSERT_TRUE(sdl) << error;
      ui::SetBackend(std::move(sdl));
      headless = nullptr;
    }
    // No box may fall through to the console: unanswered boxes take their
    // default button.
    boxes_ = std::make_unique<platform::ScriptedMessageBoxes>();
    GlobalErrors().Initialize();
    GlobalRequest = GlobalResponse = 0;
    GlobalNavigationRequest = 0;
  }
  void TearDown() override {
    WindowTest::TearDown();
    GlobalErrors().Shutdown();
    boxes_.reset();
  }
  // The titles of the message boxes a scripted answerer saw.
  static std::vector<std::string> Titles(const platform::ScriptedMessageBoxes& boxes) {
    std::vector<std::string> titles;
    for (const auto& box : boxes.Shown()) titles.push_back(box.title);
    return titles;
  }

 private:
  std::unique_ptr<platform::ScriptedMessageBoxes> boxes_;
};

}  // namespace sums::classes::test
