// Message boxes: a modal question to the user, answered by pressing one button.
//
// The window layer shows real boxes by installing a provider with
// SetMessageBoxProvider() once its UI thread is up. Before that, and in
// processes without a display, a console fallback writes the box to stderr
// and, when stdin is a terminal, reads the answer from it; otherwise it takes
// the default button. Tests install a ScriptedMessageBoxes answerer, which
// records every box shown and hands out queued answers.
//
// Thread-safety: ShowMessageBox may be called from any thread. The provider
// is swapped under a lock and called outside it; a provider must be prepared
// to be called from several threads at once.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sums::platform {

// Button set bits; the answer of a box is the bit of the button pressed.
enum MessageButton : unsigned {
  kButtonOk = 0x01,
  kButtonYes = 0x02,
  kButtonNo = 0x04,
  kButtonAbort = 0x08,
  kButtonRetry = 0x10,
  kButtonIgnore = 0x20,
  kButtonCancel = 0x40,
  kButtonHelp = 0x80,
};

enum class MessageIcon { kNone, kInformation, kQuestion, kExclamation, kStop };

// The caption shown on a button ("OK", "&Yes", "&No", ...); empty for a value
// that is not exactly one button bit.
std::string_view ButtonCaption(unsigned button);

struct MessageBoxRequest {
  std::string title;
  std::string text;
  unsigned buttons = kButtonOk;  // set of button bits; 0 is taken as OK
  MessageIcon icon = MessageIcon::kNone;
  unsigned default_button = 0;  // one bit of `buttons`; 0 means the first button in bit order
};

// A provider returns the bit of the pressed button. Returning a bit that is
// not in the request's set is taken as the default button.
using MessageBoxProvider = std::function<unsigned(const MessageBoxRequest&)>;

// Shows the box through the installed provider (or the console fallback) and
// returns the bit of the button pressed; always one of `buttons`.
unsigned ShowMessageBox(std::string_view title, std::string_view text, unsigned buttons = kButtonOk,
                        MessageIcon icon = MessageIcon::kNone, unsigned default_button = 0);

// Installs `provider` (an empty one restores the console fallback) and
// returns the one it replaced.
MessageBoxProvider SetMessageBoxProvider(MessageBoxProvider provider);

// The default button of a request after normalisation: `default_button` when
// it is one of the buttons, else the lowest button bit.
unsigned EffectiveDefaultButton(unsigned buttons, unsigned default_button);

// The console fallback, exposed so a provider can defer to it.
unsigned ConsoleMessageBox(const MessageBoxRequest& request);

// A scripted answerer for tests. While alive it is the installed provider:
// each box is recorded and answered with the next queued answer, or with the
// box's default button once the queue is empty. The previous provider is put
// back on destruction.
class ScriptedMessageBoxes {
 public:
  ScriptedMessageBoxes();
  explicit ScriptedMessageBoxes(std::initializer_list<unsigned> answers);
  ~ScriptedMessageBoxes();
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

  void QueueAnswer(unsigned button);
  std::vector<MessageBoxRequest> Shown() const;

 private:
  unsigned Answer(const MessageBoxRequest& request);

  mutable std::mutex mutex_;
  std::deque<unsigned> answers_;
  std::vector<MessageBoxRequest> shown_;
  MessageBoxProvider previous_;
};

}  // namespace sums::platform
