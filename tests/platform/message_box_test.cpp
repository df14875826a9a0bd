#include "platform/message_box.h"

#include <gtest/gtest.h>

namespace sums::platform {
namespace {

TEST(MessageBox, ScriptedAnswersAreRecordedAndQueued) {
  ScriptedMessageBoxes boxes({kButtonRetry, kButtonOk /* not offered */});
  EXPECT_EQ(ShowMessageBox("T1", "first", kButtonRetry | kButtonCancel, MessageIcon::kExclamation),
            kButtonRetry);
  // An answer that is not one of the buttons is taken as the default button.
  EXPECT_EQ(ShowMessageBox("T2", "second", kButtonYes | kButtonNo, MessageIcon::kQuestion, kButtonNo),
            kButtonNo);
  // Queue exhausted: default button; no default given: the lowest button bit.
  EXPECT_EQ(ShowMessageBox("T3", "third", kButtonAbort | kButtonRetry | kButtonIgnore), kButtonAbort);
  // No buttons at all: an OK box.
  EXPECT_EQ(ShowMessageBox("T4", "fourth", 0), kButtonOk);

  auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].title, "T1");
  EXPECT_EQ(shown[0].text, "first");
  EXPECT_EQ(shown[0].icon, MessageIcon::kExclamation);
  EXPECT_EQ(shown[0].default_button, kButtonRetry);
  EXPECT_EQ(shown[1].default_button, kButtonNo);
  EXPECT_EQ(shown[3].buttons, kButtonOk);
}

TEST(MessageBox, ProviderHookAndRestore) {
  auto previous = SetMessageBoxProvider([](const MessageBoxRequest& r) { return r.buttons & kButtonIgnore; });
  EXPECT_EQ(ShowMessageBox("t", "x", kButtonAbort | kButtonIgnore), kButtonIgnore);
  {
    ScriptedMessageBoxes boxes({kButtonAbort});
    EXPECT_EQ(ShowMessageBox("t", "x", kButtonAbort | kButtonIgnore), kButtonAbort);
  }
  // The scripted answerer put the hook back.
  EXPECT_EQ(ShowMessageBox("t", "x", kButtonAbort | kButtonIgnore), kButtonIgnore);
  SetMessageBoxProvider(std::move(previous));
}

TEST(MessageBox, ButtonCaptions) {
  const char* captions[] = {"OK", "&Yes", "&No", "&Abort", "&Retry", "&Ignore", "Cancel", "&Help"};
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(ButtonCaption(1u << i), captions[i]);
  EXPECT_EQ(ButtonCaption(3), "");
}

}  // namespace
}  // namespace sums::platform
