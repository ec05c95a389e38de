// The job history: one JobHistory row per ended job, with the unit's identity, the job's
// milestones and its durations.
#pragma once

#include "jobs/JobOwner.h"
#include "platform/Clock.h"

#include <string>

namespace zv {

class TJobInfo;
class TJobOwner;

// The cell option that switches the job history on.
inline constexpr int kOptionJobHistory = 103;

// The result texts of a history row.
inline constexpr const char* kJobResultCompleted = "Completed";
inline constexpr const char* kJobResultAborted = "Aborted";
inline constexpr const char* kJobResultFailed = "Failed";

// Writes the history row of `job` (when this unit assigned it and the cell keeps a
// history) and clears the unit's per-job times for the next job. A failed insert never
// stops the end of the job: the statement is saved to "SQL Error <date time>.txt" in the
// data folder instead.
void WriteJobHistory(TJobOwner& owner, const TJobInfo& job, const std::string& resultText);
// The same row from times kept aside, `now` being the moment the job ended; the unit's
// own times are left alone.
void WriteJobHistory(const TJobOwner& owner, const TJobInfo& job, const std::string& resultText,
                     const TJobTimes& times, TDateTime now);

}  // namespace zv
