// Helpers for window-system tests: a fresh headless backend per test and a
// loop runner that records what the body saw for each event.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/input.h"
#include "ui/native/headless/headless_backend.h"
#include "ui/thread.h"
#include "ui/window.h"

namespace sums::ui::test {

// What the body observed during one event.
struct Seen {
  EventNumber event;
  int field;
  int accepted;
  KeyCode key;
  bool operator==(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << EventName(s.event) << " field " << s.field << " accepted " << s.accepted << " key 0x"
            << std::hex << s.key << std::dec << "}";
}

// Installs a fresh headless backend and closes whatever a test left open.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AttachFirstThread();
    CloseAll();
    auto backend = std::make_unique<HeadlessBackend>();
    headless = backend.get();
    SetBackend(std::move(backend));
    ClearWindowError();
    SetKeyCode(0);
  }
  void TearDown() override { CloseAll(); }
  static void CloseAll() {
    while (auto w = CurrentWindow()) {
      if (!w->Close()) break;
    }
  }
  static WindowDecl Parse(const std::string& text) {
    WindowDecl decl;
    std::string error;
    EXPECT_TRUE(ParseWindowDeclaration(text, &decl, &error)) << error;
    return decl;
  }
  // Runs the current window's loop until EVENT:Notify (the sentinel the
  // helper posts after the given input), recording each event except it.
  static std::vector<Seen> RunUntilSentinel(LoopAction on_close = LoopAction::Continue) {
    std::vector<Seen> seen;
    PostEvent(event::Notify);
    Accept([&] {
      if (CurrentEvent() == event::Notify) return LoopAction::Break;
      seen.push_back({CurrentEvent(), CurrentField(), AcceptedField(), CurrentKeyCode()});
      if (CurrentEvent() == event::CloseWindow) return on_close;
      return LoopAction::Continue;
    });
    return seen;
  }
  static void Click(const Window& w, int x, int y, int button = 1, KeyCode mods = 0, bool twice = false) {
    InputEvent down;
    down.kind = InputEvent::MouseDown;
    down.x = x;
    down.y = y;
    down.button = button;
    down.mods = mods;
    down.double_click = twice;
    DeliverInput(w.id(), down);
    InputEvent up = down;
    up.kind = InputEvent::MouseUp;
    DeliverInput(w.id(), up);
  }
  static void ClickField(const Window& w, int field) {
    const Rect r = w.ControlPixels(field);
    Click(w, r.x + r.width / 2, r.y + r.height / 2);
  }
  static void Key(const Window& w, KeyCode key, KeyCode mods = 0) {
    InputEvent in;
    in.kind = InputEvent::Key;
    in.key = key;
    in.mods = mods;
    DeliverInput(w.id(), in);
  }
  static void Type(const Window& w, const std::string& text) {
    for (char c : text) {
      InputEvent in;
      in.kind = InputEvent::Char;
      in.ch = static_cast<std::uint8_t>(c);
      DeliverInput(w.id(), in);
    }
  }

  HeadlessBackend* headless = nullptr;
};

// A queue of rows for lists: rows x columns of "r<row>c<col>" texts.
class GridSource : public ListSource {
 public:
  GridSource(int rows, int columns) : rows_(rows), columns_(columns) {}
  int Rows() const override { return rows_; }
  std::string Cell(int row, int field) const override {
    if (field >= columns_) return {};
    return "r" + std::to_string(row + 1) + "c" + std::to_string(field + 1);
  }

 private:
  int rows_, columns_;
};

}  // namespace sums::ui::test
