// What the configuration dialog hands to its unit on OK. TInst::ApplyConfiguration checks the
// machine group, saves the unit's properties with the dialog's settings written over them and
// swaps those settings into the unit.
#pragma once

#include "config/Properties.h"

#include <functional>

namespace zv {

// The chuck 2 list's first entry: the unit has no second chuck.
inline constexpr const char* kNoChuckType = "(none)";

struct TConfigurationEdit {
  // Writes every page as typed into a unit's properties: each page the fields it shows. The
  // chuck types are the texts of their lists: chuck 2's "(none)" means no second chuck, and a
  // dynamic chuck its checked types joined with ";". The three robot signal numbers and the
  // stress test flag are properties too. Fields no page shows (demo mode, the compact view,
  // the pop-up position, the run-time values) are left as the unit has them when the edit is
  // applied, and so is a change made to them while the dialog was open.
  std::function<void(TProperties&)> WriteSettings;
  // Set by any change of a chuck type list: the unit's magazine rows follow the new types.
  bool ChucksChanged = false;
};

}  // namespace zv
