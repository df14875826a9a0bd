// The window controller end to end on the headless backend: a small form
// procedure inserting, changing and deleting records of an in-memory file,
// the questions it asks on the way, and the loop and window-event contract.
#include <gtest/gtest.h>

#include "classes/toolbar_manager.h"
#include "runtime/evaluator.h"
#include "tests/classes/classes_test_support.h"

namespace sums::classes {
namespace {

using platform::kButtonCancel;
using platform::kButtonNo;
using platform::kButtonYes;
using test::ClassesTest;
using test::FormProcedure;
using test::kCancelButton;
using test::kNameField;
using test::kOkButton;
using test::MemoryFile;
using test::User;

// Shares Enter and WithOneCustomer among the tests that run a FormProcedure over a MemoryFile.
class WindowControllerTest : public ClassesTest {
 protected:
  // Types `name` into the name entry and presses OK.
  static void Enter(User& u, const std::string& name) {
    u.Type(name);
    u.Click(kOkButton);
  }
  // Row 1 holds Alice and next_number is 2, so the next insert would be numbered 2. The buffer
  // starts as a copy of row 1, as if a browse had just fetched it.
  MemoryFile WithOneCustomer() {
    MemoryFile file;
    file.rows["1"] = test::MakeRecord("1", "Alice");
    file.next_number = 2;
    file.buffer = file.rows["1"];
    return file;
  }
};

// ---- insert ----

TEST_F(WindowControllerTest, InsertActionsCloseStayOrAsk) {
  // typed names are entered in order, and answers are queued for the message boxes. stored is the
  // expected list of names and boxes the expected box titles.
  struct Case {
    const char* label;
    std::uint8_t insert_action;
    std::vector<std::string> typed;  // each followed by OK
    std::vector<unsigned> answers;
    bool cancel_at_end;
    std::vector<std::string> stored;
    std::vector<std::string> boxes;
  } cases[] = {
      {"2 closes after the insert", 2, {"Ann", "Ben"}, {}, false, {"Ann"}, {}},
      {"3 stays for the next record", 3, {"Ann", "Ben"}, {}, true, {"Ann", "Ben"}, {}},
      {"4 asks; Yes stays, No closes",
       4,
       {"Ann", "Ben"},
       {kButtonYes, kButtonNo},
       false,
       {"Ann", "Ben"},
       {"Record Added", "Record Added"}},
  };
  // Trace for action 4: after Ann, the Record Added question gets Yes and the form stays. After
  // Ben it gets No and the form closes, so both names are stored and two boxes were shown. Action
  // 2 closes after Ann, so Ben is never entered.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryFile file;
    platform::ScriptedMessageBoxes boxes;
    for (unsigned a : c.answers) boxes.QueueAnswer(a);
    GlobalRequest = kInsertRecord;
    FormProcedure form(&file);
    form.configure = [&](WindowController& w) { w.INSERTACTION = c.insert_action; };
    form.script = [&](User& u) {
      for (const auto& name : c.typed) Enter(u, name);
      if (c.cancel_at_end) u.Click(kCancelButton);
    };
    EXPECT_EQ(form.Execute(), kRequestCompleted);
    EXPECT_EQ(file.Names(), c.stored);
    EXPECT_EQ(Titles(boxes), c.boxes);
    // Every case must end with no reserved numbers, no open snapshots, no window and the global
    // request cleared.
    EXPECT_TRUE(file.reserved.empty());
    EXPECT_EQ(file.open_snapshots(), 0u);
    EXPECT_FALSE(ui::CurrentWindow());
    EXPECT_EQ(GlobalRequest, 0);
  }
}

TEST_F(WindowControllerTest, StayingInsertCancelledReturnsTheLastRecordInserted) {
  MemoryFile file;
  GlobalRequest = kInsertRecord;
  FormProcedure form(&file);
  form.configure = [](WindowController& w) { w.INSERTACTION = 3; };
  form.script = [&](User& u) {
    Enter(u, "Ann");
    Enter(u, "Ben");
    u.CloseBox();
  };
  EXPECT_EQ(form.Execute(), kRequestCompleted);
  // The number reserved for a third record is given back; the buffer holds
  // the second record, as the caller expects.
  EXPECT_EQ(file.Names(), (std::vector<std::string>{"Ann", "Ben"}));
  EXPECT_EQ(file.Name(), "Ben");
  EXPECT_EQ(file.Id(), "2");
  // Ann takes 1 and Ben takes 2. The reservation for a third record takes 3, so next_number stays
  // at 4 even after CancelReserved gives that reservation back.
  EXPECT_EQ(file.next_number, 4);
  EXPECT_NE(std::find(file.calls.begin(), file.calls.end(), "CancelReserved"), file.calls.end());
}

// The default INSERTACTION applies: the duplicate insert fails and the form stays open, then the
// insert of Bob succeeds and closes it.
TEST_F(WindowControllerTest, FailedInsertStaysOnTheFirstField) {
  MemoryFile file = WithOneCustomer();
  // The buffer is blanked so the insert starts from an empty record instead of Alice's.
  file.buffer = test::MakeRecord("", "");
  platform::ScriptedMessageBoxes boxes;
  GlobalRequest = kInsertRecord;
  FormProcedure form(&file);
  form.script = [&](User& u) {
    Enter(u, "Alice");  // duplicate of the stored name
    Enter(u, "Bob");
  };
  EXPECT_EQ(form.Execute(), kRequestCompleted);
  EXPECT_EQ(Titles(boxes), (std::vector<std::string>{"Duplicate Key Error"}));
  // The error text names the ByName key that the duplicate violated.
  EXPECT_NE(boxes.Shown()[0].text.find("ByName"), std::string::npos);
  EXPECT_EQ(file.Names(), (std::vector<std::string>{"Alice", "Bob"}));
}

// A field that fails its check during the accept-all pass selects itself
// again: the form is not complete and nothing is written.
TEST_F(WindowControllerTest, FieldCheckDuringTheAcceptAllPassStopsTheInsert) {
  // HandleAccepted runs the base handling first and passes on any level other than GoOn. Only then
  // is an empty name rejected, by selecting the entry again and returning Notify.
  struct CheckedForm : FormProcedure {
    using FormProcedure::FormProcedure;
    MemoryFile* checked = nullptr;
    int rejections = 0;
    Level HandleAccepted() override {
      if (const Level level = FormProcedure::HandleAccepted(); level != Level::GoOn) return level;
      if (ui::AcceptedField() == kNameField && checked->Name().empty()) {
        ++rejections;
        ui::Select(kNameField);
        return Level::Notify;
      }
      return Level::GoOn;
    }
  };
  MemoryFile file;
  GlobalRequest = kInsertRecord;
  CheckedForm form(&file);
  form.checked = &file;
  form.script = [&](User& u) {
    u.Click(kOkButton);  // nothing typed: the check fails
    Enter(u, "Ann");
  };
  EXPECT_EQ(form.Execute(), kRequestCompleted);
  // The check must have rejected at least once. The single Insert call shows that the rejected OK
  // wrote nothing.
  EXPECT_GE(form.rejections, 1);
  EXPECT_EQ(file.Names(), std::vector<std::string>{"Ann"});
  EXPECT_EQ(std::count(file.calls.begin(), file.calls.end(), "Insert"), 1);
}

// ---- change ----

TEST_F(WindowControllerTest, ChangeCompletion) {
  // update_faults is how many updates fail, and fault is the level each failure returns. response
  // is what Execute must return, and stored is the name left in row 1.
  struct Case {
    const char* label;
    const char* typed;  // nullptr: OK pressed without typing
    int update_faults;
    Level fault;
    std::vector<unsigned> answers;
    bool cancel_at_end;
    std::uint8_t response;
    const char* stored;
    std::vector<std::string> boxes;
  } cases[] = {
      {"unchanged, no toolbar: cancelled",
       nullptr,
       0,
       Level::GoOn,
       {},
       false,
       kRequestCancelled,
       "Alice",
       {}},
      {"changed: written", "Zed", 0, Level::GoOn, {}, false, kRequestCompleted, "Zed", {}},
      {"retry offered, Yes writes",
       "Zed",
       1,
       Level::Retry,
       {kButtonYes},
       false,
       kRequestCompleted,
       "Zed",
       {"Record Update Error"}},
      // No closes the window; closing a changed form asks whether to save.
      {"retry offered, No closes",
       "Zed",
       1,
       Level::Retry,
       {kButtonNo, kButtonNo},
       false,
       kRequestCancelled,
       "Alice",
       {"Record Update Error", "Save Record"}},
      // A conflict (reported by the file manager) keeps the form open; the
      // user then cancels and declines to save.
      {"conflict stays open",
       "Zed",
       1,
       Level::Notify,
       {kButtonNo},
       true,
       kRequestCancelled,
       "Alice",
       {"Save Record"}},
      {"retry offered, Cancel stays",
       "Zed",
       1,
       Level::Retry,
       {kButtonCancel, kButtonNo},
       true,
       kRequestCancelled,
       "Alice",
       {"Record Update Error", "Save Record"}},
  };
  // Trace for "retry offered, No closes": the update fails with Retry and the error box gets No,
  // so the window closes. The form still holds Zed, so a Save Record question follows, and its No
  // leaves Alice stored and the request cancelled.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryFile file = WithOneCustomer();
    file.update_faults = c.update_faults;
    file.update_fault = c.fault;
    platform::ScriptedMessageBoxes boxes;
    for (unsigned a : c.answers) boxes.QueueAnswer(a);
    GlobalRequest = kChangeRecord;
    FormProcedure form(&file);
    form.script = [&](User& u) {
      if (c.typed) u.Type(c.typed);
      u.Click(kOkButton);
      if (c.cancel_at_end) u.Click(kCancelButton);
    };
    EXPECT_EQ(form.Execute(), c.response);
    EXPECT_EQ(test::Trimmed(file.rows["1"].name, 12), c.stored);
    EXPECT_EQ(Titles(boxes), c.boxes);
    // headless is set only on the headless backend. There, the cursor must be back to the arrow
    // after every case, failures included.
    if (headless) {
      EXPECT_EQ(headless->cursor(), ui::Cursor::Arrow);
    }
  }
}

TEST_F(WindowControllerTest, UnchangedChangeWithToolbarCompletesUnlessNavigating) {
  // With a toolbar, an unchanged form completes when no navigation is pending and is cancelled
  // when one is. Update is never called either way.
  for (const std::int32_t navigation : {0, 1}) {
    SCOPED_TRACE(navigation);
    MemoryFile file = WithOneCustomer();
    ToolbarManager toolbar;
    GlobalRequest = kChangeRecord;
    FormProcedure form(&file);
    form.configure = [&](WindowController& w) { w.AddToolbar(&toolbar); };
    form.script = [&](User& u) { u.Click(kOkButton); };
    GlobalNavigationRequest = navigation;
    EXPECT_EQ(form.Execute(), navigation == 0 ? kRequestCompleted : kRequestCancelled);
    EXPECT_EQ(std::count(file.calls.begin(), file.calls.end(), "Update"), 0);
  }
}

// ---- cancel ----

TEST_F(WindowControllerTest, CancelActionsOnAChangedForm) {
  // cancels is how many times the close box is pressed. A case whose first answer keeps the form
  // open needs a second press, answered by the next queued button.
  struct Case {
    const char* label;
    std::uint8_t cancel_action;
    std::vector<unsigned> answers;
    int cancels;  // times the user presses Cancel
    std::uint8_t response;
    const char* stored;
    std::vector<std::string> boxes;
  } cases[] = {
      {"0 closes without a question", 0, {}, 1, kRequestCancelled, "Alice", {}},
      {"2 asks; Yes discards", 2, {kButtonYes}, 1, kRequestCancelled, "Alice", {"Changes will be lost!"}},
      {"2 asks; No stays",
       2,
       {kButtonNo, kButtonYes},
       2,
       kRequestCancelled,
       "Alice",
       {"Changes will be lost!", "Changes will be lost!"}},
      {"1 saves through OK", 1, {}, 1, kRequestCompleted, "Zed", {}},
      {"3 asks to save; Yes saves", 3, {kButtonYes}, 1, kRequestCompleted, "Zed", {"Save Record"}},
      {"3 asks to save; No discards", 3, {kButtonNo}, 1, kRequestCancelled, "Alice", {"Save Record"}},
      {"3 asks to save; Cancel stays",
       3,
       {kButtonCancel, kButtonNo},
       2,
       kRequestCancelled,
       "Alice",
       {"Save Record", "Save Record"}},
  };
  // Trace for "2 asks; No stays": the first close asks and No keeps the form. The second close
  // asks again and Yes discards, so Alice stays and two boxes were shown.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryFile file = WithOneCustomer();
    platform::ScriptedMessageBoxes boxes;
    for (unsigned a : c.answers) boxes.QueueAnswer(a);
    GlobalRequest = kChangeRecord;
    FormProcedure form(&file);
    form.configure = [&](WindowController& w) { w.CANCELACTION = c.cancel_action; };
    form.script = [&](User& u) {
      u.Type("Zed");
      u.Key(ui::key::Tab);  // the entry is accepted: the record has changed
      for (int i = 0; i < c.cancels; ++i) u.CloseBox();
    };
    EXPECT_EQ(form.Execute(), c.response);
    EXPECT_EQ(test::Trimmed(file.rows["1"].name, 12), c.stored);
    EXPECT_EQ(Titles(boxes), c.boxes);
  }
}

TEST_F(WindowControllerTest, WindowWithoutPrimaryFileClosesWithoutQuestion) {
  platform::ScriptedMessageBoxes boxes;
  FormProcedure form(nullptr);
  form.cancel_is_button = false;
  form.script = [&](User& u) { u.CloseBox(); };
  EXPECT_EQ(form.Execute(), kRequestCancelled);
  EXPECT_TRUE(boxes.Shown().empty());
}

// ---- delete ----

TEST_F(WindowControllerTest, DeleteRequestDeletesBeforeTheWindowShows) {
  // Action 2 asks Confirm Delete first: Yes deletes and No keeps the row. Action 4 deletes without
  // asking. In no case does the event loop run.
  struct Case {
    std::uint8_t delete_action;
    std::vector<unsigned> answers;
    std::uint8_t response;
    std::size_t rows_left;
    std::vector<std::string> boxes;
  } cases[] = {
      {2, {kButtonYes}, kRequestCompleted, 0, {"Confirm Delete"}},
      {2, {kButtonNo}, kRequestCancelled, 1, {"Confirm Delete"}},
      {4, {}, kRequestCompleted, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delete_action);
    MemoryFile file = WithOneCustomer();
    platform::ScriptedMessageBoxes boxes;
    for (unsigned a : c.answers) boxes.QueueAnswer(a);
    GlobalRequest = kDeleteRecord;
    FormProcedure form(&file);
    form.configure = [&](WindowController& w) { w.DELETEACTION = c.delete_action; };
    EXPECT_EQ(form.Execute(), c.response);
    EXPECT_FALSE(form.looped);
    EXPECT_EQ(file.rows.size(), c.rows_left);
    EXPECT_EQ(Titles(boxes), c.boxes);
  }
}

TEST_F(WindowControllerTest, DeleteFormRetriesAFailedDelete) {
  struct Case {
    std::vector<unsigned> answers;
    std::uint8_t response;
    std::size_t rows_left;
  } cases[] = {
      {{kButtonYes}, kRequestCompleted, 0},     // retry succeeds
      {{kButtonNo}, kRequestCancelled, 1},      // gives up and closes
      {{kButtonCancel}, kRequestCancelled, 1},  // stays; the close box ends it
  };
  for (const auto& c : cases) {
    MemoryFile file = WithOneCustomer();
    // One failing delete: the first OK fails and shows Record Delete Error, and the answer queued
    // for that box decides the case.
    file.delete_faults = 1;
    platform::ScriptedMessageBoxes boxes;
    for (unsigned a : c.answers) boxes.QueueAnswer(a);
    GlobalRequest = kDeleteRecord;
    FormProcedure form(&file);
    // Any other action shows the record and deletes it on OK.
    form.configure = [&](WindowController& w) { w.DELETEACTION = 1; };
    form.script = [&](User& u) {
      u.Click(kOkButton);
      u.CloseBox();
    };
    // Trace: Yes retries and the second delete succeeds. No closes the window. Cancel keeps it
    // open, and the close box that follows cancels it.
    EXPECT_EQ(form.Execute(), c.response);
    EXPECT_EQ(file.rows.size(), c.rows_left);
    EXPECT_EQ(Titles(boxes), std::vector<std::string>{"Record Delete Error"});
    // Asked with Yes, No and Cancel, Cancel the default.
    EXPECT_EQ(boxes.Shown()[0].buttons, kButtonYes | kButtonNo | kButtonCancel);
    EXPECT_EQ(boxes.Shown()[0].default_button, kButtonCancel);
  }
}

// A file whose delete offers the retry itself (as the relation manager
// does) is not asked about twice.
TEST_F(WindowControllerTest, DeleteRetryOfferedByTheFileIsNotAskedAgain) {
  // AsksDeleteRetry tells the controller that this file handles retries itself. DeleteRecord
  // returns the chosen failure for as many calls as delete_faults allows, then deletes normally.
  struct RetryingFile : MemoryFile {
    Level failure = Level::Cancelled;
    bool AsksDeleteRetry() const override { return true; }
    Level DeleteRecord(bool ask) override {
      if (delete_faults > 0) {
        --delete_faults;
        return failure;
      }
      return MemoryFile::DeleteRecord(ask);
    }
  };
  struct Case {
    Level failure;
    std::uint8_t response;
    bool stays;  // the form stays open after the failure
  } cases[] = {
      {Level::Cancelled, kRequestCancelled, false},  // the retry was declined: close
      {Level::Notify, kRequestCompleted, true},      // refused and shown: stay; OK again deletes
  };
  for (const auto& c : cases) {
    RetryingFile file;
    file.rows["1"] = test::MakeRecord("1", "Alice");
    file.buffer = file.rows["1"];
    file.delete_faults = 1;
    file.failure = c.failure;
    platform::ScriptedMessageBoxes boxes;
    GlobalRequest = kDeleteRecord;
    FormProcedure form(&file);
    form.configure = [&](WindowController& w) { w.DELETEACTION = 1; };
    form.script = [&](User& u) {
      u.Click(kOkButton);
      u.Click(kOkButton);  // reached only when the form stayed open
    };
    EXPECT_EQ(form.Execute(), c.response);
    // In either case the controller shows no box of its own.
    EXPECT_TRUE(boxes.Shown().empty());
    // rows.empty() must equal stays. When the form stays, the second OK deletes Alice; when it
    // closes, Alice is still there.
    EXPECT_EQ(file.rows.empty(), c.stays);
  }
}

// ---- life cycle and loop ----

TEST_F(WindowControllerTest, InitializeAndShutdownKeepScopesAndProcedureNamesBalanced) {
  // The scope depth is read before the form exists, then compared inside the loop, where it must
  // be one deeper, and after the form is destroyed, where it must be back where it started.
  const int depth = eval::ScopeDepth();
  std::string during;
  {
    FormProcedure form(nullptr);
    form.script = [&](User& u) {
      u.Do([&] {
        during = GlobalErrors().CurrentProcedureName();
        EXPECT_EQ(eval::ScopeDepth(), depth + 1);
      });
      u.CloseBox();
    };
    EXPECT_EQ(form.Execute(), kRequestCancelled);
    // Execute has already shut the form down, which left DEAD at 1.
    EXPECT_EQ(form.DEAD, 1);
    EXPECT_EQ(form.Shutdown(), Level::Notify);  // a second Shutdown touches nothing
  }
  EXPECT_EQ(during, "FormProcedure");
  EXPECT_EQ(GlobalErrors().CurrentProcedureName(), "");
  EXPECT_EQ(eval::ScopeDepth(), depth);
}

TEST_F(WindowControllerTest, FailedInitializeSkipsTheLoopButShutsDown) {
  // Failing runs the base Initialize and then reports Fatal. Execute must skip RunEventLoop yet
  // still shut down, which restores the scope depth and sets DEAD.
  struct Failing : WindowController {
    bool looped = false;
    Level Initialize() override {
      // The base's own level does not matter: this one fails regardless.
      (void)WindowController::Initialize();
      return Level::Fatal;
    }
    void RunEventLoop() override { looped = true; }
  } failing;
  const int depth = eval::ScopeDepth();
  EXPECT_EQ(failing.Execute(), kRequestCancelled);
  EXPECT_FALSE(failing.looped);
  EXPECT_EQ(failing.DEAD, 1);
  EXPECT_EQ(eval::ScopeDepth(), depth);

  // Shutdown of a controller that never initialised returns 5.
  WindowController never;
  EXPECT_EQ(never.Shutdown(), Level::Notify);
}

TEST_F(WindowControllerTest, InitializeClearsAPendingRightClickAndSetsDefaults) {
  // Initialize clears two of the three pending key codes and keeps 0x41. Each round also checks
  // the defaults a new controller starts with, which other tests rely on, such as INSERTACTION 2
  // closing after one insert.
  for (const ui::KeyCode key : {0x02u, 0x82u, 0x41u}) {
    ui::SetKeyCode(key);
    WindowController w;
    EXPECT_EQ(w.Initialize(), Level::GoOn);
    EXPECT_EQ(ui::CurrentKeyCode(), key == 0x41 ? 0x41u : 0u);
    EXPECT_EQ(w.INSERTACTION, 2);
    EXPECT_EQ(w.DELETEACTION, 2);
    EXPECT_EQ(w.CHANGEACTION, 1);
    EXPECT_EQ(w.CANCELACTION, 3);
    EXPECT_EQ(w.AUTOTOOLBAR, 1);
    EXPECT_EQ(w.AUTOREFRESH, 1);
    EXPECT_EQ(w.Shutdown(), Level::GoOn);
  }
}

// A browse that records what the controller asks of it.
struct RecordingBrowse : BrowseInterface {
  // calls records each call in order. NeedsRefresh reads needs_refresh and clears it, so a
  // requested refresh is reported only once.
  std::vector<std::string> calls;
  bool needs_refresh = false;
  std::int32_t list = 0;
  void Shutdown() override { calls.push_back("Shutdown"); }
  Level HandleEvent() override {
    calls.push_back("Event " + ui::EventName(ui::CurrentEvent()));
    return Level::GoOn;
  }
  bool NeedsRefresh() override { return std::exchange(needs_refresh, false); }
  void ApplySort(int force) override { calls.push_back("ApplySort " + std::to_string(force)); }
  void UpdateWindow() override { calls.push_back("UpdateWindow"); }
  void RegisterAlertKeys() override { calls.push_back("RegisterAlertKeys"); }
  void LoadSelection() override { calls.push_back("LoadSelection"); }
  std::int32_t ListControl() const override { return list; }
};

// The loop's contract: 3 ends it (the window still closes with the
// procedure), 5 skips the default processing (here: closing).
TEST_F(WindowControllerTest, LevelsSteerTheLoop) {
  // The first CloseWindow returns Notify, which skips the default close. The Notify event returns
  // Fatal, which ends the loop. closes_seen staying at 1 shows that the loop ended before any
  // further close.
  struct Steering : FormProcedure {
    using FormProcedure::FormProcedure;
    int closes_seen = 0;
    Level HandleWindowEvent() override {
      const ui::EventNumber event = ui::CurrentEvent();
      if (event == ui::event::CloseWindow && ++closes_seen == 1) return Level::Notify;
      if (event == ui::event::Notify) return Level::Fatal;
      return FormProcedure::HandleWindowEvent();
    }
  } form(nullptr);
  form.cancel_is_button = false;
  std::shared_ptr<ui::Window> window;
  form.script = [&](User& u) {
    u.CloseBox();  // refused once (level 5)
    u.Post(ui::event::Notify);
  };
  EXPECT_EQ(form.Execute(), kRequestCancelled);
  EXPECT_EQ(form.closes_seen, 1);
  EXPECT_FALSE(ui::CurrentWindow());  // closed by Shutdown after the loop ended
}

TEST_F(WindowControllerTest, WindowEventsRefreshAndSetInited) {
  RecordingBrowse browse;
  std::vector<int> refreshes;
  std::vector<std::uint8_t> inited;
  // Probe snapshots the controller's refresh count and INITED each time a Notify is handled, after
  // the base handling has run.
  struct Probe : FormProcedure {
    using FormProcedure::FormProcedure;
    std::function<void()> on_notify;
    Level HandleWindowEvent() override {
      const Level level = FormProcedure::HandleWindowEvent();
      if (ui::CurrentEvent() == ui::event::Notify && on_notify) on_notify();
      return level;
    }
  } probe(nullptr);
  probe.cancel_is_button = false;
  probe.configure = [&](WindowController& w) {
    w.AddBrowse(&browse);
    w.RESETONGAINFOCUS = 1;
  };
  probe.on_notify = [&] {
    refreshes.push_back(probe.refreshes);
    inited.push_back(probe.INITED);
  };
  probe.script = [&](User& u) {
    u.Post(ui::event::Notify);  // after EVENT:OpenWindow
    u.Post(ui::event::Sized);   // the first: no refresh
    u.Post(ui::event::Notify);
    u.Post(ui::event::Sized);  // later ones refresh
    u.Post(ui::event::Notify);
    u.Post(ui::event::GainFocus);  // refreshes once opened
    u.Post(ui::event::Notify);
    u.Post(ui::event::LoseFocus);  // the next refresh is forced
    u.Post(ui::event::GainFocus);
    u.Post(ui::event::Notify);
    u.CloseBox();
  };
  EXPECT_EQ(probe.Execute(), kRequestCancelled);
  // Trace: opening refreshes once (1). The first Sized adds none (1), and the second adds one (2).
  // GainFocus adds one (3), and GainFocus after LoseFocus adds another (4). The browse sees three
  // of these as ApplySort 0 and the forced one as ApplySort 1.
  EXPECT_EQ(refreshes, (std::vector<int>{1, 1, 2, 3, 4}));
  EXPECT_EQ(inited, (std::vector<std::uint8_t>{1, 3, 3, 3, 3}));
  // The browse saw the refreshes and every event, and was shut down.
  EXPECT_EQ(std::count(browse.calls.begin(), browse.calls.end(), "ApplySort 0"), 3);
  EXPECT_EQ(std::count(browse.calls.begin(), browse.calls.end(), "ApplySort 1"), 1);
  EXPECT_EQ(browse.calls.back(), "Shutdown");
  EXPECT_NE(std::find(browse.calls.begin(), browse.calls.end(), "Event EVENT:OpenWindow"),
            browse.calls.end());
  EXPECT_NE(std::find(browse.calls.begin(), browse.calls.end(), "RegisterAlertKeys"), browse.calls.end());
}

TEST_F(WindowControllerTest, BrowseRefreshAddsForcedResetAndWaitsForTheAcceptAllPass) {
  RecordingBrowse browse;
  WindowController w;
  ASSERT_EQ(w.Initialize(), Level::GoOn);
  w.REQUEST = kSelectRecord;
  w.AddBrowse(&browse);
  // Because REQUEST is set to kSelectRecord first, AddBrowse marks the browse as selecting, and it
  // links the browse back to this controller.
  EXPECT_EQ(browse.SELECTING, 1);
  EXPECT_EQ(browse.WINDOW, &w);
  char name[12] = {};
  ui::Bindings bindings;
  bindings.BindString("name", name, sizeof name);
  ASSERT_TRUE(w.Open(Parse(test::kFormDeclaration), bindings));
  w.FORCEDRESET = 1;
  // Trace: Refresh(1) with FORCEDRESET 1 asks the browse for ApplySort 2, the argument plus the
  // pending reset, and then clears FORCEDRESET.
  w.Refresh(1);
  EXPECT_EQ(w.FORCEDRESET, 0);
  ui::SetProperty(0, ui::prop::AcceptAll, "1");
  w.Refresh(0);  // nothing while the accept-all pass runs
  ui::SetProperty(0, ui::prop::AcceptAll, "0");
  // Only the first refresh reaches the browse; the one made during the accept-all pass is dropped.
  EXPECT_EQ(browse.calls, (std::vector<std::string>{"ApplySort 2", "UpdateWindow"}));
  EXPECT_EQ(w.Shutdown(), Level::GoOn);
  EXPECT_FALSE(w.window()->is_open());
}

TEST_F(WindowControllerTest, FieldHistoryRecallsTheSavedValue) {
  struct Case {
    const char* label;
    std::int32_t history_key;
    bool history;
    const char* shown;
  } cases[] = {
      {"recalls the value saved at completion", 0x72, true, "Zed"},
      {"key 0 is off", 0, true, "Max"},
      {"no history queue", 0x72, false, "Max"},
  };
  // F3 brings back Zed only when HISTORYKEY is 0x72 and the name field was registered with
  // AddHistoryField. Otherwise the entry still shows the Max just typed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryFile file = WithOneCustomer();
    file.update_faults = 1;
    // A single update failing with Notify keeps the form open after the first OK. The queued No
    // answers any question raised by the final Cancel.
    file.update_fault = Level::Notify;  // the form stays open after OK
    platform::ScriptedMessageBoxes boxes({kButtonNo});
    GlobalRequest = kChangeRecord;
    FormProcedure form(&file);
    std::string shown;
    form.configure = [&](WindowController& w) {
      w.HISTORYKEY = c.history_key;
      if (c.history) w.AddHistoryField(kNameField, file.buffer.name, sizeof file.buffer.name);
    };
    form.script = [&](User& u) {
      Enter(u, "Zed");  // saved into the history, not written
      u.Type("Max");
      u.Click(kNameField);
      u.Key(0x72);  // F3 when that is the history key
      u.Do([&] { shown = ui::CurrentWindow()->ControlText(kNameField); });
      u.Click(kCancelButton);
    };
    EXPECT_EQ(form.Execute(), kRequestCancelled);
    EXPECT_EQ(shown, c.shown);
  }
}

TEST_F(WindowControllerTest, RejectedInputBeepsAndSelectsTheControlAgain) {
  // Tab moves the focus off the entry. The Rejected event for the name field must then beep once
  // and put the focus back on it. Beeps are counted only on the headless backend.
  FormProcedure form(nullptr);
  form.cancel_is_button = false;
  int beeps = 0, focus = 0;
  form.script = [&](User& u) {
    u.Key(ui::key::Tab);  // the focus leaves the entry
    u.Post(ui::event::Rejected, kNameField);
    u.Do([&] {
      if (headless) beeps = headless->beeps();
      focus = ui::CurrentWindow()->FocusedField();
    });
    u.CloseBox();
  };
  const int before = headless ? headless->beeps() : 0;
  EXPECT_EQ(form.Execute(), kRequestCancelled);
  if (headless) {
    EXPECT_EQ(beeps, before + 1);
  }
  EXPECT_EQ(focus, kNameField);
}

TEST_F(WindowControllerTest, FixedResponseButtonsAndCloseWithResponse) {
  MemoryFile file = WithOneCustomer();
  ToolbarManager toolbar;
  GlobalRequest = kChangeRecord;
  // A navigation request is pending when the form opens. Cancelling a window that has a toolbar
  // must clear it to 0.
  GlobalNavigationRequest = 7;
  FormProcedure form(&file);
  form.configure = [&](WindowController& w) { w.AddToolbar(&toolbar); };
  form.script = [&](User& u) { u.Click(kCancelButton); };
  EXPECT_EQ(form.Execute(), kRequestCancelled);
  // A cancelled window with a toolbar ends the record navigation.
  EXPECT_EQ(GlobalNavigationRequest, 0);
  EXPECT_FALSE(toolbar.LIST);  // shut down with the window
}

}  // namespace
}  // namespace sums::classes
