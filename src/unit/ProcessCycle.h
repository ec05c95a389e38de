// The process cycle of a unit: one step of its state machine at a time, from connecting to
// the machine through job selection, loading, program transfer, the run and clean-up to the
// next job, and the simulation of a machine in demo mode.
#pragma once

#include "platform/Clock.h"
#include "unit/Alarms.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace zv {

class TInst;
class TJobInfo;
class TProcess;

// How long a prepare program may go unanswered before it is sent again, and again before
// the prepare has failed.
inline constexpr int64_t kPrepareAnswerMs = 60'000;

class TProcessCycle {
public:
  explicit TProcessCycle(TInst& inst);
  ~TProcessCycle();
  TProcessCycle(const TProcessCycle&) = delete;
  TProcessCycle& operator=(const TProcessCycle&) = delete;

  // One step: the first test that applies does its work and ends the step. Failures with
  // a code of their own end in SystemError; anything else goes to the beat's counters.
  void ProcessMachine();

  // Adds the time since the last call to the running job's hold seconds (machine
  // suspended) and error seconds (states 6, 12 and 14), between its start and its end.
  void AccumulateJobTimes();

  // A job claim whose COMMIT went unanswered (the line to the database server broke) is
  // kept with its transaction and asked about before the unit looks for another job: a
  // claim the server stored makes the job the unit's, one it rolled back is forgotten.
  void SettleClaim();
  bool ClaimUnanswered() const { return unansweredClaim_ != nullptr; }

private:
  // Demo mode: counts down the simulated states and moves them on.
  void DemoStep();
  void StartDemoProgram();
  bool DemoProgramFinished();
  bool DemoCleanUpOver();

  // One handler per state (or group of states that behave alike).
  void Connect();          // Initializing, Disconnected
  void CheckStatus();      // CheckingStatus
  void WaitForMachine();   // CyclingUnknownJob, WaitingForAlarmClear
  void SelectJob();        // Ready
  void CheckPosition();    // Preparing, PreparingToUnload
  void WatchPrepare();     // the prepare program's answer, within CheckPosition
  void CheckLoaded();      // Loading
  void TransferProgram();  // Loaded with a job
  void CheckTransfer();    // SendingFiles
  void BeginJob();         // FilesSent, Loaded without a job
  void CheckIndexing();    // IndexingTable
  void CheckUnloaded();    // Unloading
  void LeaveUnloaded();    // Unloaded
  void CleanUp();          // CleanUp
  void CompleteJob();      // Done
  void Unprocessed();      // any other state

  // Takes the next job under the job-assignment lock; answers whether one became current.
  bool AssignJob();
  // Makes a claimed job the unit's current job.
  void TakeJob(std::unique_ptr<TJobInfo> job);
  void StartTheJob();
  // Whether the cell mode lets this unit take jobs (automatic: 5 or 6).
  bool CellModeAllowsJobs();
  // After a finished job: unload the chuck now, or look for the next job (and with "Unload
  // Last Pallet" ask the robot to empty the unit when there is none).
  void DecideAfterJob(int16_t chuck, bool unloadNow);
  // Whether the pallet has jobs not yet finished.
  bool PalletHasOpenJobs(int16_t pallet);
  // Whether another unit has a job of the pallet assigned or running.
  bool PalletAssignedElsewhere(int16_t pallet);
  void ForgetStaleDeadlines();
  void SendStartEvents(const TJobInfo& job);
  void SendEndEvents(const TJobInfo& job);
  bool ProgramInProgress() const;
  // A retried call failed: noted until the sixth time in a row, which raises the alarm.
  void CountFailure(int32_t& count, const std::exception& e, int code, const char* text);
  // An exception ends the step in SystemError: its message first, then the alarm.
  void Fail(const std::exception& e, int code, const char* text);

  TInst& inst_;
  std::unique_ptr<TJobInfo> unansweredClaim_;  // with the transaction that claimed it
  std::string unansweredClaimXid_;
  std::unique_ptr<TProcess> demoProcess_;
  int64_t demoStartMs_ = 0;
  // Hold and error time of the running job, in milliseconds, and when they were last
  // added to (monotonic); reset when a job with another start time runs.
  TDateTime runStart_ = 0;
  std::optional<int64_t> lastTickMs_;
  // Pauses of the cycle are deadlines on the monotonic clock that later steps check: a
  // step never sleeps, as it runs under the instance lock.
  struct TBusyCheck {
    int16_t Pallet;
    int16_t Chuck;
    int64_t Deadline;
  };
  std::optional<TBusyCheck> busyCheck_;
  std::optional<int64_t> cleanUpDeadline_;
  // The unanswered prepare program of Preparing or PreparingToUnload.
  struct TPrepareWatch {
    int64_t Deadline;
    bool SentAgain;
  };
  std::optional<TPrepareWatch> prepareWatch_;
  int64_t holdMs_ = 0;
  int64_t errorMs_ = 0;
};

}  // namespace zv
