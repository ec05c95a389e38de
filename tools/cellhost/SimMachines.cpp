// Machine simulators for a simulated cell.
#include "SimMachines.h"

#include "MachineSim.h"
#include "config/ConfigStore.h"
#include "config/Properties.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/TimeText.h"

#include <ostream>
#include <stdexcept>

namespace zv::cellhost {

// Gives <root>/Machines/machine-<label>.txt; EventFile adds -events before the extension.
std::string TSimMachines::TranscriptFile(const TCellFolder& folder, const TUnitKey& unit) {
  return JoinPath(JoinPath(folder.Root(), "Machines"), "machine-" + unit.Label() + ".txt");
}

std::string TSimMachines::EventFile(const TCellFolder& folder, const TUnitKey& unit) {
  return JoinPath(JoinPath(folder.Root(), "Machines"), "machine-" + unit.Label() + "-events.txt");
}

TSimMachines::TSimMachines(TDatabase& db, const TCellFolder& folder,
                           const std::vector<TUnitKey>& units, const TSimFaults& faults,
                           std::ostream& out) {
  for (const TUnitKey& unit : units) {
    TProperties p;
    p.CellNumber = static_cast<int16_t>(unit.Cell);
    p.UnitNumber = static_cast<int16_t>(unit.Unit);
    LoadProperties(p, db, false);
    // Units in demo mode get no simulator, so machines_ can hold fewer entries than there are
    // units.
    if (p.DemoMode) continue;
    sim::TMachineSimSettings settings;
    settings.Host = p.Host;
    settings.MachineName = p.MachineName;
    settings.FilePath = p.FilePath;
    settings.ProgramFolder = p.LocalProgramPath;
    settings.MacroPath = p.MacroPath;
    settings.Prepare = p.Prepare;
    settings.TranscriptFile = TranscriptFile(folder, unit);
    // Each log lives on the heap so the pointer the callback captures stays valid as logs_ grows.
    // Declared first, logs_ also outlives the machines that write to it.
    auto log = std::make_unique<TEventLog>();
    const std::string events = EventFile(folder, unit);
    // Opened to append, so each run of the host adds to the events of earlier runs.
    log->File.open(events, std::ios::out | std::ios::app | std::ios::binary);
    if (!log->File) throw std::runtime_error("cannot write the machine's events to " + events);
    settings.OnEvent = [log = log.get()](const std::string& text) {
      // Events arrive from the simulator's and the fault plan's threads; the lock keeps lines
      // whole, and the flush writes each one out at once.
      const std::lock_guard lock(log->Mutex);
      log->File << IsoDateTimeText(Clock().Now()) << " " << text << '\n' << std::flush;
    };
    logs_.push_back(std::move(log));
    auto machine = std::make_unique<sim::TMachineSim>(
        settings, Clock(), sim::TDatabaseBroadcastSink::OpenCell(folder.DatabaseFile()));
    machine->Start();
    out << "Machine of unit " << unit.Label() << ": simulated on " << p.Host << ", \""
        << p.MachineName << "\", transcript " << settings.TranscriptFile << ", events " << events
        << "\n";
    if (!faults.Kinds.empty()) {
      // Each machine draws its own faults; the same seed gives the same cell of faults.
      const uint64_t seed = faults.Seed * 100 + static_cast<uint64_t>(unit.Unit);
      plans_.push_back(std::make_unique<sim::TFaultPlan>(
          *machine, sim::TFaultDrawer(faults.Kinds, faults.Every, seed)));
      machine->Tell("faults every " + std::to_string(faults.Every.count()) +
                    " ms on average, seed " + std::to_string(seed));
      // Every is in milliseconds: the default 30000 prints as 30 s, and integer division shows
      // 1500 as 1.
      out << "  faults every " << faults.Every.count() / 1000 << " s on average, seed " << seed
          << "\n";
    }
    machines_.push_back(std::move(machine));
  }
  // Plans start only after every machine exists, so a throw from a later unit leaves no plan
  // running.
  for (const std::unique_ptr<sim::TFaultPlan>& plan : plans_) plan->Start();
}

TSimMachines::~TSimMachines() {
  // Stopping the plans here, before any member is destroyed, ends their calls into the machines
  // and logs.
  for (const std::unique_ptr<sim::TFaultPlan>& plan : plans_) plan->Stop();
}

}  // namespace zv::cellhost
