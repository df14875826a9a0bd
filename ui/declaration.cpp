/*
 * Parses the text of a window declaration into a WindowDecl, and keeps parsed declarations in a
 * registry keyed by module name. The text is read line by line. WINDOW with its attributes must
 * come first, and then control lines follow, optionally grouped in TOOLBAR ... END blocks. Each
 * control's attributes are checked against its kind's descriptor in the control-kind table.
 * LineReader splits one line into words, quoted texts and NAME(args) attributes, and the Read
 * helpers turn arguments into rectangles, fonts and key codes. The registry is guarded by a mutex
 * and hands out copies.
 */
#include "ui/declaration.h"

#include <cctype>
#include <map>
#include <mutex>
#include <sstream>

#include "ui/control_kind.h"

namespace sums::ui {

namespace {

// One attribute as written: NAME or NAME(arg, arg, ...). String arguments keep
// their quotes off and are marked.
struct Arg {
  // The argument text. Quoted text has its quotes removed, and unquoted text has its trailing
  // blanks trimmed.
  std::string text;
  // True when the argument was written in quotes.
  bool quoted = false;
};
struct Attribute {
  std::string name;
  std::vector<Arg> args;
  // True whenever parentheses follow the name, even empty ones. So "HIDE()" has args and is
  // refused by the flag check, while "HIDE" is accepted.
  bool has_args = false;
};

// Each char is cast to unsigned char first, because toupper is undefined for negative values other
// than EOF.
std::string Upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Holds a reference to the line, so the line must outlive the reader. pos_ only moves forward.
class LineReader {
 public:
  explicit LineReader(const std::string& line) : s_(line) {}

  void SkipBlanks() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= s_.size();
  }
  bool PeekQuote() {
    SkipBlanks();
    return pos_ < s_.size() && (s_[pos_] == '"' || s_[pos_] == '\'');
  }
  // A quoted text; the quote written twice stands for itself.
  bool ReadQuoted(std::string* out, std::string* error) {
    SkipBlanks();
    // The caller must already have seen a quote through PeekQuote. Only the same kind of quote
    // closes the text, so 'it''s' reads as it's, and a " inside single quotes is kept as is.
    const char quote = s_[pos_++];
    out->clear();
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == quote) {
        if (pos_ < s_.size() && s_[pos_] == quote) {
          out->push_back(quote);
          ++pos_;
          continue;
        }
        return true;
      }
      out->push_back(c);
    }
    *error = "unterminated text";
    return false;
  }
  // Word characters are letters, digits, '_' and ':', so a prefixed label such as CUS:NAME reads
  // as one word. Returns false when no word character is at the position.
  bool ReadWord(std::string* out) {
    SkipBlanks();
    out->clear();
    while (pos_ < s_.size() &&
           (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' || s_[pos_] == ':')) {
      out->push_back(s_[pos_++]);
    }
    return !out->empty();
  }
  bool ReadAttribute(Attribute* attr, std::string* error) {
    if (!ReadWord(&attr->name)) {
      *error = "unexpected character '" + std::string(1, s_[pos_]) + "'";
      return false;
    }
    attr->name = Upper(attr->name);
    SkipBlanks();
    if (pos_ < s_.size() && s_[pos_] == '(') {
      attr->has_args = true;
      ++pos_;
      for (;;) {
        SkipBlanks();
        if (pos_ >= s_.size()) {
          *error = "missing ')' after " + attr->name;
          return false;
        }
        if (s_[pos_] == ')') {
          ++pos_;
          break;
        }
        Arg arg;
        if (PeekQuote()) {
          if (!ReadQuoted(&arg.text, error)) return false;
          arg.quoted = true;
        } else {
          while (pos_ < s_.size() && s_[pos_] != ',' && s_[pos_] != ')') arg.text.push_back(s_[pos_++]);
          while (!arg.text.empty() && std::isspace(static_cast<unsigned char>(arg.text.back())))
            arg.text.pop_back();
        }
        attr->args.push_back(arg);
        SkipBlanks();
        // The comma is optional after a quoted argument: ("a" "b") gives two arguments. A trailing
        // comma before ')' adds none.
        if (pos_ < s_.size() && s_[pos_] == ',') ++pos_;
      }
    }
    return true;
  }

 private:
  const std::string& s_;
  std::size_t pos_ = 0;
};

bool ParseInt(const std::string& text, long* out) {
  if (text.empty()) return false;
  std::size_t used = 0;
  try {
    *out = std::stol(text, &used, 0);
  } catch (...) {
    return false;
  }
  return used == text.size();
}

bool ReadRect(const Attribute& attr, Rect* rect, std::string* error) {
  long v[4];
  if (attr.args.size() != 4) {
    *error = "AT needs four numbers";
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    // Each value must lie between -100000 and 100000, which keeps the later cast to int in range.
    if (!ParseInt(attr.args[i].text, &v[i]) || v[i] < -100000 || v[i] > 100000) {
      *error = "AT has a bad number '" + attr.args[i].text + "'";
      return false;
    }
  }
  // A negative position is allowed, but a negative width or height is not.
  if (v[2] < 0 || v[3] < 0) {
    *error = "AT has a negative size";
    return false;
  }
  *rect = Rect{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
  return true;
}

bool ReadFont(const Attribute& attr, FontSpec* font, std::string* error) {
  if (attr.args.empty()) {
    *error = "FONT needs a family";
    return false;
  }
  font->family = attr.args[0].text;
  // The size is optional. An empty second argument, as in FONT("Arial",,BOLD), leaves the size as
  // it was.
  if (attr.args.size() > 1 && !attr.args[1].text.empty()) {
    long size;
    if (!ParseInt(attr.args[1].text, &size) || size < 1 || size > 200) {
      *error = "FONT has a bad size '" + attr.args[1].text + "'";
      return false;
    }
    font->size = int(size);
  }
  // Styles start at the third argument and may repeat. Any word other than BOLD or ITALIC fails
  // the whole attribute.
  for (std::size_t i = 2; i < attr.args.size(); ++i) {
    const std::string style = Upper(attr.args[i].text);
    if (style == "BOLD") {
      font->bold = true;
    } else if (style == "ITALIC") {
      font->italic = true;
    } else {
      *error = "FONT has an unknown style '" + attr.args[i].text + "'";
      return false;
    }
  }
  return true;
}

bool ReadKeys(const Attribute& attr, std::vector<KeyCode>* keys, std::string* error) {
  for (const auto& arg : attr.args) {
    long code;
    // Each code must lie between 1 and 0xFFFF. ALRT with no arguments adds nothing and succeeds.
    if (!ParseInt(arg.text, &code) || code <= 0 || code > 0xFFFF) {
      *error = "ALRT has a bad key code '" + arg.text + "'";
      return false;
    }
    keys->push_back(static_cast<KeyCode>(code));
  }
  return true;
}

bool OneText(const Attribute& attr, std::string* out, std::string* error) {
  if (attr.args.size() != 1) {
    *error = attr.name + " needs one value";
    return false;
  }
  *out = attr.args[0].text;
  return true;
}

bool ApplyControlAttribute(const Attribute& a, ControlDecl* c, bool* have_at, std::string* error) {
  const std::string& n = a.name;
  // A flag attribute must have no parentheses. On success it sets its target to true.
  auto flag = [&](bool* target) {
    if (a.has_args) {
      *error = n + " takes no value";
      return false;
    }
    *target = true;
    return true;
  };
  // The attributes every control takes are tried first. The rest are accepted only when the kind's
  // descriptor allows them, so DEFAULT on an ENTRY falls through to "unknown attribute DEFAULT for
  // ENTRY".
  if (n == "AT") {
    *have_at = true;
    return ReadRect(a, &c->at, error);
  }
  if (n == "NAME") return OneText(a, &c->name, error);
  if (n == "FONT") return ReadFont(a, &c->font, error);
  if (n == "TIP") return OneText(a, &c->tip, error);
  if (n == "ICON") return OneText(a, &c->icon, error);
  if (n == "ALRT") return ReadKeys(a, &c->alert_keys, error);
  if (n == "HIDE") return flag(&c->hidden);
  if (n == "DISABLE") return flag(&c->disabled);
  if (n == "SKIP") return flag(&c->skip);
  if (n == "NUMBER") {
    long number;
    // The number must be nonzero and fit in 16 bits. Zero is excluded because it is the value that
    // means the field was not fixed.
    if (a.args.size() != 1 || !ParseInt(a.args[0].text, &number) || number == 0 || number < -32768 ||
        number > 32767) {
      *error = "NUMBER needs a control number from -32768 to 32767, not 0";
      return false;
    }
    c->fixed_field = static_cast<int>(number);
    return true;
  }
  if (n == "SHARED") return flag(&c->shared);
  const ControlKindInfo& info = KindInfo(c->kind);
  if (n == "USE" && info.Allows(kAttributeUse)) return OneText(a, &c->use, error);
  if (n == "DEFAULT" && info.Allows(kAttributeDefault)) return flag(&c->is_default);
  if (n == "PICTURE" && info.Allows(kAttributePicture)) return OneText(a, &c->picture, error);
  if (n == "FORMAT" && info.Allows(kAttributeFormat)) return OneText(a, &c->format, error);
  if (n == "VSCROLL" && info.Allows(kAttributeVScroll)) return flag(&c->vscroll);
  if (n == "BROWSE" && info.Allows(kAttributeBrowse)) return flag(&c->browse);
  if (n == "CELL" && info.Allows(kAttributeCell)) return flag(&c->cell_select);
  if (n == "RIGHT" && info.Allows(kAttributeJustify)) return flag(&c->right);
  if (n == "CENTER" && info.Allows(kAttributeJustify)) return flag(&c->centered);
  if (n == "SUNKEN" && info.Allows(kAttributeSunken)) return flag(&c->sunken);
  *error = "unknown attribute " + n + " for " + ControlKindName(c->kind);
  return false;
}

bool ApplyWindowAttribute(const Attribute& a, WindowDecl* w, bool* have_at, std::string* error) {
  const std::string& n = a.name;
  auto flag = [&](bool* target) {
    if (a.has_args) {
      *error = n + " takes no value";
      return false;
    }
    *target = true;
    return true;
  };
  if (n == "AT") {
    *have_at = true;
    return ReadRect(a, &w->at, error);
  }
  if (n == "FONT") return ReadFont(a, &w->font, error);
  if (n == "FRAME") return flag(&w->frame);
  if (n == "CENTER") return flag(&w->center);
  if (n == "NOCLOSE") return flag(&w->no_close);
  if (n == "MDI") return flag(&w->mdi);
  if (n == "ICON") return OneText(a, &w->icon, error);
  if (n == "WALLPAPER") return OneText(a, &w->wallpaper, error);
  if (n == "ALRT") return ReadKeys(a, &w->alert_keys, error);
  *error = "unknown attribute " + n + " for WINDOW";
  return false;
}

// Guards Registry() for DeclareWindow and FindWindowDeclaration, which may be called from
// different threads.
std::mutex g_registry_mutex;
std::map<std::string, WindowDecl>& Registry() {
  static std::map<std::string, WindowDecl> registry;
  return registry;
}

}  // namespace

const ControlDecl* WindowDecl::FindField(int field) const {
  // Field 0 never names a control: NUMBER refuses 0, and automatic numbers start at 1 and -1.
  if (field == 0) return nullptr;
  for (const auto& control : controls) {
    if (control.field == field) return &control;
  }
  return nullptr;
}

bool ParseWindowDeclaration(const std::string& text, WindowDecl* out, std::string* error) {
  WindowDecl decl;
  bool have_window = false;
  bool in_toolbar = false;
  // Body controls count up from 1, and toolbar controls count down from -1.
  int next_field = 1, next_toolbar_field = -1;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Every error is prefixed with the current value of number, the 1-based line count.
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    LineReader reader(line);
    if (reader.AtEnd()) continue;
    std::string word;
    // Whole-line comments start with '!' or '#' as the first non-blank character. A comment after
    // an item on the same line is not skipped and fails as an attribute.
    if (!reader.ReadWord(&word)) {
      if (line.find_first_not_of(" \t\r") != std::string::npos &&
          (line[line.find_first_not_of(" \t\r")] == '!' || line[line.find_first_not_of(" \t\r")] == '#'))
        continue;
      return fail("expected a kind of item");
    }
    word = Upper(word);
    std::string why;
    if (word == "WINDOW") {
      if (have_window) return fail("a second WINDOW");
      have_window = true;
      // The title is optional. Without a leading quote it stays empty.
      if (reader.PeekQuote() && !reader.ReadQuoted(&decl.title, &why)) return fail(why);
      bool have_at = false;
      while (!reader.AtEnd()) {
        Attribute attr;
        if (!reader.ReadAttribute(&attr, &why) || !ApplyWindowAttribute(attr, &decl, &have_at, &why))
          return fail(why);
      }
      if (!have_at) return fail("WINDOW needs AT(x,y,width,height)");
      if (decl.frame && decl.mdi) return fail("a window cannot be both FRAME and MDI");
      continue;
    }
    // Only WINDOW is checked before this point, so any other item ahead of it fails here.
    if (!have_window) return fail("the declaration must start with WINDOW");
    if (word == "TOOLBAR") {
      if (in_toolbar) return fail("TOOLBAR inside TOOLBAR");
      in_toolbar = true;
      continue;
    }
    if (word == "END") {
      if (!in_toolbar) return fail("END without TOOLBAR");
      in_toolbar = false;
      continue;
    }
    ControlDecl control;
    const ControlKindInfo* info = KindInfoByKeyword(word);
    if (!info) return fail("unknown kind of control " + word);
    control.kind = info->kind;
    control.line = number;
    control.toolbar = in_toolbar;
    // A control's text, like the window title, is the optional quoted text right after its
    // keyword.
    if (reader.PeekQuote() && !reader.ReadQuoted(&control.text, &why)) return fail(why);
    bool have_at = false;
    while (!reader.AtEnd()) {
      Attribute attr;
      if (!reader.ReadAttribute(&attr, &why) || !ApplyControlAttribute(attr, &control, &have_at, &why))
        return fail(why);
    }
    if (!have_at) return fail(std::string(ControlKindName(control.kind)) + " needs AT(x,y,width,height)");
    if (info->use_required && control.use.empty())
      return fail(std::string(info->keyword) +
                  (info->use == UseRole::kRows ? " needs USE(queue)" : " needs USE(variable)"));
    // A SHARED control must be in a toolbar, its window must be a FRAME, and it must fix its
    // number with NUMBER.
    if (control.shared && !in_toolbar) return fail("SHARED is for toolbar controls");
    if (control.shared && !decl.frame) return fail("SHARED toolbar controls belong to an application FRAME");
    if (control.shared && control.fixed_field == 0) return fail("a SHARED control needs NUMBER(n)");
    // A fixed number takes no place in the counting: the controls after it
    // keep the numbers their order gives them.
    if (control.fixed_field != 0) {
      control.field = control.fixed_field;
    } else {
      // With the demo window's declaration, the toolbar's New and Help get -1 and -2. The body
      // counts 1 to 11, which puts LIST at 4, OK at 10 and Cancel at 11.
      control.field = in_toolbar ? next_toolbar_field-- : next_field++;
    }
    decl.controls.push_back(std::move(control));
  }
  if (!have_window) return fail("no WINDOW");
  if (in_toolbar) return fail("TOOLBAR without END");
  // Field numbers name controls: two controls with one number would make
  // every event and property of that number ambiguous.
  for (std::size_t i = 0; i < decl.controls.size(); ++i) {
    // Each control is compared with every earlier one. A clash is reported at the later control's
    // line and names the earlier line.
    for (std::size_t j = 0; j < i; ++j) {
      if (decl.controls[i].field == decl.controls[j].field) {
        // Setting number to the later control's line makes fail's prefix point at that line rather
        // than the last one read.
        number = decl.controls[i].line;
        return fail("control number " + std::to_string(decl.controls[i].field) + " is already used (line " +
                    std::to_string(decl.controls[j].line) + ")");
      }
    }
  }
  *out = std::move(decl);
  return true;
}

bool DeclareWindow(const std::string& module, const std::string& text, std::string* error) {
  WindowDecl decl;
  if (!ParseWindowDeclaration(text, &decl, error)) return false;
  decl.module = module;
  std::lock_guard<std::mutex> guard(g_registry_mutex);
  // Declaring a module again replaces its earlier declaration.
  Registry()[module] = std::move(decl);
  return true;
}

bool FindWindowDeclaration(const std::string& module, WindowDecl* out) {
  std::lock_guard<std::mutex> guard(g_registry_mutex);
  auto it = Registry().find(module);
  if (it == Registry().end()) return false;
  *out = it->second;
  return true;
}

}  // namespace sums::ui
