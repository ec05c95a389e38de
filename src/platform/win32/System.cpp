// Computer name, local time, thread names, exit handlers, window messages and the COM
// apartment on Windows.
#include "platform/System.h"

#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace zv {

namespace {

// Thread descriptions came with Windows 10 1607: looked up while running, absent before.
using TSetThreadDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using TGetThreadDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <typename Fn>
Fn Kernel32Function(const char* name) {
  HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
  FARPROC address = kernel32 ? ::GetProcAddress(kernel32, name) : nullptr;
  // Through the generic function type: the system's pointer type says nothing of the real one.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}

std::wstring Wide(const std::string& text) {
  const int length =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(const wchar_t* wide) {
  const int length = ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), length, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(length) - 1);  // without the NUL
  return text;
}

// Exit handlers with their argument. The C runtime's atexit takes none, so each registration
// puts its handler on this stack and registers one call of RunLatestExitHandler: the runtime
// calls those last-in first-out, and each call takes the handler registered with it. Inside a
// DLL, mingw-w64's start-up code gives atexit a table of the DLL's own, which it runs when the
// DLL is detached, by FreeLibrary or at process exit; in a program, at exit.
struct TExitHandler {
  void (*Fn)(void*) = nullptr;
  void* Arg = nullptr;
};

struct TExitHandlers {
  std::mutex Mutex;
  std::vector<TExitHandler> Stack;
};

// Made before the first handler is registered, so destroyed after the last one has run.
TExitHandlers& ExitHandlers() {
  static TExitHandlers handlers;
  return handlers;
}

void RunLatestExitHandler() {
  TExitHandlers& handlers = ExitHandlers();
  TExitHandler handler;
  {
    std::lock_guard lock(handlers.Mutex);
    if (handlers.Stack.empty()) return;
    handler = handlers.Stack.back();
    handlers.Stack.pop_back();
  }
  handler.Fn(handler.Arg);
}

}  // namespace

std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!::GetComputerNameA(name, &size) || size == 0) return "Unknown";
  std::string text(name, size);
  if (text.size() > 15) text.resize(15);
  return text;
}

bool DisplayAvailable() { return false; }

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  ::localtime_s(&local, &moment);
  return local;
}

std::vector<std::string> PingCommand(const std::string& address) {
  return {"ping.exe", "-n", "1", address};
}

void SetCurrentThreadName(const std::string& name) {
  static const auto setDescription =
      Kernel32Function<TSetThreadDescription>("SetThreadDescription");
  if (setDescription) setDescription(::GetCurrentThread(), Wide(name).c_str());
}

std::string CurrentThreadName() {
  static const auto getDescription =
      Kernel32Function<TGetThreadDescription>("GetThreadDescription");
  if (!getDescription) return {};
  PWSTR description = nullptr;
  if (FAILED(getDescription(::GetCurrentThread(), &description)) || !description) return {};
  std::string name = Narrow(description);
  ::LocalFree(description);
  return name;
}

void RunAtExitOrUnload(void (*fn)(void*), void* arg) {
  TExitHandlers& handlers = ExitHandlers();
  std::lock_guard lock(handlers.Mutex);
  handlers.Stack.push_back({fn, arg});
  if (std::atexit(RunLatestExitHandler) != 0) handlers.Stack.pop_back();
}

void PumpThreadMessages() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    // The end of the thread's message loop belongs to whoever runs that loop: put it back.
    if (message.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

TThreadApartment::TThreadApartment() {
  const HRESULT result =
      ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_SPEED_OVER_MEMORY);
  if (FAILED(result)) {
    char text[64];
    std::snprintf(text, sizeof text, "Cannot enter a COM apartment: 0x%08lX",
                  static_cast<unsigned long>(result));
    throw std::runtime_error(text);
  }
  // S_FALSE too: the thread was in the apartment already, and each entry is left once.
  entered_ = true;
}

TThreadApartment::~TThreadApartment() {
  if (entered_) ::CoUninitialize();
}

}  // namespace zv
