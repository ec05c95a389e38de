// The record families of a unit instance: status, values, updates, requests and the
// optional-tables record. Flags and numbers that one thread writes and another reads are
// atomics; texts are guarded by the status record's mutex and read as copies.
#pragma once

#include "platform/Clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zv {

inline constexpr size_t kMessageLength = 250;
inline constexpr size_t kFlashLength = 100;
inline constexpr size_t kChuckTypeLength = 30;

// What every unit shows: on-line flag, chuck contents, messages, robot and flash texts.
class TOrvStatus {
public:
  virtual ~TOrvStatus() = default;

  std::atomic<bool> Enabled{false};
  std::atomic<int32_t> Chuck1Item{0};
  std::atomic<int32_t> Chuck2Item{0};

  std::string Message(int index) const;  // 0 is the current message
  std::string RobotText() const;
  std::string FlashText() const;
  TDateTime FlashTime() const;
  std::vector<std::string> Trace() const;

  // Shifts the message history and makes `text` (cut to 250) the current message.
  void PushMessage(const std::string& text);
  // Stores a robot text (cut to 250); answers false when it was already the text.
  bool StoreRobotText(const std::string& text);
  void StoreFlashText(const std::string& text, TDateTime when);
  // Clears a flash text that is at least `seconds` old at `now`; answers whether it did.
  bool ExpireFlashText(TDateTime now, int seconds);

  void ClearTrace();
  void AddTrace(const std::string& word);

protected:
  mutable std::mutex mutex_;

private:
  std::array<std::string, 4> messages_;
  std::string robotText_;
  std::string flashText_;
  TDateTime flashTime_ = 0;
  std::vector<std::string> trace_;
};

// What a machine unit adds.
class TMachineStatus : public TOrvStatus {
public:
  std::atomic<uint8_t> State{0};
  std::atomic<uint8_t> IndexerState{0};
  std::atomic<bool> RobotInMachine{false};
  std::atomic<bool> BadClamp{false};
  std::atomic<int16_t> IndexHint{0};
  // The alarm code handled last: an alarm that repeats is handled once.
  std::atomic<int32_t> LastAlarmCode{0};

  std::string AlarmText() const;
  void StoreAlarmText(const std::string& text);
  std::string Chuck1Type() const;
  std::string Chuck2Type() const;
  void StoreChuckType(int chuck, const std::string& type);
  // The last word from the machine ("keep alive", ...) and when it came.
  std::string LastCommunicationText() const;
  TDateTime LastCommunicationTime() const;
  void StoreLastCommunication(const std::string& text, TDateTime when);

private:
  std::string lastCommunicationText_;
  TDateTime lastCommunicationTime_ = 0;
  std::string alarmText_;
  std::string chuck1Type_;
  std::string chuck2Type_;
};

// Robot-side conditions.
struct TOrvValues {
  virtual ~TOrvValues() = default;
};
// The machine-side conditions that forbid the robot to enter.
enum TMachineCondition : std::size_t {
  kSuspended = 0,        // the machine holds a program (suspended or stopped)
  kProgramExecuting = 1  // the machine reported a program running (mirrors ExecutionRunning)
};
struct TMachineValues : TOrvValues {
  std::atomic<bool> AccessOK{false};
  // Set by the machine connection; each forbids the robot to enter.
  std::array<std::atomic<bool>, 4> MachineConditions{};
};
// The machine connection's own flags.
enum TConnectionFlag : std::size_t {
  kInitialised = 0,       // a connection to the machine was made since the unit was switched on
  kExecutionRunning = 1,  // between the machine's ExecutionStart and ExecutionEnd reports
};
struct TValues : TMachineValues {
  std::array<std::atomic<bool>, 3> ConnectionFlags{};
};

// What the windows must redraw; set by the writer, cleared by the window that redraws.
struct TOrvUpdates {
  virtual ~TOrvUpdates() = default;
  std::atomic<bool> LightChanged{false};
  std::atomic<bool> StateChanged{false};
  std::atomic<bool> MessageChanged{false};
  std::atomic<bool> ChucksChanged{false};
  std::atomic<bool> PowerChanged{false};
  std::atomic<bool> BackgroundChanged{false};
};
struct TMachineUpdates : TOrvUpdates {
  std::atomic<bool> ChuckTypeChanged{false};
  std::atomic<bool> JobChanged{false};
};

// Work for the next beat; set by any thread, consumed by the heartbeat.
struct TOrvRequests {
  virtual ~TOrvRequests() = default;
};
struct TMachineRequests : TOrvRequests {
  std::atomic<bool> RecomputeLight{false};
  std::atomic<bool> Disconnect{false};
  std::atomic<int16_t> Move{0};  // chuck to prepare; negative after an item was moved out
  std::atomic<bool> LookForJob{true};
};
struct TRequests : TMachineRequests {
  std::atomic<bool> SendStatusQuery{false};
  std::atomic<bool> RegisterIndexer{true};
  std::atomic<bool> SpareRequest{false};
};

// Which optional tables the cell database holds; filled when the heartbeat starts.
struct TOrvTables {
  std::atomic<bool> AlarmNotifications{false};
  std::atomic<bool> JobDispatch{false};
  std::atomic<bool> BasketList{false};
  std::atomic<bool> Indexing{false};
  std::atomic<bool> Demo{false};
};

}  // namespace zv
