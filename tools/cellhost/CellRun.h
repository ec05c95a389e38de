// `zorvane-cell run`: loads the module and the robot stand-in into a cell folder made by
// `init`, starts the units as a cell controller does, drives the robot and shows the cell's
// progress until the queue is done, then sums up, stops the units through the cell's system
// messages and unloads both libraries.
#pragma once

#include "FaultPlan.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zv::cellhost {

// How long a run may take before it is given up: the demo queue needs about a minute.
inline constexpr int kDefaultLimitSeconds = 300;

struct TRunOptions {
  std::string Folder;
  std::string ModulePath;  // the libZorvane.so to load
  std::string RobotPath;   // the robot stand-in to load beside it
  // The unit numbers this host runs, so that hosts share a cell; empty: every unit of the cell.
  std::set<int> Units;
  // Stop after this many seconds even when jobs are left (a look at a running cell).
  std::optional<int> Seconds;
  // A queue not done after this many seconds ends the run as failed.
  int LimitSeconds = kDefaultLimitSeconds;
  // Start a machine simulator for every unit out of demo mode (a cell made by `init --sim`).
  bool Simulated = false;
  // With Simulated: faults drawn at random for every machine, about one every
  // FaultEverySeconds, from Seed (each machine its own draw); none when empty.
  std::vector<sim::TFaultKind> Faults;
  int FaultEverySeconds = 30;
  uint64_t Seed = 1;
  // Show the cell map: the units' map items, the "Storage" drop target and the queue's state;
  // the run then ends when the window is closed (or after --seconds), not when the queue is done.
  bool Gui = false;
  // With Gui: the window as it was at the end of the run, written as a PNG before the units stop.
  std::string Screenshot;
};

// Answers the process exit code: 0 only when the run ended normally (the queue done, or the
// --seconds given passed) and every unit registered and stopped again.
int RunCell(const TRunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zv::cellhost
