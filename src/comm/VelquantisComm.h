// The connection of a unit to a Velquantis wire machine. For now it carries what a unit in
// demo mode needs: preparing the machine for the robot moves the unit's state. The remote
// protocol (login, program commands, reports, file transfer) comes with the machine link.
#pragma once

#include "unit/MachineComm.h"

namespace zv {

class TVelquantisComm : public TMachineComm {
public:
  using TMachineComm::TMachineComm;

  // Prepares the machine for the robot to load (state 16) or unload (state 37) `chuck`.
  // Answers true when the machine is (being) prepared.
  bool PrepareMachine(int16_t chuck, bool unload) override;
  // Presents the machine for an unload without naming a chuck.
  bool PrepareAndWait() override;
};

}  // namespace zv
