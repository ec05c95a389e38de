// Starting the history viewer and the remote-access viewer.
#include "links/ExternalTools.h"

#include "db/CommonServices.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"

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

std::string StartHistoryViewer(int cell, int unit, uint8_t tab) {
  const std::string folder = GetProgramPath();
  const std::string program = folder + HistoryViewerFileName();
  if (!FileExists(program)) return "Could not find " + program;
  std::string error;
  auto viewer = TProcess::Start(
      {program, "-c", std::to_string(cell), "-u", std::to_string(unit), "-t", std::to_string(tab)},
      &error, folder);
  // The viewer belongs to the operator from here on; the module does not wait for it.
  if (!viewer) return "Could not start " + program + ": " + error;
  return {};
}

}  // namespace zv
