// The machines of a simulated cell (`zorvane-cell run --sim`): one machine simulator per unit
// that is out of demo mode, listening on the unit's "Host" with the unit's program folders,
// started (with a fresh broadcast row) before the units are created and stopped after them.
#pragma once

#include "CellFolder.h"
#include "CellView.h"

#include <iosfwd>
#include <memory>
#include <vector>

namespace zv::sim {
class TMachineSim;
}

namespace zv::cellhost {

class TSimMachines {
public:
  // Raises when a machine cannot listen or write its row.
  TSimMachines(TDatabase& db, const TCellFolder& folder, const std::vector<TUnitKey>& units,
               std::ostream& out);
  ~TSimMachines();
  TSimMachines(const TSimMachines&) = delete;
  TSimMachines& operator=(const TSimMachines&) = delete;

  // Where a unit's machine keeps the transcript of what the module sent it.
  static std::string TranscriptFile(const TCellFolder& folder, const TUnitKey& unit);

private:
  std::vector<std::unique_ptr<sim::TMachineSim>> machines_;
};

}  // namespace zv::cellhost
