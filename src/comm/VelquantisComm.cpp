// Preparing a Velquantis machine for the robot.
#include "comm/VelquantisComm.h"

#include "unit/OrvInst.h"

namespace zv {

bool TVelquantisComm::PrepareMachine(int16_t chuck, bool unload) {
  TMachineInst& unit = Owner();
  TOrvStatus& status = *unit.Status;
  status.AddTrace(">PrepareMachine");
  const auto state = static_cast<TProcessState>(unit.State());
  // The robot is already at work in the machine: a second prepare would pull the chuck
  // away under it.
  if (state == TProcessState::Loading || state == TProcessState::Unloading) {
    status.AddTrace("<PrepareMachine");
    return true;
  }
  if ((state == TProcessState::Prepared || state == TProcessState::PreparedToUnload) &&
      unit.MachineOpenForRobot(chuck)) {
    status.AddTrace("<PrepareMachine");
    return true;
  }
  status.AddTrace("checkstatus");
  unit.SetState(StateCode(unload ? TProcessState::PreparingToUnload : TProcessState::Preparing));
  if (IsDemo()) {
    status.AddTrace("<PrepareMachine");
    return true;
  }
  // A real machine is prepared by running its prepare program ("Macro Path" + "Prepare"),
  // which it answers with HOME; that program run belongs to the machine's remote protocol,
  // which this connection does not speak yet. Until then the prepare is not done, as the
  // base connection answers, and the unit waits in the preparing state.
  status.AddTrace("<PrepareMachine");
  return TMachineComm::PrepareMachine(chuck, unload);
}

bool TVelquantisComm::PrepareAndWait() { return PrepareMachine(0, true); }

}  // namespace zv
