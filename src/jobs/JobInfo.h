// The job record: the one job a unit is working on, loaded from the queue, and the only
// path through which the module writes a job's status, time stamps and error text.
#pragma once

#include "db/Database.h"
#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zv {

class TJobOwner;

// Runs `work` inside the caller's open transaction on `db`, or inside one of its own that
// it commits when `work` answers true and rolls back when it answers false. Whatever
// `work` raises undoes the transaction it started and goes on to the caller. Answers what
// `work` answered.
bool InJobTransaction(TDatabase& db, const std::function<bool()>& work);

// JobList.Job_Status.
enum TJobStatus : int16_t {
  kJobQueued = 3,
  kJobAssigned = 5,
  kJobStarted = 6,
  kJobCompleted = 7,
  kJobFailed = 8,
  kJobWaiting = 9,        // an earlier operation of the pallet is not complete; never stored
  kJobQueuedResume = 10,  // to be resumed on the machine that last ran it
};

class TJobInfo {
public:
  // The record posts its status messages as (target 0, cell, unit) from `senderName`.
  TJobInfo(int16_t cellNumber, int16_t unitNumber, std::string senderName);

  void Clear();
  // Fills the record from the queue, job list and pallet list; without a queue row the
  // record is cleared but keeps the pallet and job numbers.
  void Load(int16_t pallet, int16_t job);
  // The same on a connection the caller already holds.
  void Load(TDatabase& db, int16_t pallet, int16_t job);

  int32_t GroupNumber() const { return Group; }

  // Writes the status of this job (of `pallet`'s job of the same number when pallet is
  // not 0) and posts status + 100. Joins the caller's transaction when one is open.
  // Answers false on a database error, after undoing what it started.
  bool SetJobStatus(int16_t status, int16_t pallet = 0);
  // Claims the job for `owner`: status 5 only while the job is still queued and no job of
  // its pallet is assigned, running or failed, checked and written atomically across
  // processes. Answers whether this call claimed it; false means another unit has it (or
  // the status could not be written), i.e. no job for the caller.
  bool MarkAssigned(const TJobOwner& owner);
  // Status 6 and TS_Started; answers false when the status could not be written.
  bool MarkStarted(TJobOwner& owner);
  // Appends one dated line to Error_Msg.
  void AppendError(const std::string& text);
  // End-of-job update of times, error text and status; answers false when nothing was
  // written (the status could not be, or the database refused the write).
  bool Finish(TJobOwner& owner, const std::string& processTime, int16_t status,
              const std::string& errorText, const std::string& errorTime,
              const std::string& machineTime);
  // Finish in two halves, so that a write that failed can be tried again with the same
  // record: the fields (TS_Finished now), then the write of fields and status, with the
  // reason of a failure in `error`.
  void SetFinished(const std::string& processTime, const std::string& errorText,
                   const std::string& errorTime, const std::string& machineTime);
  // When the line to a database server broke at the write's COMMIT and its outcome is not
  // known, `unsettledXid` receives the transaction, to be asked about later.
  bool StoreFinished(TJobOwner& owner, int16_t status, std::string* error = nullptr,
                     std::string* unsettledXid = nullptr);
  // The MDC events of a stored end (StoreFinished sends them itself).
  void ReportFinished(TJobOwner& owner, int16_t status);
  // The job's status as the queue holds it now (0 when its row is gone); raises on a
  // database error.
  int16_t StoredStatus() const;

  // "Pallet: %d - Job: %d - Part: %s"
  std::string Describe() const;

  int16_t MessageTarget = 0;
  int16_t CellNumber = 0;
  int16_t UnitNumber = 0;
  std::string SenderName;
  int32_t Group = 0;  // JobList.Group_Number when above 0; 0 = no group

  int16_t Pallet_Number = 0;
  int16_t Job_Number = 0;
  int16_t Sequence = 0;
  std::string Job_Name;
  int16_t Job_Status = 0;
  std::string Priority;
  std::string Customer_Number, Customer_Order, Customer_Job_Number, Part_Number;
  TDateTime Need_By = 0;
  std::string Responsible, Job_Description;
  std::string Chip_ID, Pallet, Chuck_Type;
  std::string Command_File, File_List, Tool_List, Preset_By;
  int16_t Cell_Number = 0;
  std::string Job_Type, Machine_Group;
  int16_t Machine_Number = 0;
  int16_t Chuck_Number = 0;
  std::string Auxiliary_Load;
  // The auxiliary pallet that Auxiliary_Load names and the chuck it goes into (0 = none),
  // filled by the unit's pallet handshake, which knows which chuck takes a basket.
  int16_t Auxiliary_Chuck = 0;
  int16_t Auxiliary_Pallet = 0;
  int32_t Est_Seconds = 0;
  bool Indexer = false;
  bool Probing = false;
  std::string TS_Preset, TS_Started, TS_Finished, Process_Time, Machine_Time, Error_Time, Error_Msg;
  // Set once this unit recorded the job's end (SetFinished), whether its write is stored or
  // still to be retried; a row read from the queue may carry an older run's TS_Finished.
  bool EndRecorded = false;

private:
  int16_t TargetPallet(int16_t pallet) const { return pallet == 0 ? Pallet_Number : pallet; }
  // The status write on `db`; `onlyIfClaimable` adds the exactly-once claim condition.
  // Answers the number of JobList rows changed; raises on a database error.
  int WriteStatus(TDatabase& db, int16_t status, int16_t pallet, bool onlyIfClaimable);
  bool SetJobStatusOn(TDatabase& db, int16_t status, int16_t pallet);
};

}  // namespace zv
