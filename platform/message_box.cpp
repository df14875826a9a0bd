/*
 * Routes every box through one process-wide provider guarded by g_provider_mutex, falling back to
 * a stderr console prompt. ShowMessageBox normalises the button set and default before asking, and
 * checks the answer afterwards, so callers get one bit of the set. ScriptedMessageBoxes installs
 * itself as provider for its lifetime and answers from a queue.
 */
#include "platform/message_box.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

namespace sums::platform {

namespace {

std::mutex g_provider_mutex;
MessageBoxProvider& Provider() {
  static MessageBoxProvider provider;
  return provider;
}

// The eight button bits; higher bits in a request are dropped.
constexpr unsigned kAllButtons = 0xFF;

}  // namespace

std::string_view ButtonCaption(unsigned button) {
  switch (button) {
    case kButtonOk:
      return "OK";
    case kButtonYes:
      return "&Yes";
    case kButtonNo:
      return "&No";
    case kButtonAbort:
      return "&Abort";
    case kButtonRetry:
      return "&Retry";
    case kButtonIgnore:
      return "&Ignore";
    case kButtonCancel:
      return "Cancel";
    case kButtonHelp:
      return "&Help";
    default:
      return {};
  }
}

unsigned EffectiveDefaultButton(unsigned buttons, unsigned default_button) {
  buttons &= kAllButtons;
  if (buttons == 0) buttons = kButtonOk;
  if (default_button != 0 && (default_button & (default_button - 1)) == 0 && (buttons & default_button))
    return default_button;
  // With buttons Yes|No (0x06) and a default of Abort (0x08), the default is not in the set, and
  // 0x06 & -0x06 keeps 0x02, Yes.
  return buttons & (~buttons + 1);  // lowest set bit
}

unsigned ConsoleMessageBox(const MessageBoxRequest& request) {
  unsigned buttons = request.buttons & kAllButtons;
  if (buttons == 0) buttons = kButtonOk;
  const unsigned fallback = EffectiveDefaultButton(buttons, request.default_button);
  std::string line = "[" + request.title + "] " + request.text + "\n  buttons:";
  for (unsigned bit = 1; bit <= 0x80; bit <<= 1) {
    if (!(buttons & bit)) continue;
    std::string caption(ButtonCaption(bit));
    line += " " + caption + (bit == fallback ? " (default)" : "");
  }
  line += "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  // Only ask when a person can answer; a script or a pipe gets the default so
  // that an unattended process never waits for input that will not come.
  if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return fallback;
  for (;;) {
    std::fputs("  answer (first letter of a button, empty for default): ", stderr);
    std::fflush(stderr);
    char buffer[64];
    if (!std::fgets(buffer, sizeof buffer, stdin)) return fallback;
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(buffer[0])));
    if (c == '\n' || c == '\0') return fallback;
    for (unsigned bit = 1; bit <= 0x80; bit <<= 1) {
      if (!(buttons & bit)) continue;
      std::string_view caption = ButtonCaption(bit);
      // Captions mark their hot letter with a leading '&', so it is skipped; the eight first
      // letters differ, so at most one button matches, and an unmatched letter prompts again.
      char first = caption[0] == '&' ? caption[1] : caption[0];
      if (std::tolower(static_cast<unsigned char>(first)) == c) return bit;
    }
  }
}

unsigned ShowMessageBox(std::string_view title, std::string_view text, unsigned buttons, MessageIcon icon,
                        unsigned default_button) {
  MessageBoxRequest request;
  request.title = std::string(title);
  request.text = std::string(text);
  request.buttons = (buttons & kAllButtons) ? (buttons & kAllButtons) : kButtonOk;
  request.icon = icon;
  request.default_button = EffectiveDefaultButton(request.buttons, default_button);
  MessageBoxProvider provider;
  {
    std::lock_guard<std::mutex> lock(g_provider_mutex);
    // The provider is copied under the lock and called outside it, so a slow box does not block
    // SetMessageBoxProvider and a swap cannot destroy the function while it runs.
    provider = Provider();
  }
  unsigned answer = provider ? provider(request) : ConsoleMessageBox(request);
  // Zero, several bits, or a bit outside the set all fall back to the default, which also covers
  // scripted answers queued for buttons the box lacks.
  if (answer == 0 || (answer & (answer - 1)) != 0 || !(request.buttons & answer))
    answer = request.default_button;
  return answer;
}

MessageBoxProvider SetMessageBoxProvider(MessageBoxProvider provider) {
  std::lock_guard<std::mutex> lock(g_provider_mutex);
  MessageBoxProvider previous = std::move(Provider());
  Provider() = std::move(provider);
  return previous;
}

ScriptedMessageBoxes::ScriptedMessageBoxes() {
  // The lambda captures this, so the object must outlive every box shown while it is installed;
  // the destructor puts the previous provider back.
  previous_ = SetMessageBoxProvider([this](const MessageBoxRequest& r) { return Answer(r); });
}

ScriptedMessageBoxes::ScriptedMessageBoxes(std::initializer_list<unsigned> answers) : ScriptedMessageBoxes() {
  for (unsigned a : answers) QueueAnswer(a);
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() {
  SetMessageBoxProvider(std::move(previous_));
}

void ScriptedMessageBoxes::QueueAnswer(unsigned button) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.push_back(button);
}

std::vector<MessageBoxRequest> ScriptedMessageBoxes::Shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

unsigned ScriptedMessageBoxes::Answer(const MessageBoxRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.push_back(request);
  if (answers_.empty()) return request.default_button;
  unsigned answer = answers_.front();
  answers_.pop_front();
  return answer;
}

}  // namespace sums::platform
