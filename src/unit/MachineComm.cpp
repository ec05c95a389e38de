// The base behaviour of a machine connection that needs the owning unit's settings.
#include "unit/MachineComm.h"

#include "unit/OrvInst.h"

namespace zv {

bool TMachineComm::IsDemo() { return owner_.MProperties().DemoMode; }

bool TMachineComm::IsRealMachine() { return !owner_.MProperties().DemoMode; }

}  // namespace zv
