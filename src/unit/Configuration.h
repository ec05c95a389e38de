// What the configuration dialog hands to its unit on OK. The dialog edits a copy of the
// unit's properties; TInst::ApplyConfiguration checks the machine group, saves the copy and
// swaps its settings into the unit.
#pragma once

#include "config/Properties.h"

namespace zv {

// The chuck 2 list's first entry: the unit has no second chuck.
inline constexpr const char* kNoChuckType = "(none)";

struct TConfigurationEdit {
  // Every page as typed, on a copy of the unit's properties. The chuck types are the texts
  // of their lists: chuck 2's "(none)" means no second chuck, an empty text no selection,
  // and a dynamic chuck its checked types joined with ";". The three robot signal numbers
  // and the stress test flag are properties too. Fields the dialog does not show (demo mode,
  // the compact view, the pop-up position, the run-time values) are left as the unit has
  // them when the edit is applied.
  TProperties Properties;
  // Set by any change of a chuck type list: the unit's magazine rows follow the new types.
  bool ChucksChanged = false;
};

}  // namespace zv
