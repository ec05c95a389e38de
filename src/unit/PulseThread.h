// The heartbeat of a unit: a thread with its own database session and connection that
// registers the unit, polls its system messages, keeps its CellStatus row current and calls
// its Beat every 500 ms until it is told to stop (system message 11) or dies on an error.
#pragma once

#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace zv {

class TMachineInst;

class TPulseThread {
public:
  // Creates the unit's session, starts the thread, which opens the connection, and returns
  // once it runs (which clears the unit's dead mark). Raises EDatabaseError when the
  // connection cannot be opened; the unit's dead mark is then left as it was. A heartbeat
  // that finds its connection's line broken after a pass ends as on any other error.
  static std::unique_ptr<TPulseThread> Start(TMachineInst& instance);
  ~TPulseThread();

  // Waits until the heartbeat has ended (safe in the library's unload: see TModuleThread).
  void Join();
  bool Finished() const { return finished_.load(); }
  const std::string& Name() const { return name_; }

private:
  explicit TPulseThread(TMachineInst& instance) : instance_(instance) {}
  void Execute() noexcept;
  void Run();
  void Shutdown();
  void MarkDead() noexcept;
  void FillTables();

  TMachineInst& instance_;
  std::string name_;
  std::unique_ptr<TModuleThread> thread_;
  int32_t beatCounter_ = 0;
  std::atomic<bool> finished_{false};
};

}  // namespace zv
