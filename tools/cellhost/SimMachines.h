// The machines of a simulated cell (`zorvane-cell run --sim`): one machine simulator per unit
// that is out of demo mode, listening on the unit's "Host" with the unit's program folders,
// started (with a fresh broadcast row) before the units are created and stopped after them.
#pragma once

#include "CellFolder.h"
#include "CellView.h"
#include "FaultPlan.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv::sim {
class TMachineSim;
}

namespace zv::cellhost {

// Faults drawn at random for the machines: none without kinds.
struct TSimFaults {
  std::vector<sim::TFaultKind> Kinds;
  std::chrono::milliseconds Every{30'000};
  uint64_t Seed = 1;
};

class TSimMachines {
public:
  // Raises when a machine cannot listen or write its row, or its event log cannot be written.
  TSimMachines(TDatabase& db, const TCellFolder& folder, const std::vector<TUnitKey>& units,
               const TSimFaults& faults, std::ostream& out);
  ~TSimMachines();
  TSimMachines(const TSimMachines&) = delete;
  TSimMachines& operator=(const TSimMachines&) = delete;

  // Where a unit's machine keeps the transcript of what the module sent it.
  static std::string TranscriptFile(const TCellFolder& folder, const TUnitKey& unit);
  // Where a unit's machine adds its events (connections, commands, program runs, faults), a
  // line each with its ISO time; one run of the host after the other.
  static std::string EventFile(const TCellFolder& folder, const TUnitKey& unit);

private:
  // A machine's events, written from the simulator's and its fault plan's threads.
  struct TEventLog {
    std::mutex Mutex;
    std::ofstream File;
  };
  // In order of destruction: the plans before their machines, the machines before the logs.
  std::vector<std::unique_ptr<TEventLog>> logs_;
  std::vector<std::unique_ptr<sim::TMachineSim>> machines_;
  std::vector<std::unique_ptr<sim::TFaultPlan>> plans_;
};

}  // namespace zv::cellhost
