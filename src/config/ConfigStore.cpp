// The Config table: typed getters, the setter, and loading and saving a unit's settings.
#include "config/ConfigStore.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace zv {

namespace {

// Base ten, and the whole text must be consumed. So "12 " and "" fail, while " 12" passes, since
// strtoll skips leading blanks. An out-of-range number sets errno and fails. `value` may be
// written even when the answer is false.
bool ParseWholeNumber(const std::string& text, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0' && end != text.c_str();
}

std::optional<std::string> ReadConfigValue(TDatabase& db, int cell, int unit,
                                           const std::string& item, const std::string& section) {
  TQuery q(db,
           "select [Value] from Config where Cell_Number = ? and Unit_Number = ? and "
           "[Section] = ? and Item = ?",
           {int64_t{cell}, int64_t{unit}, section, item});
  // A query that does not open gives nullopt, so every getter falls back to its caller's default.
  if (!q.Open()) return std::nullopt;
  return q.Field(0).AsString();
}

// The robot signal numbers are found by item alone, in whatever section the cell keeps them.
int16_t ReadSignalNumber(TDatabase& db, int cell, int unit, const std::string& item) {
  // No section is named here. When several rows match, the first row the query yields is used, and
  // 0 stands for a missing or non-numeric value.
  TQuery q(db, "select * from Config where Cell_Number = ? and Unit_Number = ? and Item = ?",
           {int64_t{cell}, int64_t{unit}, item});
  if (!q.Open()) return 0;
  long long n = 0;
  return ParseWholeNumber(q.FieldByName("Value").AsString(), n) ? static_cast<int16_t>(n)
                                                                : int16_t{0};
}

}  // namespace

// Only the exact words "True" and "False" count; "true" is neither a word nor a number, so it
// yields `def`. Any nonzero whole number is true, so "-1" as written by ConfigBoolText reads back
// as true.
bool ParseConfigBool(const std::string& text, bool def) {
  if (text == "True") return true;
  if (text == "False") return false;
  long long n = 0;
  if (ParseWholeNumber(text, n)) return n != 0;
  return def;
}

std::string ConfigBoolText(bool value) { return value ? "-1" : "0"; }

std::string GetConfigText(TDatabase& db, int cell, int unit, const std::string& def,
                          const std::string& item, const std::string& section) {
  return ReadConfigValue(db, cell, unit, item, section).value_or(def);
}

int32_t GetConfigInt(TDatabase& db, int cell, int unit, int32_t def, const std::string& item,
                     const std::string& section) {
  const auto text = ReadConfigValue(db, cell, unit, item, section);
  long long n = 0;
  // A stored "45" gives 45. A missing row or a text such as "abc" gives `def`.
  return text && ParseWholeNumber(*text, n) ? static_cast<int32_t>(n) : def;
}

bool GetConfigBool(TDatabase& db, int cell, int unit, bool def, const std::string& item,
                   const std::string& section) {
  const auto text = ReadConfigValue(db, cell, unit, item, section);
  return text ? ParseConfigBool(*text, def) : def;
}

std::string SetConfigValue(TDatabase& db, int cell, int unit, const std::string& section,
                           const std::string& item, const std::string& value) {
  // The row is looked up first: a missing row is inserted, an existing one updated. Either way the
  // text ExecuteStatement answers is passed back, which SaveProperties treats as an error when it
  // is not empty.
  const std::vector<TValue> key{int64_t{cell}, int64_t{unit}, section, item};
  bool exists = false;
  {
    TQuery q(db,
             "select * from Config where Cell_Number = ? and Unit_Number = ? and [Section] = ? "
             "and Item = ?",
             key);
    exists = q.Open();
  }
  // The insert names no columns, so the five values must follow the table's column order: cell,
  // unit, section, item, value.
  if (!exists)
    return ExecuteStatement(db, "insert into Config values(?, ?, ?, ?, ?)",
                            {int64_t{cell}, int64_t{unit}, section, item, value});
  return ExecuteStatement(db,
                          "update Config set [Value] = ? where Cell_Number = ? and "
                          "Unit_Number = ? and [Section] = ? and Item = ?",
                          {value, int64_t{cell}, int64_t{unit}, section, item});
}

void LoadProperties(TProperties& p, TDatabase& db, bool demoOverride) {
  const int cell = p.CellNumber;
  const int unit = p.UnitNumber;
  // These lambdas pass no section, so the section argument's default applies to every item read
  // through them.
  auto text = [&](const char* item, const std::string& def) {
    return GetConfigText(db, cell, unit, def, item);
  };
  auto int16 = [&](const char* item, int def) {
    return static_cast<int16_t>(GetConfigInt(db, cell, unit, def, item));
  };
  auto boolean = [&](const std::string& item, bool def) {
    return GetConfigBool(db, cell, unit, def, item);
  };

  p.MachineModel = int16("Machine Model", 0);
  p.LoadNumber = int16("Load Number", 0);
  // The display number defaults to the load number, so the load number must be read first.
  p.DisplayNumber = int16("Display Number", p.LoadNumber);
  p.MachineName = text("Machine Name", "");
  p.MachineGroup = text("Machine Group", "");
  p.CompactView = boolean("Compact View", false);
  p.PopUpTop = int16("Pop-Up Top", -1);
  p.PopUpLeft = int16("Pop-Up Left", -1);
  p.Chuck1Type = text("Chuck 1", "");
  p.Chuck1Desc = text("Chuck 1 Desc", "");
  p.Chuck1Image = text("Chuck 1 Image", "");
  p.EmptyChuck2 = boolean("Empty Chuck 2", true);
  p.Chuck2Type = text("Chuck 2", "");
  p.Chuck2Desc = text("Chuck 2 Desc", "");
  p.Chuck2Image = text("Chuck 2 Image", "");
  p.EmptyChuck1 = boolean("Empty Chuck 1", true);
  p.Host = text("Host", "");
  p.Workgroup = text("Workgroup", "");
  p.FilePath = text("File Path", "");
  p.LocalProgramPath = text("Local Program Path", "");
  p.DriveLetter = text("Drive Letter", "L");
  p.MacroPath = text("Macro Path", "");
  // The default comes from a default-constructed TProperties, so both places share one value.
  p.RemoteAccess = text("Remote Access", TProperties{}.RemoteAccess);
  p.SendPause = int16("Send Pause", 45);
  p.Prepare = text("Prepare", "");

  p.MdcLink = boolean("MDC Link", false);
  p.MdcHost = text("MDC Host", "127.0.0.1");
  // The port is read as a full int32 rather than through the int16 lambda. Its default depends on
  // the unit, so unit 3 gets 15003.
  p.MdcPort = GetConfigInt(db, cell, unit, 15000 + unit, "MDC Port");
  const TOrvProperties defaults;
  // Each loop reads the key and default at the same index. An MDC code defaults to its own name,
  // and a parameter is read from "MDC Param " plus the event.
  for (size_t i = 0; i < kMdcSwitchKeys.size(); ++i)
    p.MdcSwitches[i] = boolean(kMdcSwitchKeys[i], defaults.MdcSwitches[i]);
  for (size_t i = 0; i < kMdcCodeNames.size(); ++i)
    p.MdcCodes[i] = text((std::string("MDC ") + kMdcCodeNames[i]).c_str(), kMdcCodeNames[i]);
  for (size_t i = 0; i < kMdcParamEvents.size(); ++i)
    p.MdcParams[i] =
        text((std::string("MDC Param ") + kMdcParamEvents[i]).c_str(), kMdcParamDefaults[i]);

  p.CustomImage = text("Custom Image", "");
  p.UnloadLastPallet = boolean("Unload Last Pallet", false);
  p.PrepareAndWait = boolean("Prepare and Wait", false);
  p.UploadPrograms = boolean("Upload programs", false);
  p.MapNetworkDrive = boolean("Map network drive", true);
  p.AssumeError = boolean("Assume error", false);
  p.RotaryControl = boolean("Rotary control", false);
  p.ProtocolLevel = int16("Protocol level", 2);
  p.StartOnline = boolean("Start Online", false);

  // With the override set, the stored flag is not read at all.
  p.DemoMode = demoOverride || boolean("Demo Mode", false);

  // The signals are looked up by item alone, in any section of this unit.
  p.AccessSignal = ReadSignalNumber(db, cell, unit, "Access OK");
  p.ArmInMachineSignal = ReadSignalNumber(db, cell, unit, "Arm in Machine");
  p.BadClampSignal = ReadSignalNumber(db, cell, unit, "Bad Pallet Clamp");

  // A model above 3 falls back to 0; negative values are kept as they are.
  if (p.MachineModel > 3) p.MachineModel = 0;
}

std::string SaveProperties(const TProperties& p, TDatabase& db) {
  std::string firstError;
  // Every item is written even after a failure, and only the first non-empty error text is kept
  // and returned.
  auto put = [&](const std::string& item, const std::string& value) {
    const std::string err =
        SetConfigValue(db, p.CellNumber, p.UnitNumber, kUnitSection, item, value);
    if (firstError.empty()) firstError = err;
  };
  auto putBool = [&](const std::string& item, bool v) { put(item, ConfigBoolText(v)); };
  auto putInt = [&](const std::string& item, int v) { put(item, std::to_string(v)); };

  // Type, Machine Type and Job Package are always written from the unit's constants, not from `p`.
  put("Type", kUnitType);
  putInt("Machine Model", p.MachineModel);
  putInt("Load Number", p.LoadNumber);
  putInt("Display Number", p.DisplayNumber);
  put("Machine Name", p.MachineName);
  put("Machine Type", kUnitName);
  put("Machine Group", p.MachineGroup);
  put("Job Package", kUnitName);
  put("Chuck 1", p.Chuck1Type);
  put("Chuck 1 Desc", p.Chuck1Desc);
  put("Chuck 1 Image", p.Chuck1Image);
  putBool("Empty Chuck 2", p.EmptyChuck2);
  put("Chuck 2", p.Chuck2Type);
  put("Chuck 2 Desc", p.Chuck2Desc);
  put("Chuck 2 Image", p.Chuck2Image);
  putBool("Empty Chuck 1", p.EmptyChuck1);
  put("Host", p.Host);
  put("Workgroup", p.Workgroup);
  put("File Path", p.FilePath);
  put("Local Program Path", p.LocalProgramPath);
  put("Drive Letter", p.DriveLetter);
  put("Macro Path", p.MacroPath);
  put("Remote Access", p.RemoteAccess);
  putInt("Send Pause", p.SendPause);
  put("Prepare", p.Prepare);
  putBool("MDC Link", p.MdcLink);
  put("MDC Host", p.MdcHost);
  putInt("MDC Port", p.MdcPort);
  for (size_t i = 0; i < kMdcSwitchKeys.size(); ++i) putBool(kMdcSwitchKeys[i], p.MdcSwitches[i]);
  for (size_t i = 0; i < kMdcCodeNames.size(); ++i)
    put(std::string("MDC ") + kMdcCodeNames[i], p.MdcCodes[i]);
  for (size_t i = 0; i < kMdcParamEvents.size(); ++i)
    put(std::string("MDC Param ") + kMdcParamEvents[i], p.MdcParams[i]);
  put("Custom Image", p.CustomImage);
  putBool("Unload Last Pallet", p.UnloadLastPallet);
  putBool("Prepare and Wait", p.PrepareAndWait);
  putBool("Upload programs", p.UploadPrograms);
  putBool("Map network drive", p.MapNetworkDrive);
  putBool("Assume error", p.AssumeError);
  putBool("Rotary control", p.RotaryControl);
  putBool("Simulation", p.DemoMode);
  putInt("Protocol level", p.ProtocolLevel);
  putBool("Start Online", p.StartOnline);
  return firstError;
}

std::string SaveRobotSignals(const TProperties& p, TDatabase& db) {
  std::string firstError;
  auto note = [&](const std::string& err) {
    if (firstError.empty()) firstError = err;
  };
  // Both robot sections are cleared first, so signals from earlier saves do not linger. The three
  // signals are then written under the output section only, which is still found when loading,
  // since that looks items up without a section.
  for (const char* section : {kRobotInputSection, kRobotOutputSection})
    note(ExecuteStatement(db,
                          "delete from Config where Cell_Number = ? and Unit_Number = ? and "
                          "[Section] = ?",
                          {int64_t{p.CellNumber}, int64_t{p.UnitNumber}, std::string(section)}));
  // Each insert runs even when an earlier statement failed, and the first error text is the one
  // returned.
  const std::pair<const char*, int16_t> signals[] = {{"Access OK", p.AccessSignal},
                                                     {"Arm in Machine", p.ArmInMachineSignal},
                                                     {"Bad Pallet Clamp", p.BadClampSignal}};
  for (const auto& [item, number] : signals)
    note(ExecuteStatement(
        db,
        "insert into Config (Cell_Number, Unit_Number, [Section], Item, [Value]) "
        "values(?, ?, ?, ?, ?)",
        {int64_t{p.CellNumber}, int64_t{p.UnitNumber}, std::string(kRobotOutputSection),
         std::string(item), std::to_string(number)}));
  return firstError;
}

}  // namespace zv
