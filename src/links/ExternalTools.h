// Programs outside the module that the unit's windows start: the cell's history viewer
// (TOrvInst::ShowHistory) and a remote-access viewer for the machine's own screen. The
// module only starts them and never waits for them.
#pragma once

#include <string>

namespace zv {

class TInst;

inline constexpr const char* kRemoteAccessNotConfigured = "Remote access is not configured";
inline constexpr const char* kInvalidMachineAddress = "Invalid machine address";

// Whether `host` can be handed to a viewer as its one argument: not empty, no leading '-'
// (it would be read as an option), no blanks or control characters.
bool IsPlainMachineAddress(const std::string& host);

// Starts `viewer` with `host` as its argument, in the viewer's own folder; answers "" when
// started, else the message for the person.
std::string StartRemoteViewer(const std::string& viewer, const std::string& host);

// The unit's "Remote Access" command: its "Remote Access" setting with its "Host".
void StartRemoteViewer(TInst& inst);

}  // namespace zv
