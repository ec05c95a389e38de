// Threads that run the module's own code for a long time (the heartbeats). Such a thread keeps
// the library that holds its code loaded until its body has returned: a host that unloads the
// library while they run gets its unload back at once, and the last of them to end unloads it.
#pragma once

#include <functional>
#include <memory>

namespace zv {

class TModuleThread {
public:
  // Starts `body` on a new thread; raises std::system_error when no thread can be started.
  static std::unique_ptr<TModuleThread> Start(std::function<void()> body);
  // Leaves a thread that still runs to end on its own.
  ~TModuleThread();
  TModuleThread(const TModuleThread&) = delete;
  TModuleThread& operator=(const TModuleThread&) = delete;

  // Waits until the body has returned; from then on the thread runs none of the library's
  // code that the library's unload could remove. Safe inside the unload itself, and on the
  // thread itself once its body has returned.
  void Join();

  struct TState;  // the platform's

private:
  explicit TModuleThread(std::shared_ptr<TState> state) : state_(std::move(state)) {}
  std::shared_ptr<TState> state_;
};

}  // namespace zv
