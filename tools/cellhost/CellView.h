// What the cell database says about a running cell, as the cell host shows it: each unit's
// state, light, current job and chucks, the queue's progress and the job history's totals.
// The host only reads; every value here is one the units themselves wrote.
#pragma once

#include "db/Database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::cellhost {

struct TUnitKey {
  int Cell = 0;
  int Unit = 0;
  std::string Label() const { return std::to_string(Cell) + "." + std::to_string(Unit); }
};

struct TUnitView {
  bool Registered = false;       // listed in SystemModules
  std::string State;             // the text of its latest state change, "" before any
  std::optional<int64_t> Light;  // CellStatus.Light_Color, none before the first write
  int Pallet = 0;                // the job it has taken (pallet and job), 0 when none
  int Job = 0;
  int Chuck1 = 0;  // the items in its chucks, 0 when empty
  int Chuck2 = 0;
};

struct TQueueView {
  int64_t Total = 0;     // jobs of the types the units run
  int64_t Open = 0;      // of those, still queued, assigned, running or queued to resume
  int64_t Running = 0;   // of the open ones, assigned to a unit or running
  int64_t Finished = 0;  // completed or failed
  int64_t Failed = 0;
  int64_t OtherType = 0;  // jobs of other types, which these units leave alone
};

struct THistoryTotals {
  int64_t Completed = 0;
  int64_t Failed = 0;
  int64_t Aborted = 0;
  // Averages over the completed jobs, in seconds; 0 without any.
  double ProcessSeconds = 0;
  double MachineSeconds = 0;
};

// The units of the module's kind that the cell's configuration names.
std::vector<TUnitKey> CellUnits(TDatabase& db, const std::string& unitName);
bool Registered(TDatabase& db, const TUnitKey& unit);
// The units registered in SystemModules from `computer`.
std::vector<TUnitKey> RegisteredUnits(TDatabase& db, const std::string& computer);
TUnitView ReadUnit(TDatabase& db, const TUnitKey& unit);
TQueueView ReadQueue(TDatabase& db, const std::string& jobType);
// The key of the latest job history row; the rows after it are those of this run.
int64_t LastJobHistoryId(TDatabase& db);
THistoryTotals ReadHistory(TDatabase& db, int64_t afterId);

// "green", "red" ... for a light code; "-" when there is none yet.
std::string LightName(const std::optional<int64_t>& light);
// "1-2" for pallet 1, job 2; "none" without a job.
std::string JobName(int pallet, int job);

}  // namespace zv::cellhost
