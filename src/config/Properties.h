// The unit's configuration records: one class per layer of unit, each adding its fields.
// Defaults here are those of a unit without Config rows.
#pragma once

#include "platform/Paths.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace zv {

// A property field that one thread writes while others read it without the instance lock
// (a heartbeat's run-time values, the demo mode the operator switches at once). It copies
// like a plain value, so the records stay copyable: the configuration dialog edits a copy.
template <class T>
class TSharedValue {
public:
  TSharedValue(T value = T{}) : value_(value) {}  // NOLINT(google-explicit-constructor)
  TSharedValue(const TSharedValue& other) : value_(other.value_.load()) {}
  TSharedValue& operator=(const TSharedValue& other) {
    value_.store(other.value_.load());
    return *this;
  }
  TSharedValue& operator=(T value) {
    value_.store(value);
    return *this;
  }
  operator T() const { return value_.load(); }  // NOLINT(google-explicit-constructor)

private:
  std::atomic<T> value_;
};

inline constexpr const char* kUnitName = "Velquantis ZORVANE";
inline constexpr const char* kUnitType = "Machine";
inline constexpr const char* kIndexerTypeName = "VQ ZORVANE/Indexer";

// The MDC event switches, in their key order.
enum class TMdcSwitch : uint8_t {
  Logon,
  Job,
  Part,
  Operation,
  Setup,
  Cycle,
  Teardown,
  Downtime,
  GoodPart,
  ScrapPart,
  Count
};
inline constexpr std::array<const char*, 10> kMdcSwitchKeys = {
    "MDC Logon", "MDC Job",      "MDC Part",     "MDC Operation", "MDC Setup",
    "MDC Cycle", "MDC Teardown", "MDC Downtime", "MDC Good Part", "MDC Scrap Part"};

// The MDC event codes, in their key order; the key is "MDC " + code, the default the code.
inline constexpr std::array<const char*, 18> kMdcCodeNames = {"LS", "LE", "JS", "JE", "PS", "PE",
                                                              "OS", "OE", "MS", "ME", "CS", "CE",
                                                              "TS", "TE", "SS", "SE", "GP", "SP"};

// Parameter selectors of the start events LS, JS, PS, OS, MS.
inline constexpr std::array<const char*, 5> kMdcParamEvents = {"LS", "JS", "PS", "OS", "MS"};
inline constexpr std::array<const char*, 5> kMdcParamDefaults = {
    "/Username", "/PartNumber", "/PalletNumber", "/JobName", "/ErrorNumber"};

inline constexpr std::array<const char*, 4> kMachineModels = {"240", "390", "440", "690"};

// Every unit of the cell.
struct TOrvProperties {
  bool MdcLink = false;
  std::string MdcHost = "127.0.0.1";
  int32_t MdcPort = 15000;
  std::array<bool, 10> MdcSwitches{true, true, true, true, true, true, true, true, true, false};
  std::array<std::string, 18> MdcCodes{};
  std::array<std::string, 5> MdcParams{};
  int16_t LoadNumber = 0;
  int16_t DisplayNumber = 0;
  int16_t CellNumber = 0;
  int16_t UnitNumber = 0;
  // Switched by the operator at once (not only with the dialog's OK); heartbeats read it.
  TSharedValue<bool> DemoMode = false;
  bool CompactView = false;

  TOrvProperties();
  virtual ~TOrvProperties() = default;
};

// Units that the robot loads.
struct TLoadableProperties : TOrvProperties {
  int16_t AccessSignal = 0;  // "Access OK"
  int16_t PopUpTop = -1;
  int16_t PopUpLeft = -1;
  bool Option15 = false;
  bool StressTest = false;
};

// Machines.
struct TMachineProperties : TLoadableProperties {
  int16_t MachineModel = 0;
  std::string CustomImage;
  std::string MachineType = kUnitName;
  std::string MachineName;
  std::string MachineGroup;
  std::string Chuck1Type, Chuck1Desc, Chuck1Image;
  bool EmptyChuck2 = true;  // "Chuck 2 must be empty to load or unload"
  std::string Chuck2Type, Chuck2Desc, Chuck2Image;
  bool EmptyChuck1 = true;  // "Chuck 1 must be empty to load or unload"
  int16_t ArmInMachineSignal = 0;
  int16_t BadClampSignal = 0;
  bool UnloadLastPallet = false;
  bool PrepareAndWait = false;
};

// This module's machine.
struct TProperties : TMachineProperties {
  std::string Host;
  std::string Workgroup;
  std::string FilePath;
  // Where this computer reaches the machine's program directory ("File Path") as a mounted
  // share; program files are copied and deleted there.
  std::string LocalProgramPath;
  std::string DriveLetter = "L";
  std::string MacroPath;
  std::string RemoteAccess = DefaultRemoteViewer();
  std::string Prepare;
  int16_t ProtocolLevel = 2;
  int16_t SendPause = 45;
  bool MapNetworkDrive = true;
  bool UploadPrograms = false;
  bool AssumeError = false;
  // Cleared by a heartbeat that finds no indexer library; read outside the instance lock.
  TSharedValue<bool> RotaryControl = false;
  // Unattended cells: switch the unit on when its heartbeat starts.
  bool StartOnline = false;

  // Run-time, not configuration: the highest protocol level the machine reported.
  TSharedValue<int16_t> MachineProtocolLevel = int16_t{2};
  // Run-time: the process cycle may index the rotary table.
  TSharedValue<bool> RotaryAvailable = true;
};

}  // namespace zv
