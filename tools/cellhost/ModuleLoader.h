// The machine module as the cell host holds it: the library loaded at run time and its
// seventeen exports found by name, exactly as a cell controller finds them.
#pragma once

#include <zorvane/Zorvane.h>

#include "platform/DynLib.h"

#include <string>

namespace zv::cellhost {

class TModuleLoader {
public:
  // Loads the library and binds every export; raises std::runtime_error naming the library
  // and the reason (not loadable, or an export missing).
  explicit TModuleLoader(const std::string& path);
  ~TModuleLoader();
  TModuleLoader(const TModuleLoader&) = delete;
  TModuleLoader& operator=(const TModuleLoader&) = delete;

  const std::string& Path() const { return path_; }
  // Unloads the library (its units shut down on the way); every export is unbound.
  void Unload();

  decltype(&::GetUnitName) GetUnitName = nullptr;
  decltype(&::GetUnitType) GetUnitType = nullptr;
  decltype(&::GetUnitImage) GetUnitImage = nullptr;
  decltype(&::GetRobotLoadNumber) GetRobotLoadNumber = nullptr;
  decltype(&::GetMachineNumber) GetMachineNumber = nullptr;
  decltype(&::GetMachineName) GetMachineName = nullptr;
  decltype(&::Initialize) Initialize = nullptr;
  decltype(&::CreateInstance) CreateInstance = nullptr;
  decltype(&::FireDefibrillator) FireDefibrillator = nullptr;
  decltype(&::SetRobotHandle) SetRobotHandle = nullptr;
  decltype(&::LoadMapItem) LoadMapItem = nullptr;
  decltype(&::UnloadMapItem) UnloadMapItem = nullptr;
  decltype(&::PalletMoved) PalletMoved = nullptr;
  decltype(&::AddChuck) AddChuck = nullptr;
  decltype(&::RemoveChucks) RemoveChucks = nullptr;
  decltype(&::RobotSignalChanged) RobotSignalChanged = nullptr;
  decltype(&::ReadyForRobot) ReadyForRobot = nullptr;

private:
  template <typename Fn>
  void Bind(Fn& fn, const char* name);
  void UnbindAll();

  std::string path_;
  TLibHandle handle_ = 0;
};

}  // namespace zv::cellhost
