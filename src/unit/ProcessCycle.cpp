// The process cycle: the state machine that a unit's heartbeat steps up to twice per beat.
#include "unit/ProcessCycle.h"

#include "db/CommonServices.h"
#include "db/DbAccess.h"
#include "jobs/JobInfo.h"
#include "jobs/JobQueue.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/TimeText.h"
#include "records/Records.h"
#include "unit/Inst.h"
#include "unit/Locks.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zv {

namespace {

using S = TProcessState;

constexpr int kRetriedFailures = 5;  // the sixth failure in a row raises the alarm
constexpr int kBusyPalletPauseMs = 2000;
constexpr int kDemoCleanUpPauseMs = 500;
constexpr int16_t kDemoPrepareSteps = 4;
constexpr int kOptionRequeueCompleted = 102;
// Jobs of this type are driven by the robot alone: the demo neither prepares nor runs them.
constexpr const char* kRobotOnlyJobType = "GTR";

bool IsPassive(S state) {
  switch (state) {
    case S::Offline:
    case S::Online:
    case S::MachineError:
    case S::Running:
    case S::ExternalControlError:
    case S::Prepared:
    case S::PreparingToLoadTool:
    case S::PreparedToLoadTool:
    case S::PreparingToUnloadTool:
    case S::PreparedToUnloadTool:
    case S::RunningJob:
    case S::PreparedToUnload:
    case S::StressTesting: return true;
    default: return false;
  }
}

// The demo application's parameters as separate arguments: split at blanks, a part in
// double quotes kept whole. No shell ever sees them.
std::vector<std::string> SplitParameters(const std::string& text) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  bool inArgument = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
      if (inArgument) args.push_back(current);
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) args.push_back(current);
  return args;
}

bool QueryAnswersRow(const std::string& sql, std::vector<TValue> params) {
  TDbLease lease = LeaseDatabase();
  TQuery q(lease.Db(), sql, std::move(params));
  return q.Open();
}

int64_t QueryNumber(const std::string& sql, std::vector<TValue> params) {
  TDbLease lease = LeaseDatabase();
  TQuery q(lease.Db(), sql, std::move(params));
  return q.Open() ? q.Field(0).AsInteger() : 0;
}

// The pallets of a group in magazine order, when the group asks for that order.
std::vector<int64_t> MagazineOrderedPallets(int32_t group) {
  TDbLease lease = LeaseDatabase();
  TQuery q(lease.Db(),
           "select G.Pallet_Number, C.[Value], M.Cell_Number, M.Unit_Position from GroupPallets G "
           "left join MagazineList M on M.Item_Number = G.Pallet_Number and "
           "M.Chuck_Style <> 'Basket' left join Config C on C.Cell_Number = M.Cell_Number and "
           "C.Unit_Number = M.Unit_Number and C.Item = 'Magazine Number' where "
           "G.Group_Number = ? and M.Magazine = ? order by M.Cell_Number, C.[Value], "
           "M.Unit_Position",
           {int64_t{group}, int64_t{1}});
  std::vector<int64_t> pallets;
  for (bool row = q.Open(); row; row = q.Next()) pallets.push_back(q.Field(0).AsInteger());
  return pallets;
}

bool MagazineOrder(int32_t group) {
  return QueryNumber("select Mag_Order from Groups where Group_Number = ?", {int64_t{group}}) != 0;
}

int64_t FirstPalletOfGroup(int32_t group) {
  if (MagazineOrder(group)) {
    const std::vector<int64_t> pallets = MagazineOrderedPallets(group);
    return pallets.empty() ? 0 : pallets.front();
  }
  return QueryNumber("select min(Pallet_Number) from GroupPallets where Group_Number = ?",
                     {int64_t{group}});
}

int64_t LastPalletOfGroup(int32_t group) {
  if (MagazineOrder(group)) {
    const std::vector<int64_t> pallets = MagazineOrderedPallets(group);
    return pallets.empty() ? 0 : pallets.back();
  }
  return QueryNumber("select max(Pallet_Number) from GroupPallets where Group_Number = ?",
                     {int64_t{group}});
}

}  // namespace

TProcessCycle::TProcessCycle(TInst& inst) : inst_(inst) {}

TProcessCycle::~TProcessCycle() = default;

// --- the step ------------------------------------------------------------------------------

void TProcessCycle::ProcessMachine() {
  AccumulateJobTimes();
  ForgetStaleDeadlines();
  if (inst_.Comm->IsDemo()) DemoStep();

  const auto state = static_cast<S>(inst_.State());
  // A unit switched on while its machine was only heard of goes on to connect (else a lost
  // line or a stale broadcast row would leave it waiting here).
  if (state == S::Online && inst_.Status->Enabled) {
    inst_.SetState(StateCode(S::Initializing));
    return;
  }
  if (IsPassive(state)) return;
  switch (state) {
    case S::Initializing:
    case S::Disconnected: Connect(); return;
    case S::SystemError: return;  // halted until the user or the machine moves it on
    case S::CheckingStatus: CheckStatus(); return;
    case S::CyclingUnknownJob:
    case S::WaitingForAlarmClear: WaitForMachine(); return;
    default: break;
  }

  if (inst_.MStatus().BadClamp.exchange(false)) {
    inst_.SetState(StateCode(S::SystemError), kAlarmBadPalletClamp, "Bad pallet clamp");
    return;
  }

  switch (state) {
    case S::Ready: SelectJob(); break;
    case S::Preparing:
    case S::PreparingToUnload: CheckPosition(); break;
    case S::Loading: CheckLoaded(); break;
    case S::Loaded:
      if (inst_.Job)
        TransferProgram();
      else
        BeginJob();
      break;
    case S::SendingFiles: CheckTransfer(); break;
    case S::FilesSent: BeginJob(); break;
    case S::IndexingTable: CheckIndexing(); break;
    case S::Unloading: CheckUnloaded(); break;
    case S::Unloaded: LeaveUnloaded(); break;
    case S::CleanUp: CleanUp(); break;
    case S::Done: CompleteJob(); break;
    default: Unprocessed(); break;
  }
}

void TProcessCycle::AccumulateJobTimes() {
  TJobTimes& times = inst_.JobTimes;
  if (!inst_.Job || times.Start == 0 || times.End != 0) {
    lastTickMs_.reset();
    return;
  }
  // Intervals on the monotonic clock: a clock step or a daylight-saving change must not
  // add an hour of hold time.
  const int64_t nowMs = MonotonicMs();
  if (times.Start != runStart_) {
    runStart_ = times.Start;
    lastTickMs_ = times.StartMs;
    holdMs_ = errorMs_ = 0;
  }
  const int64_t elapsed = lastTickMs_ ? nowMs - *lastTickMs_ : 0;
  lastTickMs_ = nowMs;
  if (elapsed <= 0) return;
  if (inst_.MValues().MachineConditions[0]) holdMs_ += elapsed;
  const auto state = static_cast<S>(inst_.State());
  if (state == S::MachineError || state == S::WaitingForAlarmClear || state == S::SystemError)
    errorMs_ += elapsed;
  times.HoldSeconds = holdMs_ / 1000;
  times.ErrorSeconds = errorMs_ / 1000;
}

// A deadline belongs to the state that set it: a unit moved on from outside (the user, the
// robot, an alarm) starts afresh when it comes back.
void TProcessCycle::ForgetStaleDeadlines() {
  const auto state = static_cast<S>(inst_.State());
  if (state != S::Done) busyCheck_.reset();
  if (state != S::CleanUp) cleanUpDeadline_.reset();
  if (state != S::Preparing && state != S::PreparingToUnload) prepareWatch_.reset();
}

// --- demo simulation -----------------------------------------------------------------------

void TProcessCycle::DemoStep() {
  const auto state = static_cast<S>(inst_.State());
  if (inst_.DemoCountdown < 0) {
    switch (state) {
      case S::FilesSent:
      case S::RunningJob:
      case S::CleanUp: inst_.DemoCountdown = 0; break;
      case S::Preparing:
      case S::PreparingToUnload: inst_.DemoCountdown = kDemoPrepareSteps; break;
      default: return;
    }
  }
  if (inst_.DemoCountdown == 0) {
    switch (state) {
      case S::FilesSent:
        if (inst_.StartJob()) {
          StartDemoProgram();
          inst_.SetState(StateCode(S::RunningJob));
          inst_.SetRobotText("In motion");
        }
        break;
      case S::Preparing: inst_.SetState(StateCode(S::Prepared)); break;
      case S::RunningJob:
        if (inst_.Job && inst_.Job->Job_Type != kRobotOnlyJobType && DemoProgramFinished())
          inst_.EndOfJob();
        break;
      case S::CleanUp:
        if (DemoCleanUpOver()) inst_.SetState(StateCode(S::Done));
        break;
      case S::PreparingToUnload: inst_.SetState(StateCode(S::PreparedToUnload)); break;
      default: break;
    }
  }
  --inst_.DemoCountdown;
}

// The simulated clean-up takes a moment: the first step that asks sets its deadline, a step
// after it has passed answers true.
bool TProcessCycle::DemoCleanUpOver() {
  const int64_t now = MonotonicMs();
  if (!cleanUpDeadline_) cleanUpDeadline_ = now + kDemoCleanUpPauseMs;
  if (now < *cleanUpDeadline_) return false;
  cleanUpDeadline_.reset();
  return true;
}

void TProcessCycle::StartDemoProgram() {
  demoProcess_.reset();
  demoStartMs_ = MonotonicMs();
  const std::string& commandFile = inst_.Job->Command_File;
  if (!ContainsNoCase(commandFile, ".ini")) return;
  const TIniFile ini(commandFile);
  const std::string application = ini.ReadString("Demo", "Application", "");
  if (application.empty()) return;
  std::vector<std::string> argv{application};
  for (std::string& arg : SplitParameters(ini.ReadString("Demo", "Parameters", "")))
    argv.push_back(std::move(arg));
  std::string error;
  demoProcess_ = TProcess::Start(argv, &error);
  // Without its application the run is timed by the job's estimate instead.
  if (!demoProcess_) inst_.LogMessage("Could not start " + application + ": " + error);
}

bool TProcessCycle::DemoProgramFinished() {
  if (demoProcess_) {
    if (demoProcess_->Running()) return false;
    demoProcess_.reset();
    return true;
  }
  if (ProgramInProgress()) return false;
  const TJobTimes& times = inst_.JobTimes;
  const int64_t seconds =
      (MonotonicMs() - demoStartMs_) / 1000 - times.HoldSeconds - times.ErrorSeconds;
  return seconds >= inst_.Job->Est_Seconds;
}

// --- connection and machine states ---------------------------------------------------------

void TProcessCycle::Connect() {
  if (inst_.Comm->IsDemo()) {
    inst_.SetState(StateCode(S::Ready));
    inst_.MRequests().LookForJob = true;
    return;
  }
  try {
    if (inst_.State() == StateCode(S::Initializing)) inst_.LogMessage("Establish a connection...");
    if (inst_.Comm->Connect()) {
      inst_.LogMessage("Initialization complete");
      inst_.SetState(StateCode(S::CheckingStatus));
    }
  } catch (const std::exception& e) {
    Fail(e, kAlarmInitialization, "Error during initialization");
  }
}

void TProcessCycle::CheckStatus() {
  if (inst_.Comm->IsDemo()) {
    inst_.SetState(StateCode(S::Ready));
    return;
  }
  try {
    inst_.Comm->RequestData();
    inst_.CheckMachineStatus();
    inst_.DataRequestFailures = 0;
  } catch (const std::exception& e) {
    CountFailure(inst_.DataRequestFailures, e, kAlarmDataRequest, "Error during data request");
  }
}

void TProcessCycle::WaitForMachine() {
  try {
    inst_.Comm->WaitForMachine();
    inst_.WaitForMachine();
    if (inst_.State() == StateCode(S::RunningJob) &&
        inst_.Props().MdcSwitches[static_cast<size_t>(TMdcSwitch::Cycle)])
      inst_.JobOwner().SendMdcEvent(kMdcCycleStart, inst_.Job.get());
    inst_.MachineWaitFailures = 0;
  } catch (const std::exception& e) {
    CountFailure(inst_.MachineWaitFailures, e, kAlarmMachineWait, "Error in wait for machine");
  }
}

// --- job selection -------------------------------------------------------------------------

void TProcessCycle::SelectJob() {
  // A program that is not ours is running: follow it before anything else.
  if (!inst_.Job && ProgramInProgress()) {
    inst_.SetState(StateCode(S::CyclingUnknownJob));
    return;
  }
  if (!inst_.MValues().AccessOK) return;

  // A claim whose answer was lost is settled before any other job is looked for.
  if (unansweredClaim_) {
    SettleClaim();
    if (unansweredClaim_) return;
  }
  // A job stays current after an interrupted loading; it goes on where it was.
  if (!inst_.Job) {
    if (!inst_.MRequests().LookForJob) return;
    TNextJob ahead = NextJob(inst_.JobOwner());
    if (!ahead.Error.empty()) {
      inst_.LogMessage(ahead.Error);
      return;
    }
    if (!ahead.Job) {
      inst_.LogMessage("No jobs are available");
      return;
    }
    if (!CellModeAllowsJobs()) {
      // The unit announces what it would run, and leaves it queued.
      inst_.LogMessage("Next job [" + ahead.Job->Describe() + "]");
      return;
    }
    ahead.Job.reset();
    if (!inst_.MValues().AccessOK) return;
    if (!AssignJob()) return;
  }

  TJobInfo& job = *inst_.Job;
  if (IsFullPath(job.Command_File)) {
    inst_.LogMessage("Verify command file", true);
    if (!FileExists(job.Command_File)) {
      inst_.AbortJob(kAlarmFileMissingAtSelection, kJobFileMissingText, true);
      return;
    }
  }

  inst_.Status->AddTrace("checkload");
  if (inst_.JobPalletsLoaded(false)) {
    inst_.LogMessage("Pallets already loaded");
    inst_.SetState(StateCode(S::Loaded));
    return;
  }
  inst_.JobPalletsLoaded(true);
}

bool TProcessCycle::AssignJob() {
  std::unique_ptr<TJobInfo> job;
  {
    // Two units of this module never run the second query and the claim interleaved; units
    // of other modules are kept off by the claim itself.
    std::lock_guard lock(JobAssignmentLock());
    TNextJob next = NextJob(inst_.JobOwner());
    if (!next.Error.empty()) {
      inst_.LogMessage(next.Error);
      return false;
    }
    if (!next.Job) return false;
    DropExtendedStatus(next.Job->Pallet_Number, next.Job->Job_Number, 0);
    // Another unit claimed the job first: it is not ours, so no time and no events.
    try {
      if (!next.Job->MarkAssigned(inst_.JobOwner())) return false;
    } catch (const EOutcomeUnknown& e) {
      inst_.LogMessage(std::string("Job claim not answered: ") + e.what());
      unansweredClaim_ = std::move(next.Job);
      unansweredClaimXid_ = e.Xid;
      return false;
    }
    job = std::move(next.Job);
  }
  TakeJob(std::move(job));
  return true;
}

void TProcessCycle::TakeJob(std::unique_ptr<TJobInfo> job) {
  inst_.JobTimes.Assigned = Now();
  inst_.Job = std::move(job);
  inst_.CountClaim();
  SendStartEvents(*inst_.Job);
  inst_.MUpdates().JobChanged = true;
  inst_.LogMessage("Job assigned");
}

void TProcessCycle::SettleClaim() {
  if (!unansweredClaim_) return;
  TTransactionOutcome outcome = TTransactionOutcome::Unknown;
  int16_t stored = 0;
  try {
    TDbLease lease = LeaseDatabase();
    outcome = AskTransactionOutcome(lease->Connection(), unansweredClaimXid_);
    // The claim was asked about for the busy time-out when its answer was lost; a server
    // that now answers without knowing the transaction leaves the job's row to tell.
    if (outcome == TTransactionOutcome::NotKnown) stored = unansweredClaim_->StoredStatus();
  } catch (const EDatabaseError&) {
    outcome = TTransactionOutcome::Unknown;
  }
  if (outcome == TTransactionOutcome::Unknown) return;
  std::unique_ptr<TJobInfo> job = std::move(unansweredClaim_);
  unansweredClaimXid_.clear();
  if (outcome == TTransactionOutcome::NotKnown) {
    if (stored == kJobQueued || stored == kJobQueuedResume) {
      outcome = TTransactionOutcome::Aborted;
    } else {
      // Assigned or further on, the row cannot say by whom: the job is left to whoever holds
      // it, and this unit looks for another.
      inst_.LogMessage("Job claim not settled: " + job->Describe());
      inst_.MRequests().LookForJob = true;
      return;
    }
  }
  if (outcome == TTransactionOutcome::Aborted) {
    inst_.LogMessage("Job claim was not stored: " + job->Describe(), true);
    return;
  }
  TakeJob(std::move(job));
}

bool TProcessCycle::CellModeAllowsJobs() {
  TDbLease lease = LeaseDatabase();
  return CellModeTakesJobs(ReadCellMode(lease.Db(), inst_.Cell()));
}

void TProcessCycle::SendStartEvents(const TJobInfo& job) {
  const TProperties& props = inst_.Props();
  if (!props.MdcLink) return;
  auto on = [&props](TMdcSwitch s) { return props.MdcSwitches[static_cast<size_t>(s)]; };
  TJobOwner& owner = inst_.JobOwner();
  if (on(TMdcSwitch::Job) &&
      (job.GroupNumber() == 0 || FirstPalletOfGroup(job.GroupNumber()) == job.Pallet_Number))
    owner.SendMdcEvent(kMdcJobStart, &job);
  if (on(TMdcSwitch::Part) &&
      QueryNumber("select min(Job_Number) from JobList where Pallet_Number = ?",
                  {int64_t{job.Pallet_Number}}) == job.Job_Number)
    owner.SendMdcEvent(kMdcPartStart, &job);
  if (on(TMdcSwitch::Operation)) owner.SendMdcEvent(kMdcOperationStart, &job);
  if (on(TMdcSwitch::Setup)) owner.SendMdcEvent(kMdcSetupStart, &job);
}

// --- loading ---------------------------------------------------------------------------------

void TProcessCycle::CheckPosition() {
  try {
    // The demo step moves these states on by itself.
    if (inst_.Comm->IsDemo() && inst_.Job && inst_.Job->Job_Type != kRobotOnlyJobType) return;
    // The machine's own report moves Preparing on; this only confirms it.
    if (!inst_.MachineOpenForRobot(inst_.Job ? inst_.Job->Chuck_Number : int16_t{0})) {
      WatchPrepare();
      return;
    }
    if (inst_.State() == StateCode(S::Preparing))
      inst_.SetState(StateCode(S::Prepared));
    else
      inst_.SetState(StateCode(S::PreparedToUnload));
  } catch (const std::exception& e) {
    Fail(e, kAlarmPositionCheck, "Error in checking position");
  }
}

// A prepare program whose answer (HOME) never comes is sent once more after a minute; a
// minute after that the prepare has failed.
void TProcessCycle::WatchPrepare() {
  if (inst_.Comm->IsDemo()) return;
  const int64_t now = MonotonicMs();
  if (!prepareWatch_) {
    prepareWatch_ = TPrepareWatch{now + kPrepareAnswerMs, false};
    return;
  }
  if (now < prepareWatch_->Deadline) return;
  const bool unload = inst_.State() == StateCode(S::PreparingToUnload);
  if (!prepareWatch_->SentAgain) {
    prepareWatch_ = TPrepareWatch{now + kPrepareAnswerMs, true};
    inst_.LogMessage("No answer to the prepare program: it is sent again");
    inst_.PrepareMachine(inst_.Job ? inst_.Job->Chuck_Number : int16_t{0}, unload);
    return;
  }
  prepareWatch_.reset();
  if (inst_.Job)
    inst_.AbortCurrentJob(kAlarmPrepareFailed, kPrepareFailedText);
  else
    inst_.SetState(StateCode(S::SystemError), kAlarmPrepareFailed, kPrepareFailedText);
}

void TProcessCycle::CheckLoaded() {
  try {
    const int16_t selector = inst_.ChuckSelector;
    bool complete = false;
    if (inst_.Job) {
      complete = inst_.JobPalletsLoaded(false);
    } else if (selector == 1 || selector == 2) {
      // A pallet dropped on the machine by drag and drop.
      const TOrvStatus& status = *inst_.Status;
      complete = (selector == 1 ? status.Chuck1Item : status.Chuck2Item) == inst_.ExpectedItem;
    }
    if (!complete) return;
    // The robot must still be in the machine when its pallet is seen in the chuck.
    if (!inst_.Comm->IsDemo() && !inst_.MStatus().RobotInMachine) {
      inst_.SetState(StateCode(S::SystemError), kAlarmNoRobotAtLoad, "No robot in machine signal");
      return;
    }
    if (!inst_.Job) {
      inst_.LogMessage("Drag-n-drop completed");
      inst_.SetState(StateCode(S::Loaded));
      inst_.SetState(StateCode(S::Ready));
    } else {
      inst_.SetState(StateCode(S::Loaded));
    }
    inst_.ChuckSelector = 0;
  } catch (const std::exception& e) {
    Fail(e, kAlarmLoading, "Error in loading machine");
  }
}

// --- program transfer, indexing and start --------------------------------------------------

void TProcessCycle::TransferProgram() {
  const std::string commandFile = inst_.Job->Command_File;
  // A bare program name is already on the machine.
  if (!IsFullPath(commandFile)) {
    inst_.LogMessage("Call " + commandFile);
    inst_.SetState(StateCode(S::FilesSent));
    return;
  }
  inst_.SetState(StateCode(S::SendingFiles));
  if (!FileExists(commandFile)) {
    inst_.AbortJob(kAlarmFileMissingAtTransfer, kJobFileMissingText, true);
    return;
  }
  if (inst_.Comm->IsDemo()) {
    inst_.SetState(StateCode(S::FilesSent));
    return;
  }
  try {
    const TLinkResult sent = inst_.Comm->SendFiles();
    if (sent.IsDone()) {
      inst_.SetState(StateCode(S::FilesSent));
    } else {
      if (!sent.Text.empty()) inst_.MStatus().StoreAlarmText(sent.Text);
      inst_.SetState(StateCode(S::SystemError), kAlarmTransferFailed, "File transfer failed");
    }
  } catch (const std::exception& e) {
    Fail(e, kAlarmTransferError, "Error in file transfer");
  }
}

void TProcessCycle::CheckTransfer() {
  try {
    if (!inst_.Comm->CheckFileTransfer())
      inst_.SetState(StateCode(S::SystemError), kAlarmTransferIncomplete,
                     "File transfer did not complete");
  } catch (const std::exception& e) {
    Fail(e, kAlarmTransferCheckError, "Error in file transfer");
  }
}

void TProcessCycle::BeginJob() {
  if (inst_.MStatus().RobotInMachine) return;  // the robot has to leave first
  if (inst_.State() == StateCode(S::FilesSent) && inst_.IndexerInUse() &&
      inst_.Props().RotaryAvailable) {
    try {
      const TLinkResult indexed = inst_.Comm->IndexTable();
      if (indexed.IsDone()) {
        inst_.SetState(StateCode(S::IndexingTable));
      } else {
        if (indexed.Kind == TLinkResult::TKind::Failed)
          inst_.SetState(StateCode(S::ExternalControlError), indexed.Code, indexed.Text);
        inst_.SetState(StateCode(S::SystemError), kAlarmIndexRefused, "Unable to index table");
      }
    } catch (const std::exception& e) {
      Fail(e, kAlarmIndexError, "Error indexing table");
    }
    return;
  }
  StartTheJob();
}

void TProcessCycle::CheckIndexing() {
  if (inst_.Comm->IsDemo()) return;
  try {
    const TLinkResult rotary = inst_.Comm->CheckRotary();
    if (rotary.Kind == TLinkResult::TKind::Failed)
      inst_.SetState(StateCode(S::ExternalControlError), rotary.Code, rotary.Text);
    if (!rotary.IsDone()) return;  // still moving, or stopped by its error
  } catch (const std::exception& e) {
    Fail(e, kAlarmRotaryCheck, "Error checking rotary table");
    return;
  }
  inst_.SetState(StateCode(S::TableIndexed));
  StartTheJob();
}

void TProcessCycle::StartTheJob() {
  if (!inst_.Job) return;
  DropExtendedStatus(inst_.Job->Pallet_Number, inst_.Job->Job_Number, 0);
  // A failed start has already raised its alarm.
  if (inst_.StartJob()) inst_.SetState(StateCode(S::RunningJob));
}

// --- unloading -------------------------------------------------------------------------------

void TProcessCycle::CheckUnloaded() {
  const int16_t selector = inst_.ChuckSelector;
  const TOrvStatus& status = *inst_.Status;
  const bool chuck1Done = (selector == 1 || selector == 3) && status.Chuck1Item == 0;
  const bool chuck2Done = (selector == 2 || selector == 3) && status.Chuck2Item == 0;
  if (!chuck1Done && !chuck2Done) return;
  if (!inst_.Comm->IsDemo() && !inst_.MStatus().RobotInMachine) {
    inst_.SetState(StateCode(S::SystemError), kAlarmNoRobotAtUnload, "No robot in machine signal");
    return;
  }
  if (selector == 3) {
    // One chuck is empty: present the other one.
    const int16_t remaining = status.Chuck1Item != 0 ? 1 : 2;
    inst_.ChuckSelector = remaining;
    inst_.PrepareMachine(remaining, true);
    return;
  }
  inst_.SetState(StateCode(S::Unloaded));
}

void TProcessCycle::LeaveUnloaded() {
  if (inst_.MStatus().RobotInMachine) return;
  inst_.SetState(StateCode(S::Ready));
}

// --- end of the job --------------------------------------------------------------------------

void TProcessCycle::CleanUp() {
  if (inst_.Comm->IsDemo()) {
    if (DemoCleanUpOver()) inst_.SetState(StateCode(S::Done));
    return;
  }
  try {
    inst_.Comm->GetProbeResults();
  } catch (const std::exception& e) {
    Fail(e, kAlarmProbeResults, "Error in getting probe results");
    return;
  }
  try {
    if (inst_.Comm->CleanUp()) inst_.SetState(StateCode(S::Done));
  } catch (const std::exception& e) {
    Fail(e, kAlarmCleanUp, "Error in job clean-up");
  }
}

void TProcessCycle::CompleteJob() {
  if (!inst_.Job) {
    // A pallet that had other open jobs: decide once the other units had their time.
    if (busyCheck_ && MonotonicMs() >= busyCheck_->Deadline) {
      const TBusyCheck check = *busyCheck_;
      busyCheck_.reset();
      DecideAfterJob(check.Chuck, PalletAssignedElsewhere(check.Pallet));
    }
    // Otherwise the last pallet's unload request is with the robot, whose handling moves
    // the state on. The job that was here is gone and must not be touched.
    return;
  }

  inst_.LogMessage("Job completed");
  SendEndEvents(*inst_.Job);
  const int16_t pallet = inst_.Job->Pallet_Number;
  const int16_t chuck = inst_.Job->Chuck_Number;
  inst_.Job.reset();
  inst_.MUpdates().JobChanged = true;
  inst_.MRequests().LookForJob = true;
  busyCheck_.reset();

  // Taken off line during the job.
  if (!inst_.Status->Enabled) {
    inst_.MRequests().Disconnect = true;
    inst_.SetState(StateCode(S::Offline));
    return;
  }

  if (!inst_.Props().PrepareAndWait && PalletHasOpenJobs(pallet)) {
    // Give a unit that is just taking the pallet's next job the time to write its status.
    busyCheck_ = TBusyCheck{pallet, chuck, MonotonicMs() + kBusyPalletPauseMs};
    return;
  }
  DecideAfterJob(chuck, inst_.Props().PrepareAndWait);
}

void TProcessCycle::DecideAfterJob(int16_t chuck, bool unloadNow) {
  if (unloadNow) {
    inst_.PrepareMachine(chuck, true);
    inst_.ChuckSelector = chuck;
    inst_.ExpectedItem = 0;
    return;
  }

  TNextJob next = NextJob(inst_.JobOwner());
  if (!next.Error.empty()) {
    inst_.LogMessage(next.Error);
    return;
  }
  // The next job is assigned in Ready, under the lock; if it is on this pallet, it runs
  // without a robot move.
  if (next.Job || !CellModeAllowsJobs()) {
    inst_.SetState(StateCode(S::Ready));
    return;
  }

  {
    TDbLease lease = LeaseDatabase();
    if (GetOption(lease.Db(), kOptionRequeueCompleted)) RequeueCompleted(inst_.JobOwner());
  }

  if (inst_.Props().UnloadLastPallet) {
    TUnitRequest* request = NewUnitRequest();
    inst_.BuildUnloadRequest(request);
    if (FirstTask(request) == nullptr) {
      // Nothing to take out: an empty request would leave the unit waiting in Done for a
      // robot that has nothing to do.
      DiscardRequest(request);
      inst_.SetState(StateCode(S::Ready));
      return;
    }
    inst_.SendRobotRequest(request);
    return;
  }
  inst_.SetState(StateCode(S::Ready));
}

bool TProcessCycle::PalletHasOpenJobs(int16_t pallet) {
  return QueryAnswersRow("select * from JobList where Pallet_Number = ? and Job_Status < ?",
                         {int64_t{pallet}, int64_t{kJobCompleted}});
}

bool TProcessCycle::PalletAssignedElsewhere(int16_t pallet) {
  return QueryAnswersRow("select * from JobList where Pallet_Number = ? and Job_Status in (?, ?)",
                         {int64_t{pallet}, int64_t{kJobAssigned}, int64_t{kJobStarted}});
}

void TProcessCycle::SendEndEvents(const TJobInfo& job) {
  const TProperties& props = inst_.Props();
  if (!props.MdcLink) return;
  auto on = [&props](TMdcSwitch s) { return props.MdcSwitches[static_cast<size_t>(s)]; };
  TJobOwner& owner = inst_.JobOwner();
  if (on(TMdcSwitch::Operation)) owner.SendMdcEvent(kMdcOperationEnd, &job);
  const bool lastOfPallet =
      QueryNumber("select max(Job_Number) from JobList where Pallet_Number = ?",
                  {int64_t{job.Pallet_Number}}) == job.Job_Number;
  if (!lastOfPallet) return;
  if (on(TMdcSwitch::Part)) owner.SendMdcEvent(kMdcPartEnd, &job);
  if (on(TMdcSwitch::Job) &&
      (job.GroupNumber() == 0 || LastPalletOfGroup(job.GroupNumber()) == job.Pallet_Number))
    owner.SendMdcEvent(kMdcJobEnd, &job);
}

// --- helpers ---------------------------------------------------------------------------------

void TProcessCycle::Unprocessed() {
  inst_.SetState(StateCode(S::SystemError), kAlarmUnprocessedCommand,
                 "Unprocessed Command: " + inst_.StateText());
}

bool TProcessCycle::ProgramInProgress() const {
  const TMachineValues& values = inst_.MValues();
  return values.MachineConditions[0] || values.MachineConditions[1];
}

void TProcessCycle::CountFailure(int32_t& count, const std::exception& e, int code,
                                 const char* text) {
  if (++count > kRetriedFailures) {
    count = 0;
    Fail(e, code, text);
    return;
  }
  inst_.LogMessage("(" + std::to_string(code) + "-" + text + ")", true);
}

void TProcessCycle::Fail(const std::exception& e, int code, const char* text) {
  inst_.LogMessage(e.what());
  inst_.SetState(StateCode(S::SystemError), code, text);
}

}  // namespace zv
