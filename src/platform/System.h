// Facts about the computer, the running thread and the running process.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace zv {

// The end of a line in the module's own text files (the unit log).
#ifdef _WIN32
inline constexpr const char* kLineEnd = "\r\n";
#else
inline constexpr const char* kLineEnd = "\n";
#endif

// The computer's name (at most 15 characters, as the cell's tables keep it), "Unknown"
// when it cannot be read.
std::string ComputerName();

// The local civil time of a moment.
std::tm LocalTime(std::time_t moment);

// The platform's ping program asked for one echo of `address` (a checked host name or address).
std::vector<std::string> PingCommand(const std::string& address);

// Whether a window can be shown: a Qt platform is named (QT_QPA_PLATFORM, "offscreen"
// included) or an X11 or Wayland display is there to connect to. Always false in the Windows
// build, which has no windows of its own.
bool DisplayAvailable();

// Names the calling thread, cut to the platform's limit (15 characters on Linux; Windows keeps
// the whole name, where the system can name threads at all).
void SetCurrentThreadName(const std::string& name);
std::string CurrentThreadName();

// Runs fn(arg) when the process exits or, if that comes first, when the library that holds
// this code is unloaded (the unload runs it and forgets it). Handlers run last-in first-out,
// in one order with the library's other exit handlers (its static objects' destructors): one
// registered later runs before those registered earlier.
// Windows: a library's handlers run while the system detaches it, under the loader's lock; at
// process exit the system has already ended every other thread by then.
void RunAtExitOrUnload(void (*fn)(void*), void* arg);

// Lets the calling thread's posted and sent window messages run (Windows); nothing elsewhere.
void PumpThreadMessages();

// The calling thread's COM apartment (Windows: a single-threaded apartment, speed over
// memory), for a thread that lives as long as the object; nothing elsewhere. Raises
// std::runtime_error with the system's code when the thread cannot enter it.
class TThreadApartment {
public:
  TThreadApartment();
  // NOLINTNEXTLINE(performance-trivially-destructible): the Windows body leaves the apartment
  ~TThreadApartment();
  TThreadApartment(const TThreadApartment&) = delete;
  TThreadApartment& operator=(const TThreadApartment&) = delete;

private:
  [[maybe_unused]] bool entered_ = false;  // to be left at the end (Windows)
};

}  // namespace zv
