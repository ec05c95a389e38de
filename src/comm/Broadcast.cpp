// The machine's broadcast row: how the link learns the machine's control mode and highest
// protocol level, and whether the machine is alive while no connection is open.
#include "comm/VelquantisComm.h"

#include "comm/VqFraming.h"
#include "db/Database.h"
#include "db/DbAccess.h"
#include "platform/TimeText.h"
#include "platform/UiServices.h"

namespace zv {

void TVelquantisComm::PollBroadcast() {
  std::string received;
  std::string message;
  const std::string machineName = Owner().MachineName();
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
      Owner().Post("Unreadable broadcast time: " + received);
    }
    return;
  }
  unreadableReceived_.clear();

  if (!IsDemo() && SecondsBetween(stamp, Now()) > kBroadcastMaxAgeSeconds) {
    Emit(TMachineEvent(TMachineEvent::TKind::BroadcastStale));
    return;
  }
  if (stamp <= broadcastStamp_.load()) return;
  HandleBroadcast(message);
  broadcastStamp_ = stamp;
  // The machine is heard again: a unit waiting to connect tries at once.
  ResetConnectWait();
}

void TVelquantisComm::HandleBroadcast(const std::string& text) {
  TMachineLinkOwner& owner = Owner();
  std::string document = text;
  if (const std::size_t etx = document.find(kEtx); etx != std::string::npos) document.erase(etx, 1);
  try {
    WalkMessage(document, true);
    Emit(TMachineEvent(TMachineEvent::TKind::BroadcastSeen));
    bool first = false;
    {
      std::lock_guard lock(broadcastMutex_);
      if (firstBroadcast_.empty()) {
        firstBroadcast_ = document;
        first = true;
      }
    }
    if (first) UiServices().BroadcastChanged(owner.CellNumber(), owner.UnitNumber());
    if (owner.State() == StateCode(TProcessState::Online)) {
      const TMachineReport report = Report();
      owner.Post("Status: " + report.MachineState + "   Mode: " + report.ControlMode);
    }
  } catch (const std::exception& e) {
    owner.Post(e.what());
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
