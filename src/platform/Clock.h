// Time for the whole module: one clock that everything reads "now" from and sleeps on, so
// that rules measured in seconds can be tested with a manual clock instead of waiting.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zv {

// A point in time as days since 30 December 1899, the fraction being the time of day
// (local time). 0 means "not set" wherever a time field is optional.
using TDateTime = double;

class TClock {
public:
  virtual ~TClock() = default;
  // Local civil time: for stamps that people and other programs read.
  virtual TDateTime Now() = 0;
  // Milliseconds on a clock that never steps (daylight saving, clock corrections): for
  // intervals and deadlines. Its origin means nothing.
  virtual int64_t MonotonicMs() = 0;
  virtual void Sleep(int ms) = 0;
};

// The computer's clock.
class TSystemClock : public TClock {
public:
  TDateTime Now() override;
  int64_t MonotonicMs() override;
  void Sleep(int ms) override;
};

// A clock that moves only when told to. Sleep and Advance move both readings; Set moves
// only the civil time, as a clock correction or a daylight-saving change does.
class TManualClock : public TClock {
public:
  explicit TManualClock(TDateTime start) : now_(start) {}
  TDateTime Now() override;
  int64_t MonotonicMs() override;
  void Sleep(int ms) override;
  void Advance(int ms);
  void Set(TDateTime t);

private:
  std::mutex mutex_;
  TDateTime now_;
  int64_t monotonicMs_ = 0;
};

// The module's clock; the system clock unless a test installs another.
TClock& Clock();
// Installs a clock (nullptr restores the system clock); the caller keeps it alive.
void SetClock(TClock* clock);

inline TDateTime Now() { return Clock().Now(); }
inline int64_t MonotonicMs() { return Clock().MonotonicMs(); }
inline void SleepMs(int ms) { Clock().Sleep(ms); }
// Waits in real time whatever clock is installed: for the pace of threads and sockets
// (the beat, the receive threads, retries after a failed write), never for rules.
void SleepRealMs(int ms);

}  // namespace zv
