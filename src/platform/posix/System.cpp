// Computer name, local time, thread names and exit handlers on POSIX.
#include "platform/System.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

// The C++ runtime's registration of exit handlers by library: __dso_handle names the library
// (or program) this code is linked into.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the C++ runtime's own name
extern "C" int __cxa_atexit(void (*fn)(void*), void* arg, void* dso);
// NOLINTNEXTLINE(bugprone-reserved-identifier): the C++ runtime's own name
extern "C" void* __dso_handle;

namespace zv {

std::string ComputerName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "Unknown";
  std::string name(buf);
  if (name.size() > 15) name.resize(15);
  return name;
}

bool DisplayAvailable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read at a program's start, before its threads
    if (const char* value = ::getenv(name); value != nullptr && *value != '\0') return true;
  return false;
}

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  ::localtime_r(&moment, &local);
  return local;
}

std::vector<std::string> PingCommand(const std::string& address) {
  return {"ping", "-c", "1", address};
}

void SetCurrentThreadName(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::string CurrentThreadName() {
  char buf[32] = {};
  ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
  return buf;
}

void RunAtExitOrUnload(void (*fn)(void*), void* arg) {
  // Tied to this library, not to the program: a handler left behind by an unloaded library
  // would be called into unmapped code at exit.
  __cxa_atexit(fn, arg, &__dso_handle);
}

// No window messages and no COM here.
void PumpThreadMessages() {}

TThreadApartment::TThreadApartment() = default;
TThreadApartment::~TThreadApartment() = default;

}  // namespace zv
