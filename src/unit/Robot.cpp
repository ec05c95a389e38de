// The unit's side of the robot: handing requests to the robot module, following the robot's
// signals, answering whether the robot may enter, and registering the unit with the indexer
// library (which shares the robot's signals and handle).
#include "links/IndexerBinding.h"
#include "platform/Clock.h"
#include "platform/DynLib.h"
#include "records/Records.h"
#include "unit/Inst.h"
#include "unit/Locks.h"

#include <memory>
#include <utility>

namespace zv {

namespace {

constexpr int kRobotInMinimumSeconds = 3;
constexpr uint8_t kReplyActionBadClamp = 4;

}  // namespace

void TMachineInst::SetRobotModule(TLibHandle handle) {
  SetRobotModule(handle,
                 handle != 0 ? DynLibFunction<TActionRequestFn>(handle, "ActionRequest") : nullptr);
}

void TMachineInst::SetRobotModule(TLibHandle handle, TActionRequestFn actionRequest) {
  const TLibHandle hold =
      actionRequest != nullptr ? HoldLibraryOf(reinterpret_cast<const void*>(actionRequest)) : 0;
  TLibHandle released = 0;
  {
    std::lock_guard lock(robotOutboxMutex_);
    RobotModule = handle;
    robotActionRequest_ = actionRequest;
    released = std::exchange(robotHold_, hold);
  }
  FreeDynLib(released);
}

void TInst::SendRobotRequest(TUnitRequest* request) {
  // Every way out below either queues the request or frees it, exactly once.
  TOwnedRequest owned(request);
  if (!owned) return;
  if (RobotModule.load() == 0) {
    LogMessage("Error: Robot handle not set");
    return;
  }
  if (!MValues().AccessOK) {
    LogMessage("Robot request cancelled (no access)");
    return;
  }
  std::lock_guard lock(robotOutboxMutex_);
  if (robotActionRequest_ == nullptr) return;  // a robot module without ActionRequest
  owned->Cell = Cell();
  owned->Unit = Unit();
  robotOutbox_.push_back({robotActionRequest_, std::move(owned)});
}

void TMachineInst::FlushRobotRequests() {
  std::vector<TQueuedRequest> batch;
  {
    std::lock_guard lock(robotOutboxMutex_);
    batch.swap(robotOutbox_);
  }
  for (TQueuedRequest& queued : batch) {
    // A unit that is being stopped calls nothing outside the module: the host may be
    // unloading it. The request is freed with the batch.
    if (StopRequested) continue;
    queued.ActionRequest(queued.Request.release());
  }
}

void TInst::RobotSignalChanged(int32_t signal, bool flag, bool state, TRobotSignalReply* reply) {
  if (reply) reply->Accepted = 1;
  const TProperties& p = Props();
  TMachineStatus& status = MStatus();

  // One signal number configured for two roles acts only in the first: the arm comes first.
  if (signal == p.ArmInMachineSignal) {
    status.RobotInMachine = state;
    if (state) {
      RobotInMs = MonotonicMs();
      SetRobotText("Robot in machine");
      return;
    }
    const uint8_t current = State();
    const bool leaving = current == StateCode(TProcessState::Loading) ||
                         current == StateCode(TProcessState::Unloading);
    SetRobotText(leaving ? "Robot out" : "");
    if (Testing && !p.DemoMode && (MonotonicMs() - RobotInMs) / 1000 < kRobotInMinimumSeconds) {
      // The alarm may end the running job; the cycle's first step must not use it meanwhile.
      std::lock_guard lock(InstanceLock());
      SetState(StateCode(TProcessState::SystemError), kAlarmRobotLeftTooSoon,
               "Robot in machine turned off too quickly");
    }
    return;
  }

  if (signal == p.AccessSignal) {
    MValues().AccessOK = state;
    SetRobotText(state ? "" : "blocked");
    MRequests().RecomputeLight = true;
    return;
  }

  if (signal == p.BadClampSignal && state) {
    {
      std::lock_guard lock(InstanceLock());
      if (Job) {
        AbortJob(kAlarmBadPalletClamp, "Bad pallet clamp", true);
      } else {
        SetState(StateCode(TProcessState::MachineError), kAlarmBadPalletClamp, "Bad pallet clamp");
      }
    }
    // The reply stays the cell controller's: only these bytes are written, it is never freed.
    if (reply) {
      reply->Accepted = 0;
      reply->Signal = p.BadClampSignal;
      reply->Flag = 0;
      reply->Action = kReplyActionBadClamp;
    }
    return;
  }

  if (IndexerInUse())
    Indexer().Link().RobotSignalChanged(Cell(), Unit(), signal, flag, state, reply);
}

bool TInst::ReadyForRobot(int32_t argument) {
  const TMachineValues& values = MValues();
  if (!values.AccessOK) return false;
  for (const auto& condition : values.MachineConditions)
    if (condition) return false;

  switch (static_cast<TProcessState>(State())) {
    case TProcessState::Prepared: SetState(StateCode(TProcessState::Loading)); return true;
    case TProcessState::PreparedToUnload:
      SetState(StateCode(TProcessState::Unloading));
      return true;
    case TProcessState::Loading:
    case TProcessState::Unloading: return true;
    case TProcessState::StressTesting:
      PrepareMachine(static_cast<int16_t>(argument), false);
      return false;
    default: return false;
  }
}

void TInst::RegisterWithIndexer() {
  // Without a module (no binding) there is no library and nothing to tell.
  const TPluginInfo* indexer = Indexer().Library();
  const std::string& note = Indexer().Note();
  TProperties& p = Props();
  // The module cannot log while it loads: each unit that wants the table tells the text log
  // which library it got, or why it got none.
  if (p.RotaryControl && !note.empty()) WriteLogFile(note);
  if (indexer == nullptr) {
    p.RotaryControl = false;
    return;
  }
  if (!p.RotaryControl) return;
  const TIndexerLink& link = Indexer().Link();
  link.CreateInstance(Cell(), Unit());
  link.SetRobotHandle(Cell(), Unit(), RobotModule.load());
}

}  // namespace zv
