// System and manual clocks.
#include "platform/Clock.h"

#include "platform/System.h"
#include "platform/TimeText.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace zv {

TDateTime TSystemClock::Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  // to_time_t keeps whole seconds, so the milliseconds come from the epoch count: 1700000000123 ms
  // gives 123.
  const int ms =
      static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  const std::tm local = LocalTime(secs);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, ms);
}

int64_t TSystemClock::MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TSystemClock::Sleep(int ms) { SleepRealMs(ms); }

// Zero or negative waits return at once.
void SleepRealMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TDateTime TManualClock::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

int64_t TManualClock::MonotonicMs() {
  std::lock_guard lock(mutex_);
  return monotonicMs_;
}

void TManualClock::Sleep(int ms) {
  // Nothing blocks: the manual clock just moves both readings forward by `ms`.
  Advance(ms);
  // Let other threads run, as a real sleep would.
  std::this_thread::yield();
}

void TManualClock::Advance(int ms) {
  std::lock_guard lock(mutex_);
  now_ = AddMilliseconds(now_, ms);
  monotonicMs_ += ms;
}

void TManualClock::Set(TDateTime t) {
  std::lock_guard lock(mutex_);
  // Only the civil time moves; monotonicMs_ stays, so intervals and deadlines measured on it are
  // unaffected.
  now_ = t;
}

namespace {
TSystemClock systemClock;
// Release on store and acquire on load mean a thread that reads the pointer set by SetClock sees
// the clock it points to fully set up.
std::atomic<TClock*> currentClock{&systemClock};
}  // namespace

TClock& Clock() { return *currentClock.load(std::memory_order_acquire); }

void SetClock(TClock* clock) {
  // A null clock restores the system clock, so Clock() never has a null pointer to dereference.
  currentClock.store(clock ? clock : &systemClock, std::memory_order_release);
}

}  // namespace zv
