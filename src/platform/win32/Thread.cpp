// Module threads on Windows. A thread takes a reference on the library that holds its code
// before it starts and drops it as it ends (FreeLibraryAndExitThread): a host's FreeLibrary
// while heartbeats run returns at once, and the last thread out unloads the library. The
// library's unload therefore never waits for a thread to end (the ending threads wait for the
// loader lock that the unload holds); it waits only for bodies to return, which they all have.
#include "platform/Thread.h"

#include <windows.h>

#include <system_error>

namespace zv {

struct TModuleThread::TState {
  std::function<void()> Body;
  HANDLE BodyReturned = nullptr;  // a manual-reset event
  HMODULE Module = nullptr;
  ~TState() {
    if (BodyReturned) ::CloseHandle(BodyReturned);
  }
};

namespace {

std::system_error LastError(const char* what) {
  return {static_cast<int>(::GetLastError()), std::system_category(), what};
}

DWORD WINAPI RunModuleThread(void* arg) {
  auto* handed = static_cast<std::shared_ptr<TModuleThread::TState>*>(arg);
  std::shared_ptr<TModuleThread::TState> state = std::move(*handed);
  delete handed;
  try {
    state->Body();
  } catch (...) {
    // A body ends its own failures; nothing may leave the thread.
  }
  state->Body = nullptr;
  const HMODULE module = state->Module;
  ::SetEvent(state->BodyReturned);
  state.reset();
  // Nothing of this frame is left to destroy: the call does not return.
  ::FreeLibraryAndExitThread(module, 0);
}

}  // namespace

std::unique_ptr<TModuleThread> TModuleThread::Start(std::function<void()> body) {
  auto state = std::make_shared<TState>();
  state->Body = std::move(body);
  state->BodyReturned = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!state->BodyReturned) throw LastError("Cannot create a thread's event");
  if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&RunModuleThread), &state->Module))
    throw LastError("Cannot hold the module for a thread");
  auto* handed = new std::shared_ptr<TState>(state);
  const HANDLE thread = ::CreateThread(nullptr, 0, RunModuleThread, handed, 0, nullptr);
  if (!thread) {
    const std::system_error error = LastError("Cannot start a thread");
    delete handed;
    ::FreeLibrary(state->Module);
    throw error;
  }
  ::CloseHandle(thread);
  return std::unique_ptr<TModuleThread>(new TModuleThread(std::move(state)));
}

TModuleThread::~TModuleThread() = default;

void TModuleThread::Join() { ::WaitForSingleObject(state_->BodyReturned, INFINITE); }

}  // namespace zv
