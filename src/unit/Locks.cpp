// The module-wide locks.
#include "unit/Locks.h"

namespace zv {

// Recursive: HandleMachineEvent holds it and calls HandleAlarm, which locks it again on the same
// thread.
std::recursive_mutex& InstanceLock() {
  // A function-local static is built on first use, thread-safely, whatever the static
  // initialisation order.
  static std::recursive_mutex m;
  return m;
}

std::mutex& JobAssignmentLock() {
  static std::mutex m;
  return m;
}

std::recursive_mutex& HeartbeatLock() {
  static std::recursive_mutex m;
  return m;
}

std::mutex& HistoryLock() {
  static std::mutex m;
  return m;
}

}  // namespace zv
