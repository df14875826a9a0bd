// The SDL backend: UI thread, fonts, drawing of every control, modal message
// boxes and popup menus, input pumping and screenshots.
#include "ui/native/sdl/sdl_backend.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/message_box.h"
#include "ui/input.h"
#include "ui/native/headless/headless_backend.h"
#include "ui/popup_menu.h"
#include "ui/window.h"

namespace sums::ui {

namespace {

using Clock = std::chrono::steady_clock;
// Microseconds from the first MakeSdlBackend call to the first presented frame. 0 means no frame
// yet, which is why Present stores at least 1. It is atomic because FirstFramePresentedMicros can
// read it on any thread.
std::atomic<long long> g_first_frame_us{0};
// Set by the first MakeSdlBackend call only; the default time_point means it is not set yet.
Clock::time_point g_backend_start;

// Colours are opaque; SetColour always draws with alpha 255.
struct Colour {
  Uint8 r, g, b;
};
constexpr Colour kFace{240, 240, 240}, kWhite{255, 255, 255}, kBlack{0, 0, 0}, kShadow{160, 160, 160},
    kDark{105, 105, 105}, kLight{255, 255, 255}, kText{0, 0, 0}, kGreyText{150, 150, 150},
    kSelect{0, 120, 215}, kSelectRow{204, 228, 247}, kGrid{200, 200, 200}, kHeader{230, 230, 230},
    kTipBack{255, 255, 225};

// Our own fontconfig configuration: the system's font directories and caches
// and our family aliases (metric-compatible or look-alike substitutes for the
// families window declarations name), with sans-serif for anything unknown.
// Parsing the system's full configuration costs tens of milliseconds at start;
// this one costs well under one. When it finds no fonts the system's
// configuration is used after all.
constexpr const char* kFontConfig = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <dir prefix="xdg">fonts</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <match target="pattern"><edit name="family" mode="append_last"><string>sans-serif</string></edit></match>
  <alias><family>sans-serif</family><prefer><family>Liberation Sans</family><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>MS Sans Serif</family><prefer><family>Liberation Sans</family></prefer></alias>
  <alias binding="same"><family>Arial Black</family><prefer><family>Liberation Sans</family></prefer></alias>
  <alias binding="same"><family>Arial</family><prefer><family>Liberation Sans</family></prefer></alias>
  <alias binding="same"><family>Comic Sans MS</family><prefer><family>Comic Neue</family></prefer></alias>
  <alias binding="same"><family>Symbol</family><prefer><family>DejaVu Sans</family></prefer></alias>
</fontconfig>
)";

// Compares in lower case, so any capitalisation of the family matches. The result is passed to
// TextToUtf8 as its symbol flag when text is drawn or measured.
bool IsSymbolFamily(const std::string& family) {
  std::string lower;
  for (char c : family) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "symbol";
}

// An exact, case-sensitive match. Get treats such a family as bold, whatever the spec says.
bool IsBlackFamily(const std::string& family) {
  return family == "Arial Black";
}

// Fonts by (family, size, style); UI thread only.
class FontBook {
 public:
  // Fontconfig setup runs on the UI thread before any font is opened. It prefers the small private
  // configuration and otherwise falls back to the system one. It then resolves the two paths that
  // Get and Fallback fall back to.
  bool Init(std::string* error) {
    FcConfig* config = FcConfigCreate();
    // The private configuration is made current only when it parses, builds and finds at least one
    // font. An empty font set sends us to the system configuration.
    if (config &&
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontConfig), FcFalse) &&
        FcConfigBuildFonts(config) && FcConfigGetFonts(config, FcSetSystem) &&
        FcConfigGetFonts(config, FcSetSystem)->nfont > 0) {
      FcConfigSetCurrent(config);
      FcConfigDestroy(config);  // the current configuration keeps its own reference
    } else {
      // On the fallback path, FcInit loads the system configuration and our aliases are parsed on
      // top of it; the result of that parse is not checked.
      if (config) FcConfigDestroy(config);
      if (!FcInit()) {
        *error = "fontconfig did not start";
        return false;
      }
      FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(kFontConfig),
                                     FcFalse);
    }
    // Both paths are resolved once. Get uses default_path_ when a family has no file or its file
    // will not open. Fallback uses fallback_path_ for characters the main font lacks.
    fallback_path_ = Resolve("DejaVu Sans", false, false);
    default_path_ = Resolve("Liberation Sans", false, false);
    // With neither family installed, the fallback path stands in as the default. If both are
    // empty, Init fails and the backend does not start.
    if (default_path_.empty()) default_path_ = fallback_path_;
    if (default_path_.empty()) {
      *error = "no scalable font found";
      return false;
    }
    return true;
  }
  // Failed opens are cached as null, so those entries are skipped when the book is torn down.
  ~FontBook() {
    for (auto& [key, font] : fonts_) {
      if (font) TTF_CloseFont(font);
    }
  }

  // The font `wanted` asks for (the window font `base` fills what it leaves out).
  TTF_Font* Get(const FontSpec& wanted, const FontSpec& base) {
    // Blank parts of the request are filled from the window font, then from fixed defaults. For
    // example, {family "", size 0} with a base of {"Arial", 10} becomes Arial at 10.
    FontSpec f = wanted;
    if (f.family.empty()) f.family = base.family.empty() ? "MS Sans Serif" : base.family;
    if (f.size <= 0) f.size = base.size > 0 ? base.size : 8;
    const bool bold = f.bold || IsBlackFamily(f.family);
    // Points are turned into pixels at 96 per inch, rounded: size 8 gives (768+36)/72 = 11. The
    // result is clamped to 4..400.
    const int pixels = std::clamp((f.size * 96 + 36) / 72, 4, 400);
    // The cache key holds the family, the pixel size and style letters, e.g. "Arial|11b". Two
    // specs that round to the same pixel size share one TTF_Font.
    const std::string key =
        f.family + "|" + std::to_string(pixels) + (bold ? "b" : "") + (f.italic ? "i" : "");
    auto it = fonts_.find(key);
    // Null results are cached as well, so a font that failed to open returns null from then on
    // without another attempt.
    if (it != fonts_.end()) return it->second;
    std::string path = Resolve(f.family, bold, f.italic);
    if (path.empty()) path = default_path_;
    TTF_Font* font = TTF_OpenFont(path.c_str(), pixels);
    // If the resolved file will not open, the default file is tried at the same size before giving
    // up with null.
    if (!font) font = TTF_OpenFont(default_path_.c_str(), pixels);
    // Bold that the matched file lacks is drawn synthetically.
    if (font && bold && !(TTF_GetFontStyle(font) & TTF_STYLE_BOLD) && path.find("Bold") == std::string::npos)
      TTF_SetFontStyle(font, TTF_STYLE_BOLD);
    // The font is cached on both success and failure; ~FontBook closes the non-null entries.
    fonts_[key] = font;
    return font;
  }
  // Fallback fonts live in the same cache under a "#fallback|" key, which cannot collide with a
  // family key unless a family name starts with that text.
  TTF_Font* Fallback(int pixels) {
    const std::string key = "#fallback|" + std::to_string(pixels);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    // With no fallback file this is null; Runs then keeps every character in the main font.
    TTF_Font* font = fallback_path_.empty() ? nullptr : TTF_OpenFont(fallback_path_.c_str(), pixels);
    fonts_[key] = font;
    return font;
  }
  // The same point-to-pixel rounding and clamp as Get, without opening a font.
  int SizeOf(const FontSpec& wanted, const FontSpec& base) const {
    int size = wanted.size > 0 ? wanted.size : (base.size > 0 ? base.size : 8);
    return std::clamp((size * 96 + 36) / 72, 4, 400);
  }

 private:
  // Asks fontconfig for the best scalable file for the family, weight and slant, and returns its
  // path, or an empty string when nothing matches.
  std::string Resolve(const std::string& family, bool bold, bool italic) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Our configuration's aliases are applied first, then fontconfig's defaults, so an unknown
    // family ends at sans-serif through the append_last rule.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string path;
    if (match) {
      FcChar8* file = nullptr;
      // Only a string FC_FILE is accepted; a match without one yields an empty path.
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file)
        path = reinterpret_cast<const char*>(file);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return path;
  }

  // Keyed as built in Get or Fallback; the values may be null.
  std::map<std::string, TTF_Font*> fonts_;
  std::string fallback_path_, default_path_;
};

// Splits UTF-8 text into code points.
std::vector<Uint32> CodePoints(const std::string& utf8) {
  std::vector<Uint32> cps;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    // The sequence length comes from the lead byte. For example, bytes C3 A9 give len 2 and cp =
    // (0x03 << 6) | 0x29 = 0xE9. A sequence cut short at the end of the string takes only the
    // bytes present.
    int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    Uint32 cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    cps.push_back(cp);
    i += len;
  }
  return cps;
}

// Encodes code points [from, to) as UTF-8. Runs and DrawText use it to cut text into pieces
// measured or underlined per code point.
std::string Utf8Of(const std::vector<Uint32>& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    const Uint32 cp = cps[i];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// A caption without its "&" access marks, and the index of the marked
// character in the result (-1 none).
std::string StripAccess(const std::string& text, int* marked) {
  // Each "&x" becomes "x", and the first such mark records its index in the output. "&&" becomes a
  // literal "&" without a mark, and a trailing lone "&" is kept. Examples: "Save &As" gives "Save
  // As" with marked 5; "A&&B" gives "A&B" with marked -1.
  std::string out;
  *marked = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) {
      // Only the first single "&" marks; later ones are stripped but not recorded.
      if (text[i + 1] != '&' && *marked < 0) *marked = static_cast<int>(out.size());
      ++i;
    }
    out.push_back(text[i]);
  }
  return out;
}

// A piece of text drawn in one font, with its width in pixels measured in that font.
struct TextRun {
  TTF_Font* font;
  std::string utf8;
  int width;
};

// One SDL window and its software renderer, together with the view it was last told to show. It is
// owned by windows_ and torn down only through DestroyNative.
struct NativeWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  WindowView view;
  // The last position we set or accepted from the desktop. HandleEvent compares move events with
  // it, so our own moves are not reported back as user moves.
  int requested_x = 0, requested_y = 0;
  // Set by Update, expose events and tip changes. RenderDirty redraws only windows with this flag
  // set, and Render clears it.
  bool dirty = true;
  std::map<std::string, SDL_Texture*> images;  // by file; null when it cannot load
};

// Our modal message box or popup menu, drawn in a window of its own.
struct Modal {
  // At most one Modal exists at a time, held in modal_. Its promise is completed exactly once,
  // through FinishBox, FinishMenu or a path in OpenBox or OpenMenu that never shows the window.
  enum Kind { Box, Menu } kind = Box;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  // The backend window id the box or menu belongs to; 0 or an unknown id means no owner window.
  int owner = 0;
  MessageBoxRequest request;
  std::vector<unsigned> buttons;  // bits in order
  // The same order and length as buttons; HandleModalEvent hit-tests clicks against these
  // rectangles.
  std::vector<SDL_Rect> button_rects;
  // The bit that Enter, Space or a window close (when Cancel is not offered) answers with; Tab and
  // the arrow keys move it.
  unsigned focused = 0;
  std::promise<unsigned> box_answer;
  // Menus: flattened entries with their depth.
  struct Line {
    // Points into the Modal's own entries vector, which is not changed after flattening, so the
    // pointer stays valid while the Modal lives.
    const MenuEntry* entry;
    int depth;
    // In menu-window coordinates; used both for drawing and for hit-testing.
    SDL_Rect rect;
  };
  std::vector<MenuEntry> entries;
  std::vector<Line> lines;
  // An index into lines under the pointer, or -1; only selectable lines are highlighted.
  int hover = -1;
  std::promise<int> menu_answer;
};

// All SDL, SDL_ttf and fontconfig work happens on one UI thread owned by this object. Public
// methods either Post a task and return at once, or Call and wait for the result. Fields marked UI
// thread only must not be touched from other threads.
class SdlBackend : public Backend {
 public:
  ~SdlBackend() override { Stop(); }

  // Blocks until the UI thread reports either an empty string (ready) or an error. On error the
  // thread has already returned, so the join is immediate.
  bool Start(std::string* error) {
    std::promise<std::string> started;
    auto result = started.get_future();
    // started is captured by reference; this is valid because Start does not return before the
    // thread has set its value.
    ui_ = std::thread([this, &started] { UiThread(started); });
    *error = result.get();
    if (!error->empty()) {
      ui_.join();
      return false;
    }
    return true;
  }

  const char* Name() const override { return "sdl"; }

  // The average width is measured over the 52 ASCII letters. For example, w = 364 gives (364/26 +
  // 1)/2 = 7, which is 364/52 rounded. Both values are at least 1. A font that cannot open gives a
  // default-constructed FontMetrics.
  FontMetrics Measure(const FontSpec& font) override {
    return Call<FontMetrics>([&] {
      FontMetrics m;
      TTF_Font* f = fonts_.Get(font, FontSpec{});
      if (!f) return m;
      int w = 0, h = 0;
      static const char* kSample = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
      TTF_SizeUTF8(f, kSample, &w, &h);
      m.average_width = std::max(1, (w / 26 + 1) / 2);
      m.height = std::max(1, TTF_FontHeight(f));
      return m;
    });
  }

  // Synchronous, so the caller knows whether the window exists. The first frame is drawn and
  // presented before Create returns.
  bool Create(const WindowView& view) override {
    return Call<bool>([&] {
      NativeWindow nw;
      nw.view = view;
      const int x = view.at.x, y = view.at.y;
      // Sizes are at least 1 pixel; a zero or negative view size still creates a window.
      nw.window = SDL_CreateWindow(TextToUtf8(view.title, false).c_str(), x, y, std::max(1, view.at.width),
                                   std::max(1, view.at.height), SDL_WINDOW_SHOWN);
      if (!nw.window) return false;
      nw.renderer = SDL_CreateRenderer(nw.window, -1, SDL_RENDERER_SOFTWARE);
      if (!nw.renderer) {
        SDL_DestroyWindow(nw.window);
        return false;
      }
      nw.requested_x = x;
      nw.requested_y = y;
      // Maps SDL's window id back to ours, so incoming events can find their window. DestroyNative
      // removes the entry again.
      by_sdl_id_[SDL_GetWindowID(nw.window)] = view.id;
      auto& stored = windows_[view.id] = std::move(nw);
      // The window is rendered from its stored copy, which is the one later events and updates
      // refer to.
      Render(stored, true);
      return true;
    });
  }

  // Asynchronous. Only the properties that changed are pushed to SDL, and the redraw happens on
  // the next RenderDirty.
  void Update(const WindowView& view) override {
    // view is copied into the task because the caller's object may be gone before the UI thread
    // runs it.
    Post([this, view] {
      auto it = windows_.find(view.id);
      if (it == windows_.end()) return;
      NativeWindow& nw = it->second;
      if (view.title != nw.view.title) SDL_SetWindowTitle(nw.window, TextToUtf8(view.title, false).c_str());
      // requested_x/y are set before the move, so the SDL_WINDOWEVENT_MOVED that echoes it matches
      // and is not reported as a user move.
      if (view.at.x != nw.requested_x || view.at.y != nw.requested_y) {
        nw.requested_x = view.at.x;
        nw.requested_y = view.at.y;
        SDL_SetWindowPosition(nw.window, view.at.x, view.at.y);
      }
      // Compared with the previous view, so the SIZE_CHANGED echo equals the new nw.view size by
      // the time it arrives and is dropped.
      if (view.at.width != nw.view.at.width || view.at.height != nw.view.at.height)
        SDL_SetWindowSize(nw.window, std::max(1, view.at.width), std::max(1, view.at.height));
      nw.view = view;
      nw.dirty = true;
    });
  }

  // Synchronous, so once Destroy returns no later event is mapped to this id.
  void Destroy(int id) override {
    Call<bool>([&] {
      auto it = windows_.find(id);
      if (it == windows_.end()) return false;
      DestroyNative(it->second);
      windows_.erase(it);
      // A hover on the destroyed window is forgotten, so neither CheckTip nor DrawTip looks for it
      // again.
      if (hover_.window == id) hover_ = Hover{};
      return true;
    });
  }

  // Blocks the calling thread until the box is answered, by a click or key, by AnswerMessageBox,
  // or with 0 when the backend stops.
  unsigned ShowMessageBox(const MessageBoxRequest& request) override {
    // The promise is held in a shared_ptr because std::function needs a copyable callable and a
    // promise can only be moved.
    auto promise = std::make_shared<std::promise<unsigned>>();
    auto answer = promise->get_future();
    Post([this, request, promise] { OpenBox(request, std::move(*promise)); });
    return answer.get();
  }

  // Blocks like ShowMessageBox. entries are copied into the task, and the menu keeps its own copy
  // in the Modal.
  int ShowPopupMenu(int window, const std::vector<MenuEntry>& entries, int x, int y) override {
    auto promise = std::make_shared<std::promise<int>>();
    auto answer = promise->get_future();
    Post([this, window, entries, x, y, promise] { OpenMenu(window, entries, x, y, std::move(*promise)); });
    return answer.get();
  }

  // Wait, Hand and Text map to their SDL system cursors; every other value shows the arrow.
  void SetCursor(Cursor cursor) override {
    Post([this, cursor] {
      SDL_SystemCursor id = cursor == Cursor::Wait   ? SDL_SYSTEM_CURSOR_WAIT
                            : cursor == Cursor::Hand ? SDL_SYSTEM_CURSOR_HAND
                            : cursor == Cursor::Text ? SDL_SYSTEM_CURSOR_IBEAM
                                                     : SDL_SYSTEM_CURSOR_ARROW;
      // Each system cursor is created once and kept in cursors_. It is freed only when the UI
      // thread shuts down. A failed creation is retried on the next request.
      if (!cursors_[id]) cursors_[id] = SDL_CreateSystemCursor(id);
      if (cursors_[id]) SDL_SetCursor(cursors_[id]);
    });
  }

  void Beep() override {
    Post([this] {
      // No sound device is assumed; ask the desktop to flash the window.
      SDL_Window* focus = SDL_GetKeyboardFocus();
      // Without keyboard focus, the window with the lowest id is flashed; with no windows at all,
      // nothing happens.
      if (!focus && !windows_.empty()) focus = windows_.begin()->second.window;
      if (focus) SDL_FlashWindow(focus, SDL_FLASH_BRIEFLY);
    });
  }

  void Raise(int id) override {
    Post([this, id] {
      auto it = windows_.find(id);
      if (it != windows_.end()) SDL_RaiseWindow(it->second.window);
    });
  }

  // Draws the current view without presenting it, reads the renderer's pixels as ARGB8888, and
  // writes a PNG. It returns false for an unknown id or when any step fails.
  bool Screenshot(int id, const std::string& path) override {
    return Call<bool>([&] {
      auto it = windows_.find(id);
      if (it == windows_.end()) return false;
      NativeWindow& nw = it->second;
      // A fresh render makes sure the picture matches the latest view even if the window was not
      // yet redrawn.
      Render(nw, false);
      int w = 0, h = 0;
      SDL_GetRendererOutputSize(nw.renderer, &w, &h);
      SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
      if (!surface) return false;
      bool ok = SDL_RenderReadPixels(nw.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels,
                                     surface->pitch) == 0 &&
                IMG_SavePNG(surface, path.c_str()) == 0;
      SDL_FreeSurface(surface);
      // Presents afterwards, so the on-screen window also shows the frame just captured.
      SDL_RenderPresent(nw.renderer);
      return ok;
    });
  }

  // If a box is open, it is answered now. Otherwise the answer waits in pending_box_answers_, and
  // the next OpenBox takes it without showing a window.
  void AnswerMessageBox(unsigned button) override {
    Post([this, button] {
      if (modal_ && modal_->kind == Modal::Box)
        FinishBox(button);
      else
        pending_box_answers_.push_back(button);
    });
  }

  // Same as AnswerMessageBox for popup menus: an open menu is answered now; otherwise OpenMenu
  // uses the queued number for the next menu.
  void AnswerPopupMenu(int number) override {
    Post([this, number] {
      if (modal_ && modal_->kind == Modal::Menu)
        FinishMenu(number);
      else
        pending_menu_answers_.push_back(number);
    });
  }

  // The text is kept in the process-wide copy too, so ClipboardText still works where the desktop
  // clipboard does not.
  void SetClipboardText(const std::string& text) override {
    Backend::SetClipboardText(text);
    // Converted on the calling thread; the task then needs only the UTF-8 string.
    const std::string utf8 = TextToUtf8(text, false);
    Post([utf8] { SDL_SetClipboardText(utf8.c_str()); });
  }

  // Reads the desktop clipboard on the UI thread. An empty result, whether no desktop clipboard or
  // a truly empty one, returns the process-wide copy instead.
  std::string ClipboardText() override {
    std::string text = Call<std::string>([] {
      std::string out;
      if (SDL_HasClipboardText()) {
        char* utf8 = SDL_GetClipboardText();
        if (utf8) {
          out = Utf8ToText(utf8);
          SDL_free(utf8);
        }
      }
      return out;
    });
    // Without a desktop clipboard (the offscreen driver) the process keeps it.
    return text.empty() ? Backend::ClipboardText() : text;
  }

  // Runs queued tasks and redraws dirty windows before returning. Callers use it to wait until
  // their Posts have taken effect on screen.
  void Flush() override {
    Call<bool>([this] {
      RunTasks();
      RenderDirty();
      return true;
    });
  }

  // The union of all display rectangles. For example, 0,0 1920x1080 and 1920,0 1280x1024 give 0,0
  // 3200x1080. Displays whose bounds cannot be read are skipped.
  Rect ScreenBounds() override {
    return Call<Rect>([] {
      Rect all;
      bool any = false;
      for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
        SDL_Rect b;
        if (SDL_GetDisplayBounds(i, &b) != 0) continue;
        if (!any) {
          all = Rect{b.x, b.y, b.w, b.h};
          any = true;
          continue;
        }
        const int right = std::max(all.x + all.width, b.x + b.w),
                  bottom = std::max(all.y + all.height, b.y + b.h);
        all.x = std::min(all.x, b.x);
        all.y = std::min(all.y, b.y);
        all.width = right - all.x;
        all.height = bottom - all.y;
      }
      // With no readable display, a 1920x1080 screen at the origin is assumed.
      return any ? all : Rect{0, 0, 1920, 1080};
    });
  }

  // Simulated pointer movement takes the same path as real motion, so the tip still appears only
  // after kTipDelayMs.
  void HoverAt(int id, int x, int y) override {
    Post([this, id, x, y] { PointerMoved(id, x, y); });
  }

  // Checks the delay first, so a tip that has become due is reported even if the UI loop has not
  // yet reached CheckTip.
  std::string ShownTip(int id) override {
    return Call<std::string>([this, id] {
      CheckTip();
      return hover_.shown && hover_.window == id ? hover_.text : std::string();
    });
  }

 private:
  // ---- the UI thread and its task queue ----

  void UiThread(std::promise<std::string>& started) {
    // The hints are set before SDL_Init so that they apply to the video subsystem it starts.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Each failure reports its message through started and shuts down what was started before it,
    // so Start can join and return false.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
      started.set_value(std::string("SDL did not start: ") + SDL_GetError());
      return;
    }
    if (TTF_Init() != 0) {
      started.set_value(std::string("SDL_ttf did not start: ") + TTF_GetError());
      SDL_Quit();
      return;
    }
    // The result is not checked: if an image format cannot load, Image caches null, and pictures
    // draw as a crossed frame.
    IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    std::string error;
    if (!fonts_.Init(&error)) {
      started.set_value(error);
      TTF_Quit();
      SDL_Quit();
      return;
    }
    // A private event type, used only to wake SDL_WaitEventTimeout when Post queues work.
    wake_event_ = SDL_RegisterEvents(1);
    SDL_StartTextInput();
    // Set before signalling start, so a Call made by a task or event handler on this thread runs
    // inline instead of waiting on itself.
    ui_thread_id_ = std::this_thread::get_id();
    started.set_value("");
    while (!stop_) {
      SDL_Event event;
      // Sleeps until an event arrives or WaitMs elapses, so a pending tip is checked about when it
      // becomes due.
      const bool got = SDL_WaitEventTimeout(&event, WaitMs());
      if (got) {
        // The first event is handled, then everything else already queued. Tasks, tip checks and
        // drawing run once per batch.
        HandleEvent(event);
        while (SDL_PollEvent(&event)) HandleEvent(event);
      }
      // Tasks run after events, so a Post made in response to input is applied before the frame is
      // drawn.
      RunTasks();
      CheckTip();
      RenderDirty();
    }
    // Tasks posted while stopping still run, so waiting callers get their results before teardown.
    RunTasks();
    // Completes an open box or menu with 0, so a thread blocked in ShowMessageBox or ShowPopupMenu
    // is released.
    if (modal_) {
      if (modal_->kind == Modal::Box)
        FinishBox(0);
      else
        FinishMenu(0);
    }
    for (auto& [id, nw] : windows_) DestroyNative(nw);
    windows_.clear();
    for (auto& [id, cursor] : cursors_) {
      if (cursor) SDL_FreeCursor(cursor);
    }
    // Closes every cached font while SDL_ttf is still running, and leaves an empty book behind, so
    // the member destructor later has nothing to close.
    fonts_.~FontBook();
    new (&fonts_) FontBook();
    IMG_Quit();
    TTF_Quit();
    SDL_Quit();
  }

  // Safe to call twice, since the second call finds the thread already joined. stop_ is set by a
  // task on the UI thread, so everything queued before it runs first.
  void Stop() {
    if (!ui_.joinable()) return;
    Post([this] { stop_ = true; });
    ui_.join();
  }

  // Thread-safe; may be called from any thread, including the UI thread itself.
  void Post(std::function<void()> task) {
    bool wake;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      tasks_.push_back(std::move(task));
      // Only the first Post after a drain pushes a wake event. Later ones just add to the queue
      // until RunTasks empties it and clears the flag.
      wake = !wake_pending_;
      wake_pending_ = true;
    }
    if (wake) {
      // Coalesced: one wake-up event until the UI thread drains the queue.
      SDL_Event event{};
      event.type = wake_event_;
      SDL_PushEvent(&event);
    }
  }

  // Runs task on the UI thread and returns its result, blocking the caller until then.
  template <class R>
  R Call(std::function<R()> task) {
    // On the UI thread the task runs directly; posting and waiting there would block forever,
    // because only this thread runs tasks.
    if (std::this_thread::get_id() == ui_thread_id_) return task();
    std::promise<R> promise;
    auto result = promise.get_future();
    // promise and task are captured by reference, which is valid because this frame waits on
    // result.get() until the task has run.
    Post([&] { promise.set_value(task()); });
    return result.get();
  }

  // Runs every queued task, including tasks queued by other tasks, until the queue is empty. The
  // lock is held only while swapping, so tasks may Post without deadlock.
  void RunTasks() {
    for (;;) {
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        tasks.swap(tasks_);
        if (tasks.empty()) {
          // wake_pending_ is cleared under the same lock that saw the queue empty. Any later Post
          // therefore pushes a new wake event.
          wake_pending_ = false;
          return;
        }
      }
      for (auto& task : tasks) task();
    }
  }

  // Frees cached textures before the renderer that made them, then the renderer, then the window.
  // It leaves the struct empty, and the caller still erases it from windows_.
  void DestroyNative(NativeWindow& nw) {
    for (auto& [file, texture] : nw.images) {
      if (texture) SDL_DestroyTexture(texture);
    }
    nw.images.clear();
    // The SDL id is dropped first, so no later event maps to a window that is gone.
    if (nw.window) by_sdl_id_.erase(SDL_GetWindowID(nw.window));
    if (nw.renderer) SDL_DestroyRenderer(nw.renderer);
    if (nw.window) SDL_DestroyWindow(nw.window);
    nw.renderer = nullptr;
    nw.window = nullptr;
  }

  // ---- input ----

  static KeyCode Modifiers() {
    // Builds the modifier and lock-state bits from SDL's current keyboard state; insert_on_ is
    // added separately by callers.
    const SDL_Keymod mod = SDL_GetModState();
    KeyCode m = 0;
    if (mod & KMOD_SHIFT) m |= key::Shift;
    if (mod & KMOD_CTRL) m |= key::Ctrl;
    if (mod & KMOD_ALT) m |= key::Alt;
    if (mod & KMOD_CAPS) m |= key::CapsLockOn;
    if (mod & KMOD_NUM) m |= key::NumLockOn;
    if (mod & KMOD_SCROLL) m |= key::ScrollLockOn;
    return m;
  }

  // SDL key symbols as our key numbers (with the extended bit where the key
  // is one of the extended block).
  static KeyCode KeyNumber(SDL_Keycode sym) {
    // Letters come out as their upper-case code ('a' becomes 'A'), and digits keep their ASCII
    // code.
    if (sym >= 'a' && sym <= 'z') return static_cast<KeyCode>(sym - 'a' + 'A');
    if (sym >= '0' && sym <= '9') return static_cast<KeyCode>(sym);
    // F1 to F12 map in order: SDLK_F5 gives key::F1 + 4.
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return key::F1 + static_cast<KeyCode>(sym - SDLK_F1);
    // Keypad 1 to 9 map to Pad0 + 1 to Pad0 + 9; keypad 0 is handled in the switch.
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) return key::Pad0 + 1 + static_cast<KeyCode>(sym - SDLK_KP_1);
    switch (sym) {
      case SDLK_BACKSPACE:
        return key::Backspace;
      case SDLK_TAB:
        return key::Tab;
      case SDLK_RETURN:
        return key::Enter;
      case SDLK_KP_ENTER:
        return key::Enter | key::Extended;
      case SDLK_ESCAPE:
        return key::Escape;
      case SDLK_SPACE:
        return key::Space;
      case SDLK_PAUSE:
        return key::Pause;
      case SDLK_PAGEUP:
        return key::PageUp | key::Extended;
      case SDLK_PAGEDOWN:
        return key::PageDown | key::Extended;
      case SDLK_END:
        return key::End | key::Extended;
      case SDLK_HOME:
        return key::Home | key::Extended;
      case SDLK_LEFT:
        return key::Left | key::Extended;
      case SDLK_UP:
        return key::Up | key::Extended;
      case SDLK_RIGHT:
        return key::Right | key::Extended;
      case SDLK_DOWN:
        return key::Down | key::Extended;
      case SDLK_INSERT:
        return key::Insert | key::Extended;
      case SDLK_DELETE:
        return key::Delete | key::Extended;
      case SDLK_KP_0:
        return key::Pad0;
      case SDLK_KP_MULTIPLY:
        return key::PadMultiply;
      case SDLK_KP_PLUS:
        return key::PadPlus;
      case SDLK_KP_MINUS:
        return key::PadMinus;
      case SDLK_KP_PERIOD:
        return key::PadPoint;
      case SDLK_KP_DIVIDE:
        return key::PadDivide | key::Extended;
      case SDLK_SEMICOLON:
        return key::Semicolon;
      case SDLK_EQUALS:
        return key::Equal;
      case SDLK_COMMA:
        return key::Comma;
      case SDLK_MINUS:
        return key::Minus;
      case SDLK_PERIOD:
        return key::Period;
      case SDLK_SLASH:
        return key::Slash;
      default:
        // Any other key maps to 0, and HandleEvent drops keys with number 0.
        return 0;
    }
  }

  // ---- tips ----

  // How long the loop may sleep: until a pending tip is due, at most 200 ms.
  int WaitMs() const {
    // With no hover, or a tip already showing, the loop wakes at least every 200 ms.
    if (!hover_.window || hover_.shown) return 200;
    const auto due = hover_.since + std::chrono::milliseconds(kTipDelayMs);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    // One millisecond is added so the wait ends just after the due time, and the result is clamped
    // to 1 to 200. For example, 50 ms left gives 51; an overdue tip gives 1.
    return static_cast<int>(std::clamp<long long>(left + 1, 1, 200));
  }

  // A window showing the tip is marked dirty, so the next frame erases the tip box.
  void HideTip() {
    if (hover_.shown) {
      auto it = windows_.find(hover_.window);
      if (it != windows_.end()) it->second.dirty = true;
    }
    hover_ = Hover{};
  }

  // The pointer moved to (x, y) of window `id`. Moving within the control
  // whose tip shows keeps it; anything else starts the delay again.
  void PointerMoved(int id, int x, int y) {
    auto it = windows_.find(id);
    const ControlView* control = it == windows_.end() ? nullptr : ControlAtPoint(it->second.view, x, y);
    const int field = control ? control->field : 0;
    // Moving inside the control whose tip is showing changes nothing, and the tip stays where it
    // was first drawn.
    if (hover_.shown && hover_.window == id && hover_.control == field) return;
    HideTip();
    // Motion over an unknown window clears the hover, so no tip is pending.
    if (it == windows_.end()) return;
    hover_.window = id;
    hover_.x = x;
    hover_.y = y;
    hover_.control = field;
    hover_.since = Clock::now();
  }

  // Shows the tip once the pointer has rested long enough on a control that
  // has one (its tip as the window shows it now).
  void CheckTip() {
    // Nothing shows while a box or menu is open; the hover stays pending until it closes.
    if (!hover_.window || hover_.shown || modal_) return;
    if (Clock::now() - hover_.since < std::chrono::milliseconds(kTipDelayMs)) return;
    auto it = windows_.find(hover_.window);
    if (it == windows_.end()) {
      hover_ = Hover{};
      return;
    }
    const ControlView* control = ControlAtPoint(it->second.view, hover_.x, hover_.y);
    if (!control || control->tip.empty()) {
      hover_.window = 0;  // nothing to show until the pointer moves again
      return;
    }
    // The control is looked up again at show time, so the tip comes from the view as it is now,
    // not as it was when the pointer arrived.
    hover_.control = control->field;
    hover_.text = control->tip;
    hover_.shown = true;
    it->second.dirty = true;
  }

  // A small pale box with a thin border below and to the right of the
  // pointer, kept inside the window.
  void DrawTip(NativeWindow& nw) {
    // The tip font is fixed, ignoring the window font.
    if (!hover_.shown || hover_.window != nw.view.id) return;
    FontSpec tip_font{"MS Sans Serif", 8, false, false};
    TTF_Font* font = fonts_.Get(tip_font, tip_font);
    if (!font) return;
    SDL_Renderer* r = nw.renderer;
    const std::string utf8 = TextToUtf8(hover_.text, false);
    // The box is 4 pixels of padding on each side of the text width and 2 above and below the font
    // height.
    const int w = TextWidth(font, utf8) + 8, h = TTF_FontHeight(font) + 4;
    int x = hover_.x + 2, y = hover_.y + 20;
    // Clamped horizontally into the window. A tip wider than the window starts at 0.
    x = std::max(0, std::min(x, nw.view.at.width - w));
    // If the box would pass the bottom, it goes above the pointer instead. For example, pointer y
    // 290 in a 300-high window with h 18: 310 + 18 > 300, so y = 290 - 18 - 4 = 268.
    if (y + h > nw.view.at.height) y = hover_.y - h - 4;
    y = std::max(0, y);
    const SDL_Rect box{x, y, w, h};
    Fill(r, box, kTipBack);
    SetColour(r, kBlack);
    SDL_RenderDrawRect(r, &box);
    DrawText(r, font, utf8, x + 4, y + 2, kText, nullptr);
  }

  void HandleEvent(const SDL_Event& event) {
    // A wake event needs no handling of its own; the loop runs tasks after each batch.
    if (event.type == wake_event_) return;  // tasks run after the events
    switch (event.type) {
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
      case SDL_MOUSEWHEEL:
      case SDL_KEYDOWN:
        // Any click, wheel turn or key press hides the tip, whether or not a modal is open.
        HideTip();
        break;
      case SDL_MOUSEMOTION:
        // While a box or menu is up, motion does not start tips; HandleModalEvent handles the
        // modal's own motion.
        if (!modal_) PointerMoved(WindowOf(event.motion.windowID), event.motion.x, event.motion.y);
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE || event.window.event == SDL_WINDOWEVENT_FOCUS_LOST ||
            event.window.event == SDL_WINDOWEVENT_HIDDEN)
          HideTip();
        break;
      default:
        break;
    }
    // A modal gets every event first. Input it swallows never reaches the application windows.
    if (modal_ && HandleModalEvent(event)) return;
    switch (event.type) {
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const int id = WindowOf(event.button.windowID);
        if (!id) return;
        InputEvent in;
        in.kind = event.type == SDL_MOUSEBUTTONDOWN ? InputEvent::MouseDown : InputEvent::MouseUp;
        in.x = event.button.x;
        in.y = event.button.y;
        // Button numbers are 1 for left and anything else not right or middle, 2 for right, 3 for
        // middle.
        in.button = event.button.button == SDL_BUTTON_RIGHT    ? 2
                    : event.button.button == SDL_BUTTON_MIDDLE ? 3
                                                               : 1;
        // Only the press of a double click is flagged; its release is a plain MouseUp.
        in.double_click = event.button.clicks >= 2 && in.kind == InputEvent::MouseDown;
        // The insert-mode bit is added to the mouse modifiers too, so handlers see the same state
        // as for keys.
        in.mods = Modifiers() | insert_on_;
        DeliverInput(id, in);
        break;
      }
      case SDL_MOUSEWHEEL: {
        const int id = WindowOf(event.wheel.windowID);
        if (!id) return;
        InputEvent in;
        in.kind = InputEvent::Wheel;
        SDL_GetMouseState(&in.x, &in.y);
        // Flipped wheels are negated, so a positive wheel value means the same physical direction
        // either way.
        in.wheel = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        DeliverInput(id, in);
        break;
      }
      case SDL_MOUSEMOTION: {
        const int id = WindowOf(event.motion.windowID);
        if (!id) return;
        InputEvent in;
        in.kind = InputEvent::MouseMove;
        in.x = event.motion.x;
        in.y = event.motion.y;
        DeliverInput(id, in);
        break;
      }
      case SDL_KEYDOWN: {
        const int id = WindowOf(event.key.windowID);
        const KeyCode number = KeyNumber(event.key.keysym.sym);
        if (!id || !number) return;
        // KeyNumber returns Insert combined with key::Extended, so only the low byte is compared.
        // The state flips before the event is built, so this Insert key already carries the new
        // state.
        if ((number & 0xFF) == key::Insert) insert_on_ ^= key::InsertOn;
        InputEvent in;
        in.kind = InputEvent::Key;
        in.key = number;
        in.mods = Modifiers() | insert_on_;
        // SDL's scancode is passed as is, next to the mapped key number.
        in.scan = static_cast<std::uint32_t>(event.key.keysym.scancode);
        DeliverInput(id, in);
        break;
      }
      case SDL_TEXTINPUT: {
        const int id = WindowOf(event.text.windowID);
        if (!id) return;
        // The UTF-8 text is converted first, then one Char event goes out for each byte of the
        // result.
        for (char c : Utf8ToText(event.text.text)) {
          InputEvent in;
          in.kind = InputEvent::Char;
          in.ch = static_cast<std::uint8_t>(c);
          DeliverInput(id, in);
        }
        break;
      }
      case SDL_WINDOWEVENT: {
        const int id = WindowOf(event.window.windowID);
        if (!id) return;
        // id came from by_sdl_id_, which holds only live windows, so this finds an existing entry.
        NativeWindow& nw = windows_[id];
        InputEvent in;
        switch (event.window.event) {
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            in.kind = InputEvent::FocusIn;
            break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            in.kind = InputEvent::FocusOut;
            break;
          case SDL_WINDOWEVENT_CLOSE:
            in.kind = InputEvent::CloseRequest;
            break;
          case SDL_WINDOWEVENT_MOVED:
            // Our own moves come back as events too; only the user's count.
            if (event.window.data1 == nw.requested_x && event.window.data2 == nw.requested_y) return;
            // The user's position is taken as the new requested one, so a later echo of it is not
            // reported twice.
            nw.requested_x = event.window.data1;
            nw.requested_y = event.window.data2;
            in.kind = InputEvent::Moved;
            in.x = event.window.data1;
            in.y = event.window.data2;
            break;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            // A size equal to the current view is our own SetWindowSize coming back, not a user
            // resize.
            if (event.window.data1 == nw.view.at.width && event.window.data2 == nw.view.at.height) return;
            in.kind = InputEvent::Resized;
            in.x = event.window.data1;
            in.y = event.window.data2;
            break;
          case SDL_WINDOWEVENT_EXPOSED:
            // An exposed window is redrawn by the next RenderDirty; no input event is sent.
            nw.dirty = true;
            return;
          default:
            return;
        }
        DeliverInput(id, in);
        break;
      }
      default:
        break;
    }
  }

  // 0 for SDL windows we do not own, such as the modal's window or windows already destroyed.
  int WindowOf(Uint32 sdl_id) const {
    auto it = by_sdl_id_.find(sdl_id);
    return it == by_sdl_id_.end() ? 0 : it->second;
  }

  // ---- drawing ----

  static void SetColour(SDL_Renderer* r, Colour c) { SDL_SetRenderDrawColor(r, c.r, c.g, c.b, 255); }
  static void Fill(SDL_Renderer* r, const SDL_Rect& rect, Colour c) {
    SetColour(r, c);
    SDL_RenderFillRect(r, &rect);
  }
  static void Line(SDL_Renderer* r, int x1, int y1, int x2, int y2, Colour c) {
    SetColour(r, c);
    SDL_RenderDrawLine(r, x1, y1, x2, y2);
  }
  // A one-pixel frame: light top and left with dark bottom and right when raised, the reverse when
  // sunken.
  static void Bevel(SDL_Renderer* r, const SDL_Rect& a, bool raised) {
    const Colour top = raised ? kLight : kShadow, bottom = raised ? kDark : kLight;
    Line(r, a.x, a.y, a.x + a.w - 1, a.y, top);
    Line(r, a.x, a.y, a.x, a.y + a.h - 1, top);
    Line(r, a.x, a.y + a.h - 1, a.x + a.w - 1, a.y + a.h - 1, bottom);
    Line(r, a.x + a.w - 1, a.y, a.x + a.w - 1, a.y + a.h - 1, bottom);
  }

  // Splits text into runs the font can draw, others in the fallback font.
  std::vector<TextRun> Runs(TTF_Font* font, const std::string& utf8) {
    // Consecutive code points drawn by the same font become one run. For example, "a", an accented
    // letter the font lacks, then "b" gives three runs: main, fallback, main.
    std::vector<TextRun> runs;
    if (!font || utf8.empty()) return runs;
    const auto cps = CodePoints(utf8);
    // The fallback is opened at three quarters of the main font's height plus one: a height of 16
    // gives 13.
    TTF_Font* fallback = fonts_.Fallback(TTF_FontHeight(font) * 3 / 4 + 1);
    std::size_t start = 0;
    TTF_Font* current = nullptr;
    // The loop goes one past the end, so the last run is closed at i == size.
    for (std::size_t i = 0; i <= cps.size(); ++i) {
      TTF_Font* want = nullptr;
      if (i < cps.size()) {
        // A character the main font lacks stays in the main font when no fallback font could be
        // opened.
        want = TTF_GlyphIsProvided32(font, cps[i]) || !fallback ? font : fallback;
      }
      // current is null at the first character, so no empty run is emitted before it.
      if (i == cps.size() || (current && want != current)) {
        if (current && i > start) {
          TextRun run{current, Utf8Of(cps, start, i), 0};
          int h;
          TTF_SizeUTF8(current, run.utf8.c_str(), &run.width, &h);
          runs.push_back(std::move(run));
        }
        start = i;
      }
      current = want;
    }
    return runs;
  }

  // The sum of the run widths, the same width DrawText advances by.
  int TextWidth(TTF_Font* font, const std::string& utf8) {
    int width = 0;
    for (const auto& run : Runs(font, utf8)) width += run.width;
    return width;
  }

  // Draws text with its top-left at (x, y), clipped to `clip`. Runs share
  // the baseline of the main font. Returns the width drawn.
  int DrawText(SDL_Renderer* r, TTF_Font* font, const std::string& utf8, int x, int y, Colour c,
               const SDL_Rect* clip, int underline_index = -1) {
    // underline_index counts code points across the whole text, not bytes.
    if (!font || utf8.empty()) return 0;
    if (clip) SDL_RenderSetClipRect(r, clip);
    const int ascent = TTF_FontAscent(font);
    int pen = x;
    int cp_index = 0;
    for (const auto& run : Runs(font, utf8)) {
      SDL_Surface* s = TTF_RenderUTF8_Blended(run.font, run.utf8.c_str(), SDL_Color{c.r, c.g, c.b, 255});
      if (s) {
        SDL_Texture* t = SDL_CreateTextureFromSurface(r, s);
        // Each run is shifted by the difference in ascent, so the baselines line up. For example,
        // a main ascent of 12 and a fallback ascent of 10 draw the fallback run 2 pixels lower.
        SDL_Rect dst{pen, y + ascent - TTF_FontAscent(run.font), s->w, s->h};
        if (t) {
          SDL_RenderCopy(r, t, nullptr, &dst);
          SDL_DestroyTexture(t);
        }
        SDL_FreeSurface(s);
      }
      const auto cps = CodePoints(run.utf8);
      // Only the run containing the marked code point draws the underline.
      if (underline_index >= cp_index && underline_index < cp_index + static_cast<int>(cps.size())) {
        const int k = underline_index - cp_index;
        int before = 0, h = 0, upto = 0;
        TTF_SizeUTF8(run.font, Utf8Of(cps, 0, k).c_str(), &before, &h);
        TTF_SizeUTF8(run.font, Utf8Of(cps, 0, k + 1).c_str(), &upto, &h);
        // The underline runs 2 pixels below the baseline, from the width of the text before the
        // character to the width through it.
        Line(r, pen + before, y + ascent + 2, pen + upto - 1, y + ascent + 2, c);
      }
      cp_index += static_cast<int>(cps.size());
      pen += run.width;
    }
    if (clip) SDL_RenderSetClipRect(r, nullptr);
    // The clip is reset, so later drawing is not clipped.
    return pen - x;
  }

  // Text aligned in a rectangle (vertically centred).
  void DrawAligned(SDL_Renderer* r, TTF_Font* font, const std::string& text, bool symbol, const SDL_Rect& box,
                   Align align, int indent, Colour c, bool access_keys = false,
                   const SDL_Rect* clip = nullptr) {
    // Measures the text after removing "&" marks when access_keys is set, places it by align and
    // indent, and draws it clipped to clip or to box.
    if (!font) return;
    int marked = -1;
    const std::string shown = access_keys ? StripAccess(text, &marked) : text;
    const std::string utf8 = TextToUtf8(shown, symbol);
    const int width = TextWidth(font, utf8);
    int x;
    switch (align) {
      case Align::kRight:
        // For example, box x 10, w 100 and text width 40 give 10 + 100 - 40 - 2 = 68 with indent
        // 0. Centre would give 10 + 30 = 40.
        x = box.x + box.w - width - 2 - indent;
        break;
      case Align::kCenter:
        x = box.x + (box.w - width) / 2 + indent;
        break;
      // Decimal alignment is drawn exactly like right alignment.
      case Align::kDecimal:
        x = box.x + box.w - width - 2 - indent;
        break;
      default:
        x = box.x + 2 + indent;
        break;
    }
    // Centred vertically: box height 20 with font height 14 starts the text 3 pixels down.
    const int y = box.y + (box.h - TTF_FontHeight(font)) / 2;
    DrawText(r, font, utf8, x, y, c, clip ? clip : &box, marked);
  }

  // Textures are cached per window because a texture belongs to one renderer. They are freed in
  // DestroyNative.
  SDL_Texture* Image(NativeWindow& nw, const std::string& file) {
    auto it = nw.images.find(file);
    if (it != nw.images.end()) return it->second;
    SDL_Texture* texture = nullptr;
    if (!file.empty()) {
      SDL_Surface* s = IMG_Load(file.c_str());
      if (s) {
        texture = SDL_CreateTextureFromSurface(nw.renderer, s);
        SDL_FreeSurface(s);
      }
    }
    // Failures are cached as null too, so a missing file is not loaded again on every frame.
    nw.images[file] = texture;
    return texture;
  }

  // Only spaces are trimmed, not tabs or other blanks.
  static std::string Trimmed(const std::string& text) {
    std::size_t a = 0, b = text.size();
    while (a < b && text[a] == ' ') ++a;
    while (b > a && text[b - 1] == ' ') --b;
    return text.substr(a, b - a);
  }

  // A text control: its caption broken into lines at blanks where it is
  // wider than the control (a word wider than a line is cut), each line
  // placed by the control's justification, "&" marking the access letter.
  void DrawWrapped(SDL_Renderer* r, TTF_Font* font, const std::string& text, bool symbol, const SDL_Rect& box,
                   Align align, Colour ink) {
    // Greedy wrapping: each line takes as many space-separated words as fit in box.w. The first
    // word of a line is always taken, even when too wide, and is then clipped by the box.
    if (!font) return;
    int marked;
    const std::string shown = StripAccess(text, &marked);
    const int line_h = TTF_FontLineSkip(font);
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // [from, to) in `shown`
    std::size_t start = 0;
    while (start < shown.size()) {
      std::size_t end = shown.find('\n', start);
      if (end == std::string::npos) end = shown.size();
      std::size_t from = start;
      while (from < end) {
        std::size_t fit = from, scan = from;
        // Take words while the line fits.
        while (scan < end) {
          std::size_t next = shown.find(' ', scan);
          if (next == std::string::npos || next > end) next = end;
          // The break happens only once fit has moved past from, so a line never ends up empty.
          if (TextWidth(font, TextToUtf8(shown.substr(from, next - from), symbol)) > box.w && fit > from)
            break;
          fit = next;
          scan = next < end ? next + 1 : end;
        }
        // If no word was taken, the line takes the rest up to the newline, so the loop always
        // moves forward.
        if (fit == from) fit = end;
        lines.emplace_back(from, fit);
        from = fit;
        while (from < end && shown[from] == ' ') ++from;
      }
      // Moves past the newline. A trailing newline does not add an empty line, because the outer
      // loop stops at the end.
      start = end + 1;
    }
    int y = box.y;
    for (const auto& [from, to] : lines) {
      // Lines that would start below the box are not drawn.
      if (y >= box.y + box.h) break;
      const std::string part = shown.substr(from, to - from);
      const std::string utf8 = TextToUtf8(part, symbol);
      const int width = TextWidth(font, utf8);
      const int x = align == Align::kRight    ? box.x + box.w - width
                    : align == Align::kCenter ? box.x + (box.w - width) / 2
                                              : box.x;
      // The mark is shifted to the start of this line; other lines get -1.
      const int underline = marked >= static_cast<int>(from) && marked < static_cast<int>(to)
                                ? marked - static_cast<int>(from)
                                : -1;
      DrawText(r, font, utf8, x, y, ink, &box, underline);
      y += line_h;
    }
  }

  void DrawList(NativeWindow& nw, const ControlView& c, TTF_Font* font, bool symbol) {
    SDL_Renderer* r = nw.renderer;
    const SDL_Rect box{c.at.x, c.at.y, c.at.width, c.at.height};
    Fill(r, box, kWhite);
    // A 14-pixel strip on the right is kept for the scroll bar and taken out of the cell area.
    const int bar = c.scroll_bar ? 14 : 0;
    // The cell area inside the one-pixel border, never negative in size.
    const SDL_Rect inner{box.x + 1, box.y + 1, std::max(0, box.w - 2 - bar), std::max(0, box.h - 2)};
    int y = inner.y;
    if (c.header_height > 0) {
      for (const auto& col : c.columns) {
        if (col.width <= 0) continue;
        // Column positions are relative to the inner area's left edge.
        SDL_Rect cell{inner.x + col.left, y, col.width, c.header_height};
        SDL_Rect clipped;
        // Cells wholly outside the inner area are skipped; partly visible ones are drawn clipped.
        if (!SDL_IntersectRect(&cell, &inner, &clipped)) continue;
        Fill(r, clipped, kHeader);
        Bevel(r, cell, true);
        DrawAligned(r, font, col.header, symbol, cell, col.header_align, col.header_indent, kText, false,
                    &clipped);
      }
      y += c.header_height;
    }
    const int row_height = std::max(1, c.row_height);
    for (std::size_t i = 0; i < c.rows.size(); ++i, y += row_height) {
      if (y >= inner.y + inner.h) break;
      // rows[i] is row first_row + i, which is the index selected_row is compared with.
      const int absolute = c.first_row + static_cast<int>(i);
      const bool row_selected = absolute == c.selected_row;
      for (std::size_t k = 0; k < c.columns.size() && k < c.rows[i].size(); ++k) {
        const auto& col = c.columns[k];
        if (col.width <= 0) continue;
        SDL_Rect cell{inner.x + col.left, y, col.width, row_height};
        SDL_Rect clipped;
        if (!SDL_IntersectRect(&cell, &inner, &clipped)) continue;
        // A list of cells (CELL) marks only the selected cell; others also
        // tint the rest of the selected row.
        const bool cell_selected = row_selected && static_cast<int>(k) == c.selected_column;
        Colour ink = kText;
        if (cell_selected) {
          Fill(r, clipped, c.focused ? kSelect : kShadow);
          ink = kWhite;
        } else if (row_selected && !c.cell_select) {
          Fill(r, clipped, kSelectRow);
        }
        // Cells show their text without the picture's padding, placed by the
        // column's justification.
        DrawAligned(r, font, Trimmed(c.rows[i][k]), symbol, cell, col.align, col.indent,
                    c.disabled ? kGreyText : ink, false, &clipped);
        // Grid lines are clipped to the inner area, so the last column's border does not cross the
        // scroll bar or the frame.
        SDL_RenderSetClipRect(r, &inner);
        if (col.right_border)
          Line(r, cell.x + cell.w - 1, cell.y, cell.x + cell.w - 1, cell.y + cell.h - 1, kGrid);
        if (col.underline)
          Line(r, cell.x, cell.y + cell.h - 1, cell.x + cell.w - 1, cell.y + cell.h - 1, kGrid);
        SDL_RenderSetClipRect(r, nullptr);
      }
    }
    if (bar) {
      // The track sits inside the right border with square up and down buttons at its ends.
      const SDL_Rect track{box.x + box.w - 1 - bar, box.y + 1, bar, box.h - 2};
      Fill(r, track, kHeader);
      const SDL_Rect up{track.x, track.y, bar, bar}, down{track.x, track.y + track.h - bar, bar, bar};
      Fill(r, up, kFace);
      Bevel(r, up, true);
      Fill(r, down, kFace);
      Bevel(r, down, true);
      DrawArrow(r, up, true);
      DrawArrow(r, down, false);
      // The thumb's rectangle is used as given in window coordinates; a height of 0 hides it.
      if (c.thumb.height > 0) {
        const SDL_Rect thumb{c.thumb.x, c.thumb.y, c.thumb.width, c.thumb.height};
        Fill(r, thumb, kFace);
        Bevel(r, thumb, true);
      }
    }
    Bevel(r, box, false);
    if (c.focused) {
      SDL_Rect focus{box.x + 1, box.y + 1, box.w - 2, box.h - 2};
      SetColour(r, kDark);
      SDL_RenderDrawRect(r, &focus);
    }
  }

  static void DrawArrow(SDL_Renderer* r, const SDL_Rect& box, bool up) {
    const int cx = box.x + box.w / 2, cy = box.y + box.h / 2;
    for (int i = 0; i < 4; ++i) {
      const int y = up ? cy - 2 + i : cy + 1 - i;
      Line(r, cx - i, y, cx + i, y, kBlack);
    }
  }

  // Draws the whole window from its view in layers: background, wallpaper, toolbar, each visible
  // control in list order so later ones cover earlier ones, then the tip. It presents only when
  // asked; Screenshot reads the frame first.
  void Render(NativeWindow& nw, bool present) {
    SDL_Renderer* r = nw.renderer;
    const WindowView& v = nw.view;
    Fill(r, SDL_Rect{0, 0, std::max(1, v.at.width), std::max(1, v.at.height)}, kFace);
    if (!v.wallpaper.empty()) {
      if (SDL_Texture* t = Image(nw, v.wallpaper)) {
        int tw, th;
        SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
        // Tiled from the toolbar's bottom edge. The size check keeps a zero-size texture from
        // looping forever.
        for (int y = v.toolbar_height; tw > 0 && th > 0 && y < v.at.height; y += th)
          for (int x = 0; x < v.at.width; x += tw) {
            SDL_Rect dst{x, y, tw, th};
            SDL_RenderCopy(r, t, nullptr, &dst);
          }
      }
    }
    if (v.toolbar_height > 0) {
      Fill(r, SDL_Rect{0, 0, v.at.width, v.toolbar_height}, kHeader);
      Line(r, 0, v.toolbar_height - 1, v.at.width, v.toolbar_height - 1, kShadow);
    }
    for (const auto& c : v.controls) {
      if (c.hidden) continue;
      // A control's font falls back to the window font for a missing family or size.
      TTF_Font* font = fonts_.Get(c.font, v.font);
      // The symbol check uses the family the control ends up with, its own or the window's.
      const bool symbol = IsSymbolFamily(c.font.family.empty() ? v.font.family : c.font.family);
      const SDL_Rect box{c.at.x, c.at.y, c.at.width, c.at.height};
      const Colour ink = c.disabled ? kGreyText : kText;
      switch (c.style) {
        case DrawStyle::kPushButton: {
          Fill(r, box, kFace);
          if (c.is_default) {
            SetColour(r, kBlack);
            SDL_RenderDrawRect(r, &box);
            // The default button gets a black outer frame with its bevel one pixel inside.
            Bevel(r, SDL_Rect{box.x + 1, box.y + 1, box.w - 2, box.h - 2}, true);
          } else {
            Bevel(r, box, true);
          }
          SDL_Rect text_box = box;
          if (!c.icon.empty()) {
            if (SDL_Texture* t = Image(nw, c.icon)) {
              int tw = 0, th = 0;
              SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
              // Small glyphs keep their own size (a 16-pixel toolbar glyph
              // scaled up would blur); larger pictures fit the button.
              int side = std::min(box.h - 4, 32);
              if (tw > 0 && tw == th && tw <= side) side = tw;
              // An icon without a caption sits in the middle of its button.
              const int x = c.text.empty() ? box.x + (box.w - side) / 2 : box.x + 3;
              SDL_Rect dst{x, box.y + (box.h - side) / 2, side, side};
              // A disabled button's picture is faded, as its caption is grey.
              if (c.disabled) SDL_SetTextureAlphaMod(t, 70);
              SDL_RenderCopy(r, t, nullptr, &dst);
              if (c.disabled) SDL_SetTextureAlphaMod(t, 255);
              text_box.x += side + 4;
              text_box.w -= side + 4;
            }
          }
          DrawAligned(r, font, c.text, symbol, text_box, Align::kCenter, 0, ink, true);
          if (c.focused) {
            SDL_Rect focus{box.x + 3, box.y + 3, box.w - 6, box.h - 6};
            SetColour(r, kShadow);
            SDL_RenderDrawRect(r, &focus);
          }
          break;
        }
        case DrawStyle::kLabel: {
          if (c.sunken) {
            Fill(r, box, kWhite);
            Bevel(r, box, false);
            const SDL_Rect inner{box.x + 3, box.y + 1, std::max(0, box.w - 6), std::max(0, box.h - 2)};
            DrawAligned(r, font, Trimmed(c.text), symbol, inner, c.align, 0, ink, false, &inner);
            break;
          }
          DrawWrapped(r, font, c.text, symbol, box, c.align, ink);
          break;
        }
        case DrawStyle::kField: {
          Fill(r, box, c.disabled ? kFace : kWhite);
          Bevel(r, box, false);
          const SDL_Rect inner{box.x + 2, box.y + 1, box.w - 4, box.h - 2};
          // The caret and selection are drawn only for a focused field with a caret index of 0 or
          // more.
          if (c.focused && font && c.caret >= 0) {
            // The selection behind the text, the caret where the next
            // character goes (not after the picture's padding).
            auto at = [&](int bytes) {
              const int n = std::clamp(bytes, 0, static_cast<int>(c.text.size()));
              // Byte offsets become x positions by measuring the text before them; offsets are
              // clamped to the text.
              return inner.x + 2 + TextWidth(font, TextToUtf8(c.text.substr(0, n), symbol));
            };
            if (c.select_to > c.select_from) {
              SDL_Rect band{at(c.select_from), inner.y + 1, at(c.select_to) - at(c.select_from), inner.h - 2};
              SDL_Rect shown;
              if (SDL_IntersectRect(&band, &inner, &shown)) Fill(r, shown, kSelectRow);
            }
            DrawAligned(r, font, c.text, symbol, inner, Align::kLeft, 0, ink);
            // The caret is kept inside the field even when the text runs past its right edge.
            const int x = std::min(at(c.caret), inner.x + inner.w - 1);
            Line(r, x, inner.y + 2, x, inner.y + inner.h - 3, kBlack);
          } else {
            DrawAligned(r, font, c.text, symbol, inner, Align::kLeft, 0, ink);
          }
          break;
        }
        case DrawStyle::kRows:
          DrawList(nw, c, font, symbol);
          break;
        case DrawStyle::kPicture: {
          if (SDL_Texture* t = Image(nw, c.text)) {
            SDL_RenderCopy(r, t, nullptr, &box);
          } else {
            // A missing image shows as a crossed frame.
            SetColour(r, kShadow);
            SDL_RenderDrawRect(r, &box);
            Line(r, box.x, box.y, box.x + box.w - 1, box.y + box.h - 1, kShadow);
            Line(r, box.x + box.w - 1, box.y, box.x, box.y + box.h - 1, kShadow);
          }
          break;
        }
        case DrawStyle::kGroupFrame: {
          Bevel(r, box, false);
          Bevel(r, SDL_Rect{box.x + 1, box.y + 1, box.w - 2, box.h - 2}, true);
          if (!c.text.empty() && font) {
            const std::string utf8 = TextToUtf8(c.text, symbol);
            // The caption sits across the top edge, half above it. Filling its box with the face
            // colour breaks the frame line behind the text.
            const SDL_Rect label{box.x + 6, box.y - TTF_FontHeight(font) / 2, TextWidth(font, utf8) + 4,
                                 TTF_FontHeight(font)};
            Fill(r, label, kFace);
            DrawText(r, font, utf8, label.x + 2, label.y, ink, nullptr);
          }
          break;
        }
      }
    }
    // Drawn last, so the tip covers any control beneath it.
    DrawTip(nw);
    nw.dirty = false;
    if (present) Present(r);
  }

  // The first present records the time to the first frame; later presents leave it.
  static void Present(SDL_Renderer* r) {
    SDL_RenderPresent(r);
    if (g_first_frame_us.load() == 0) {
      const auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - g_backend_start).count();
      g_first_frame_us = std::max<long long>(1, us);
    }
  }

  void RenderDirty() {
    for (auto& [id, nw] : windows_) {
      if (nw.dirty) Render(nw, true);
    }
    // The modal is redrawn on every loop pass, after the windows.
    if (modal_) RenderModal();
  }

  // ---- message boxes and popup menus ----

  void OpenBox(const MessageBoxRequest& request, std::promise<unsigned> answer) {
    // A queued answer is used first. A second box while one is open gets 0 if nothing is queued.
    if (modal_ || !pending_box_answers_.empty()) {
      // An answer queued by a script, or a second box while one is up (the
      // runtime lock makes that rare): answer without showing.
      unsigned bit = 0;
      if (!pending_box_answers_.empty()) {
        bit = pending_box_answers_.front();
        pending_box_answers_.pop_front();
      }
      answer.set_value(bit);
      return;
    }
    auto m = std::make_unique<Modal>();
    m->kind = Modal::Box;
    m->request = request;
    m->box_answer = std::move(answer);
    // Offered buttons are the set bits 0 to 7 in increasing order; that order sets the button row
    // and the Tab order.
    for (int i = 0; i < 8; ++i) {
      if (request.buttons & (1u << i)) m->buttons.push_back(1u << i);
    }
    // Focus starts on the default button, or on the lowest offered bit when there is no default.
    m->focused = request.default_button ? request.default_button : m->buttons.front();
    TTF_Font* font = fonts_.Get(FontSpec{}, FontSpec{});
    const int line_h = font ? TTF_FontHeight(font) : 16;
    // The text area is at least 200 pixels wide and grows to the widest line.
    int text_w = 200, lines = 0;
    for (const auto& line : SplitLines(request.text)) {
      text_w = std::max(text_w, TextWidth(font, TextToUtf8(line, false)));
      ++lines;
    }
    const int button_w = 80, button_h = line_h + 10, gap = 8;
    // For example, two buttons take 2 * 88 - 8 = 168 pixels.
    const int buttons_w = static_cast<int>(m->buttons.size()) * (button_w + gap) - gap;
    // An icon sits left of the text, which moves right to make room.
    const int icon_w = request.icon == BoxIcon::None ? 0 : kBoxIconSize + 16;
    // Width is the wider of text-plus-icon and the button row, plus 40, capped at 900. A 250-pixel
    // line with no icon and two buttons gives 290.
    const int w = std::min(900, std::max(text_w + icon_w, buttons_w) + 40);
    // For example, one 16-pixel line and no icon: buttons are 26 high, so h = 20 + 16 + 20 + 26 +
    // 16 = 98.
    const int h = 20 + std::max(lines * line_h, icon_w ? kBoxIconSize : 0) + 20 + button_h + 16;
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    auto owner = windows_.find(request.owner);
    if (owner != windows_.end()) {
      int ox, oy;
      SDL_GetWindowPosition(owner->second.window, &ox, &oy);
      // Centred on the owner. A box larger than its owner starts at the owner's left or top edge
      // instead of before it.
      x = ox + std::max(0, (owner->second.view.at.width - w) / 2);
      y = oy + std::max(0, (owner->second.view.at.height - h) / 2);
    }
    m->window = SDL_CreateWindow(TextToUtf8(request.caption, false).c_str(), x, y, w, h, SDL_WINDOW_SHOWN);
    m->renderer = m->window ? SDL_CreateRenderer(m->window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    // If no window or renderer can be made, the focused button (the default or the lowest offered)
    // is the answer, and no modal is opened.
    if (!m->renderer) {
      // Without a window the answer is the default button.
      if (m->window) SDL_DestroyWindow(m->window);
      m->box_answer.set_value(m->focused);
      return;
    }
    // The buttons are centred as a row, 16 pixels above the bottom.
    int bx = (w - buttons_w) / 2;
    for (std::size_t i = 0; i < m->buttons.size(); ++i, bx += button_w + gap)
      m->button_rects.push_back(SDL_Rect{bx, h - 16 - button_h, button_w, button_h});
    m->owner = request.owner;
    // modal_ is set only once the window exists, so HandleModalEvent and RenderModal always have a
    // window and renderer.
    modal_ = std::move(m);
    SDL_RaiseWindow(modal_->window);
    RenderModal();
  }

  // Splits at '\n' and drops '\r'. An empty text, or one ending in '\n', still yields a final
  // empty line.
  static std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else if (c != '\r') {
        line.push_back(c);
      }
    }
    lines.push_back(line);
    return lines;
  }

  void OpenMenu(int window, const std::vector<MenuEntry>& entries, int x, int y, std::promise<int> answer) {
    // As in OpenBox, a queued number answers without showing, and a second menu while one is open
    // gets 0.
    if (modal_ || !pending_menu_answers_.empty()) {
      int number = 0;
      if (!pending_menu_answers_.empty()) {
        number = pending_menu_answers_.front();
        pending_menu_answers_.pop_front();
      }
      answer.set_value(number);
      return;
    }
    auto m = std::make_unique<Modal>();
    m->kind = Modal::Menu;
    m->entries = entries;
    m->menu_answer = std::move(answer);
    TTF_Font* font = fonts_.Get(FontSpec{}, FontSpec{});
    const int line_h = (font ? TTF_FontHeight(font) : 16) + 6;
    int w = 120, h = 4;
    // Depth first: each entry is followed by its children. Each line gets the next vertical slot,
    // and the width grows to the widest line.
    std::function<void(const std::vector<MenuEntry>&, int)> flatten = [&](const std::vector<MenuEntry>& list,
                                                                          int depth) {
      for (const auto& e : list) {
        const int lh = e.separator ? 7 : line_h;
        // &e points into m->entries. The Modal stays at its heap address after being moved into
        // modal_, so the pointer remains valid.
        m->lines.push_back({&e, depth, SDL_Rect{2, h, 0, lh}});
        h += lh;
        int marked;
        // The width is text plus 40 plus 16 per level. For example, 60 pixels of text at depth 1
        // needs 116, so the 120 minimum stays.
        w = std::max(w, TextWidth(font, TextToUtf8(StripAccess(e.text, &marked), false)) + 40 + depth * 16);
        flatten(e.children, depth + 1);
      }
    };
    flatten(m->entries, 0);
    h += 4;
    // Rects get their width only after every line has been measured, so all rows are equally wide.
    for (auto& line : m->lines) line.rect.w = w - 4;
    int sx = 100, sy = 100;
    auto owner = windows_.find(window);
    if (owner != windows_.end()) SDL_GetWindowPosition(owner->second.window, &sx, &sy);
    // Placed at the owner's screen position plus (x, y). Without an owner, 100,100 is the origin.
    // The height is at least 10.
    m->window = SDL_CreateWindow("", sx + x, sy + y, w, std::max(h, 10),
                                 SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU);
    m->renderer = m->window ? SDL_CreateRenderer(m->window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (!m->renderer) {
      if (m->window) SDL_DestroyWindow(m->window);
      m->menu_answer.set_value(0);
      return;
    }
    m->owner = window;
    modal_ = std::move(m);
    RenderModal();
  }

  // Draws and presents the open box or menu from scratch; it requires modal_ to be set.
  void RenderModal() {
    Modal& m = *modal_;
    SDL_Renderer* r = m.renderer;
    int w, h;
    SDL_GetWindowSize(m.window, &w, &h);
    Fill(r, SDL_Rect{0, 0, w, h}, kFace);
    TTF_Font* font = fonts_.Get(FontSpec{}, FontSpec{});
    if (m.kind == Modal::Box) {
      int y = 20, x = 20;
      if (m.request.icon != BoxIcon::None) {
        DrawBoxIcon(r, m.request.icon, 20, 20);
        x += kBoxIconSize + 16;
        // One line of text sits level with the icon's middle.
        const int text_h =
            static_cast<int>(SplitLines(m.request.text).size()) * (font ? TTF_FontHeight(font) : 16);
        // For example, one 16-pixel line next to the 32-pixel icon starts 8 pixels lower, so it
        // lines up with the icon's middle.
        if (text_h < kBoxIconSize) y += (kBoxIconSize - text_h) / 2;
      }
      for (const auto& line : SplitLines(m.request.text)) {
        DrawText(r, font, TextToUtf8(line, false), x, y, kText, nullptr);
        y += font ? TTF_FontHeight(font) : 16;
      }
      for (std::size_t i = 0; i < m.buttons.size(); ++i) {
        const SDL_Rect& b = m.button_rects[i];
        Fill(r, b, kFace);
        // The focused button is drawn like a default push button, so moving focus with Tab shows
        // up at once.
        if (m.buttons[i] == m.focused) {
          SetColour(r, kBlack);
          SDL_RenderDrawRect(r, &b);
          Bevel(r, SDL_Rect{b.x + 1, b.y + 1, b.w - 2, b.h - 2}, true);
        } else {
          Bevel(r, b, true);
        }
        // Captions are drawn with access marks, so the letter that HandleModalEvent accepts is
        // underlined.
        DrawAligned(r, font, ButtonText(m.buttons[i]), false, b, Align::kCenter, 0, kText, true);
      }
    } else {
      Bevel(r, SDL_Rect{0, 0, w, h}, true);
      for (int i = 0; i < static_cast<int>(m.lines.size()); ++i) {
        const auto& line = m.lines[i];
        const MenuEntry& e = *line.entry;
        if (e.separator) {
          Line(r, line.rect.x + 2, line.rect.y + 3, line.rect.x + line.rect.w - 3, line.rect.y + 3, kShadow);
          continue;
        }
        // Only entries with a positive number that are not disabled can be chosen. Entries with
        // children keep normal ink even when not choosable.
        const bool selectable = e.number > 0 && !e.disabled;
        Colour ink = selectable || !e.children.empty() ? kText : kGreyText;
        if (i == m.hover && selectable) {
          Fill(r, line.rect, kSelect);
          ink = kWhite;
        }
        // Text is indented 18 pixels plus 16 per level, leaving room at the left for the check
        // mark.
        SDL_Rect text_box{line.rect.x + 18 + line.depth * 16, line.rect.y, line.rect.w - 20, line.rect.h};
        if (e.checked)
          DrawText(r, font, "\xE2\x9C\x93", line.rect.x + 4 + line.depth * 16, line.rect.y + 3, ink, nullptr);
        DrawAligned(r, font, e.text + (e.children.empty() ? "" : " \xBB"), false, text_box, Align::kLeft, 0,
                    ink, true);
      }
    }
    SDL_RenderPresent(r);
  }

  // The box icons, drawn by us: a blue disc with "i" or "?", a yellow
  // triangle with "!", a red disc with a white cross. Shapes are filled row
  // by row with a one-pixel darker rim.
  static constexpr int kBoxIconSize = 32;

  // Fills the disc one horizontal line per row, each half-width sqrt(r*r - dy*dy). For example,
  // radius 15 and dy 9 give sqrt(144) = 12.
  static void FillDisc(SDL_Renderer* r, int cx, int cy, int radius, Colour c) {
    SetColour(r, c);
    for (int dy = -radius; dy <= radius; ++dy) {
      const int dx = static_cast<int>(std::sqrt(static_cast<double>(radius * radius - dy * dy)));
      SDL_RenderDrawLine(r, cx - dx, cy + dy, cx + dx, cy + dy);
    }
  }

  void DrawBoxIcon(SDL_Renderer* r, BoxIcon icon, int x, int y) {
    // The icon is centred at (cx, cy) inside an s by s square at (x, y).
    const int s = kBoxIconSize, cx = x + s / 2, cy = y + s / 2;
    FontSpec glyph_font;
    glyph_font.size = 16;
    glyph_font.bold = true;
    TTF_Font* font = fonts_.Get(glyph_font, FontSpec{});
    const SDL_Rect box{x, y, s, s};
    switch (icon) {
      case BoxIcon::Information:
      case BoxIcon::Question:
        FillDisc(r, cx, cy, s / 2 - 1, Colour{0x1F, 0x4E, 0xA8});
        FillDisc(r, cx, cy, s / 2 - 2, Colour{0x3A, 0x78, 0xD8});
        DrawAligned(r, font, icon == BoxIcon::Question ? "?" : "i", false, box, Align::kCenter, 0, kWhite,
                    false);
        break;
      case BoxIcon::Stop:
        FillDisc(r, cx, cy, s / 2 - 1, Colour{0x9A, 0x14, 0x14});
        FillDisc(r, cx, cy, s / 2 - 2, Colour{0xD8, 0x2C, 0x2C});
        for (int t = -1; t <= 1; ++t) {
          Line(r, cx - 7 + t, cy - 7, cx + 7 + t, cy + 7, kWhite);
          Line(r, cx + 7 + t, cy - 7, cx - 7 + t, cy + 7, kWhite);
        }
        break;
      case BoxIcon::Exclamation:
        // A triangle standing on its base, filled row by row.
        for (int row = 0; row < s - 2; ++row) {
          // The half-width grows linearly from 0 at the top row to s/2 - 1 at the bottom row s -
          // 3: with s = 32, row 29 gives 29 * 15 / 29 = 15.
          const int half = row * (s / 2 - 1) / (s - 3);
          const Colour edge{0xA8, 0x7A, 0x00}, fill{0xF5, 0xC2, 0x1B};
          Line(r, cx - half, y + 1 + row, cx + half, y + 1 + row, row == s - 3 ? edge : fill);
          SetColour(r, edge);
          SDL_RenderDrawPoint(r, cx - half, y + 1 + row);
          SDL_RenderDrawPoint(r, cx + half, y + 1 + row);
        }
        // The mark is centred in a box moved 5 pixels down and made 4 pixels shorter than the
        // icon.
        DrawAligned(r, font, "!", false, SDL_Rect{x, y + 5, s, s - 4}, Align::kCenter, 0, kBlack, false);
        break;
      case BoxIcon::None:
        break;
    }
  }

  // Maps one button bit to its caption by bit position, bit 0 to "OK" through bit 7 to "&Help". A
  // value that is not exactly one of those bits gives "?".
  static std::string ButtonText(unsigned bit) {
    static const char* const kCaptions[] = {"OK",     "&Yes",    "&No",    "&Abort",
                                            "&Retry", "&Ignore", "Cancel", "&Help"};
    for (int i = 0; i < 8; ++i) {
      if (bit == (1u << i)) return kCaptions[i];
    }
    return "?";
  }

  // Events while a modal box or menu is up: its own input is handled, input
  // to other windows is swallowed (the system is modal), the rest passes.
  bool HandleModalEvent(const SDL_Event& event) {
    // Returns true when the event is used or swallowed. Window events for other windows return
    // false and reach HandleEvent's normal handling.
    Modal& m = *modal_;
    const Uint32 modal_id = SDL_GetWindowID(m.window);
    auto target = [&](Uint32 id) { return id == modal_id; };
    switch (event.type) {
      case SDL_MOUSEBUTTONDOWN:
        if (!target(event.button.windowID)) {
          // A click outside a menu dismisses it with 0. A click outside a box is ignored.
          if (m.kind == Modal::Menu) FinishMenu(0);  // a click elsewhere dismisses a menu
          return true;
        }
        // Presses inside the modal do nothing; choices happen on release.
        return true;
      case SDL_MOUSEBUTTONUP: {
        if (!target(event.button.windowID)) return true;
        const SDL_Point p{event.button.x, event.button.y};
        if (m.kind == Modal::Box) {
          for (std::size_t i = 0; i < m.buttons.size(); ++i) {
            if (SDL_PointInRect(&p, &m.button_rects[i])) {
              FinishBox(m.buttons[i]);
              return true;
            }
          }
        } else {
          for (const auto& line : m.lines) {
            // Clicks on separators, disabled entries or entries without a positive number are
            // swallowed, and the menu stays open.
            if (SDL_PointInRect(&p, &line.rect) && line.entry->number > 0 && !line.entry->disabled) {
              FinishMenu(line.entry->number);
              return true;
            }
          }
        }
        return true;
      }
      case SDL_MOUSEMOTION:
        if (target(event.motion.windowID) && m.kind == Modal::Menu) {
          const SDL_Point p{event.motion.x, event.motion.y};
          m.hover = -1;
          for (int i = 0; i < static_cast<int>(m.lines.size()); ++i) {
            // The last line containing the point wins. Separators can be hovered but are never
            // highlighted.
            if (SDL_PointInRect(&p, &m.lines[i].rect)) m.hover = i;
          }
          RenderModal();
        }
        return true;
      case SDL_KEYDOWN: {
        const SDL_Keycode sym = event.key.keysym.sym;
        if (m.kind == Modal::Menu) {
          // A menu answers only to Escape (with 0); other keys are swallowed.
          if (sym == SDLK_ESCAPE) FinishMenu(0);
          return true;
        }
        if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER || sym == SDLK_SPACE) {
          FinishBox(m.focused);
        } else if (sym == SDLK_ESCAPE) {
          // 0x40 is bit 6, the "Cancel" caption in ButtonText. Escape answers Cancel if it is
          // offered, else the only button of a one-button box, else nothing.
          if (m.request.buttons & 0x40)
            FinishBox(0x40);
          else if (m.buttons.size() == 1)
            FinishBox(m.buttons.front());
        } else if (sym == SDLK_TAB || sym == SDLK_LEFT || sym == SDLK_RIGHT) {
          auto it = std::find(m.buttons.begin(), m.buttons.end(), m.focused);
          std::size_t i = it - m.buttons.begin();
          const bool back = sym == SDLK_LEFT || (SDL_GetModState() & KMOD_SHIFT);
          // Focus wraps around. With three buttons and focus on the first, Left or Shift+Tab gives
          // (0 + 3 - 1) % 3 = 2, the last button.
          i = back ? (i + m.buttons.size() - 1) % m.buttons.size() : (i + 1) % m.buttons.size();
          m.focused = m.buttons[i];
          RenderModal();
        } else if (sym >= 'a' && sym <= 'z') {
          for (unsigned bit : m.buttons) {
            int marked;
            const std::string caption = StripAccess(ButtonText(bit), &marked);
            // A letter answers the button whose access letter it is, e.g. 'r' for "&Retry". "OK"
            // and "Cancel" have no mark and cannot be picked this way.
            if (marked >= 0 && std::tolower(static_cast<unsigned char>(caption[marked])) == sym) {
              FinishBox(bit);
              break;
            }
          }
        }
        return true;
      }
      case SDL_TEXTINPUT:
        // Typed text is swallowed so it does not reach the windows behind the modal.
        return true;
      case SDL_WINDOWEVENT:
        if (target(event.window.windowID)) {
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            // Closing the box window answers Cancel if it is offered, else the focused button;
            // closing a menu answers 0.
            if (m.kind == Modal::Menu)
              FinishMenu(0);
            else
              FinishBox((m.request.buttons & 0x40) ? 0x40 : m.focused);
          } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            RenderModal();
          }
          return true;
        }
        // Window events for other windows pass on, so their expose and focus handling still runs.
        return false;
      default:
        return false;
    }
  }

  // Requires modal_ to be set. The window and renderer go before the Modal itself.
  void CloseModal() {
    if (modal_->renderer) SDL_DestroyRenderer(modal_->renderer);
    if (modal_->window) SDL_DestroyWindow(modal_->window);
    modal_.reset();
  }

  void FinishBox(unsigned bit) {
    // The promise is moved out before CloseModal destroys the Modal. Setting it afterwards wakes
    // the waiting caller only once the window is gone.
    auto promise = std::move(modal_->box_answer);
    CloseModal();
    promise.set_value(bit);
  }

  void FinishMenu(int number) {
    auto promise = std::move(modal_->menu_answer);
    CloseModal();
    promise.set_value(number);
  }

  std::thread ui_;
  std::thread::id ui_thread_id_;
  std::mutex mutex_;
  // Guarded by mutex_; written by Post from any thread and drained by RunTasks on the UI thread.
  std::deque<std::function<void()>> tasks_;
  // True from the first Post that pushes a wake event until RunTasks finds the queue empty.
  bool wake_pending_ = false;
  Uint32 wake_event_ = 0;
  // Set by a task on the UI thread and read by its loop.
  std::atomic<bool> stop_{false};
  // UI thread only:
  FontBook fonts_;
  // Keyed by our window id; each entry has a matching by_sdl_id_ entry while its window exists.
  std::map<int, NativeWindow> windows_;
  std::map<Uint32, int> by_sdl_id_;
  // The one open box or menu, or null; its presence switches HandleEvent to modal handling.
  std::unique_ptr<Modal> modal_;
  // The pointer resting on a window, for tips: where and since when; the tip
  // shows once it has rested kTipDelayMs on a control that has one, and goes
  // on a move to another control, a click, a key, the wheel or leaving.
  struct Hover {
    int window = 0;  // 0: the pointer rests nowhere we track
    int x = 0, y = 0;
    int control = 0;  // field under the pointer (0 none)
    Clock::time_point since;
    bool shown = false;
    std::string text;
  } hover_;
  std::deque<unsigned> pending_box_answers_;
  std::deque<int> pending_menu_answers_;
  std::map<SDL_SystemCursor, SDL_Cursor*> cursors_;
  // Either 0 or key::InsertOn, flipped by each Insert key press and added to the modifiers of
  // mouse and key events.
  KeyCode insert_on_ = 0;
};

}  // namespace

// Returns null, with error set by Start, when SDL, SDL_ttf or fonts cannot start.
std::unique_ptr<Backend> MakeSdlBackend(std::string* error) {
  // Only the first call sets the start time, so FirstFramePresentedMicros measures from the first
  // attempt.
  if (g_backend_start == Clock::time_point{}) g_backend_start = Clock::now();
  auto backend = std::make_unique<SdlBackend>();
  if (!backend->Start(error)) return nullptr;
  return backend;
}

// 0 until a frame has been presented.
long long FirstFramePresentedMicros() {
  return g_first_frame_us.load();
}

// SUMS_UI_BACKEND picks the backend when set and non-empty. Otherwise any display variable selects
// "sdl", and none selects "headless". Returns the name of the backend installed.
std::string InstallBackendFromEnvironment() {
  const char* wanted = std::getenv("SUMS_UI_BACKEND");
  std::string name = wanted && *wanted ? wanted : "";
  if (name.empty()) {
    // Only the presence of these variables is checked, not whether a display can actually be
    // opened; a failed start falls back below.
    const bool display =
        std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("SDL_VIDEODRIVER");
    name = display ? "sdl" : "headless";
  }
  if (name == "sdl") {
    std::string error;
    auto backend = MakeSdlBackend(&error);
    if (backend) {
      // The runtime's message boxes are routed to Message only when the SDL backend is installed.
      SetBackend(std::move(backend));
      // The runtime's message boxes (errors, questions) become our own modal
      // windows while real windows are up.
      platform::SetMessageBoxProvider([](const platform::MessageBoxRequest& request) {
        return Message(request.text, request.title, request.buttons, request.default_button);
      });
      return "sdl";
    }
    // Any name other than "sdl", and a failed SDL start, end here with the headless backend; only
    // the failure prints a message.
    std::fprintf(stderr, "sumsdemo: windows are not available (%s); running without them\n", error.c_str());
  }
  SetBackend(std::make_unique<HeadlessBackend>());
  return "headless";
}

}  // namespace sums::ui
