// What the unit makes of its machine: the events its link reports (the machine's state,
// messages and replies, the line and the broadcast row) and the checks of the machine's
// report that the process cycle asks for. Every state change that follows from the machine
// is made here.
#include "unit/Inst.h"

#include "jobs/JobInfo.h"
#include "platform/Text.h"
#include "unit/Locks.h"

#include <zorvane/Indexer.h>

namespace zv {

namespace {

using S = TProcessState;
using K = TMachineEvent::TKind;

}  // namespace

bool TMachineInst::PrepareMachine(int16_t chuck, bool unload) {
  TOrvStatus& status = *Status;
  status.AddTrace(">PrepareMachine");
  const auto state = static_cast<S>(State());
  // The robot is already at work in the machine: a second prepare would pull the chuck
  // away under it.
  if (state == S::Loading || state == S::Unloading) {
    status.AddTrace("<PrepareMachine");
    return true;
  }
  if ((state == S::Prepared || state == S::PreparedToUnload) && MachineOpenForRobot(chuck)) {
    status.AddTrace("<PrepareMachine");
    return true;
  }
  status.AddTrace("checkstatus");
  SetState(StateCode(unload ? S::PreparingToUnload : S::Preparing));
  const bool run = Comm->PrepareMachine(chuck, unload);
  if (!run) AbortCurrentJob(kAlarmPrepareFailed, kPrepareFailedText);
  status.AddTrace("<PrepareMachine");
  return run;
}

void TInst::HandleMachineEvent(const TMachineEvent& event) {
  // An event may end the current job: under the lock, like every job end.
  std::lock_guard lock(InstanceLock());
  switch (event.Kind) {
    case K::MachineState: MachineStateChanged(event.Text); break;
    case K::MachineMessage: MachineMessage(event); break;
    case K::ProgramStop: ProgramStopped(event.Text); break;
    case K::CommandFinished:
      if (event.Refused)
        HandleAlarm(event.Number, event.Text);
      else if (event.Command == TMachineCommand::StatusRequest)
        StatusReply();
      break;
    case K::ExecutionStart:
      SetExecutionRunning(true);
      if (State() == StateCode(S::Running) && Job) {
        MValues().MachineConditions[kSuspended] = false;
        SetState(StateCode(S::RunningJob));
      }
      break;
    case K::ExecutionEnd: SetExecutionRunning(false); break;
    case K::ProtocolLevel: Props().MachineProtocolLevel = static_cast<int16_t>(event.Number); break;
    case K::BroadcastSeen:
      if (State() == StateCode(S::Offline)) SetState(StateCode(S::Online));
      break;
    case K::BroadcastStale:
      if (!Job) SetState(StateCode(S::Offline));
      break;
    case K::LineLost:
      SetState(StateCode(S::Disconnected));
      if (!Job) SetState(StateCode(S::Offline));
      Reqs().RecomputeLight = true;
      break;
    case K::Initialised: Vals().ConnectionFlags[kInitialised] = true; break;
    case K::Connected:
      Reqs().SendStatusQuery = true;
      Reqs().LookForJob = true;
      ConnectIndexer();
      break;
    case K::ConnectFailed:
      TakeOffline();
      SetState(StateCode(S::Offline));
      LogMessage(event.Text);
      break;
    case K::InitFailed:
      SetState(StateCode(S::MachineError), kAlarmFailedToInitialize, kFailedToInitializeText);
      TakeOffline();
      break;
    case K::PasswordRefused: TakeOffline(); break;
    case K::WriteFailed: SetState(StateCode(S::MachineError), event.Number, event.Text); break;
    case K::Alarm: HandleAlarm(event.Number, event.Text); break;
  }
}

void TInst::MachineStateChanged(const std::string& value) {
  auto& suspended = MValues().MachineConditions[kSuspended];
  const std::string word = UpperCase(value);
  const auto state = static_cast<S>(State());
  LogMessage("Machine State changed to " + value);
  if (word == "SUSPEND" && UpperCase(Comm->Report().ControlMode) == "FULL_REMOTE") {
    if (state == S::Preparing || state == S::RunningJob || state == S::PreparingToUnload) {
      suspended = true;
      LogMessage("Machine Suspended");
      Reqs().RecomputeLight = true;
    } else {
      LogMessage("Suspend message ignored, no program running");
    }
  }
  if (word != "SUSPEND" && suspended) {
    suspended = false;
    Reqs().RecomputeLight = true;
    MStatus().LastAlarmCode = 0;
  }
  // A program stopped by an event goes on.
  if (word == "RUN" && state == S::Running && Job) SetState(StateCode(S::RunningJob));
}

void TInst::ProgramStopped(const std::string& type) {
  auto& suspended = MValues().MachineConditions[kSuspended];
  if (type == "PROGRAMMEDSTOP" || type == "MANUALSTOP") {
    suspended = true;
    SetState(StateCode(S::Running));
    LogMessage(type == "PROGRAMMEDSTOP" ? "Stopped by program" : "Stopped by user");
  } else if (type == "POWERFAIL") {
    suspended = true;
    SetState(StateCode(S::MachineError), kAlarmPowerFailure, kPowerFailureText);
  }
}

void TInst::MachineMessage(const TMachineEvent& message) {
  // A warning is only posted, unless every message is to be taken as an error.
  if (!Props().AssumeError && message.Gravity == "W")
    LogMessage("Warning: " + std::to_string(message.Number) + " " + message.Text);
  else
    HandleAlarm(message.Number, message.Gravity + ": " + message.Text);
  if (message.Number != kProgressMessage) return;
  const auto state = static_cast<S>(State());
  const std::string& text = message.Text;
  if (text == "CYCLE START") {
    SetRobotText("cycling...");
  } else if (text == "JOB END" || text == "JOB DONE") {
    // A program stopped by an event may end too; a repeat of the last program's end, heard
    // before this job's START was taken, ends nothing.
    if (state == S::RunningJob || state == S::Running) {
      if (message.StartTaken)
        EndOfJob();
      else
        LogMessage("Job end ignored: the job's program has not started yet");
    }
  } else if (text == "HOME") {
    if (state == S::Preparing) SetState(StateCode(S::Prepared));
    if (state == S::PreparingToUnload) SetState(StateCode(S::PreparedToUnload));
  }
}

void TInst::StatusReply() {
  const std::string machineState = Comm->Report().MachineState;
  const auto state = static_cast<S>(State());
  if (machineState == "RUN") {
    if (Job)
      ResumeJob();
    else if (state != S::WaitingForAlarmClear)
      SetState(StateCode(S::CyclingUnknownJob));
    MStatus().LastAlarmCode = 0;
    return;
  }
  // A machine at rest runs no program, whatever report went missing with a lost line.
  if (machineState == "CLEAR") SetExecutionRunning(false);
  if (state == S::CheckingStatus && Job && machineState == "CLEAR") {
    if (JobEnded()) {
      SetState(StateCode(S::CleanUp));
    } else if (JobTimes.Start != 0 || Job->Job_Status == kJobStarted) {
      // The program ended while the line was down: its end was never seen, so the job
      // fails here, whatever the alarm policy does with a number it already knows.
      AbortJob(kAlarmJobEndedWhileDisconnected, kJobEndedWhileDisconnectedText, false);
    } else {
      // The loading was interrupted before the job started: the job stays current and
      // Ready takes up its loading again.
      SetState(StateCode(S::Ready));
    }
    return;
  }
  if (!Job) {
    if (state != S::WaitingForAlarmClear) SetState(StateCode(S::CyclingUnknownJob));
  } else {
    const bool suspended = machineState == "SUSPEND";
    MValues().MachineConditions[kSuspended] = suspended;
    if (suspended) LogMessage("Machine Suspended");
    Reqs().RecomputeLight = true;
  }
}

void TInst::ResumeJob() {
  Comm->NoteProgramResumed();
  MValues().MachineConditions[kSuspended] = false;
  SetState(StateCode(S::RunningJob));
  LogMessage("Resumed " + Job->Describe());
}

void TInst::SetExecutionRunning(bool running) {
  Vals().ConnectionFlags[kExecutionRunning] = running;
  // The robot stays out and no job is taken while the machine runs a program.
  MValues().MachineConditions[kProgramExecuting] = running;
}

void TInst::CheckMachineStatus() {
  const std::string state = Comm->Report().MachineState;
  if (state == "RUN" || state == "SUSPEND") SetState(StateCode(S::CyclingUnknownJob));
  if (MStatus().IndexerState == ZV_INDEXER_READY && state == "CLEAR") SetState(StateCode(S::Ready));
}

void TInst::WaitForMachine() {
  const auto state = static_cast<S>(State());
  // After a lost connection the unit would wait here for a machine it cannot hear.
  if (state == S::WaitingForAlarmClear && !Comm->IsDemo() && !Comm->Listening()) {
    SetState(StateCode(S::Initializing));
    return;
  }
  const TMachineReport report = Comm->Report();
  if (state == S::WaitingForAlarmClear && report.Alarm) return;
  if (report.MachineState == "CLEAR" && !Job) {
    SetState(StateCode(S::Ready));
  } else if (report.MachineState == "RUN") {
    if (Job)
      ResumeJob();
    else
      SetState(StateCode(S::CyclingUnknownJob));
  } else if (report.MachineState == "SUSPEND" && !Job && state != S::WaitingForAlarmClear) {
    SetState(StateCode(S::CyclingUnknownJob));
  }
}

}  // namespace zv
