// Starting the history viewer and the remote-access viewer.
#include "links/ExternalTools.h"

#include "db/CommonServices.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/UiServices.h"
#include "unit/Inst.h"

#include <algorithm>

namespace zv {

bool IsPlainMachineAddress(const std::string& host) {
  if (host.empty() || host.front() == '-') return false;
  return std::none_of(host.begin(), host.end(),
                      [](char c) { return c == ' ' || IsControlCharacter(c); });
}

std::string StartRemoteViewer(const std::string& viewer, const std::string& host) {
  if (viewer.empty()) return kRemoteAccessNotConfigured;
  // Only a program named by its full path: a bare or relative name would be looked up
  // wherever the cell controller happens to run.
  if (!IsFullPath(viewer) || !IsExecutableFile(viewer)) return "Could not find " + viewer;
  if (!IsPlainMachineAddress(host)) return kInvalidMachineAddress;
  std::string error;
  if (!TProcess::Start({viewer, host}, &error, ExtractFileDir(viewer)))
    return "Could not start " + viewer + ": " + error;
  return {};
}

void StartRemoteViewer(TInst& inst) {
  const std::string message = StartRemoteViewer(inst.Props().RemoteAccess, inst.Props().Host);
  if (!message.empty()) UiServices().ShowMessage(message, TMessageKind::Error);
}

void TOrvInst::ShowHistory(uint8_t tab) {
  const std::string folder = GetProgramPath();
  const std::string program = folder + HistoryViewerFileName();
  if (!FileExists(program)) {
    LogMessage("Could not find " + program, true);
    return;
  }
  std::string error;
  auto viewer = TProcess::Start({program, "-c", std::to_string(Cell()), "-u",
                                 std::to_string(Unit()), "-t", std::to_string(tab)},
                                &error, folder);
  // The viewer belongs to the operator from here on; the module does not wait for it.
  if (!viewer) LogMessage("Could not start " + program + ": " + error, true);
}

}  // namespace zv
