// The operator's commands on a unit, as the windows give them: power on and off, clearing a
// system error, the choice of view. Each is whole here, so the windows only ask and show.
#include "config/ConfigStore.h"
#include "db/DataMod.h"
#include "db/DbAccess.h"
#include "links/ExternalTools.h"
#include "platform/UiServices.h"
#include "unit/Inst.h"
#include "unit/Locks.h"

namespace zv {

namespace {

using S = TProcessState;

constexpr const char* kFinishJobQuestion =
    "This will not stop the current job\r\nbut will prevent further jobs from\r\nbeing assigned "
    "to this machine.\r\n\r\nIs this what you want to do?";

}  // namespace

// Messages and questions wait for a person: they are shown with no lock held, so that the
// heartbeats go on meanwhile.

bool TInst::SwitchOn() {
  const char* refusal = nullptr;
  {
    std::lock_guard lock(InstanceLock());
    if (!Props().DemoMode && Props().ProtocolLevel < 2) {
      refusal = "The protocol level must be at least 2";
    } else if (Job) {
      refusal = "The current job must finish before you can restart this module";
    } else {
      Status->Enabled = true;
      Updates->PowerChanged = true;
      MStatus().LastAlarmCode = 0;
      LogMessage("");
      MRequests().LookForJob = true;
      SetState(StateCode(S::Initializing));
    }
  }
  if (refusal) UiServices().ShowMessage(refusal);
  return refusal == nullptr;
}

bool TInst::SwitchOff() {
  bool withJob = false;
  {
    std::lock_guard lock(InstanceLock());
    withJob = Job != nullptr;
  }
  if (withJob && !UiServices().Ask(kFinishJobQuestion, false)) return false;
  std::lock_guard lock(InstanceLock());
  if (Job) {
    // The connection stays for the job: Done asks for the disconnect once it has finished.
    LogMessage("Finishing current job and stopping");
  } else {
    Reqs().Disconnect = true;
    SetState(StateCode(S::Offline));
  }
  Status->Enabled = false;
  Updates->PowerChanged = true;
  return true;
}

void TInst::TakeOffline() {
  Status->Enabled = false;
  Updates->PowerChanged = true;
  Reqs().Disconnect = true;
}

void TInst::ResetSystemError() {
  std::lock_guard lock(InstanceLock());
  // The button belongs to a system error: once the unit has left it, there is nothing to clear.
  if (State() != StateCode(S::SystemError)) return;
  LogMessage("System error cleared by user");
  SetState(StateCode(Status->Enabled ? S::Ready : S::Offline));
}

void TInst::FilterAlarmLog() {
  DM().QueryAlarmLog().SetFilter("where Cell_Number = ? and Machine_Number = ?",
                                 {int64_t{Cell()}, int64_t{Props().DisplayNumber}});
}

void TInst::SetCompactView(bool compact) {
  Props().CompactView = compact;
  std::string error;
  {
    TDbLease lease = LeaseDatabase();
    error = SetConfigValue(lease.Db(), Cell(), Unit(), kUnitSection, "Compact View",
                           compact ? "True" : "False");
  }
  if (!error.empty()) LogMessage("The view could not be saved: " + error, true);
}

void TOrvInst::ShowHistory(uint8_t tab) {
  const std::string message = StartHistoryViewer(Cell(), Unit(), tab);
  if (!message.empty()) LogMessage(message, true);
}

}  // namespace zv
