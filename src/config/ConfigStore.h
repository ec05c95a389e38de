// Reading and writing unit settings in the cell database's Config table.
#pragma once

#include "config/Properties.h"
#include "db/Database.h"

#include <string>

namespace zv {

inline constexpr const char* kUnitSection = "Unit";
inline constexpr const char* kRobotOutputSection = "Robot Digital Output";
inline constexpr const char* kRobotInputSection = "Robot Digital Input";

// Lenient boolean: "-1", any other non-zero number and "True" are true; "0" and "False"
// are false; anything else gives `def`.
bool ParseConfigBool(const std::string& text, bool def);
std::string ConfigBoolText(bool value);  // "-1" / "0"

// Typed getters: the Config value of (cell, unit, section, item), or `def` without a row
// (or, for numbers and booleans, when the text is not one).
std::string GetConfigText(TDatabase& db, int cell, int unit, const std::string& def,
                          const std::string& item, const std::string& section = kUnitSection);
int32_t GetConfigInt(TDatabase& db, int cell, int unit, int32_t def, const std::string& item,
                     const std::string& section = kUnitSection);
bool GetConfigBool(TDatabase& db, int cell, int unit, bool def, const std::string& item,
                   const std::string& section = kUnitSection);

// Inserts or updates one setting through the statement executor; answers the error text,
// "" on success.
std::string SetConfigValue(TDatabase& db, int cell, int unit, const std::string& section,
                           const std::string& item, const std::string& value);

// Fills `p` (whose cell and unit numbers are set) from Config; `demoOverride` forces
// demo mode. The caller then fills its type names.
void LoadProperties(TProperties& p, TDatabase& db, bool demoOverride);
// Writes every key of section "Unit" in order; answers the first error text, "" when all
// went in. Demo mode is written as "Simulation" and read back as "Demo Mode".
std::string SaveProperties(const TProperties& p, TDatabase& db);
// Rewrites the three robot signal numbers in section "Robot Digital Output".
std::string SaveRobotSignals(const TProperties& p, TDatabase& db);

}  // namespace zv
