// What the jobs code needs of the unit that owns a job: its identity, settings, job times,
// the MDC hook and the quiet state setter. The unit implements this, so jobs/ never
// depends on unit/.
#pragma once

#include "config/Properties.h"
#include "platform/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

class TJobInfo;

// The per-job times of a unit (0 = not set) and the seconds it spent on hold or in error
// while the job was on the machine.
struct TJobTimes {
  TDateTime Assigned = 0;
  TDateTime PalletLoadRequest = 0;
  TDateTime Start = 0;
  TDateTime End = 0;
  TDateTime Further1 = 0;
  TDateTime Further2 = 0;
  int64_t HoldSeconds = 0;
  int64_t ErrorSeconds = 0;
  // The start on the monotonic clock: where the hold and error intervals begin.
  std::optional<int64_t> StartMs;

  void Reset() { *this = TJobTimes{}; }
};

// Index of an MDC event code in the unit's code table (kMdcCodeNames order).
enum TMdcCode : uint8_t {
  kMdcLogonStart,
  kMdcLogonEnd,
  kMdcJobStart,
  kMdcJobEnd,
  kMdcPartStart,
  kMdcPartEnd,
  kMdcOperationStart,
  kMdcOperationEnd,
  kMdcMachineStart,
  kMdcMachineEnd,
  kMdcCycleStart,
  kMdcCycleEnd,
  kMdcTeardownStart,
  kMdcTeardownEnd,
  kMdcSetupStart,
  kMdcSetupEnd,
  kMdcGoodPart,
  kMdcScrapPart
};
static_assert(std::string_view(kMdcCodeNames[kMdcCycleStart]) == "CS");
static_assert(std::string_view(kMdcCodeNames[kMdcCycleEnd]) == "CE");
static_assert(std::string_view(kMdcCodeNames[kMdcGoodPart]) == "GP");
static_assert(std::string_view(kMdcCodeNames[kMdcScrapPart]) == "SP");

// Process states the jobs code sets through the quiet setter.
inline constexpr uint8_t kStateFilesSent = 9;
inline constexpr uint8_t kStateStressTesting = 41;

class TJobOwner {
public:
  virtual ~TJobOwner() = default;

  virtual int16_t CellNumber() const = 0;
  virtual int16_t UnitNumber() const = 0;
  virtual const TProperties& Properties() const = 0;
  virtual std::string CellName() const = 0;
  // The computer name written as the sender of system messages, and the unit's
  // SystemModules key.
  virtual std::string SenderName() const = 0;
  virtual int32_t ModuleKey() const = 0;
  // The job types this unit accepts.
  virtual std::vector<std::string> TypeNames() const = 0;
  virtual TJobTimes& JobTimes() = 0;

  // Sends one MDC event about `job` when the link is on; nothing until the link exists.
  virtual void SendMdcEvent(TMdcCode code, const TJobInfo* job) {}
  // Stores a process state without the alarm side effects.
  virtual void SetStateQuiet(uint8_t state) = 0;
  virtual bool RobotAccessConfigured() const = 0;
};

}  // namespace zv
