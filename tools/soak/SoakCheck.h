// What a soak left behind, counted after the cell host has stopped: the jobs in the cell
// database, the programs the simulated machines ran (their event lines), and the units' states
// over time (the host's progress lines, one file per run of the host).
#pragma once

#include "db/Database.h"
#include "platform/Clock.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zv::soak {

using TJobKey = std::pair<int, int>;  // pallet, job

// A unit's state as the host's progress showed it.
struct TStateSample {
  TDateTime At = 0;
  std::string State;
};

// One run of the host: when it started and what its progress showed, unit by unit ("1.2").
struct THostRun {
  TDateTime Started = 0;
  TDateTime Last = 0;  // the last progress line's time
  std::map<std::string, std::vector<TStateSample>> Units;
};

// A program run of a machine, from its START to its JOB END (End 0: it never ended).
struct TProgramRun {
  std::string Machine;  // the event file's unit, "1.2"
  TJobKey Job;
  TDateTime Started = 0;
  TDateTime Ended = 0;
};

// A job of these units as the cell database holds it.
struct TJobRow {
  TJobKey Job;
  int Status = 0;
  int Machine = 0;         // the machine it is queued for, 0 for any
  TDateTime Finished = 0;  // TS_Finished, 0 when empty
  int CompletedRows = 0;   // "Completed" rows in JobHistory
};

struct TSoakCounts {
  int Completed = 0;
  int Failed = 0;
  int Lost = 0;
  int Doubled = 0;
  int RunAfterFailing = 0;
  int CountedBeforeRunning = 0;
  int Stuck = 0;
  int PalletInTwoPlaces = 0;
  int OutOfService = 0;
  // A line per finding, for a person to follow up.
  std::vector<std::string> Findings;
  // Whether anything but the completed and failed counts is not zero.
  bool Clean() const;
};

// Parses a host run's progress lines; `started` is when the run began (its "[ 12.3s]" stamps
// count from there).
THostRun ReadHostRun(const std::string& progress, TDateTime started);
// Parses a machine's event lines ("<ISO time> C START D:\...\P3J1.ISO", "... program ended
// (JOB END)") into its program runs; prepare programs are left out.
std::vector<TProgramRun> ReadProgramRuns(const std::string& events, const std::string& machine);
// The jobs of the unit type `unitName` in the cell database.
std::vector<TJobRow> ReadJobs(TDatabase& db, const std::string& unitName);
// Pallet numbers that the magazine and the chucks hold in more than one place.
std::vector<int> PalletsInTwoPlaces(TDatabase& db);

// The counts from what was read. Stuck and out of service look at the host runs: a unit
// that stood in Ready for the last `window` of the last run, and a unit out of service (off,
// disconnected, checking, in error) for longer than `window` in any run.
TSoakCounts Count(const std::vector<TJobRow>& jobs, const std::vector<TProgramRun>& runs,
                  const std::vector<THostRun>& hostRuns, const std::vector<int>& palletsTwice,
                  double windowSeconds);

}  // namespace zv::soak
