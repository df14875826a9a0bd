// The kinds of control a window declaration can hold, each described once:
// its keyword, the type code property 0x7C01 reads, the attributes a
// declaration may give it, how it relates to its USE variable, whether it
// takes the focus, how it is hit by the mouse, the properties it has beyond
// the ones every control has, and how the backends draw it.
//
// Everything that differs between kinds is read from this table; the
// declaration parser, the open path, focus moves, hit-testing, the property
// functions and the backends' drawing all look here instead of switching on
// the kind each in their own way.
//
// Thread-safety: the table is constant.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "ui/declaration.h"

namespace sums::ui {

// Attributes beyond the ones every control takes (AT, NAME, FONT, TIP, ICON,
// ALRT, HIDE, DISABLE, SKIP).
enum KindAttribute : unsigned {
  kAttributeUse = 1u << 0,      // USE(name)
  kAttributePicture = 1u << 1,  // PICTURE("@...")
  kAttributeFormat = 1u << 2,   // FORMAT("...")
  kAttributeDefault = 1u << 3,  // DEFAULT
  kAttributeVScroll = 1u << 4,  // VSCROLL
  kAttributeBrowse = 1u << 5,   // BROWSE: the rows are a sliding window the program moves
  kAttributeCell = 1u << 6,     // CELL: one cell highlighted, not the whole row
  kAttributeJustify = 1u << 7,  // RIGHT, CENTER
  kAttributeSunken = 1u << 8,   // SUNKEN: drawn in a sunken field
};

// What a control does with the variable its USE names.
enum class UseRole {
  kLabel,  // USE only names the control (buttons, boxes, images)
  kShow,   // shows the bound field, formatted through its picture (TEXT)
  kEdit,   // shows and edits the bound field (ENTRY)
  kRows,   // shows the rows of the bound queue (LIST)
};

// How a backend draws the control.
enum class DrawStyle {
  kPushButton,  // a raised face with a centred caption (and icon)
  kLabel,       // text on the window's face
  kField,       // a sunken white field with one line of text and a caret
  kRows,        // a list of rows in columns with a scroll bar
  kPicture,     // an image file scaled to the control
  kGroupFrame,  // an etched frame with its caption in the top edge
};

struct ControlKindInfo {
  ControlKind kind;
  const char* keyword;  // as declarations write it
  int type_code;        // property 0x7C01
  unsigned attributes;  // KindAttribute bits allowed
  UseRole use;
  bool use_required;  // a declaration without USE is rejected
  bool takes_focus;   // can hold the focus (when shown and enabled)
  bool passive;       // hit by the mouse only where no other control is
  DrawStyle draw;
  // Properties this kind has beyond the common ones (type, text, hide,
  // disable, alerted keys).
  std::vector<int> properties;

  bool Allows(KindAttribute attribute) const { return (attributes & attribute) != 0; }
  bool Has(int property) const;
};

// The descriptor of `kind` (every kind has one).
const ControlKindInfo& KindInfo(ControlKind kind);
// The descriptor declared by `keyword` (upper case), or null.
const ControlKindInfo* KindInfoByKeyword(const std::string& keyword);

}  // namespace sums::ui
