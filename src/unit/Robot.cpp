// The unit's side of the robot: handing requests to the robot module, following the robot's
// signals, answering whether the robot may enter, and registering the unit with the indexer
// library (which shares the robot's signals and handle).
#include "db/DataMod.h"
#include "platform/DynLib.h"
#include "platform/TimeText.h"
#include "records/Records.h"
#include "unit/Inst.h"
#include "unit/Locks.h"

#include <memory>

namespace zv {

namespace {

constexpr int kRobotInMinimumSeconds = 3;
constexpr uint8_t kReplyActionBadClamp = 4;

// A request that has not been handed over yet still owns its tasks.
struct TRequestDiscard {
  void operator()(TUnitRequest* request) const noexcept { DiscardRequest(request); }
};

int64_t WholeSecondsBetween(TDateTime from, TDateTime to) {
  return MillisecondsBetween(from, to) / 1000;
}

}  // namespace

void TInst::SendRobotRequest(TUnitRequest* request) {
  // Every way out below either hands the request over or frees it, exactly once.
  std::unique_ptr<TUnitRequest, TRequestDiscard> owned(request);
  if (!owned) return;
  const TLibHandle robot = RobotModule.load();
  if (robot == 0) {
    LogMessage("Error: Robot handle not set");
    return;
  }
  if (!MValues().AccessOK) {
    LogMessage("Robot request cancelled (no access)");
    return;
  }
  const auto actionRequest = DynLibFunction<TActionRequestFn>(robot, "ActionRequest");
  if (actionRequest == nullptr) return;
  owned->Cell = Cell();
  owned->Unit = Unit();
  actionRequest(owned.release());
}

void TInst::RobotSignalChanged(int32_t signal, bool flag, bool state, TRobotSignalReply* reply) {
  if (reply) reply->Accepted = 1;
  const TProperties& p = Props();
  TMachineStatus& status = MStatus();

  // One signal number configured for two roles acts only in the first: the arm comes first.
  if (signal == p.ArmInMachineSignal) {
    status.RobotInMachine = state;
    if (state) {
      RobotInTime = Now();
      SetRobotText("Robot in machine");
      return;
    }
    const uint8_t current = State();
    const bool leaving = current == StateCode(TProcessState::Loading) ||
                         current == StateCode(TProcessState::Unloading);
    SetRobotText(leaving ? "Robot out" : "");
    if (Testing && !p.DemoMode &&
        WholeSecondsBetween(RobotInTime, Now()) < kRobotInMinimumSeconds) {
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
        SetState(StateCode(TProcessState::MachineError), kAlarmBadPalletClamp,
                 "Bad pallet clamp");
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

  if (IndexerInUse()) {
    using TSignalFn = void(ZV_CALL*)(int32_t cell, int32_t unit, int32_t signal, uint8_t flag,
                                     uint8_t state, TRobotSignalReply* reply);
    const TLibHandle lib = DM().IndexerLibrary()->Handle;
    if (auto forward = DynLibFunction<TSignalFn>(lib, "RobotSignalChanged"))
      forward(Cell(), Unit(), signal, flag ? 1 : 0, state ? 1 : 0, reply);
  }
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
      Comm->PrepareMachine(static_cast<int16_t>(argument), false);
      return false;
    default: return false;
  }
}

void TInst::RegisterWithIndexer() {
  const TPluginInfo* indexer = nullptr;
  try {
    indexer = DM().IndexerLibrary();
  } catch (const EDatabaseError&) {
    // No data module: no indexer library either.
  }
  TProperties& p = Props();
  if (indexer == nullptr) {
    p.RotaryControl = false;
    return;
  }
  if (!p.RotaryControl) return;
  using TCreateFn = void(ZV_CALL*)(int32_t cell, int32_t unit);
  using THandleFn = void(ZV_CALL*)(int32_t cell, int32_t unit, intptr_t robotModule);
  if (auto create = DynLibFunction<TCreateFn>(indexer->Handle, "CreateInstance"))
    create(Cell(), Unit());
  if (auto setHandle = DynLibFunction<THandleFn>(indexer->Handle, "SetRobotHandle"))
    setHandle(Cell(), Unit(), RobotModule.load());
}

}  // namespace zv
