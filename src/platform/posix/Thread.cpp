// Module threads on POSIX: the loader keeps a library loaded while a thread runs its code only
// as long as it is not closed; the module's unload itself waits for its threads, so a plain
// thread that is joined on the way out serves.
#include "platform/Thread.h"

#include <thread>

namespace zv {

struct TModuleThread::TState {
  std::thread Thread;
};

std::unique_ptr<TModuleThread> TModuleThread::Start(std::function<void()> body) {
  auto state = std::make_shared<TState>();
  state->Thread = std::thread(std::move(body));
  return std::unique_ptr<TModuleThread>(new TModuleThread(std::move(state)));
}

TModuleThread::~TModuleThread() {
  if (state_->Thread.joinable()) state_->Thread.detach();
}

void TModuleThread::Join() {
  if (state_->Thread.joinable() && state_->Thread.get_id() != std::this_thread::get_id())
    state_->Thread.join();
}

}  // namespace zv
