// The module-wide locks. Each is held for as short as its rule allows.
#pragma once

#include <mutex>

namespace zv {

// The machine-message queues of every unit and each unit's message-and-cycle step.
std::recursive_mutex& InstanceLock();
// The second queue query of a job selection and the status-5 write.
std::mutex& JobAssignmentLock();
// Creation and shut-down of heartbeat threads.
std::recursive_mutex& HeartbeatLock();
// HistoryLog inserts (keeps a LargeMessage insert and its number read-back together).
std::mutex& HistoryLock();

}  // namespace zv
