// The built module loaded with dlopen, as a cell controller loads it, with its exports.
#pragma once

#include <zorvane/Zorvane.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace zv::test {

class TModuleLibrary {
public:
  TModuleLibrary() {
    handle_ = dlopen(ZV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    Bind(GetUnitName, "GetUnitName");
    Bind(GetUnitType, "GetUnitType");
    Bind(GetRobotLoadNumber, "GetRobotLoadNumber");
    Bind(GetMachineNumber, "GetMachineNumber");
    Bind(GetMachineName, "GetMachineName");
    Bind(Initialize, "Initialize");
    Bind(CreateInstance, "CreateInstance");
    Bind(FireDefibrillator, "FireDefibrillator");
    Bind(SetRobotHandle, "SetRobotHandle");
    Bind(RobotSignalChanged, "RobotSignalChanged");
    Bind(ReadyForRobot, "ReadyForRobot");
  }
  ~TModuleLibrary() { Unload(); }
  void Unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }

  decltype(&::GetUnitName) GetUnitName = nullptr;
  decltype(&::GetUnitType) GetUnitType = nullptr;
  decltype(&::GetRobotLoadNumber) GetRobotLoadNumber = nullptr;
  decltype(&::GetMachineNumber) GetMachineNumber = nullptr;
  decltype(&::GetMachineName) GetMachineName = nullptr;
  decltype(&::Initialize) Initialize = nullptr;
  decltype(&::CreateInstance) CreateInstance = nullptr;
  decltype(&::FireDefibrillator) FireDefibrillator = nullptr;
  decltype(&::SetRobotHandle) SetRobotHandle = nullptr;
  decltype(&::RobotSignalChanged) RobotSignalChanged = nullptr;
  decltype(&::ReadyForRobot) ReadyForRobot = nullptr;

private:
  template <typename Fn>
  void Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(handle_, name));
    if (!fn) throw std::runtime_error(std::string("missing export ") + name);
  }
  void* handle_ = nullptr;
};

}  // namespace zv::test
