// Loading the module and finding its exports by name.
#include "ModuleLoader.h"

#include <stdexcept>

namespace zv::cellhost {

// LoadDynLib answers 0 on failure and fills error, which goes into the exception text along with
// the path.
TModuleLoader::TModuleLoader(const std::string& path) : path_(path) {
  std::string error;
  handle_ = LoadDynLib(path, &error);
  if (handle_ == 0) throw std::runtime_error("cannot load the module " + path + ": " + error);
  // A constructor that throws gets no destructor call, so a missing export must free the library
  // here before the error passes on.
  try {
    Bind(GetUnitName, "GetUnitName");
    Bind(GetUnitType, "GetUnitType");
    Bind(GetUnitImage, "GetUnitImage");
    Bind(GetRobotLoadNumber, "GetRobotLoadNumber");
    Bind(GetMachineNumber, "GetMachineNumber");
    Bind(GetMachineName, "GetMachineName");
    Bind(Initialize, "Initialize");
    Bind(CreateInstance, "CreateInstance");
    Bind(FireDefibrillator, "FireDefibrillator");
    Bind(SetRobotHandle, "SetRobotHandle");
    Bind(LoadMapItem, "LoadMapItem");
    Bind(UnloadMapItem, "UnloadMapItem");
    Bind(PalletMoved, "PalletMoved");
    Bind(AddChuck, "AddChuck");
    Bind(RemoveChucks, "RemoveChucks");
    Bind(RobotSignalChanged, "RobotSignalChanged");
    Bind(ReadyForRobot, "ReadyForRobot");
  } catch (...) {
    Unload();
    throw;
  }
}

TModuleLoader::~TModuleLoader() { Unload(); }

// The pointers are cleared before the library is freed, so none are left pointing into it.
// Resetting handle_ to 0 means a second call, such as the destructor's after an explicit Unload,
// frees nothing.
void TModuleLoader::Unload() {
  UnbindAll();
  if (handle_ != 0) FreeDynLib(handle_);
  handle_ = 0;
}

// DynLibFunction looks the name up and converts it to Fn; a null result means the export is
// missing.
template <typename Fn>
void TModuleLoader::Bind(Fn& fn, const char* name) {
  fn = DynLibFunction<Fn>(handle_, name);
  if (!fn) throw std::runtime_error("the module " + path_ + " does not export " + name);
}

void TModuleLoader::UnbindAll() {
  GetUnitName = nullptr;
  GetUnitType = nullptr;
  GetUnitImage = nullptr;
  GetRobotLoadNumber = nullptr;
  GetMachineNumber = nullptr;
  GetMachineName = nullptr;
  Initialize = nullptr;
  CreateInstance = nullptr;
  FireDefibrillator = nullptr;
  SetRobotHandle = nullptr;
  LoadMapItem = nullptr;
  UnloadMapItem = nullptr;
  PalletMoved = nullptr;
  AddChuck = nullptr;
  RemoveChucks = nullptr;
  RobotSignalChanged = nullptr;
  ReadyForRobot = nullptr;
}

}  // namespace zv::cellhost
