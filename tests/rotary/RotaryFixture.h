// A cell whose module folder sits below "Machines", with the rotary table stand-in installed
// where the module looks for it (or one of the ways a cell ends up without a usable table),
// and the stand-in's own control reached through the library the module loaded.
#pragma once

#include "support/CellFixture.h"

#include "db/DataMod.h"
#include "links/IndexerBinding.h"
#include "platform/DynLib.h"
#include "platform/Paths.h"
#include "rotary/RotaryControl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zv::test {

enum class TRotaryInstall {
  Library,         // RotaryTable.so, option 6 on
  NoIndexLibrary,  // the build without "IndexTable", as RotaryTable.so
  NoLibrary,       // option 6 on, nothing in the controls folder
  OptionOff,       // the library in place, option 6 off
  NoMachines,      // the library in place, the module folder not below "Machines"
};

inline const char* InstallName(TRotaryInstall install) {
  switch (install) {
    case TRotaryInstall::Library: return "library";
    case TRotaryInstall::NoIndexLibrary: return "library without IndexTable";
    case TRotaryInstall::NoLibrary: return "no library";
    case TRotaryInstall::OptionOff: return "option 6 off";
    case TRotaryInstall::NoMachines: return "no Machines folder";
  }
  return "?";
}

// Prepares `cell` for `install` and answers the module folder to initialise the module with.
// The stand-in connects in half a second and turns in one.
inline std::string InstallRotary(TTempCell& cell, TRotaryInstall install) {
  namespace fs = std::filesystem;
  const std::string machines = cell.Folder() + "Machines/Zorvane/";
  const std::string other = cell.Folder() + "Modules/Zorvane/";
  const std::string controls = cell.Folder() + IndexerLibrarySubPath();
  fs::create_directories(machines);
  fs::create_directories(other);
  fs::create_directories(controls);
  if (install != TRotaryInstall::NoLibrary) {
    fs::copy_file(
        install == TRotaryInstall::NoIndexLibrary ? ZV_ROTARY_NOINDEX_PATH : ZV_ROTARY_PATH,
        controls + IndexerLibraryFileName(), fs::copy_options::overwrite_existing);
    std::ofstream(controls + "RotaryTable.ini") << "[RotaryTable]\nConnectSeconds=0.5\n"
                                                << "TurnSeconds=1\n";
  }
  cell.SetOption(kOptionRotaryTable, install != TRotaryInstall::OptionOff);
  return install == TRotaryInstall::NoMachines ? other : machines;
}

// The stand-in's RotaryStandInControl in the library the module holds.
inline bool RotaryControl(int cell, int unit, const std::string& key, const std::string& value) {
  auto control =
      DynLibFunction<TRotaryStandInControlFn>(Indexer().Link().Handle(), "RotaryStandInControl");
  return control && control(cell, unit, key.c_str(), value.c_str()) == 1;
}

// The stand-in's call log, without the time stamps.
inline std::vector<std::string> RotaryLog(TTempCell& cell) {
  std::ifstream in(cell.Folder() + "RotaryTable.log");
  std::vector<std::string> calls;
  for (std::string line; std::getline(in, line);) {
    // "M/D/YYYY H:MM:SS <call>"
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    calls.push_back(second == std::string::npos ? line : line.substr(second + 1));
  }
  return calls;
}

inline int CountOf(const std::vector<std::string>& lines, const std::string& line) {
  int n = 0;
  for (const std::string& l : lines) n += l == line;
  return n;
}

}  // namespace zv::test
