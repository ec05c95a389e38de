// The rotary table stand-in: a table per unit that connects and turns in set times, with a
// fault that an integrator (or a test) can raise and clear. The library's exports drive one
// instance of it (RotaryExports.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace zv::rotary {

// The settings file beside the library, its section, and the defaults of its keys.
inline constexpr const char* kSettingsFile = "RotaryTable.ini";
inline constexpr const char* kSettingsSection = "RotaryTable";
inline constexpr double kDefaultConnectSeconds = 2.0;
inline constexpr double kDefaultTurnSeconds = 3.0;
// The call log, in the cell data folder.
inline constexpr const char* kLogFile = "RotaryTable.log";

class TRotaryStandIn {
public:
  // Reads the settings beside the library and starts the log in the cell data folder.
  void Initialize(const std::string& libraryFolder, const std::string& cellDataFolder,
                  int32_t hostValue);
  void CreateInstance(int32_t cell, int32_t unit);
  void SetRobotHandle(int32_t cell, int32_t unit, intptr_t robotModule);
  // 0, 1 or 7 → 2 (Initializing), ready ConnectSeconds later; a repeated call keeps the
  // countdown under way.
  void Connect(int32_t cell, int32_t unit);
  void Disconnect(int32_t cell, int32_t unit);
  // The table's state; 21 (Table indexed) is answered once, then the table is ready (5).
  uint8_t GetStatus(int32_t cell, int32_t unit);
  // → 20 (Indexing table), 21 after TurnSeconds; a faulted table stays at 6.
  void IndexTable(int32_t cell, int32_t unit, int32_t pallet, int32_t job);
  void RobotSignalChanged(int32_t cell, int32_t unit, int32_t signal, uint8_t flag, uint8_t state);
  void ShowDialog(int32_t cell, int32_t unit);
  // "Fault" → 6, "Clear" → 5, "ConnectSeconds" / "TurnSeconds" = value (all tables);
  // false for an unknown key or a value that is not a number of seconds.
  bool Control(int32_t cell, int32_t unit, const std::string& key, const std::string& value);

private:
  using TClock = std::chrono::steady_clock;
  struct TTable {
    uint8_t State = 0;
    TClock::time_point Due{};   // when the state under way (2 or 20) ends
    uint8_t LastAnswer = 0xFF;  // the last GetStatus answer that was logged
  };
  TTable& Table(int32_t cell, int32_t unit);
  // Writes "<time> <text>" to the log; caller holds mutex_.
  void Log(const std::string& text);
  static TClock::time_point After(double seconds);

  std::mutex mutex_;
  std::map<std::pair<int32_t, int32_t>, TTable> tables_;
  std::string logPath_;
  double connectSeconds_ = kDefaultConnectSeconds;
  double turnSeconds_ = kDefaultTurnSeconds;
};

// Parses a number of seconds from 0 to one day ("0.2", "3"); false when it is not one.
bool ParseSeconds(const std::string& text, double& seconds);

}  // namespace zv::rotary
