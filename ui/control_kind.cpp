/*
 * Holds the one table of per-kind control descriptors and answers lookups into it by kind or by
 * declaration keyword, along with a test for whether a kind has a given extra property. The table
 * is built on first use as a function-local static and never changes afterwards. Every lookup is a
 * linear scan of its six entries. KindInfo always returns a reference, falling back to the first
 * entry when a kind is missing. KindInfoByKeyword returns null for an unknown word, which the
 * declaration parser reports as an unknown kind of control.
 */
#include "ui/control_kind.h"

#include <algorithm>

#include "ui/window.h"

namespace sums::ui {

namespace {

const std::vector<ControlKindInfo>& Table() {
  // Each entry gives, in order: kind, keyword, type code, allowed attribute bits, use role,
  // use_required, takes_focus, passive, draw style and extra properties. Only ENTRY and LIST
  // require USE, only BUTTON, ENTRY and LIST take focus, and only LIST has extra properties.
  static const std::vector<ControlKindInfo> table = {
      {ControlKind::Button,
       "BUTTON",
       kTypeButton,
       kAttributeUse | kAttributeDefault,
       UseRole::kLabel,
       false,
       true,
       false,
       DrawStyle::kPushButton,
       {}},
      {ControlKind::Text,
       "TEXT",
       kTypeText,
       kAttributeUse | kAttributePicture | kAttributeJustify | kAttributeSunken,
       UseRole::kShow,
       false,
       false,
       true,
       DrawStyle::kLabel,
       {}},
      {ControlKind::Entry,
       "ENTRY",
       kTypeEntry,
       kAttributeUse | kAttributePicture,
       UseRole::kEdit,
       true,
       true,
       false,
       DrawStyle::kField,
       {}},
      {ControlKind::List,
       "LIST",
       kTypeList,
       kAttributeUse | kAttributeFormat | kAttributeVScroll | kAttributeBrowse | kAttributeCell,
       UseRole::kRows,
       true,
       true,
       false,
       DrawStyle::kRows,
       {prop::MouseRow, prop::ClickedRow, prop::ClickedColumn, prop::ListFlag, prop::VisibleRows, prop::Thumb,
        prop::Shown, prop::Selection}},
      {ControlKind::Image,
       "IMAGE",
       kTypeImage,
       kAttributeUse,
       UseRole::kLabel,
       false,
       false,
       true,
       DrawStyle::kPicture,
       {}},
      {ControlKind::Box,
       "BOX",
       kTypeBox,
       kAttributeUse,
       UseRole::kLabel,
       false,
       false,
       true,
       DrawStyle::kGroupFrame,
       {}},
  };
  return table;
}

}  // namespace

// A linear search of this kind's extra-property list. Common properties are not in the list, so
// they answer false here.
bool ControlKindInfo::Has(int property) const {
  return std::find(properties.begin(), properties.end(), property) != properties.end();
}

const ControlKindInfo& KindInfo(ControlKind kind) {
  for (const auto& info : Table()) {
    if (info.kind == kind) return info;
  }
  // Falling back to the first entry keeps the return a valid reference even for a kind the table
  // lacks.
  return Table().front();  // unreachable: every kind is in the table
}

const ControlKindInfo* KindInfoByKeyword(const std::string& keyword) {
  for (const auto& info : Table()) {
    // The comparison is exact and case-sensitive, so the caller must pass an upper-case word.
    // ParseWindowDeclaration upper-cases it first.
    if (keyword == info.keyword) return &info;
  }
  return nullptr;
}

const char* ControlKindName(ControlKind kind) {
  return KindInfo(kind).keyword;
}

int ControlTypeCode(ControlKind kind) {
  return KindInfo(kind).type_code;
}

}  // namespace sums::ui
