// Process states, light colours, history kinds and alarm actions (the alarm codes are in
// Alarms.h).
#pragma once

#include "unit/Alarms.h"

#include <cstdint>
#include <string>

namespace zv {

enum class TProcessState : uint8_t {
  Offline = 0,
  Online = 1,
  Initializing = 2,
  CyclingUnknownJob = 3,
  Ready = 5,
  MachineError = 6,
  Disconnected = 7,
  SendingFiles = 8,
  FilesSent = 9,
  Running = 10,
  CheckingStatus = 11,
  WaitingForAlarmClear = 12,
  SystemError = 14,
  ExternalControlError = 15,
  Preparing = 16,
  Prepared = 17,
  Loading = 18,
  Loaded = 19,
  IndexingTable = 20,
  TableIndexed = 21,
  PreparingToLoadTool = 23,
  PreparedToLoadTool = 24,
  LoadingTool = 25,
  ToolLoaded = 26,
  PreparingToUnloadTool = 27,
  PreparedToUnloadTool = 28,
  UnloadingTool = 29,
  ToolRemoved = 30,
  Closing = 31,
  Closed = 32,
  RunningJob = 33,
  CleanUp = 35,
  Held = 36,  // never entered by this machine; while in it only Done is accepted
  PreparingToUnload = 37,
  PreparedToUnload = 38,
  Unloading = 39,
  Unloaded = 40,
  StressTesting = 41,
  Done = 42,
};

inline constexpr uint8_t StateCode(TProcessState s) { return static_cast<uint8_t>(s); }

// Display text of a state; "Unknown state: N" for numbers without one.
std::string ProcessStateText(uint8_t state);

// Display text of a status code of the indexer library.
std::string IndexerStateText(uint8_t state);

// Signal light codes.
enum class TLight : uint8_t {
  Off = 0,
  Green = 1,
  Idle = 2,
  Yellow = 3,
  Robot = 4,
  Blocked = 5,
  Red = 6
};

// History kinds.
enum class THistoryKind : uint8_t { Message = 1, StateChange = 2, RobotText = 3 };

// A job end that the queue refused is retried every beat; the sixth failed retry alarms.
inline constexpr int kJobEndRetriesBeforeAlarm = 6;

// Alarm actions of the Actions table.
enum class TAlarmAction : uint8_t {
  Ignore = 0,
  Record = 1,
  RecordAndStop = 2,
  RecordAbortAndGoOn = 3
};

}  // namespace zv
