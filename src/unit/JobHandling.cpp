// Moving a job between the robot, the machine and the database: the pallet handshake, the
// start, the end and the abort of a job, the user's abort and reset, and the job's
// duration texts.
#include "db/DbAccess.h"
#include "jobs/JobHistory.h"
#include "jobs/JobInfo.h"
#include "jobs/JobQueue.h"
#include "platform/Text.h"
#include "platform/TimeText.h"
#include "platform/UiServices.h"
#include "records/Records.h"
#include "unit/Inst.h"
#include "unit/Locks.h"
#include "unit/ProcessCycle.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace zv {

namespace {

using S = TProcessState;

constexpr const char* kBasketWord = "basket";
constexpr const char* kBasketChuckType = "Basket";

// A whole number, or 0 when the text is not one.
int16_t NumberOrZero(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) return 0;
  while (*end == ' ') ++end;
  return *end == '\0' ? static_cast<int16_t>(value) : int16_t{0};
}

bool IsBasketLoad(const std::string& auxiliaryLoad) {
  return ContainsNoCase(auxiliaryLoad, kBasketWord);
}

// Fills the job's auxiliary chuck and pallet from its Auxiliary_Load: "chuck=pallet", or
// "Basket=pallet" for a basket in whichever chuck of the unit takes baskets.
void ParseAuxiliaryLoad(TJobInfo& job, const TProperties& props) {
  job.Auxiliary_Chuck = 0;
  job.Auxiliary_Pallet = 0;
  const std::string& text = job.Auxiliary_Load;
  if (text.empty()) return;
  const size_t equals = text.find('=');
  const std::string after = equals == std::string::npos ? std::string() : text.substr(equals + 1);
  job.Auxiliary_Pallet = NumberOrZero(after);
  if (IsBasketLoad(text)) {
    if (props.Chuck1Type.find(kBasketChuckType) != std::string::npos)
      job.Auxiliary_Chuck = 1;
    else if (props.Chuck2Type.find(kBasketChuckType) != std::string::npos)
      job.Auxiliary_Chuck = 2;
  } else {
    job.Auxiliary_Chuck = NumberOrZero(text.substr(0, equals));
  }
}

std::string PalletChuckType(int16_t pallet) {
  TDbLease lease = LeaseDatabase();
  TQuery q(lease.Db(), "select Chuck_Type from PalletList where Pallet_Number = ?",
           {int64_t{pallet}});
  return q.Open() ? q.Field(0).AsString() : std::string();
}

int32_t TaskCount(const TUnitRequest* request) { return request->Tasks->Count; }

int32_t ChuckItem(const TOrvStatus& status, int chuck) {
  return chuck == 1 ? status.Chuck1Item.load() : chuck == 2 ? status.Chuck2Item.load() : 0;
}

// Whether the current job's pallet and its auxiliary pallet are in their chucks; fills the
// job's auxiliary words on the way.
struct TJobLoad {
  bool Primary = false;
  bool Auxiliary = false;
};

TJobLoad JobLoad(TJobInfo& job, const TOrvStatus& status, const TProperties& props) {
  TJobLoad load;
  load.Primary = ChuckItem(status, job.Chuck_Number == 1 ? 1 : 2) == job.Pallet_Number;
  ParseAuxiliaryLoad(job, props);
  const int16_t auxChuck = job.Auxiliary_Chuck;
  load.Auxiliary =
      job.Auxiliary_Load.empty() ||
      ((auxChuck == 1 || auxChuck == 2) && ChuckItem(status, auxChuck) == job.Auxiliary_Pallet);
  return load;
}

}  // namespace

std::string FormatSeconds(int64_t seconds) { return DurationText(seconds < 1 ? 0 : seconds); }

std::string FormatElapsed(int64_t less, TDateTime from, TDateTime to) {
  return FormatSeconds(SecondsBetween(from, to) - less);
}

// --- pallet handshake ------------------------------------------------------------------------

bool TInst::JobPalletsLoaded(bool makeRequests) {
  if (!Job) return false;
  TOrvStatus& status = *Status;
  TJobInfo& job = *Job;
  status.AddTrace(">JobPalletsLoaded");
  status.AddTrace("getprim");
  status.AddTrace("getaux");
  const TJobLoad load = JobLoad(job, status, Props());
  status.AddTrace("isloaded");
  if (load.Primary && load.Auxiliary) {
    status.AddTrace("<JobPalletsLoaded");
    return true;
  }

  if (!makeRequests) {
    // The robot was asked for both chucks and has filled one: once it is out of the
    // machine, present the other chuck.
    if (ChuckSelector == 3 && load.Primary != load.Auxiliary && !MStatus().RobotInMachine) {
      ChuckSelector -= load.Primary ? job.Chuck_Number : job.Auxiliary_Chuck;
      status.AddTrace("prepare");
      PrepareMachine(ChuckSelector, false);
    }
    status.AddTrace("<JobPalletsLoaded");
    return false;
  }

  status.AddTrace("makerequest");
  bool unloadRequested = false;
  TUnitRequest* request = BuildLoadRequest(unloadRequested);
  // The robot module owns the request once it is sent: read what the prepare needs first.
  const int32_t tasks = TaskCount(request);
  const int16_t onlyChuck = tasks == 1 ? FirstTask(request)->Chuck : int16_t{0};
  status.AddTrace("sendreq");
  SendRobotRequest(request);

  status.AddTrace("prepare");
  if (!unloadRequested) {
    const TProperties& props = Props();
    const int16_t auxChuck = job.Auxiliary_Chuck;
    if (tasks == 1)
      PrepareMachine(onlyChuck, false);
    else if ((props.EmptyChuck2 && auxChuck == 1) || (props.EmptyChuck1 && auxChuck == 2))
      PrepareMachine(auxChuck, false);
    else
      PrepareMachine(job.Chuck_Number, false);
  }
  status.AddTrace("<JobPalletsLoaded");
  return false;
}

TUnitRequest* TInst::BuildLoadRequest(bool& unloadRequested) {
  TJobInfo& job = *Job;
  const TOrvStatus& status = *Status;
  const TJobLoad load = JobLoad(job, status, Props());
  JobTimes.PalletLoadRequest = Now();
  TUnitRequest* request = NewUnitRequest();
  ChuckSelector = 0;
  unloadRequested = false;
  try {
    const int32_t item1 = ChuckItem(status, 1);
    const int32_t item2 = ChuckItem(status, 2);
    if (item1 != job.Pallet_Number && item2 != job.Pallet_Number && (item1 != 0 || item2 != 0)) {
      BuildUnloadRequest(request);
      if (TaskCount(request) > 0) {
        unloadRequested = true;
        SetState(StateCode(State() == StateCode(S::Unloading) ? S::Loading : S::Preparing));
      }
    }
    const uint8_t priority = PriorityFromText(job.Priority);
    auto bring = [&](int16_t item, int16_t chuck, const std::string& chuckType) {
      TUnitTask* task = AddTask(request);
      task->Priority = priority;
      task->Action = ZV_ACTION_BRING_ITEM;
      task->Item = item;
      task->Chuck = chuck;
      SetTaskChuckType(task, chuckType);
      ExpectedItem = 1;
    };
    if (!load.Auxiliary) {
      SetRobotText("Request auxiliary pallet " + std::to_string(job.Auxiliary_Pallet));
      bring(job.Auxiliary_Pallet, job.Auxiliary_Chuck,
            IsBasketLoad(job.Auxiliary_Load) ? std::string(kBasketChuckType)
                                             : PalletChuckType(job.Auxiliary_Pallet));
      ChuckSelector += job.Auxiliary_Chuck;
    }
    if (!load.Primary) {
      Status->AddTrace("reqprim");
      SetRobotText("Request pallet " + std::to_string(job.Pallet_Number));
      bring(job.Pallet_Number, std::max<int16_t>(1, job.Chuck_Number),
            PalletChuckType(job.Pallet_Number));
      ChuckSelector += job.Chuck_Number;
    }
  } catch (...) {
    // Never handed over: the request and its tasks are still ours.
    DiscardRequest(request);
    throw;
  }
  return request;
}

void TInst::BuildUnloadRequest(TUnitRequest* request) {
  ChuckSelector = 0;
  ExpectedItem = 0;
  const TProperties& props = Props();
  const int32_t item1 = ChuckItem(*Status, 1);
  const int32_t item2 = ChuckItem(*Status, 2);
  int32_t added = 0;
  int16_t firstChuck = 0;
  auto unload = [&](int16_t chuck, int32_t item, const std::string& chuckType) {
    SetRobotText("Request unload");
    TUnitTask* task = AddTask(request);
    task->Priority = ZV_PRIORITY_NORMAL;
    task->Action = ZV_ACTION_TAKE_ITEM;
    task->Item = static_cast<int16_t>(item);
    task->Chuck = chuck;
    SetTaskChuckType(task, chuckType);
    ChuckSelector += chuck;
    if (added++ == 0) firstChuck = chuck;
  };
  // "Empty Chuck 2" only puts chuck 2 first.
  if (props.EmptyChuck2 && item2 != 0 && !Comm->KeepPalletLoaded(2))
    unload(2, item2, props.Chuck2Type);
  if (item1 != 0 && !Comm->KeepPalletLoaded(1)) unload(1, item1, props.Chuck1Type);
  if (!props.EmptyChuck2 && item2 != 0 && !Comm->KeepPalletLoaded(2))
    unload(2, item2, props.Chuck2Type);

  if (added == 1)
    PrepareMachine(firstChuck, true);
  else if (added == 2)
    PrepareMachine(props.EmptyChuck2 && item2 != 0 ? 2 : 1, true);
}

// --- start, end and abort --------------------------------------------------------------------

bool TInst::StartJob() {
  if (!Job) return false;
  WriteHistory(THistoryKind::Message, "Start Job: " + Job->Describe());
  if (Comm->IsRealMachine()) {
    try {
      if (!Comm->StartProgram()) {
        SetState(StateCode(S::SystemError), kAlarmJobDidNotStart, "Job did not start");
        return false;
      }
    } catch (const std::exception&) {
      SetState(StateCode(S::SystemError), kAlarmJobStartError, "Error in job start");
      return false;
    }
  }
  // The program runs from here on, whatever the database says: the start counts, and its
  // time is the machine time's origin even when the status could not be written.
  JobTimes.HoldSeconds = 0;
  JobTimes.ErrorSeconds = 0;
  JobTimes.Start = Now();
  JobTimes.StartMs = MonotonicMs();
  bool marked = false;
  try {
    marked = Job->MarkStarted(JobOwner());
  } catch (const std::exception&) {
  }
  if (!marked) LogMessage("Error starting job");
  return true;
}

void TInst::EndOfJob() {
  std::lock_guard lock(InstanceLock());
  if (!Job) {
    LogMessage("EOJ ignored - no job running");
    return;
  }
  // A program stopped by an event (state 10) may still end.
  if (State() != StateCode(S::RunningJob) && State() != StateCode(S::Running)) {
    LogMessage("EOJ ignored - wrong status");
    return;
  }
  Cycle().AccumulateJobTimes();
  MValues().MachineConditions[0] = false;
  SetState(StateCode(S::CleanUp));
  JobTimes.End = Now();
  const TJobTimes times = JobTimes;
  JobTimes.Reset();  // the unit's times belong to its next job from here on
  Job->SetFinished(FormatElapsed(0, times.Assigned, times.End), "",
                   FormatSeconds(times.ErrorSeconds),
                   FormatElapsed(times.HoldSeconds, times.Start, times.End));
  DropExtendedStatus(Job->Pallet_Number, 0, 0);
  // The history says "Completed" only once the queue does.
  StoreJobEnd(*Job, kJobCompleted, kJobResultCompleted, times, times.End);
}

bool TInst::JobEnded() const { return Job && Job->EndRecorded; }

void TInst::AbortJob(int code, const std::string& text, bool goOn) {
  std::lock_guard lock(InstanceLock());
  if (JobEnded()) {
    // Its end is already recorded (stored, or waiting to be stored again): an alarm after
    // it, before Done let the job go, must not rewrite a finished job as failed.
    Job.reset();
    MUpdates().JobChanged = true;
  } else if (Job) {
    Cycle().AccumulateJobTimes();
    // The history row clears the unit's job times; the job's own end needs them after it.
    const TJobTimes times = JobTimes;
    WriteJobHistory(JobOwner(), *Job,
                    code == kAlarmAbortedByUser ? kJobResultAborted : kJobResultFailed);
    // This machine has no job-abort hook of its own: the program on the machine goes on.
    const TDateTime end = Now();
    if (times.Start != 0) {
      Job->SetFinished(FormatElapsed(0, times.Assigned, end), text,
                       FormatSeconds(times.ErrorSeconds),
                       FormatElapsed(times.HoldSeconds, times.Start, end));
    } else {
      Job->SetFinished("", text, "", "");
    }
    StoreJobEnd(*Job, kJobFailed, "", times, end);
    Job.reset();
    MUpdates().JobChanged = true;
  }
  if (goOn) {
    SetState(StateCode(S::Ready));
    MRequests().LookForJob = true;
  } else {
    SetState(StateCode(S::MachineError), code, text);
  }
}

void TInst::AbortCurrentJob(int code, const std::string& text, bool goOn) {
  std::lock_guard lock(InstanceLock());
  if (Job) AbortJob(code, text, goOn);
}

// --- job ends whose write failed -------------------------------------------------------------

void TInst::StoreJobEnd(TJobInfo& job, int16_t status, const std::string& historyResult,
                        const TJobTimes& times, TDateTime end) {
  std::string error;
  std::string xid;
  if (job.StoreFinished(JobOwner(), status, &error, &xid)) {
    if (!historyResult.empty()) WriteJobHistory(JobOwner(), job, historyResult, times, end);
    return;
  }
  // The queue still says assigned or running, so the pallet's other jobs wait until this
  // write is done: it is tried again at every beat.
  LogMessage("Error ending job: " + job.Describe() + ": " + error);
  pendingEnds_.push_back(
      TPendingJobEnd{std::make_unique<TJobInfo>(job), status, historyResult, times, end, 0, xid});
  PendingJobEnds = static_cast<int32_t>(pendingEnds_.size());
}

void TInst::RetryJobEnds() {
  std::lock_guard lock(InstanceLock());
  for (auto it = pendingEnds_.begin(); it != pendingEnds_.end();) {
    TPendingJobEnd& pending = *it;
    const std::optional<bool> settled = SettlePendingEnd(pending);
    if (!settled) {
      ++it;  // the server cannot be asked yet
      continue;
    }
    if (*settled || pending.Job->StoreFinished(JobOwner(), pending.Status, nullptr, &pending.Xid)) {
      LogMessage("Job end stored: " + pending.Job->Describe(), true);
      if (!pending.HistoryResult.empty())
        WriteJobHistory(JobOwner(), *pending.Job, pending.HistoryResult, pending.Times,
                        pending.End);
      it = pendingEnds_.erase(it);
      continue;
    }
    if (++pending.Retries == kJobEndRetriesBeforeAlarm) {
      const std::string shown =
          RecordAlarm(kAlarmJobEndNotStored, kJobEndNotStoredText, pending.Job.get());
      LogMessage(shown.empty() ? std::string(kJobEndNotStoredText) : shown);
    }
    ++it;
  }
  PendingJobEnds = static_cast<int32_t>(pendingEnds_.size());
}

std::optional<bool> TInst::SettlePendingEnd(TPendingJobEnd& pending) {
  if (pending.Xid.empty()) return false;
  TTransactionOutcome outcome = TTransactionOutcome::Unknown;
  int16_t stored = 0;
  try {
    TDbLease lease = LeaseDatabase();
    outcome = AskTransactionOutcome(lease->Connection(), pending.Xid);
    // The write was asked about for the busy time-out when its answer was lost; a server
    // that now answers without knowing the transaction leaves the job's row to tell.
    if (outcome == TTransactionOutcome::NotKnown) stored = pending.Job->StoredStatus();
  } catch (const EDatabaseError&) {
    outcome = TTransactionOutcome::Unknown;
  }
  if (outcome == TTransactionOutcome::Unknown) return std::nullopt;
  pending.Xid.clear();
  if (outcome == TTransactionOutcome::Aborted) return false;
  if (outcome == TTransactionOutcome::NotKnown && stored != kJobCompleted && stored != kJobFailed)
    return false;
  pending.Job->ReportFinished(JobOwner(), pending.Status);
  return true;
}

void TInst::SettleUnansweredWrites() {
  // The instance lock only when there is something to settle: a heartbeat's start must not
  // wait for it otherwise.
  if (PendingJobEnds > 0) RetryJobEnds();
  if (!Cycle().ClaimUnanswered()) return;
  std::lock_guard lock(InstanceLock());
  if (!Job) Cycle().SettleClaim();
}

void TInst::SaveUnstoredWrites() noexcept {
  std::lock_guard lock(InstanceLock());
  for (const TPendingJobEnd& pending : pendingEnds_) {
    try {
      const TJobInfo& job = *pending.Job;
      WriteLogFile(std::string(kJobEndNotStoredText) + ": " + job.Describe() + "; status " +
                   std::to_string(pending.Status) + "; finished " + job.TS_Finished +
                   "; process time " + job.Process_Time + "; machine time " + job.Machine_Time +
                   "; error time " + job.Error_Time + "; error " + job.Error_Msg);
    } catch (...) {
      // Out of memory at shut-down: nothing more can be saved.
    }
  }
  pendingEnds_.clear();
  PendingJobEnds = 0;
}

// --- the user's commands ---------------------------------------------------------------------

void TInst::AbortByUser() {
  uint64_t asked = 0;
  {
    std::lock_guard lock(InstanceLock());
    if (!Job) return;
    asked = JobClaim;
  }
  // The question comes from the map item, not from a person at the machine: without a
  // window to ask in, the command stands. No lock is held while the person thinks.
  if (!UiServices().Ask("Are you sure you want to abort this job?\r\n\r\n"
                        "It is recommended that you turn off the\r\n"
                        "job queue before aborting any jobs.\r\n\r\n"
                        "This will not stop the program running\r\n"
                        "on the machine.",
                        true, TQuestionKind::Warning))
    return;
  std::lock_guard lock(InstanceLock());
  // The job ended while the question was open, and another may have been claimed since.
  if (!Job || JobClaim != asked) return;
  AbortJob(kAlarmAbortedByUser, kAbortedByUserText, false);
  SetState(StateCode(S::Ready));
  MUpdates().JobChanged = true;
}

void TInst::ResetByUser() {
  uint64_t asked = 0;
  bool failed = false;
  {
    std::lock_guard lock(InstanceLock());
    if (!Job) return;
    asked = JobClaim;
    failed = Job->Job_Status == kJobFailed;
  }
  const std::string question = std::string(failed ? "Are you sure you want to remove\r\n"
                                                    "this job and get the next one?"
                                                  : "Are you sure you want to restart\r\n"
                                                    "this job from the beginning?") +
                               "\r\n" + "If the machine is cutting you should" + "\r\n" +
                               "abort the job on the machine first.";
  if (!UiServices().Ask(question, true, TQuestionKind::Warning)) return;
  std::lock_guard lock(InstanceLock());
  // The job ended while the question was open, and another may have been claimed since.
  if (!Job || JobClaim != asked) return;
  if (failed) {
    Job.reset();
    MUpdates().JobChanged = true;
  }
  LogMessage("Job reset by user");
  SetState(StateCode(S::Ready));
}

}  // namespace zv
