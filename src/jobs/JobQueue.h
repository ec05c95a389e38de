// Reading the cell's job queue: the choice of a unit's next job, the extended job status
// with its module-wide cache, pallet availability, the machine that last ran a job, the
// re-queue of completed jobs and the stress-test registration.
//
// Every operation takes the calling thread's connection (LeaseDatabase) once and does all
// its work on it.
#pragma once

#include "jobs/JobInfo.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zv {

class TJobOwner;

inline constexpr const char* kNoJobTypesText = "No job types specified";
inline constexpr const char* kQueueReadErrorText = "Error reading job queue";
inline constexpr const char* kMagazineQueueReadErrorText = "Error reading job queue.";

struct TNextJob {
  std::unique_ptr<TJobInfo> Job;  // none when no job is ready for the unit
  std::string Error;              // why there is none, when it is a fault
};

// The first queued job (in Sequence order, ties by pallet and job number) that the unit
// may run now: its type, cell, group and machine match, its pallet is free, a resumed job
// last ran on this unit, and no earlier operation of the pallet is open.
TNextJob NextJob(const TJobOwner& owner);

// The job's status as the queue sees it: 9 for a queued job waiting for an earlier
// operation of its pallet; for a group, the group's overall status. `status` above 0 is
// taken as the job's status instead of reading it. Cached per pallet, job and group.
int GetExtendedJobStatus(int16_t pallet, int16_t job, int16_t status = 0, int32_t group = 0);
// Forgets one cached entry, or every entry of the pallet when job is below 1.
void DropExtendedStatus(int16_t pallet, int16_t job, int32_t group);
// Forgets every cached entry (module load and unload).
void ClearExtendedStatusCache();

// Whether no job of the pallet is assigned, running or failed and, with a chuck type, the
// pallet's magazine place (when the cell has a magazine) is in `cell`.
bool PalletAvailable(int16_t cell, int16_t pallet, const std::string& chuckType);
// Machine_Number of the job's latest history row ("Load Number" of that unit); 0 if none.
int16_t LastMachine(int16_t pallet, int16_t job);

// Endless test runs: every completed job is queued again, with its run columns cleared.
void RequeueCompleted(const TJobOwner& owner);
// Registers or removes the unit's stress test after its setting changed.
void StressTestRegistration(TJobOwner& owner);

}  // namespace zv
