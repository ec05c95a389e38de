// The machine's broadcast row: how the unit learns the machine's control mode and highest
// protocol level, and whether the machine is alive while no connection is open.
#include "comm/VelquantisComm.h"

#include "comm/VqFraming.h"
#include "db/Database.h"
#include "db/DbAccess.h"
#include "platform/TimeText.h"
#include "platform/UiServices.h"
#include "unit/Inst.h"
#include "unit/Locks.h"

namespace zv {

namespace {
using S = TProcessState;
}  // namespace

void TVelquantisComm::PollBroadcast() {
  TInst& unit = Unit();
  std::string received;
  std::string message;
  std::string machineName;
  {
    // The configuration dialog swaps the settings in under the instance lock.
    std::lock_guard lock(InstanceLock());
    machineName = unit.Props().MachineName;
  }
  {
    TDbLease lease = LeaseDatabase();
    TQuery q(lease.Db(), "select Received, Message from VelquantisBroadcast where Machine = ?",
             {machineName});
    if (!q.Open()) return;
    received = q.Field(0).AsString();
    message = q.Field(1).AsString();
    if (q.Next()) return;  // more than one row: none of them is the machine's
  }
  TDateTime stamp = 0;
  if (!ParseStampText(received, stamp)) {
    // Posted once for each such text, not at every poll.
    if (received != unreadableReceived_) {
      unreadableReceived_ = received;
      unit.LogMessage("Unreadable broadcast time: " + received);
    }
    return;
  }
  unreadableReceived_.clear();

  // The row may move the unit's state, which may end its job: under the lock.
  std::lock_guard lock(InstanceLock());
  if (!IsDemo() && SecondsBetween(stamp, Now()) > kBroadcastMaxAgeSeconds) {
    if (!unit.Job) unit.SetState(StateCode(S::Offline));
    return;
  }
  if (stamp <= broadcastStamp_.load()) return;
  HandleBroadcast(message);
  broadcastStamp_ = stamp;
  // The machine is heard again: a unit waiting to connect tries at once.
  ResetConnectWait();
}

void TVelquantisComm::HandleBroadcast(const std::string& text) {
  TInst& unit = Unit();
  std::string document = text;
  if (const std::size_t etx = document.find(kEtx); etx != std::string::npos) document.erase(etx, 1);
  try {
    WalkMessage(document, true);
    if (unit.State() == StateCode(S::Offline)) unit.SetState(StateCode(S::Online));
    bool first = false;
    {
      std::lock_guard lock(broadcastMutex_);
      if (firstBroadcast_.empty()) {
        firstBroadcast_ = document;
        first = true;
      }
    }
    if (first) UiServices().BroadcastChanged(unit.Cell(), unit.Unit());
    if (unit.State() == StateCode(S::Online)) {
      const TMachineReport report = Report();
      unit.LogMessage("Status: " + report.MachineState + "   Mode: " + report.ControlMode);
    }
  } catch (const std::exception& e) {
    unit.LogMessage(e.what());
  }
}

std::string TVelquantisComm::FirstBroadcast() const {
  std::lock_guard lock(broadcastMutex_);
  return firstBroadcast_;
}

void TVelquantisComm::ClearFirstBroadcast() {
  std::lock_guard lock(broadcastMutex_);
  firstBroadcast_.clear();
}

}  // namespace zv
