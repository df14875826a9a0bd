// The SDL window backend: real desktop windows drawn by us with SDL2, text
// with SDL2_ttf, fonts found through fontconfig, images with SDL2_image.
//
// One UI thread, started by the backend, owns SDL, SDL_ttf and every native
// window. Program threads call the Backend operations; each becomes a task
// the UI thread runs (wakened with SDL_PushEvent, the one SDL call other
// threads make). The UI thread never waits for the runtime lock or for a
// program thread: input is only queued (ui::DeliverInput), and the answers of
// message boxes and popup menus are handed back through futures the program
// thread waits on without the runtime lock.
//
// Under SDL_VIDEODRIVER=offscreen it renders real pixels without a display;
// Screenshot saves what a window shows as a PNG.
//
// Fonts: family names resolve through fontconfig with our own aliases
// ("MS Sans Serif" and "Arial Black" to Liberation Sans, "Comic Sans MS" to
// Comic Neue); "Symbol" draws its codes as their Unicode symbols; a glyph a
// font lacks is drawn with DejaVu Sans. Runtime text is Windows-1252 and is
// converted to UTF-8 for drawing.
#pragma once

#include <memory>
#include <string>

#include "ui/native/backend.h"

namespace sums::ui {

// A new SDL backend, or null with *error set when SDL cannot start (no video
// device, missing fonts). The UI thread starts here.
std::unique_ptr<Backend> MakeSdlBackend(std::string* error);

// Installs the backend named by SUMS_UI_BACKEND ("sdl" or "headless"); when
// unset, "sdl" if a display or SDL_VIDEODRIVER is set, else "headless". Falls
// back to headless (with a message on stderr) when SDL cannot start. With SDL
// up, the runtime's message boxes (platform/message_box.h) are shown as our
// own modal windows. Returns
// the name of the backend installed.
std::string InstallBackendFromEnvironment();

// Windows-1252 text as UTF-8; with `symbol`, codes map to the Symbol font's
// Unicode symbols (0xD6 is the square root, 0xB4 the multiplication sign).
std::string TextToUtf8(const std::string& text, bool symbol);
// UTF-8 typed text as Windows-1252 bytes ('?' for what the set lacks).
std::string Utf8ToText(const std::string& utf8);

// Microseconds from backend start to the first frame presented (0 before).
long long FirstFramePresentedMicros();

}  // namespace sums::ui
