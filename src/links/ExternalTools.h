// Programs outside the module that the unit's windows start: the cell's history viewer
// and a remote-access viewer for the machine's own screen. The module only starts them and
// never waits for them. The callers hand over the unit's numbers and settings as values and
// show or log the answer themselves.
#pragma once

#include <cstdint>
#include <string>

namespace zv {

inline constexpr const char* kRemoteAccessNotConfigured = "Remote access is not configured";
inline constexpr const char* kInvalidMachineAddress = "Invalid machine address";

// Whether `host` can be handed to a viewer as its one argument: not empty, no leading '-'
// (it would be read as an option), no blanks or control characters.
bool IsPlainMachineAddress(const std::string& host);

// Starts `viewer` with `host` as its argument, in the viewer's own folder; answers "" when
// started, else the message for the person.
std::string StartRemoteViewer(const std::string& viewer, const std::string& host);

// Starts the history viewer of the program folder for a unit, on page `tab`, in the program
// folder; answers "" when started, else the message for the unit's log.
std::string StartHistoryViewer(int cell, int unit, uint8_t tab);

}  // namespace zv
