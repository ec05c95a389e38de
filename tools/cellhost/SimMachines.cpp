// Machine simulators for a simulated cell.
#include "SimMachines.h"

#include "MachineSim.h"
#include "config/ConfigStore.h"
#include "config/Properties.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <ostream>

namespace zv::cellhost {

std::string TSimMachines::TranscriptFile(const TCellFolder& folder, const TUnitKey& unit) {
  return JoinPath(JoinPath(folder.Root(), "Machines"), "machine-" + unit.Label() + ".txt");
}

TSimMachines::TSimMachines(TDatabase& db, const TCellFolder& folder,
                           const std::vector<TUnitKey>& units, std::ostream& out) {
  for (const TUnitKey& unit : units) {
    TProperties p;
    p.CellNumber = static_cast<int16_t>(unit.Cell);
    p.UnitNumber = static_cast<int16_t>(unit.Unit);
    LoadProperties(p, db, false);
    if (p.DemoMode) continue;
    sim::TMachineSimSettings settings;
    settings.Host = p.Host;
    settings.MachineName = p.MachineName;
    settings.FilePath = p.FilePath;
    settings.ProgramFolder = p.LocalProgramPath;
    settings.MacroPath = p.MacroPath;
    settings.Prepare = p.Prepare;
    settings.TranscriptFile = TranscriptFile(folder, unit);
    auto machine = std::make_unique<sim::TMachineSim>(
        settings, Clock(), sim::TDatabaseBroadcastSink::OpenCell(folder.DatabaseFile()));
    machine->Start();
    out << "Machine of unit " << unit.Label() << ": simulated on " << p.Host << ", \""
        << p.MachineName << "\", transcript " << settings.TranscriptFile << "\n";
    machines_.push_back(std::move(machine));
  }
}

TSimMachines::~TSimMachines() = default;

}  // namespace zv::cellhost
